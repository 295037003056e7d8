"""The package as a user gets it, each imported by a fresh interpreter: installed by CMake
into a site-packages folder, and built by pip from a fresh copy of the clone (setuptools
driving the CMake build, no package index) as a wheel, into a virtual environment and
into a system layout, and uninstalled again."""

import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

import kestrix

BUILD = os.environ.get("KESTRIX_BUILD_DIR")
CMAKE = os.environ.get("KESTRIX_CMAKE", "cmake")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = "0.1.0"

# Imports the package, uses it (reading a video where it has video input), and says
# where it and the libraries it loaded lie.
USE = """
import kestrix, numpy as np
frames = np.zeros((3, 8, 8, 3), np.uint8); frames[1] = 255
assert kestrix.encode_gif(frames)[:6] == b"GIF89a"
if kestrix._VideoReader is not None:
    gif = kestrix.encode_gif(frames)
    open("clip.gif", "wb").write(gif)
    assert len(list(kestrix.read_video("clip.gif"))) == 3
print(kestrix.__file__)
print(*sorted({line.split()[-1] for line in open("/proc/self/maps")
               if "libkestrix" in line or "libStovan" in line or "kestrix-video" in line}))
"""
# The package, libkestrix, a host library and the video module where video is built.
LOADED = 3 if kestrix._VideoReader is None else 4

pytestmark = pytest.mark.skipif(not BUILD, reason="KESTRIX_BUILD_DIR names no build")


def run_from(python, site=None):
    """Runs USE in a fresh interpreter from an empty folder, so no kestrix in the working
    folder is found first; every file it names lies in site's kestrix folder."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if site:
        env["PYTHONPATH"] = str(site)
    empty = os.path.join(os.path.dirname(str(site or python)), "empty-cwd")
    os.makedirs(empty, exist_ok=True)
    out = subprocess.run([str(python), "-c", USE], env=env, cwd=empty, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    files = out.stdout.split()
    assert len(files) == LOADED, out.stdout
    return files


def cmake_install(prefix):
    subprocess.run([CMAKE, "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)


def test_cmake_installs_into_a_site_packages_folder(tmp_path):
    site = tmp_path / "site-packages"
    cmake_install(site)
    for path in run_from(sys.executable, site):
        assert path.startswith(str(site / "kestrix") + os.sep)


def pip(python, *args, cwd=None):
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_ROOT_USER_ACTION="ignore")
    env.pop("PYTHONPATH", None)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    result = subprocess.run([str(python), "-m", "pip", *args], cwd=cwd, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    return result.stdout


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """The tree as a fresh clone holds it: the files git tracks and those it would add,
    without any build folder."""
    if not os.path.isdir(os.path.join(SOURCE, ".git")) and not os.path.isfile(os.path.join(SOURCE, ".git")):
        pytest.skip("the source is not a git checkout")
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode().split("\0")
    target = tmp_path_factory.mktemp("clone") / "kestrix"
    for name in filter(None, listed):
        source = os.path.join(SOURCE, name)
        if not os.path.lexists(source):
            continue  # deleted in the working tree, not yet in the index
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, name), follow_symlinks=False)
    return target


@pytest.fixture(scope="module")
def wheel(clone, tmp_path_factory):
    # Looked for, not imported: setuptools replaces distutils in the process it enters.
    missing = [name for name in ("pip", "setuptools", "wheel") if importlib.util.find_spec(name) is None]
    if missing:
        pytest.skip("needed to build a wheel: " + ", ".join(missing))
    dist = tmp_path_factory.mktemp("dist")
    # --no-deps: pip wheel would otherwise make wheels of numpy too, from an index.
    pip(sys.executable, "wheel", "--no-build-isolation", "--no-deps", "--wheel-dir", str(dist), ".", cwd=clone)
    (made,) = os.listdir(dist)
    return dist / made


def venv(tmp_path):
    if importlib.util.find_spec("ensurepip") is None:
        pytest.skip("venv cannot install pip here (python3-venv)")
    folder = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(folder)], check=True)
    python = folder / "bin" / "python3"
    site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    return python, site


def test_the_wheel_is_named_and_tagged_for_this_interpreter_and_holds_each_library_once(wheel):
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    assert wheel.name == f"kestrix-{VERSION}-{tag}-{tag}-{platform}.whl"
    with zipfile.ZipFile(wheel) as whl:
        names = set(whl.namelist())
        record = whl.read(f"kestrix-{VERSION}.dist-info/RECORD").decode()
        info = whl.read(f"kestrix-{VERSION}.dist-info/WHEEL").decode()
    assert "Root-Is-Purelib: false" in info and f"Tag: {tag}-{tag}-{platform}" in info
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    package = {"kestrix/__init__.py", "kestrix/__init__.pyi", "kestrix/py.typed", f"kestrix/_kestrix{suffix}",
               "kestrix/libkestrix.so.0"}
    if kestrix._VideoReader is not None:
        package.add("kestrix/kestrix-video.so")
    package |= {f"kestrix/kestrix/lib{name}.so" for name in ("VornFoundation", "brenta", "QvxLib", "Stovan", "Pixmoor")}
    assert {n for n in names if not n.startswith(f"kestrix-{VERSION}.dist-info/")} == package
    assert {line.split(",")[0] for line in record.splitlines()} == names


def test_the_wheel_installs_into_a_venv_with_no_index_and_uninstalls_whole(wheel, tmp_path):
    python, site = venv(tmp_path)
    pip(python, "install", str(wheel))
    for path in run_from(python):
        assert path.startswith(os.path.join(site, "kestrix") + os.sep)
    pip(python, "uninstall", "--yes", "kestrix")
    assert not [n for n in os.listdir(site) if n.lower().startswith("kestrix")]


def test_pip_install_from_the_clone_into_a_venv(clone, wheel, tmp_path):
    python, site = venv(tmp_path)
    pip(python, "install", "--no-build-isolation", ".", cwd=clone)
    for path in run_from(python):
        assert path.startswith(os.path.join(site, "kestrix") + os.sep)
    pip(python, "uninstall", "--yes", "kestrix")
    assert not [n for n in os.listdir(site) if n.lower().startswith("kestrix")]


def test_pip_install_from_the_clone_into_a_system_layout(clone, wheel, tmp_path):
    # --root puts the system's own layout below a folder, so the machine is not changed.
    root = tmp_path / "root"
    pip(sys.executable, "install", "--no-build-isolation", "--root", str(root), ".", cwd=clone)
    site = root / sysconfig.get_paths()["purelib"].lstrip(os.sep)
    for path in run_from(sys.executable, site):
        assert path.startswith(str(site / "kestrix") + os.sep)


def test_the_build_leaves_nothing_in_the_clone_outside_build(clone, wheel):
    tracked = subprocess.run(["git", "-C", SOURCE, "ls-files", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True, text=True).stdout.split()
    assert set(os.listdir(clone)) - {name.split("/")[0] for name in tracked} == {"build"}
