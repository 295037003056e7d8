#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test on both builds
# (the Windows tests under Wine), with warnings as errors; builds and checks the Debian
# packages and the Windows zip; runs the fuzz targets. Ends with one line:
# "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "installing the build dependencies failed"; exit 1; }

jobs=$(nproc)
# Logs go beside the builds, never into the source tree.
logs=build/logs
mkdir -p "$logs"
presets=(native native-asan native-tsan windows-x86)
passed=0
failed=0
status=0

for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  if ! cmake --preset "$preset" -DKESTRIX_WERROR=ON >"$logs/build-$preset.log" 2>&1 ||
     ! cmake --build --preset "$preset" -j "$jobs" >>"$logs/build-$preset.log" 2>&1; then
    tail -n 40 "$logs/build-$preset.log"
    echo "== $preset: build failed"
    failed=$((failed + 1))
    status=1
    continue
  fi
  rm -f "$logs/build-$preset.log"
  echo "== $preset: test"
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))
    status=1
  fi
  rm -f "$log"
done

# One check: a script that prints what it found and exits 0 when all is well.
check() {
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}

# The packages: the Debian ones from the one Release build they ship, the zip from the
# windows-x86 build above.
echo "== packages: the Debian packages from the native-package build"
if cmake --preset native-package -DKESTRIX_WERROR=ON >"$logs/build-native-package.log" 2>&1 &&
   cmake --build --preset native-package -j "$jobs" >>"$logs/build-native-package.log" 2>&1; then
  rm -f "$logs/build-native-package.log"
  check bash tests/packaging/debs.sh build/native-package
else
  tail -n 40 "$logs/build-native-package.log"
  echo "== native-package: build failed"
  failed=$((failed + 1))
  status=1
fi
echo "== packages: the Windows zip from the windows-x86 build"
check bash tests/packaging/windows_zip.sh build/windows-x86

# The fuzz targets run side by side, each for the same bounded time
# (KESTRIX_FUZZ_SECONDS, 30 by default).
echo "== fuzz: configure, build and run"
if cmake --preset fuzz -DKESTRIX_WERROR=ON >"$logs/build-fuzz.log" 2>&1 &&
   cmake --build --preset fuzz -j "$jobs" >>"$logs/build-fuzz.log" 2>&1; then
  rm -f "$logs/build-fuzz.log"
  log=$(mktemp)
  bash scripts/fuzz.sh >"$log" 2>&1
  cat "$log"
  summary=$(tail -n 1 "$log")
  rm -f "$log"
  passed=$((passed + $(cut -d' ' -f1 <<<"$summary")))
  bad=$(cut -d' ' -f3 <<<"$summary")
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
else
  tail -n 40 "$logs/build-fuzz.log"
  echo "== fuzz: build failed"
  failed=$((failed + 1))
  status=1
fi

echo "$passed passed, $failed failed"
exit $status
