#!/usr/bin/env bash
# Runs every fuzz target of the `fuzz` preset for the same bounded time each
# (KESTRIX_FUZZ_SECONDS, 30 by default), side by side, one target a core
# (KESTRIX_FUZZ_JOBS, the number of cores by default), each seeded from its subsystem's
# corpus folder when there is one (fuzz_<subsystem>_... uses fuzz/<subsystem>/corpus/).
# Ends with one line "N passed, M failed"; a target fails when libFuzzer finds a crash
# or a leak.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${KESTRIX_FUZZ_SECONDS:-30}
jobs=${KESTRIX_FUZZ_JOBS:-$(nproc)}
bin=build/fuzz/fuzz/bin
status=build/fuzz/status
rm -rf "$status"
mkdir -p "$status"

# One target: its log in build/fuzz/<name>.log, its exit status in build/fuzz/status/<name>.
fuzz_one() {
  local target=$1 name work subsystem seeds
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  subsystem=$(cut -d_ -f2 <<<"$name")
  seeds=fuzz/$subsystem/corpus
  [ -d "$seeds" ] || seeds=""
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" ${seeds:+"$seeds"} \
    >"build/fuzz/$name.log" 2>&1
  echo $? >"$status/$name"
}

targets=()
for target in "$bin"/*; do
  [ -x "$target" ] && targets+=("$target")
done
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  fuzz_one "$target" &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "$status/$name" 2>/dev/null)" = 0 ]; then
    echo "fuzz $name: ok"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED"
    tail -n 30 "build/fuzz/$name.log"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
