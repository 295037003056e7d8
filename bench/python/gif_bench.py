"""kestrix.write_gif against Pillow's Image.save(save_all=True) and imageio's GIF
writer: 100 frames of 640x360 from one NumPy array, the same clip for all.

    PYTHONPATH=build/native-release/python /usr/bin/python3 bench/python/gif_bench.py

Prints, for each writer, the best time of a few runs, the output size and the mean
absolute error of the decoded frames (Pillow decodes every output), then the ratios
against kestrix. Two clips from FFmpeg's sources when ffmpeg is there: testsrc2 (moving
shapes and text, few colours) and mandelbrot (a zoom in smooth colours, thousands of
them); else moving gradients made here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import kestrix

FRAMES, WIDTH, HEIGHT, FPS = 100, 640, 360, 25
RUNS = 5


def ffmpeg_clip(source):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          f"{source}=size={WIDTH}x{HEIGHT}:rate={FPS}", "-frames:v", str(FRAMES),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return f"FFmpeg {source}", np.frombuffer(raw, np.uint8).reshape(FRAMES, HEIGHT, WIDTH, 3)


def clips():
    if shutil.which("ffmpeg"):
        return [ffmpeg_clip("testsrc2"), ffmpeg_clip("mandelbrot")]
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    frames = [np.stack([(x + 3 * t) % 256, (y + 2 * t) % 256, ((x + y) // 2 + t) % 256], -1) for t in range(FRAMES)]
    return [("moving gradients", np.stack(frames).astype(np.uint8))]


def decoded(path):
    with Image.open(path) as image:
        out = []
        for i in range(image.n_frames):
            image.seek(i)
            out.append(np.asarray(image.convert("RGB")))
    return np.stack(out)


def mean_error(path, frames):
    got = decoded(path)
    if got.shape != frames.shape:
        return float("nan")
    return float(np.abs(got.astype(np.int16) - frames).mean())


def write_pillow(path, frames):
    images = [Image.fromarray(f) for f in frames]
    images[0].save(path, save_all=True, append_images=images[1:], duration=1000 // FPS, loop=0)


def write_imageio(path, frames):
    import imageio
    imageio.mimwrite(path, list(frames), format="GIF", duration=1 / FPS)


def writers():
    found = [
        ("kestrix", lambda p, f: kestrix.write_gif(p, f, fps=FPS)),
        ("kestrix diffusion", lambda p, f: kestrix.write_gif(p, f, fps=FPS, dither="diffusion")),
        ("kestrix 1 thread", lambda p, f: kestrix.write_gif(p, f, fps=FPS, threads=1)),
        ("Pillow save_all", write_pillow),
    ]
    try:
        import imageio  # noqa: F401
        found.append(("imageio", write_imageio))
    except ImportError:
        print("imageio is not installed: its row is left out")
    return found


def bench(name, frames):
    print(f"\n{FRAMES} frames of {WIDTH}x{HEIGHT} ({name}), best of {RUNS} runs, {os.cpu_count()} cores")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for label, write in writers():
            path = os.path.join(folder, label.replace(" ", "_") + ".gif")
            best = float("inf")
            for _ in range(RUNS):
                start = time.perf_counter()
                write(path, frames)
                best = min(best, time.perf_counter() - start)
            rows.append((label, best, os.path.getsize(path), mean_error(path, frames)))
    base = rows[0]
    print(f"{'writer':20} {'time s':>8} {'size KiB':>9} {'error':>6}   {'time vs kestrix':>15} {'size vs kestrix':>16}")
    for label, seconds, size, error in rows:
        print(f"{label:20} {seconds:8.3f} {size / 1024:9.0f} {error:6.2f}   {seconds / base[1]:14.2f}x"
              f" {size / base[2]:15.3f}x")


def threads_bench(frames, count=4):
    """count writers of one worker thread each, one after another and then on count
    Python threads: the interpreter lock is let go while they work."""
    def one():
        kestrix.encode_gif(frames, fps=FPS, threads=1)

    def serial():
        for _ in range(count):
            one()

    def parallel():
        workers = [threading.Thread(target=one) for _ in range(count)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    times = []
    for run in (serial, parallel):
        best = float("inf")
        for _ in range(RUNS):
            start = time.perf_counter()
            run()
            best = min(best, time.perf_counter() - start)
        times.append(best)
    print(f"\n{count} single-threaded writers: one after another {times[0]:.3f} s, on {count} Python threads "
          f"{times[1]:.3f} s ({times[0] / times[1]:.2f}x)")


def main():
    all_clips = clips()
    for name, frames in all_clips:
        bench(name, frames)
    threads_bench(all_clips[0][1])


if __name__ == "__main__":
    sys.exit(main())
