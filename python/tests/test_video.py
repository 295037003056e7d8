"""Video files through kestrix.write_gif and kestrix.read_video: clips made by FFmpeg,
times against ffprobe's, and the same GIF whether the path or its frames are given."""

import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import kestrix
from conftest import decode_gif

pytestmark = pytest.mark.skipif(kestrix._VideoReader is None, reason="built without FFmpeg's libraries")


def make_clip(path, *args, size="64x48", rate=10, seconds=2):
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        pytest.skip("ffmpeg and ffprobe are needed")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate={rate}:duration={seconds}", *args, str(path)], check=True)
    return path


def probe_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True, text=True).stdout.split()
    times = [float(t.split(",")[0]) for t in out]
    return [t - times[0] for t in times]


def gif_durations(path):
    from PIL import Image
    with Image.open(path) as image:
        durations = []
        for i in range(image.n_frames):
            image.seek(i)
            durations.append(image.info["duration"])
        return durations


@pytest.fixture
def clip(tmp_path):
    return make_clip(tmp_path / "clip.mp4", "-c:v", "libx264", "-pix_fmt", "yuv420p")


def test_read_video_gives_times_and_frames(clip):
    pairs = list(kestrix.read_video(clip))
    assert [round(t, 3) for t, _ in pairs] == [round(t, 3) for t in probe_times(clip)]
    assert all(f.shape == (48, 64, 3) and f.dtype == np.uint8 for _, f in pairs)
    time, frame = next(kestrix.read_video(os.fsencode(clip), width=32, alpha=True))
    assert time == 0 and frame.shape == (24, 32, 4) and (frame[..., 3] == 255).all()


@pytest.mark.parametrize("options, size, frames, total", [
    ({}, (64, 48), 20, 2000),
    ({"fps": 5, "width": 32}, (32, 24), 10, 2000),
    ({"start": 0.5, "duration": 1, "height": 24}, (32, 24), 10, 1000),
    ({"start": 1.25, "end": 1.75, "crop": (32, 32, 8, 8)}, (32, 32), 6, 500),
])
def test_write_gif_takes_a_path(tmp_path, clip, options, size, frames, total):
    target = tmp_path / "out.gif"
    kestrix.write_gif(target, clip, **options)
    decoded = decode_gif(target)
    assert decoded.shape[1:3] == (size[1], size[0])
    durations = gif_durations(target)
    assert sum(durations) == total
    assert len(durations) <= frames


# The path, or the frames read_video gives at the source's rate: the same GIF.
def test_path_and_frames_give_the_same_gif(tmp_path, clip):
    kestrix.write_gif(tmp_path / "path.gif", clip, width=40)
    frames = [f for _, f in kestrix.read_video(clip, width=40)]
    kestrix.write_gif(tmp_path / "frames.gif", frames, fps=10)
    assert (tmp_path / "path.gif").read_bytes() == (tmp_path / "frames.gif").read_bytes()


def test_bad_files_raise_and_write_nothing(tmp_path, clip):
    notes = tmp_path / "notes.txt"
    notes.write_text("not a video\n")
    target = tmp_path / "out.gif"
    with pytest.raises(kestrix.FormatError, match="notes.txt: not a video"):
        kestrix.write_gif(target, notes)
    with pytest.raises(kestrix.ValueError, match=r"\(2.000 s long\)"):
        kestrix.write_gif(target, clip, start=5)
    with pytest.raises(kestrix.ValueError, match="not both"):
        kestrix.write_gif(target, clip, duration=1, end=2)
    with pytest.raises(kestrix.ValueError, match="give fps, not delay"):
        kestrix.write_gif(target, clip, delay=5)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["clip.mp4", "notes.txt"]


def test_truncated_file_warns_and_keeps_its_frames(tmp_path):
    path = make_clip(tmp_path / "long.mkv", "-c:v", "libx264", "-g", "5", seconds=4)
    os.truncate(path, os.path.getsize(path) // 2)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kestrix.write_gif(tmp_path / "out.gif", path)
    assert any("ends early" in str(w.message) for w in caught)
    assert 5 < len(gif_durations(tmp_path / "out.gif")) < 40


def thread_count():
    return len(os.listdir("/proc/self/task"))


class ThreadCountingSink:
    def __init__(self):
        self.counts = []

    def write(self, data):
        self.counts.append(thread_count())
        return len(data)


# threads reaches the video's decoder and converters: with one, none of their own start,
# whether the frames are read or given to the writer (which has as many threads for the
# path as for the frames); with more, the decoder has its own.
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="threads are counted in /proc")
def test_threads_reach_the_video_source(clip):
    before = thread_count()
    one = kestrix.read_video(clip, threads=1)
    next(one)
    assert thread_count() == before
    several = kestrix.read_video(clip, threads=4)
    next(several)
    assert thread_count() > before
    one.close(), several.close()

    frames, path = ThreadCountingSink(), ThreadCountingSink()
    kestrix.write_gif(frames, [f for _, f in kestrix.read_video(clip, threads=1)], threads=1)
    kestrix.write_gif(path, clip, threads=1)
    assert path.counts and max(path.counts) == max(frames.counts)
    with pytest.raises(kestrix.ValueError, match="threads must be 0 to 16, not 17"):
        next(kestrix.read_video(clip, threads=17))


# A fresh interpreter's libraries after `import kestrix` and after reading a video.
MAPS = """
import sys, kestrix
def mapped():
    return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in open("/proc/self/maps")
                   if "libavformat" in line or "kestrix-video" in line})
before = mapped()
next(kestrix.read_video(sys.argv[1]))
print(before)
print(mapped())
"""


def test_ffmpeg_is_loaded_with_the_first_video_only(clip):
    out = subprocess.run([sys.executable, "-c", MAPS, str(clip)], check=True, capture_output=True, text=True)
    before, after = out.stdout.splitlines()
    assert before == "[]"
    assert "'kestrix-video.so'" in after and "libavformat.so" in after
