#!/usr/bin/env python3
"""Holds every file the library wrote against the copy taken before the write: FFmpeg's
reader must still see the same streams with the same frame counts. The tests leave
pairs NAME.before.avi and NAME.after.avi in the folder given."""
import glob
import os
import subprocess
import sys


def streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=index,codec_type,codec_name,nb_read_frames", "-of", "csv=p=0",
                          path], capture_output=True, text=True)
    if out.returncode != 0:
        return "ffprobe failed: " + out.stderr.strip()
    return out.stdout.strip()


def main():
    befores = sorted(glob.glob(os.path.join(sys.argv[1], "*.before.avi")))
    if not befores:
        print("no written files to check")
        return 1
    failed = 0
    for before in befores:
        after = before[:-len(".before.avi")] + ".after.avi"
        expected, seen = streams(before), streams(after)
        if not expected or expected.startswith("ffprobe failed") or seen != expected:
            failed += 1
            print(f"{os.path.basename(after)}: expected [{expected}] got [{seen}]")
    print(f"{len(befores) - failed} of {len(befores)} written files read as before")
    return 1 if failed else 0


sys.exit(main())
