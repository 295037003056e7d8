"""The package as a user gets it: installed by CMake into a site-packages folder, and
as a wheel pip installs with no index, each imported by a fresh interpreter."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("KESTRIX_BUILD_DIR")
CMAKE = os.environ.get("KESTRIX_CMAKE", "cmake")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

USE = ("import kestrix, numpy as np; "
       "frames = np.zeros((3, 8, 8, 3), np.uint8); frames[1] = 255; "
       "print(len(kestrix.encode_gif(frames)) > 0, kestrix.__file__)")

pytestmark = pytest.mark.skipif(not BUILD, reason="KESTRIX_BUILD_DIR names no build")


def run_from(site):
    # From the folder itself: no kestrix in the working folder may be found first.
    env = dict(os.environ, PYTHONPATH=str(site))
    out = subprocess.run([sys.executable, "-c", USE], env=env, cwd=site, capture_output=True, text=True, check=True)
    assert out.stdout.startswith("True " + str(site))


def cmake_install(prefix):
    subprocess.run([CMAKE, "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)


def test_cmake_installs_into_a_site_packages_folder(tmp_path):
    site = tmp_path / "site-packages"
    cmake_install(site)
    run_from(site)


def test_a_wheel_installs_with_no_index(tmp_path):
    pytest.importorskip("pip")
    cmake_install(tmp_path / "root")
    made = subprocess.run([sys.executable, os.path.join(SOURCE, "make_wheel.py"), str(tmp_path / "root"), "0.1.0",
                           str(tmp_path / "dist")], check=True, capture_output=True, text=True)
    wheel = made.stdout.strip()
    site = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                    "--disable-pip-version-check", "--target", str(site), wheel], check=True,
                   env=dict(os.environ, PIP_ROOT_USER_ACTION="ignore"))
    run_from(site)
