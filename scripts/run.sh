#!/usr/bin/env bash
# The main job: builds Kestrix and its command, then runs `kestrix demo`, which makes an
# animated GIF from generated frames, writes metadata into a small AVI and reads it
# back, and lists the codecs, printing where each output is. Outputs go to build/demo
# unless a folder is given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target kestrix_cli >/dev/null
exec build/native/bin/kestrix demo "${1:-build/demo}"
