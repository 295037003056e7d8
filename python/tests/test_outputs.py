"""Where write_gif puts its bytes for every kind of path a user may name, and what is
left beside it: the rows of the command's own output tests, through the same engine."""

import errno
import os
import signal
import stat
import subprocess
import sys
import textwrap
import threading

import pytest

import kestrix
from conftest import palette_frames

FRAMES = palette_frames(3, 12, 20, 6)
GIF = kestrix.encode_gif(FRAMES)
OLD = b"what the file held before"
PRECIOUS = b"a file nobody asked to change"
# A process id above any the system gives out: its process has surely ended.
ENDED_PID = 99999999
# Exit status of a child that could not make the private mount namespace it needs.
NO_NAMESPACE = 77


def working_name(target, pid, letters="abcdefghij"):
    return f"{target}.kestrix-{pid}-{letters}.tmp"


# The start of every child's script: the module, and the frames made as here.
CHILD = """
import os, signal, stat, sys
sys.path.insert(0, %r)
import kestrix
from conftest import palette_frames
FRAMES = palette_frames(3, 12, 20, 6)
""" % os.path.dirname(os.path.abspath(__file__))


def run_child(*parts, **kwargs):
    """A fresh interpreter with this one's path to the module, running the parts."""
    script = CHILD + "\n".join(textwrap.dedent(part) for part in parts)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, **kwargs)


# Each row: prepare(folder) makes what it needs and gives the path to write; check(folder)
# looks at the outcome; left is what the folder holds afterwards.
def new_file(d):
    return d / "out.gif"


def replaced_file(d):
    (d / "out.gif").write_bytes(OLD)
    (d / "out.gif").chmod(0o640)
    return d / "out.gif"


def link_to_another_folder(d):
    (d / "sub").mkdir()
    (d / "sub" / "real.gif").write_bytes(OLD)
    (d / "link.gif").symlink_to("sub/real.gif")
    return d / "link.gif"


def dangling_link(d):
    (d / "link.gif").symlink_to("made.gif")
    return d / "link.gif"


def ended_runs_working_file(d):
    (d / working_name("out.gif", ENDED_PID)).write_bytes(OLD)
    return d / "out.gif"


def running_processs_working_file(d):
    (d / working_name("out.gif", 1)).write_bytes(OLD)  # init runs as long as the system
    return d / "out.gif"


def planted_link_at_a_working_name(d):
    (d / "victim").write_bytes(PRECIOUS)
    (d / working_name("out.gif", ENDED_PID)).symlink_to("victim")
    return d / "out.gif"


def hard_link(d):
    (d / "out.gif").write_bytes(OLD)
    os.link(d / "out.gif", d / "other.gif")
    return d / "out.gif"


def bytes_path(d):
    return os.fsencode(d / "out.gif")


ROWS = [
    ("a new file", new_file, "out.gif", {"out.gif"}),
    ("a file replaced keeps its permissions", replaced_file, "out.gif", {"out.gif"}),
    ("a link to a file in another folder", link_to_another_folder, "sub/real.gif", {"link.gif", "sub"}),
    ("a dangling link gets its file made", dangling_link, "made.gif", {"link.gif", "made.gif"}),
    ("an ended run's working file is removed", ended_runs_working_file, "out.gif", {"out.gif"}),
    ("a running process's working file stays", running_processs_working_file, "out.gif",
     {"out.gif", working_name("out.gif", 1)}),
    # A link of the working files' shape is not one the engine made: it stays, and so
    # does the file it points to.
    ("a link planted at an ended run's working name", planted_link_at_a_working_name, "out.gif",
     {"out.gif", "victim", working_name("out.gif", ENDED_PID)}),
    # The name given gets the new file; the other name keeps the old one whole.
    ("a hard link", hard_link, "out.gif", {"out.gif", "other.gif"}),
    ("a bytes path", bytes_path, "out.gif", {"out.gif"}),
]


@pytest.mark.parametrize("prepare,written,left", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_each_file_target_gets_the_gif_and_nothing_else_is_left(tmp_path, prepare, written, left):
    target = prepare(tmp_path)
    kept_mode = os.stat(target).st_mode & 0o777 if os.path.exists(target) else None
    kestrix.write_gif(target, FRAMES)
    assert (tmp_path / written).read_bytes() == GIF
    assert set(os.listdir(tmp_path)) == left
    if kept_mode is not None:
        assert os.stat(tmp_path / written).st_mode & 0o777 == kept_mode
    if (tmp_path / "victim").exists():
        assert (tmp_path / "victim").read_bytes() == PRECIOUS
    if (tmp_path / "link.gif").exists():
        assert (tmp_path / "link.gif").is_symlink()
    if (tmp_path / "other.gif").exists():
        assert (tmp_path / "other.gif").read_bytes() == OLD


def test_a_fifo_is_written_in_place(tmp_path):
    fifo = tmp_path / "pipe.gif"
    os.mkfifo(fifo, 0o600)
    read = {}
    # A daemon, so that a FIFO replaced by a file fails the test instead of hanging it.
    reader = threading.Thread(target=lambda: read.update(data=fifo.read_bytes()), daemon=True)
    reader.start()
    kestrix.write_gif(fifo, FRAMES)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    reader.join(timeout=30)
    assert read.get("data") == GIF
    assert os.listdir(tmp_path) == ["pipe.gif"]


def test_a_character_device_is_written_in_place(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root makes devices")
    os.mknod(tmp_path / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
    kestrix.write_gif(tmp_path / "null", FRAMES)
    assert stat.S_ISCHR(os.lstat(tmp_path / "null").st_mode)
    assert os.listdir(tmp_path) == ["null"]


def test_a_device_without_a_driver_is_refused_at_once(tmp_path):
    # ENXIO, as a FIFO without a reader answers a polled open: only the FIFO is waited for.
    if os.geteuid() != 0:
        pytest.skip("only root makes devices")
    os.mknod(tmp_path / "nothing", stat.S_IFCHR | 0o666, os.makedev(240, 0))  # a major for local use
    with pytest.raises(kestrix.OSError, match="nothing: cannot open for writing") as caught:
        kestrix.write_gif(tmp_path / "nothing", FRAMES)
    assert caught.value.errno == errno.ENXIO


def test_dev_stdout_is_the_process_standard_output():
    result = run_child('kestrix.write_gif("/dev/stdout", FRAMES)')
    assert result.returncode == 0, result.stderr
    assert result.stdout == GIF
    assert os.path.islink("/dev/stdout")


# ctypes stands in for os.unshare and os.mount, which Python 3.11 lacks.
NAMESPACE = """
import ctypes
CLONE_NEWNS, MS_RDONLY, MS_REMOUNT, MS_BIND, MS_REC, MS_PRIVATE = 0x20000, 1, 32, 4096, 0x4000, 1 << 18
libc = ctypes.CDLL(None, use_errno=True)
def mount(source, target, kind, flags, data=None):
    if libc.mount(source, target, kind, flags, data) != 0:
        sys.exit(%d)
if libc.unshare(CLONE_NEWNS) != 0:
    sys.exit(%d)
mount(None, b"/", None, MS_REC | MS_PRIVATE)
""" % (NO_NAMESPACE, NO_NAMESPACE)


def run_in_namespace(*parts):
    if os.geteuid() != 0:
        pytest.skip("a private mount namespace needs root")
    result = run_child(NAMESPACE, *parts, text=True)
    if result.returncode == NO_NAMESPACE:
        pytest.skip("no private mount namespace can be made here")
    return result


def test_dev_null_stays_a_device_in_a_private_mount_namespace():
    # As root the module's old path replaced /dev/null itself with a regular file; here
    # /dev is a private tmpfs holding a fresh null device, looked at afterwards.
    result = run_in_namespace("""
        mount(b"tmpfs", b"/dev", b"tmpfs", 0, b"mode=0755")
        os.mknod("/dev/null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        kestrix.write_gif("/dev/null", FRAMES)
        print(stat.S_ISCHR(os.lstat("/dev/null").st_mode), sorted(os.listdir("/dev")))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True ['null']\n"


def test_a_read_only_folder_is_refused_and_its_file_kept(tmp_path):
    folder = tmp_path / "kept"
    folder.mkdir()
    target = folder / "out.gif"
    target.write_bytes(OLD)
    if os.geteuid() == 0:  # root writes into any folder: one mounted read-only instead
        folder_bytes = os.fsencode(folder)
        result = run_in_namespace(f"""
            mount({folder_bytes!r}, {folder_bytes!r}, None, MS_BIND)
            mount(None, {folder_bytes!r}, None, MS_REMOUNT | MS_BIND | MS_RDONLY)
            try:
                kestrix.write_gif({str(target)!r}, FRAMES)
            except kestrix.OSError as e:
                print(e.errno, e)
        """)
        assert result.returncode == 0, result.stderr
        number, message = result.stdout.split(" ", 1)
        number, expected = int(number), errno.EROFS
    else:
        folder.chmod(0o555)
        try:
            with pytest.raises(kestrix.OSError) as caught:
                kestrix.write_gif(target, FRAMES)
        finally:
            folder.chmod(0o755)
        number, message, expected = caught.value.errno, str(caught.value), errno.EACCES
    assert number == expected
    assert "out.gif: cannot make a working file beside it" in message
    assert target.read_bytes() == OLD
    assert os.listdir(folder) == ["out.gif"]


def test_a_folder_is_refused(tmp_path):
    (tmp_path / "out.gif").mkdir()
    with pytest.raises(kestrix.OSError, match="out.gif: is a folder") as caught:
        kestrix.write_gif(tmp_path / "out.gif", FRAMES)
    assert caught.value.errno == errno.EISDIR
    assert os.listdir(tmp_path) == ["out.gif"]


# A writer stopped while its GIF is half written: by SIGTERM, which the module's handler
# turns into removing the working file first, or by SIGKILL, whose working file the
# next write of the same target removes.
@pytest.mark.parametrize("stop", ["SIGTERM", "SIGKILL"])
def test_a_stopped_writer_leaves_no_working_file_for_long(tmp_path, stop):
    target = tmp_path / "out.gif"
    target.write_bytes(OLD)
    result = run_child(f"""
        gif = kestrix.GifWriter({str(target)!r}, 20, 12)
        gif.add(FRAMES[0])
        print(sorted(os.listdir({str(tmp_path)!r})), flush=True)
        os.kill(os.getpid(), signal.{stop})
    """, text=True)
    assert result.returncode == -getattr(signal, stop), result.stderr
    while_writing = eval(result.stdout)
    assert len(while_writing) == 2 and while_writing[1].startswith("out.gif.kestrix-")
    assert target.read_bytes() == OLD
    if stop == "SIGTERM":
        assert os.listdir(tmp_path) == ["out.gif"]
    kestrix.write_gif(target, FRAMES)
    assert os.listdir(tmp_path) == ["out.gif"]


def test_pythons_own_sigint_handler_is_kept():
    result = run_child("""
        try:
            os.kill(os.getpid(), signal.SIGINT)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "KeyboardInterrupt\n"


def test_a_forked_child_stopped_by_sigterm_leaves_its_parents_working_file(tmp_path):
    # A worker pool's child inherits the tracked names; stopped, it must not remove them.
    target = tmp_path / "out.gif"
    with kestrix.GifWriter(target, 20, 12) as gif:
        gif.add(FRAMES[0])
        pid = os.fork()
        if pid == 0:
            os.kill(os.getpid(), signal.SIGTERM)
            os._exit(1)
        _, status = os.waitpid(pid, 0)
        assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM
        assert len(os.listdir(tmp_path)) == 1
    assert target.read_bytes() == kestrix.encode_gif(FRAMES[:1])
    assert os.listdir(tmp_path) == ["out.gif"]


# Ctrl-C while a FIFO's open waits for its reader, or while a write waits for a reader
# that takes nothing: Python's handler runs and the call ends with KeyboardInterrupt.
INTERRUPTED_WRITE = """
    noise = np.random.default_rng(0).integers(0, 256, (30, 96, 96, 3), dtype=np.uint8)
    try:
        kestrix.write_gif(%r, noise)
        print("written")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("reader", [False, True], ids=["waiting for a reader", "waiting for room"])
def test_ctrl_c_ends_a_wait_on_a_fifo(tmp_path, reader):
    fifo = tmp_path / "pipe.gif"
    os.mkfifo(fifo, 0o600)
    # A reader that opens the FIFO and never reads: the pipe fills and the write waits.
    held = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if reader else None
    script = CHILD + "import numpy as np\n" + textwrap.dedent(INTERRUPTED_WRITE % str(fifo))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        try:
            child.wait(timeout=1)  # long enough to be waiting; it cannot finish by itself
        except subprocess.TimeoutExpired:
            pass
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        if held is not None:
            os.close(held)
    assert (child.returncode, out) == (0, "KeyboardInterrupt\n"), err
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe.gif"]
