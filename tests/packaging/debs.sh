#!/usr/bin/env bash
# Builds the four Debian packages from a native Release build (the native-package
# preset), checks them with lintian, unpacks them into a throwaway root and uses them
# from there, as a user of the installed packages would: examples/ built against the
# root with CMake and a program built with pkg-config, kestrix demo run from it, and
# `import kestrix` by Debian's Python from the root's dist-packages.
# usage: tests/packaging/debs.sh BUILD_DIR     (ends with "debs: ok" or "debs: FAILED ...")
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/deb-check
root=$work/root
fail() { echo "debs: FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$root"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { tail -n 40 "$work/cpack.log"; fail "cpack -G DEB"; }
runtime=$(echo "$build"/libkestrix0_*.deb)
dev=$(echo "$build"/libkestrix-dev_*.deb)
command=$(echo "$build"/kestrix_*.deb)
python=$(echo "$build"/python3-kestrix_*.deb)

# Errors fail; warnings are printed.
lintian --fail-on error "$runtime" "$dev" "$command" "$python" || fail "lintian"

# Each package holds its part and names the one it needs.
holds() {
  local listing
  listing=$(dpkg-deb -c "$1")
  grep -qE " \./$2\$" <<<"$listing" || fail "$(basename "$1") lacks $2"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
holds "$runtime" "$lib/libkestrix\.so\.0\.[0-9.]+"
holds "$runtime" "$lib/libkestrix\.so\.0 -> .*"
holds "$runtime" "$lib/kestrix/libStovan\.so"
holds "$dev" "$lib/libkestrix\.so -> libkestrix\.so\.0"
holds "$dev" "usr/include/kestrix\.h"
holds "$dev" "$lib/cmake/Kestrix/KestrixConfig\.cmake"
holds "$dev" "$lib/pkgconfig/kestrix\.pc"
holds "$command" "usr/bin/kestrix"
holds "$command" "usr/share/man/man1/kestrix\.1\.gz"
site=usr/lib/python3/dist-packages
suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
holds "$python" "$site/kestrix/__init__\.py"
holds "$python" "$site/kestrix/__init__\.pyi"
holds "$python" "$site/kestrix/_kestrix${suffix//./\\.}"
# The module uses the library of libkestrix0, never a copy of its own.
dpkg-deb -c "$python" | grep -qE 'lib(kestrix|Stovan)' && fail "python3-kestrix carries a copy of the libraries"
[[ $(dpkg-deb -f "$python" Depends) == *python3-numpy* ]] || fail "python3-kestrix does not depend on python3-numpy"
for deb in "$dev" "$command" "$python"; do
  [[ $(dpkg-deb -f "$deb" Depends) == *"libkestrix0 (= "* ]] || fail "$(basename "$deb") does not depend on libkestrix0"
done
[[ $(dpkg-deb -f "$command" Depends) == *libc6* ]] || fail "kestrix has no computed dependencies"
# Video input comes in a module linked to FFmpeg's libraries, which the command loads
# from the library folder and the Python module from beside itself; shlibdeps names the
# libraries' packages from the module.
video=no
if [ -e "$build/bin/kestrix-video.so" ]; then
  video=yes
  holds "$command" "$lib/kestrix/kestrix-video\.so"
  holds "$python" "$site/kestrix/kestrix-video\.so"
  for deb in "$command" "$python"; do
    [[ $(dpkg-deb -f "$deb" Depends) == *libavformat* ]] || fail "$(basename "$deb") does not depend on libavformat"
  done
  readelf -d "$build/bin/kestrix" | grep -q 'NEEDED.*libav' && fail "the command links FFmpeg's libraries itself"
fi

for deb in "$runtime" "$dev" "$command" "$python"; do dpkg-deb -x "$deb" "$root"; done
dynamic=$(readelf -d "$root/$lib/libkestrix.so.0")
grep -q 'SONAME.*\[libkestrix\.so\.0\]' <<<"$dynamic" || fail "soname"
for binary in "$root/usr/bin/kestrix" "$root/$lib/libkestrix.so.0"; do
  sections=$(readelf -S "$binary")
  grep -qE '\.(symtab|debug_info)' <<<"$sections" && fail "$binary is not stripped"
done

# The command runs from the unpacked root with the root's own libraries.
loads=$(ldd "$root/usr/bin/kestrix" | grep -E 'libkestrix|libStovan')
grep -qv "$root" <<<"$loads" && fail "kestrix loads libraries from outside the root: $loads"
"$root/usr/bin/kestrix" --version
LD_DEBUG=files "$root/usr/bin/kestrix" demo "$work/demo" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; fail "kestrix demo"; }
ls "$work"/demo/*.gif "$work"/demo/*.avi >/dev/null || fail "kestrix demo left no GIF or AVI"
# The demo writes and reads a video through the root's own module.
if [ "$video" = yes ] && ! grep -q "file=$root/$lib/kestrix/kestrix-video\.so " "$work/demo.log"; then
  fail "kestrix demo did not load the root's video module: $(grep kestrix-video "$work/demo.log")"
fi

# examples/ through the CMake package, a small program through pkg-config.
cmake -DPREFIX="$root/usr" -DSOURCE_DIR="$src" -DWORK_DIR="$work/examples" -DFFMPEG="$(command -v ffmpeg)" \
      -P "$src/tests/examples/run_examples.cmake" >"$work/examples.log" 2>&1 ||
  { tail -n 40 "$work/examples.log"; fail "examples against the packages"; }
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" pkg-config --cflags --libs kestrix)
# shellcheck disable=SC2086  # the flags are words
c++ -o "$work/pkg-config-program" "$src/tests/packaging/parent/main.cpp" $flags || fail "pkg-config build"
LD_LIBRARY_PATH="$root/$lib" "$work/pkg-config-program" || fail "the pkg-config program"
# The module from the root: its own files and the root's libraries, nothing from outside.
use='import kestrix, numpy as np
frames = np.zeros((3, 8, 8, 3), np.uint8); frames[1] = 255
assert kestrix.encode_gif(frames)[:6] == b"GIF89a"
if kestrix._VideoReader is not None:
    open("clip.gif", "wb").write(kestrix.encode_gif(frames))
    assert len(list(kestrix.read_video("clip.gif"))) == 3
print(kestrix.__file__)
print("\n".join(sorted({l.split()[-1] for l in open("/proc/self/maps")
                        if "libkestrix" in l or "libStovan" in l or "kestrix-video" in l})))'
loaded=$(cd "$work" && PYTHONPATH="$root/$site" /usr/bin/python3 -c "$use") ||
  fail "import kestrix from the root"
expected=3
[ "$video" = yes ] && expected=4  # and the video module
[[ $(wc -l <<<"$loaded") -eq $expected ]] || fail "import kestrix loaded: $loaded"
grep -qv "^$root/" <<<"$loaded" && fail "import kestrix used files from outside the root: $loaded"
echo "debs: ok"
