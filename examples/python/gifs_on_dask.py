#!/usr/bin/env python3
"""Every video of a folder as an animated GIF, each on a worker of a Dask cluster.

    python3 gifs_on_dask.py clips/ gifs/ --width 480 --fps 15
    python3 gifs_on_dask.py clips/ gifs/ --scheduler tcp://head-node:8786

Each file is one task: one kestrix.write_gif call on whichever worker takes it, writing
its GIF whole or not at all, so a task that runs twice (a worker lost and its work given
to another) writes the same file, never half of one. A file that cannot be converted
fails its own task only: its message comes back with it, and every other file goes on.
Without --scheduler the work runs on a LocalCluster of this machine.
"""

import argparse
import os
import sys
from pathlib import Path

import kestrix


def convert(source, target_folder, options):
    """Converts one file; returns (source, GIF written or None, message or None)."""
    target = Path(target_folder) / (Path(source).stem + ".gif")
    try:
        kestrix.write_gif(target, source, **options)
        return str(source), str(target), None
    except kestrix.Error as e:
        return str(source), None, str(e)


def convert_folder(client, source_folder, target_folder, **options):
    """Every regular file of source_folder, each a task of client's; the results in
    the order of the file names."""
    sources = sorted(str(p) for p in Path(source_folder).iterdir() if p.is_file())
    os.makedirs(target_folder, exist_ok=True)
    # pure=False: each task runs once even where two files have equal arguments.
    futures = client.map(convert, sources, target_folder=str(target_folder), options=options, pure=False)
    return client.gather(futures)


def main(argv):
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source_folder")
    parser.add_argument("target_folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; default: a LocalCluster")
    parser.add_argument("--width", type=int)
    parser.add_argument("--fps", type=float)
    args = parser.parse_args(argv)
    options = {k: v for k, v in (("width", args.width), ("fps", args.fps)) if v is not None}
    cluster = None if args.scheduler else LocalCluster()
    with Client(args.scheduler or cluster) as client:
        results = convert_folder(client, args.source_folder, args.target_folder, **options)
    if cluster:
        cluster.close()
    failed = 0
    for source, target, message in results:
        print(f"{source} -> {target}" if target else f"{source}: {message}", file=sys.stdout if target else sys.stderr)
        failed += target is None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
