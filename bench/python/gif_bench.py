"""kestrix.write_gif against Pillow's Image.save(save_all=True) and imageio's GIF
writer: 100 frames of 640x360 from one NumPy array, the same clip for all.

    PYTHONPATH=build/native-release/python /usr/bin/python3 bench/python/gif_bench.py [tiny]

Prints, for each writer, the best time of a few runs, the output size and the mean
absolute error of the decoded frames (Pillow decodes every output), then the ratios
against kestrix. Two clips from FFmpeg's sources when ffmpeg is there: testsrc2 (moving
shapes and text, few colours) and mandelbrot (a zoom in smooth colours, thousands of
them); else moving gradients made here. Then tiny clips call after call, and 200 frames
of 854x480, against Pillow; "tiny" runs only those.
"""

import io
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


def ffmpeg_clip(source, frames=FRAMES, width=WIDTH, height=HEIGHT):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          f"{source}=size={width}x{height}:rate={FPS}", "-frames:v", str(frames),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return f"FFmpeg {source}", np.frombuffer(raw, np.uint8).reshape(frames, height, width, 3)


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


def tiny_clips():
    """Clips of 2 frames of 32x32: a few flat colours, a gradient and noise."""
    rng = np.random.default_rng(4)
    y, x = np.mgrid[0:32, 0:32]
    few = np.zeros((2, 32, 32, 3), np.uint8)
    few[:, :, :16] = (200, 40, 40)
    few[1, 8:24, 8:24] = (30, 30, 220)
    gradient = np.stack([np.stack([x * 8 + t, y * 8, (x + y) * 4], -1) for t in range(2)]).astype(np.uint8)
    noise = rng.integers(0, 256, (2, 32, 32, 3), dtype=np.uint8)
    return [("a few colours", few), ("a gradient", gradient), ("noise", noise)]


def median_call(call, calls=400):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2]


def pillow_bytes(frames):
    images = [Image.fromarray(f) for f in frames]
    out = io.BytesIO()
    images[0].save(out, format="GIF", save_all=True, append_images=images[1:], duration=1000 // FPS, loop=0)
    return out.getvalue()


def tiny_bench():
    """encode_gif of a tiny clip, call after call, against Pillow's save_all to memory:
    the median of many calls, the two alternating."""
    print("\n2 frames of 32x32, median of 400 calls, alternating")
    print(f"{'clip':16} {'kestrix ms':>10} {'threads=1':>10} {'Pillow ms':>10} {'Pillow / kestrix':>17}")
    for name, frames in tiny_clips():
        ours, one, theirs = [], [], []
        for _ in range(5):
            ours.append(median_call(lambda: kestrix.encode_gif(frames, fps=FPS), 80))
            one.append(median_call(lambda: kestrix.encode_gif(frames, fps=FPS, threads=1), 80))
            theirs.append(median_call(lambda: pillow_bytes(frames), 80))
        ours, one, theirs = (sorted(t)[2] * 1e3 for t in (ours, one, theirs))
        print(f"{name:16} {ours:10.3f} {one:10.3f} {theirs:10.3f} {theirs / ours:16.2f}x")


def long_bench():
    """200 frames of 854x480 from FFmpeg's sources, kestrix against Pillow, best of three
    runs each, alternating."""
    if not shutil.which("ffmpeg"):
        return
    for source in ("testsrc2", "mandelbrot"):
        frames = ffmpeg_clip(source, 200, 854, 480)[1]
        ours, theirs = [], []
        for _ in range(3):
            ours.append(median_call(lambda: kestrix.encode_gif(frames, fps=FPS), 1))
            theirs.append(median_call(lambda: pillow_bytes(frames), 1))
        print(f"200 frames of 854x480 ({source}): kestrix {min(ours):.3f} s, Pillow {min(theirs):.3f} s "
              f"({min(theirs) / min(ours):.1f}x)")


def main():
    if sys.argv[1:] == ["tiny"]:
        tiny_bench()
        long_bench()
        return
    all_clips = clips()
    for name, frames in all_clips:
        bench(name, frames)
    threads_bench(all_clips[0][1])
    tiny_bench()
    long_bench()


if __name__ == "__main__":
    sys.exit(main())
