#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine, as root.
# Safe to run again: it only installs what is missing.
#   install-deps.sh        everything the test command needs
#   install-deps.sh main   only what the main job needs: the compiler, CMake, Ninja, the
#                          command's header-only libraries and FFmpeg's, for video input
set -euo pipefail

main_packages=(
  cmake ninja-build g++
  libcli11-dev
  nlohmann-json3-dev
  liblz4-dev
  libstb-dev
  pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
)

packages=(
  cmake ninja-build g++ pkg-config
  googletest
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  libgif-dev python3-pil ffmpeg
  libexpat1-dev mediainfo libimage-exiftool-perl
  clang libclang-rt-14-dev
  libbenchmark-dev gifsicle
  desktop-base
  gifsicle xterm xdotool plasma-workspace-wallpapers
  libbenchmark-dev
  desktop-base plasma-workspace-wallpapers
  locales-all
  xvfb
  xauth
  locales
  libcli11-dev
  nlohmann-json3-dev
  liblz4-dev
  libstb-dev
  lintian dpkg-dev file
  unzip
  python3-dev python3-pybind11 python3-numpy python3-pytest python3-pip python3-imageio
  python3-setuptools python3-wheel python3-venv git
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  python3-dask python3-distributed
)

if [ "${1:-}" = main ]; then
  packages=("${main_packages[@]}")
elif ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
