"""The CMake side of `pip install .` (see pyproject.toml): the extension and the shared
libraries it loads are built by the project's own CMake build, for the interpreter pip
runs, then installed as the `python` component into the folder the wheel is made from.

The package folder holds the extension, libkestrix.so.0 beside it and the host libraries
in kestrix/kestrix/, each found through $ORIGIN run paths, and the video module
kestrix-video.so, which the extension loads from beside itself when a video is first
opened; a wheel holds no symbolic links, so each library is stored once, under the name
the loader asks for.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "kestrix"


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Kestrix VERSION ([0-9.]+)", f.read()).group(1)


def store_links_as_files(folder):
    """Each symbolic link becomes the file it names, which is not kept a second time."""
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            real = os.path.realpath(path)
            os.unlink(path)
            os.replace(real, path)
        elif os.path.isdir(path):
            store_links_as_files(path)


class CMakeBuild(build_ext):
    """Configures and builds the module in build_temp, then installs it into build_lib."""

    def run(self):
        build = os.path.abspath(self.build_temp)
        configure = [
            "cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DKESTRIX_BUILD_PYTHON=ON",
            "-DKESTRIX_BUILD_TESTS=OFF", "-DKESTRIX_BUILD_TOOLS=OFF", "-DKESTRIX_BUILD_BENCH=OFF",
            "-DKESTRIX_BUILD_EXAMPLES=OFF",
        ]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "kestrix_python"], check=True)
        package = os.path.join(os.path.abspath(self.build_lib), PACKAGE)
        shutil.rmtree(package, ignore_errors=True)
        subprocess.run(["cmake", "--install", build, "--component", "python", "--strip",
                        "--prefix", os.path.abspath(self.build_lib)], check=True)
        store_links_as_files(package)


# setuptools' own records stay in build/ with everything else a build makes, out of the
# source tree.
EGG_BASE = os.path.join("build", "setuptools")
os.makedirs(os.path.join(SOURCE, EGG_BASE), exist_ok=True)

setup(
    version=project_version(),
    options={"egg_info": {"egg_base": EGG_BASE}},
    # Named so that setuptools knows the wheel holds a compiled module and tags it for
    # this interpreter and platform; CMakeBuild makes it.
    ext_modules=[Extension(f"{PACKAGE}._kestrix", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
