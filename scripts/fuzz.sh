#!/usr/bin/env bash
# Runs every fuzz target of the `fuzz` preset for a bounded time each, seeded from its
# subsystem's corpus folder when there is one (fuzz_<subsystem>_... uses
# fuzz/<subsystem>/corpus/). Ends with one
# line "N passed, M failed"; a target fails when libFuzzer finds a crash or a leak.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${KESTRIX_FUZZ_SECONDS:-30}
bin=build/fuzz/fuzz/bin
passed=0
failed=0
for target in "$bin"/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  subsystem=$(cut -d_ -f2 <<<"$name")
  seeds=fuzz/$subsystem/corpus
  [ -d "$seeds" ] || seeds=""
  if "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" ${seeds:+"$seeds"} \
       >"build/fuzz/$name.log" 2>&1; then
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
