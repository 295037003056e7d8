"""Fixtures shared by the module's tests: frames made here, AVI files made by FFmpeg,
and the kestrix command of the same build."""

import os
import shutil
import subprocess

import numpy as np
import pytest


def palette_frames(count, height, width, colours, channels=3, seed=1):
    """Frames drawn from one palette of a given number of colours (blocks of 4x4, so
    the colours are not all noise)."""
    rng = np.random.default_rng(seed)
    palette = rng.integers(0, 256, (colours, channels), dtype=np.uint8)
    if channels == 4:
        palette[:, 3] = 255
    blocks = rng.integers(0, colours, (count, (height + 3) // 4, (width + 3) // 4))
    indices = blocks.repeat(4, axis=1).repeat(4, axis=2)[:, :height, :width]
    return palette[indices]


def smooth_frames(count, height, width):
    """Gradients that move, with thousands of colours: a picture to quantise."""
    y, x = np.mgrid[0:height, 0:width]
    frames = []
    for t in range(count):
        r = (x * 255 // max(width - 1, 1) + 9 * t) % 256
        g = (y * 255 // max(height - 1, 1) + 5 * t) % 256
        b = ((x + y) * 2 + 13 * t) % 256
        frames.append(np.stack([r, g, b], axis=-1).astype(np.uint8))
    return np.stack(frames)


def decode_gif(data_or_path):
    """Every frame of a GIF as Pillow shows it, RGB."""
    from PIL import Image
    import io
    source = io.BytesIO(data_or_path) if isinstance(data_or_path, bytes) else data_or_path
    with Image.open(source) as image:
        frames = []
        for i in range(image.n_frames):
            image.seek(i)
            frames.append(np.asarray(image.convert("RGB")))
        return np.stack(frames)


@pytest.fixture(scope="session")
def command():
    path = os.environ.get("KESTRIX_COMMAND") or shutil.which("kestrix")
    if not path:
        pytest.skip("the kestrix command is not known (KESTRIX_COMMAND)")
    return path


@pytest.fixture(scope="session")
def ffmpeg_avi(tmp_path_factory):
    """An MJPEG AVI made by FFmpeg once; each test gets its own copy."""
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        pytest.skip("ffmpeg and ffprobe are needed")
    path = tmp_path_factory.mktemp("avi") / "source.avi"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                    "-t", "1", "-c:v", "mjpeg", str(path)], check=True)
    return path


@pytest.fixture
def avi(ffmpeg_avi, tmp_path):
    path = tmp_path / "clip.avi"
    shutil.copyfile(ffmpeg_avi, path)
    return path
