"""The module under hostile use: sinks that call back into their writer, Ctrl-C during
every kind of wait, paths of every type (bytes that are not UTF-8 among them) and
buffers of any layout."""

import fcntl
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import kestrix
from conftest import decode_gif, palette_frames

H, W = 24, 40


class CallingBack:
    """A sink that does one thing with its writer on its first call."""

    def __init__(self, action):
        self.action = action
        self.writer = None
        self.parts = []
        self.seen = []

    def write(self, data):
        self.parts.append(data)
        if self.writer is not None and not self.seen:
            self.seen.append(self.action(self.writer))


def test_a_sink_may_read_progress():
    sink = CallingBack(lambda gif: gif.progress)
    frames = palette_frames(4, H, W, 20)
    gif = kestrix.GifWriter(sink, W, H, palette_frames=1)
    sink.writer = gif
    for frame in frames:
        gif.add(frame)
    gif.close()
    assert sink.seen and len(sink.seen[0]) == 2
    assert b"".join(sink.parts) == kestrix.encode_gif(frames, palette_frames=1)


@pytest.mark.parametrize("call", ["add", "close", "abort"])
def test_a_sink_that_drives_its_own_writer_is_refused_not_hung(call):
    frame = palette_frames(1, H, W, 20)[0]
    actions = {"add": lambda gif: gif.add(frame), "close": lambda gif: gif.close(), "abort": lambda gif: gif.abort()}
    sink = CallingBack(actions[call])
    gif = kestrix.GifWriter(sink, W, H, palette_frames=1)
    sink.writer = gif
    with pytest.raises(RuntimeError, match="sink may read progress, but must not add frames to or close"):
        gif.add(frame)
        gif.close()


def run_child(script, *args):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def interrupt_when_ready(child, settle=0.3):
    """Sends SIGINT once the child says it is about to wait, and its output."""
    assert child.stdout.readline().strip() == "waiting"
    time.sleep(settle)  # into the wait
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    return out, err


def test_ctrl_c_stops_a_long_final_pass_and_leaves_no_working_file(tmp_path):
    # Noise over a file object: the sink is a C method, so no Python code runs between
    # frames to notice the signal; close() codes for seconds on one thread.
    script = """
        import sys, numpy as np, kestrix
        noise = np.random.default_rng(0).integers(0, 256, (200, 360, 640, 3), dtype=np.uint8)
        with open(sys.argv[1], "wb") as f:
            gif = kestrix.GifWriter(f, 640, 360, threads=1)
            for frame in noise:
                gif.add(frame)
            print("waiting", flush=True)
            try:
                gif.close()
                print("closed")
            except KeyboardInterrupt:
                print("interrupted")
    """
    out, err = interrupt_when_ready(run_child(script, tmp_path / "out.gif"))
    assert out.strip() == "interrupted", err


def test_ctrl_c_stops_a_write_gif_to_a_path_and_leaves_the_old_file(tmp_path):
    target = tmp_path / "out.gif"
    target.write_bytes(b"the old picture")
    script = """
        import sys, numpy as np, kestrix
        rng = np.random.default_rng(0)
        noise = (rng.integers(0, 256, (360, 640, 3), dtype=np.uint8) for _ in range(100000))
        print("waiting", flush=True)
        try:
            kestrix.write_gif(sys.argv[1], noise, threads=1)
            print("written")
        except KeyboardInterrupt:
            print("interrupted")
    """
    out, err = interrupt_when_ready(run_child(script, target))
    assert out.strip() == "interrupted", err
    assert target.read_bytes() == b"the old picture"
    assert os.listdir(tmp_path) == ["out.gif"]


def test_ctrl_c_stops_a_wait_for_another_editors_lock(avi):
    script = """
        import sys, kestrix
        print("waiting", flush=True)
        try:
            kestrix.AviFile(sys.argv[1])
            print("opened")
        except KeyboardInterrupt:
            print("interrupted")
    """
    with open(avi, "rb+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as a stopped editor would hold it
        out, err = interrupt_when_ready(run_child(script, avi))
    assert out.strip() == "interrupted", err


def test_a_writer_waiting_for_another_thread_answers_ctrl_c():
    script = """
        import threading, numpy as np, kestrix
        frame = np.zeros((360, 640, 3), np.uint8)
        started = threading.Event()
        release = threading.Event()

        class Slow:
            def write(self, data):
                started.set()
                release.wait()

        gif = kestrix.GifWriter(Slow(), 640, 360, palette_frames=1)
        worker = threading.Thread(target=lambda: gif.add(frame), daemon=True)
        worker.start()
        started.wait()
        print("waiting", flush=True)
        try:
            gif.add(frame)  # waits for the other thread's call
            print("added")
        except KeyboardInterrupt:
            print("interrupted")
        release.set()
    """
    out, err = interrupt_when_ready(run_child(script))
    assert out.strip() == "interrupted", err


def test_a_missing_temporary_folder_is_named():
    script = """
        import numpy as np, kestrix
        try:
            kestrix.encode_gif(np.zeros((2, 8, 8, 3), np.uint8))
        except kestrix.OSError as e:
            print(e)
    """
    env = dict(os.environ, TMPDIR="/nonexistent-spool-folder")
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True,
                            text=True, check=True)
    assert "the temporary folder /nonexistent-spool-folder for the spool file" in result.stdout


def path_kinds(folder, name):
    """The same file named as str, bytes and os.PathLike."""
    return [os.fsdecode(folder / name), os.fsencode(folder / name), folder / name]


@pytest.mark.parametrize("name", [b"plain.gif", b"caf\xc3\xa9.gif", b"not-utf8-\xff\xfe.gif"])
def test_gif_paths_of_every_kind(tmp_path, name):
    frames = palette_frames(2, H, W, 10)
    expected = kestrix.encode_gif(frames)
    for path in path_kinds(tmp_path, os.fsdecode(name)):
        kestrix.write_gif(path, frames)
        assert open(os.fsencode(tmp_path) + b"/" + name, "rb").read() == expected
        with kestrix.GifWriter(path, W, H) as gif:
            for frame in frames:
                gif.add(frame)
        assert os.listdir(os.fsencode(tmp_path)) == [name]
        os.unlink(os.fsencode(tmp_path) + b"/" + name)


@pytest.mark.parametrize("name", [b"clip.avi", b"caf\xc3\xa9.avi", b"not-utf8-\xff.avi"])
def test_avi_paths_of_every_kind(avi, name):
    renamed = os.fsencode(avi.parent) + b"/" + name
    os.rename(avi, renamed)
    for path in path_kinds(avi.parent, os.fsdecode(name)):
        clip = kestrix.AviFile(path)
        clip.set(reel="B002")
        assert clip.reel == "B002"
        assert clip.get("strh")
        assert kestrix.AviFile.recover(path) == "none"


def test_a_missing_avi_with_a_name_that_is_not_utf8_is_named(tmp_path):
    path = os.fsencode(tmp_path) + b"/missing-\xff.avi"
    with pytest.raises(kestrix.OSError) as caught:
        kestrix.AviFile(path)
    assert "missing-\\xFF.avi" in str(caught.value)  # the engines' form for a byte that is no UTF-8


@pytest.mark.parametrize("value,error,words", [
    (b"a\0b", kestrix.ValueError, "NUL"),
    (12, kestrix.TypeError, "path must be a str, bytes or os.PathLike, not int"),
])
def test_bad_avi_paths_are_refused(value, error, words):
    with pytest.raises(error, match=words):
        kestrix.AviFile(value)


def test_surrogates_in_avi_text_are_a_value_error(avi):
    with pytest.raises(kestrix.ValueError, match="reel must be text UTF-8 can hold"):
        kestrix.AviFile(avi).set(reel="A\udc80")


def test_put_takes_a_buffer_of_any_layout(avi):
    data = np.arange(64, dtype=np.uint8)
    clip = kestrix.AviFile(avi)
    for given, expected in [
        (memoryview(data)[::2], data[::2].tobytes()),
        (memoryview(data.reshape(8, 8)[:, :3]), data.reshape(8, 8)[:, :3].tobytes()),
        (memoryview(np.arange(4, dtype=np.uint32)), np.arange(4, dtype=np.uint32).tobytes()),
        (bytearray(b"whole"), b"whole"),
    ]:
        clip.put("QvxT", given)
        assert clip.get("QvxT") == expected


def test_frames_are_taken_from_buffers_of_any_layout():
    frames = palette_frames(3, H, W, 12)
    wide = np.zeros((3, H, W * 2, 3), np.uint8)
    wide[:, :, ::2] = frames
    views = [memoryview(f[:, ::2]) for f in wide]
    assert not views[0].c_contiguous
    assert np.array_equal(decode_gif(kestrix.encode_gif(views)), frames)


@pytest.mark.parametrize("call,words", [
    (lambda path: kestrix.AviFile(path, wait="yes"), "wait must be a bool, not str"),
    (lambda path: kestrix.AviFile.recover(path, wait=None), "wait must be a bool, not NoneType"),
    (lambda path: kestrix.AviFile(path).get(5), "chunk_id must be a str, not int"),
    (lambda path: kestrix.AviFile(path).put("QvxT", b"x", force=1), "force must be a bool, not int"),
    (lambda path: kestrix.AviFile(path).set(comment=b"bytes"), "comment must be a str, not bytes"),
    (lambda path: kestrix.codecs(video=1), "video must be a bool, not int"),
    (lambda path: kestrix.AviFile(path).remove_tags(5), "a tag's name must be a str, not int"),
])
def test_wrong_types_name_the_argument_not_a_signature(avi, call, words):
    with pytest.raises(kestrix.TypeError) as caught:
        call(avi)
    assert words in str(caught.value)
    assert "Invoked with" not in str(caught.value)
