#!/usr/bin/env bash
# Makes the Windows zip from the windows-x86 build, unpacks it into a clean folder and
# uses it from there under Wine, as a Windows user would: kestrix.exe --version and demo,
# then examples/ built against the unpacked tree with mingw-w64 and run beside its DLLs.
# usage: tests/packaging/windows_zip.sh BUILD_DIR     (ends with "zip: ok" or "zip: FAILED ...")
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/zip-check
fail() { echo "zip: FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"

rm -f "$build"/Kestrix-*-windows-x86.zip
(cd "$build" && cpack -G ZIP) >"$work/cpack.log" 2>&1 || { tail -n 40 "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(echo "$build"/Kestrix-*-windows-x86.zip)
unzip -q "$zip" -d "$work/unpacked"
tree=$(echo "$work"/unpacked/Kestrix-*-windows-x86)

for file in bin/Kestrix.dll bin/VornFoundation.dll bin/brenta.dll bin/QvxLib.dll bin/Stovan.dll bin/Pixmoor.dll \
            bin/kestrix.exe lib/libKestrix.dll.a lib/Kestrix.def include/kestrix.h include/kestrix/gif.h \
            lib/cmake/Kestrix/KestrixConfig.cmake README.md LICENSE; do
  [ -f "$tree/$file" ] || fail "the zip lacks $file"
done
# The compiler's runtime is inside each module: a clean Windows has none of its DLLs.
for module in "$tree"/bin/*.dll "$tree"/bin/*.exe; do
  imports=$(i686-w64-mingw32-objdump -p "$module" | sed -n 's/^\tDLL Name: //p')
  grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$imports" && fail "$(basename "$module") imports $imports"
  sections=$(i686-w64-mingw32-objdump -h "$module")
  grep -q '\.debug_info' <<<"$sections" && fail "$(basename "$module") is not stripped"
done

# The build's own Wine prefix, set up by its tests; nothing of the build tree is on the way.
export KESTRIX_WINEPREFIX=$build/wineprefix
cd "$work"
version=$("$src/cmake/wine-run.sh" "$tree/bin/kestrix.exe" --version | tr -d '\r')
echo "$version"
grep -q '^kestrix .*Windows build' <<<"$version" || fail "kestrix.exe --version: $version"
"$src/cmake/wine-run.sh" "$tree/bin/kestrix.exe" demo demo >demo.log 2>&1 || { cat demo.log; fail "kestrix.exe demo"; }
ls demo/*.gif demo/*.avi >/dev/null || fail "kestrix.exe demo left no GIF or AVI"

cmake -DPREFIX="$tree" -DBUILD_DIR="$build" -DSOURCE_DIR="$src" -DWORK_DIR="$work/examples" \
      -DTOOLCHAIN="$src/cmake/toolchain-mingw-i686.cmake" -DEMULATOR="$src/cmake/wine-run.sh" \
      -DFFMPEG="$(command -v ffmpeg)" -P "$src/tests/examples/run_examples.cmake" >examples.log 2>&1 ||
  { tail -n 40 examples.log; fail "examples against the zip"; }
echo "zip: ok"
