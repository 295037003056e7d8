#!/usr/bin/env python3
"""Holds every file the library wrote against the copy taken before the writes: FFmpeg's
reader must see the same streams with the same packet and frame counts, decode the same
frames (ffmpeg -f framemd5) and report no more errors. The tests leave NAME.before.avi
beside NAME.after.avi and any snapshots NAME.after-K.avi taken between writes, in the
folder given."""
import concurrent.futures
import glob
import os
import subprocess
import sys


def run(command):
    out = subprocess.run(command, capture_output=True, text=True)
    errors = [line for line in out.stderr.splitlines() if line.strip()]
    return out.returncode, out.stdout.strip(), len(errors)


def reading(path):
    """What FFmpeg makes of the file: its streams and counts, its decoded frames and how
    many error lines it printed on the way."""
    code, streams, probe_errors = run(["ffprobe", "-v", "error", "-count_packets", "-count_frames",
                                       "-show_entries",
                                       "stream=index,codec_type,codec_name,nb_read_packets,nb_read_frames",
                                       "-of", "csv=p=0", path])
    if code != 0:
        return ("ffprobe failed", "", 0)
    code, frames, decode_errors = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5",
                                       "-"])
    if code != 0:
        return ("ffmpeg failed", "", 0)
    return (streams, frames, probe_errors + decode_errors)


def main():
    befores = sorted(glob.glob(os.path.join(sys.argv[1], "*.before.avi")))
    if not befores:
        print("no written files to check")
        return 1
    pairs = []
    for before in befores:
        stem = before[:-len(".before.avi")]
        pairs += [(before, after) for after in sorted(glob.glob(glob.escape(stem) + ".after*.avi"))]
    paths = sorted({path for pair in pairs for path in pair})
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        readings = dict(zip(paths, pool.map(reading, paths)))
    failed = 0
    for before, after in pairs:
        expected, seen = readings[before], readings[after]
        problems = []
        if not expected[0] or expected[0].endswith("failed"):
            problems.append(f"the copy before the write does not read: {expected[0]}")
        if seen[0] != expected[0]:
            problems.append(f"streams [{expected[0]}] became [{seen[0]}]")
        if seen[1] != expected[1]:
            problems.append("the decoded frames differ")
        if seen[2] > expected[2]:
            problems.append(f"{seen[2] - expected[2]} more error lines")
        if problems:
            failed += 1
            print(f"{os.path.basename(after)}: " + "; ".join(problems))
    print(f"{len(pairs) - failed} of {len(pairs)} written files read as before")
    return 1 if failed else 0


sys.exit(main())
