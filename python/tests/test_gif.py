"""GIFs from NumPy frames, held to Pillow's decoding and to the kestrix command."""

import builtins
import errno
import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from PIL import Image

import kestrix
from conftest import decode_gif, palette_frames, smooth_frames

H, W = 24, 40


def as_list(frames):
    return list(frames)


def as_pillow(frames):
    return [Image.fromarray(f) for f in frames]


def as_generator(frames):
    return (f for f in frames)


def as_bgra(frames):
    # OpenCV's order, handed over with pix_fmt="bgra"
    return np.ascontiguousarray(frames[..., [2, 1, 0, 3]])


def as_strided(frames):
    # A view that is no C-contiguous block: the module copies it
    wide = np.zeros(frames.shape[:2] + (frames.shape[2] * 2,) + frames.shape[3:], np.uint8)
    wide[:, :, ::2] = frames
    return wide[:, :, ::2]


@pytest.mark.parametrize("channels,convert,options", [
    (3, np.asarray, {}),
    (4, np.asarray, {}),
    (3, as_list, {}),
    (3, as_generator, {}),
    (3, as_pillow, {}),
    (4, as_pillow, {}),
    (4, as_bgra, {"pix_fmt": "bgra"}),
    (3, as_strided, {}),
    (3, np.asarray, {"diff": False}),
    (3, np.asarray, {"palette_frames": 5}),
])
def test_few_colours_round_trip_exactly(channels, convert, options):
    frames = palette_frames(5, H, W, 200, channels)
    data = kestrix.encode_gif(convert(frames), fps=20, **options)
    assert np.array_equal(decode_gif(data), frames[..., :3])


@pytest.mark.parametrize("dither,bound", [("none", 7.0), ("diffusion", 9.0), ("ordered", 8.0)])
def test_many_colours_stay_close(dither, bound):
    frames = smooth_frames(6, 48, 64)
    decoded = decode_gif(kestrix.encode_gif(frames, dither=dither))
    assert np.abs(decoded.astype(int) - frames).mean() < bound


@pytest.mark.parametrize("level,bound", [(30, 5.0), (100, 20.0)])
def test_lossy_is_smaller_steady_and_near_the_lossless(level, bound):
    grain = np.random.default_rng(1).integers(-12, 13, (6, 48, 64, 3))
    frames = np.clip(smooth_frames(6, 48, 64).astype(int) + grain, 0, 255).astype(np.uint8)
    frames[:, :, :20] = frames[0, :, :20]  # a part the source leaves as it is
    lossless = kestrix.encode_gif(frames)
    lossy = kestrix.encode_gif(frames, lossy=level)
    assert len(lossy) < len(lossless)
    exact, shown = decode_gif(lossless), decode_gif(lossy)
    assert shown.shape == exact.shape
    assert (shown[1:, :, :20] == shown[:-1, :, :20]).all()
    assert np.abs(shown.astype(int) - exact).mean() < bound


def test_max_size_fits_and_says_what_it_chose(tmp_path):
    grain = np.random.default_rng(2).integers(-12, 13, (6, 48, 64, 3))
    frames = np.clip(smooth_frames(6, 48, 64).astype(int) + grain, 0, 255).astype(np.uint8)
    budget = len(kestrix.encode_gif(frames)) * 7 // 10
    with kestrix.GifWriter(tmp_path / "fit.gif", 64, 48, max_size=budget) as gif:
        for frame in frames:
            gif.add(frame)
    lossy, colors, size, dither = gif.size_choice
    assert os.path.getsize(tmp_path / "fit.gif") == size <= budget
    assert 0 <= lossy <= 100 and 2 <= colors <= 256 and dither in ("diffusion", "none")
    assert len(decode_gif(str(tmp_path / "fit.gif"))) == len(frames)
    with pytest.raises(kestrix.Error, match="no setting makes the GIF fit in 50 bytes: the smallest"):
        kestrix.write_gif(tmp_path / "none.gif", frames, max_size=50)
    assert not os.path.exists(tmp_path / "none.gif")


@pytest.mark.parametrize("options,arguments", [
    ({}, []),
    ({"fps": 25, "colors": 16, "dither": "ordered"}, ["--fps", "25", "--colors", "16", "--dither", "ordered"]),
    ({"delay": 7, "loop": 1, "comment": "a test", "dither": "none", "transparency": "none"},
     ["--delay", "7", "--loop", "1", "--comment", "a test", "--dither", "none", "--transparency", "none"]),
    ({"diff": False, "palette_frames": 2}, ["--no-diff", "--palette-frames", "2"]),
    ({"lossy": 60}, ["--lossy", "60"]),
])
def test_same_bytes_as_the_command(command, tmp_path, options, arguments):
    # The command reads raw BGRA, its default; the module takes RGB arrays, its own.
    frames = smooth_frames(4, H, W)
    bgra = np.concatenate([frames[..., ::-1], np.full(frames.shape[:3] + (1,), 255, np.uint8)], axis=3)
    raw = tmp_path / "frames.raw"
    raw.write_bytes(bgra.tobytes())
    out = tmp_path / "command.gif"
    subprocess.run([command, "gif", "-q", "--raw", f"{W}x{H}", *arguments, "-o", str(out), str(raw)], check=True)
    assert kestrix.encode_gif(frames, **options) == out.read_bytes()
    written = tmp_path / "module.gif"
    kestrix.write_gif(written, frames, **options)
    assert written.read_bytes() == out.read_bytes()


def test_writer_streams_to_a_path_with_flat_memory(tmp_path):
    def resident_kb():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

    frame = np.zeros((64, 64, 3), np.uint8)
    path = tmp_path / "long.gif"
    with kestrix.GifWriter(path, 64, 64, fps=50) as gif:
        for i in range(2000):
            frame[:] = 0
            frame[(i // 64) % 64, i % 64] = 255  # a dot that moves: no frame repeats the one before
            gif.add(frame)
            if i == 499:
                early = resident_kb()
        late = resident_kb()
        assert gif.progress[0] == 2000
    # 1500 frames of 12 KiB kept would be 18 MiB
    assert late - early < 6 * 1024
    with Image.open(path) as image:
        assert image.n_frames == 2000


def test_writers_on_several_threads_give_their_own_bytes():
    clips = [palette_frames(4, H, W, 50 + 40 * k, seed=k) for k in range(4)]
    expected = [kestrix.encode_gif(c) for c in clips]
    results = [None] * len(clips)

    def work(k):
        results[k] = kestrix.encode_gif(clips[k])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(clips))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


@pytest.mark.skipif(not hasattr(os, "fork"), reason="fork is POSIX's")
def test_a_forked_child_writes_with_threads_of_its_own():
    # The parent's writers leave their threads idle for the next; a child of fork has none
    # of them, and must not wait for them.
    frames = smooth_frames(6, 64, 96)
    expected = kestrix.encode_gif(frames, threads=4)
    child = os.fork()
    if child == 0:
        try:
            os._exit(0 if kestrix.encode_gif(frames, threads=4) == expected else 1)
        finally:
            os._exit(2)
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(child, 9)
            os.waitpid(child, 0)
            pytest.fail("the forked child's writer did not finish")
        time.sleep(0.01)
    assert os.waitstatus_to_exitcode(status) == 0


def test_a_file_object_receives_the_gif(tmp_path):
    frames = palette_frames(3, H, W, 30)
    path = tmp_path / "out.gif"
    with open(path, "wb") as f:
        kestrix.write_gif(f, frames)
    assert path.read_bytes() == kestrix.encode_gif(frames)


def frames_then_a_bad_one():
    yield from palette_frames(2, H, W, 10)
    yield np.zeros((H + 1, W, 3), np.uint8)


@pytest.mark.parametrize("call,error,words", [
    (lambda: kestrix.encode_gif(np.zeros((2, H, W, 3), np.float32)), kestrix.TypeError, "uint8"),
    (lambda: kestrix.encode_gif(np.zeros((2, H, W), np.uint8)), kestrix.ValueError, "(N, height, width, 3 or 4)"),
    (lambda: kestrix.encode_gif(np.zeros((2, H, W, 2), np.uint8)), kestrix.ValueError, "(N, height, width, 3 or 4)"),
    (lambda: kestrix.encode_gif(np.zeros((0, H, W, 3), np.uint8)), kestrix.ValueError, "no frame"),
    (lambda: kestrix.encode_gif([]), kestrix.ValueError, "no frame"),
    (lambda: kestrix.encode_gif(frames_then_a_bad_one()), kestrix.ValueError, f"({H}, {W}, 3 or 4)"),
    (lambda: kestrix.encode_gif([np.zeros((H, W, 3), np.int64)]), kestrix.TypeError, "uint8"),
    (lambda: kestrix.encode_gif([np.zeros((H, W, 5), np.uint8)]), kestrix.ValueError, "(height, width, 3 or 4)"),
    (lambda: kestrix.encode_gif(["frame"]), kestrix.TypeError, "str"),
    (lambda: kestrix.encode_gif(5), kestrix.TypeError, "int"),
    (lambda: kestrix.encode_gif(b"GIF89a"), kestrix.TypeError, "bytes"),
    (lambda: kestrix.encode_gif(np.zeros((1, 1, 70000, 3), np.uint8)), kestrix.ValueError, "65535"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), fps=0), kestrix.ValueError, "fps must be above 0"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), fps=float("nan")), kestrix.ValueError, "not nan"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), fps=10, delay=5), kestrix.ValueError, "not both"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), delay=-5), kestrix.ValueError, "delay"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), delay=10**12), kestrix.ValueError, "delay"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), colors=1), kestrix.ValueError, "colors must be 2 to 256"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), colors=300), kestrix.ValueError, "colors must be 2 to 256"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), loop=-1), kestrix.ValueError, "loop must be 0 to 65535"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), dither="floyd"), kestrix.ValueError, "dither"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), transparency="x"), kestrix.ValueError, "transparency"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), pix_fmt="rgb565"), kestrix.ValueError, "pix_fmt"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), background=(1, 2)), kestrix.ValueError, "background"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), background=(0, 0, 256)), kestrix.ValueError, "0 to 255"),
    (lambda: kestrix.encode_gif(palette_frames(1, H, W, 4), threads=17), kestrix.ValueError, "threads"),
    (lambda: kestrix.write_gif(123, palette_frames(1, H, W, 4)), kestrix.TypeError, "path"),
    (lambda: kestrix.GifWriter("x.gif", 10.5, 10), kestrix.TypeError, "width"),
    (lambda: kestrix.write_gif("/nonexistent-folder/x.gif", palette_frames(1, H, W, 4)), kestrix.OSError,
     "nonexistent-folder"),
])
def test_bad_input_is_refused_with_its_reason(call, error, words, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)
    assert isinstance(caught.value, kestrix.Error)
    assert os.listdir(tmp_path) == []


def test_the_exception_classes_are_the_builtin_ones_too():
    assert issubclass(kestrix.OSError, builtins.OSError)
    assert issubclass(kestrix.ValueError, builtins.ValueError)
    assert issubclass(kestrix.TypeError, builtins.TypeError)
    for cls in (kestrix.FormatError, kestrix.OSError, kestrix.ValueError, kestrix.TypeError, kestrix.BusyError):
        assert issubclass(cls, kestrix.Error)


def test_a_failed_write_leaves_the_old_file_and_no_working_file(tmp_path):
    path = tmp_path / "kept.gif"
    path.write_bytes(b"the old picture")
    with pytest.raises(kestrix.ValueError):
        kestrix.write_gif(path, frames_then_a_bad_one())
    assert path.read_bytes() == b"the old picture"
    assert os.listdir(tmp_path) == ["kept.gif"]


def test_a_full_disk_is_an_os_error_with_errno(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")

    class Full:
        def write(self, data):
            with open("/dev/full", "wb", buffering=0) as f:
                f.write(data)

    with pytest.raises(builtins.OSError) as caught:
        kestrix.write_gif(Full(), palette_frames(2, H, W, 10))
    assert caught.value.errno == errno.ENOSPC


def test_a_writer_refuses_frames_once_closed(tmp_path):
    gif = kestrix.GifWriter(tmp_path / "a.gif", W, H)
    with pytest.raises(kestrix.ValueError, match="at least|no frame"):
        gif.close()
    gif = kestrix.GifWriter(tmp_path / "b.gif", W, H)
    gif.add(palette_frames(1, H, W, 4)[0])
    gif.close()
    with pytest.raises(kestrix.ValueError, match="closed"):
        gif.add(palette_frames(1, H, W, 4)[0])
    assert sorted(os.listdir(tmp_path)) == ["b.gif"]
    dropped = kestrix.GifWriter(tmp_path / "c.gif", W, H)
    dropped.add(palette_frames(1, H, W, 4)[0])
    del dropped
    assert sorted(os.listdir(tmp_path)) == ["b.gif"]


def test_a_path_through_a_link_replaces_the_file_it_names_and_keeps_its_mode(tmp_path):
    target = tmp_path / "real.gif"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.gif"
    link.symlink_to(target.name)
    frames = palette_frames(2, H, W, 10)
    kestrix.write_gif(link, frames)
    assert link.is_symlink() and target.read_bytes() == kestrix.encode_gif(frames)
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.gif", "real.gif"]


def test_a_write_past_the_file_size_limit_is_an_os_error_and_keeps_the_old_file(tmp_path):
    path = tmp_path / "kept.gif"
    path.write_bytes(b"the old picture")
    # In a child: the limit and the ignored SIGXFSZ stay out of the test process.
    script = textwrap.dedent(f"""
        import resource, signal, numpy as np, kestrix
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        noise = np.random.default_rng(0).integers(0, 256, (20, 64, 64, 3), dtype=np.uint8)
        try:
            kestrix.write_gif({str(path)!r}, noise)
        except kestrix.OSError as e:
            print(e.errno)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == str(errno.EFBIG)
    assert path.read_bytes() == b"the old picture"
    assert os.listdir(tmp_path) == ["kept.gif"]
