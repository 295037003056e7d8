#!/usr/bin/env bash
# Builds Kestrix.dll and loads it the way a host does, under Wine: by name, then every
# export by name and by ordinal, then unloads and loads it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 -j "$(nproc)" >/dev/null
bin=build/windows-x86/bin
exec cmake/wine-run.sh "$bin/kx_load_library.exe" "$PWD/resources/exports.txt"
