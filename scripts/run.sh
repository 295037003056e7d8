#!/usr/bin/env bash
# The main job: builds Kestrix and its command (the Release build the packages ship),
# then runs `kestrix demo`, which makes an animated GIF from generated frames, writes
# metadata into a small AVI and reads it back, and lists the codecs, printing where each
# output is. Outputs go to build/demo unless a folder is given. It installs only what
# this build needs; scripts/test.sh installs the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
cmake --preset native-package >/dev/null
cmake --build --preset native-package -j "$(nproc)" --target kestrix_cli >/dev/null
exec build/native-package/bin/kestrix demo "${1:-build/demo}"
