#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds (default 600), all
# at once, each with its corpus; findings land in build/fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
# SFX_FUZZ_FLAGS adds libFuzzer flags, e.g. "-fork=1 -ignore_crashes=1" for a
# long run that keeps going after a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSFX_FUZZ=ON -DSFX_FUZZING_BUILD=ON >/dev/null
ninja -C build/fuzz
# The images of this build too must stay below the archive offset.
size=$(stat -c %s build/fuzz/tools/sfx.image)
[ "$size" -lt 149580 ] || { echo "fuzz build: sfx image of $size bytes (limit 149580)" >&2; exit 1; }
mkdir -p build/fuzz/findings build/fuzz/work
stamp=build/fuzz/started
touch "$stamp"
read -r -a extra <<<"${SFX_FUZZ_FLAGS:-}"
pids=()
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus=fuzz/corpus/$name
  work=build/fuzz/work/$name
  mkdir -p "$work"
  # fuzz/NAME.flags: the target's own flags (larger inputs for the codec).
  own=()
  [ -f "fuzz/$name.flags" ] && read -r -a own <"fuzz/$name.flags"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${own[@]}" "${extra[@]}" \
    -artifact_prefix=build/fuzz/findings/"$name"- "$work" "$corpus" \
    >build/fuzz/"$name".log 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in build/fuzz/*_fuzz.log; do
  echo "$(basename "$log" .log): $(grep -E '^#[0-9]+' "$log" | tail -n 1)"
done
# A run that keeps going after findings still fails when it made any.
if [ -n "$(find build/fuzz/findings -type f -newer "$stamp")" ]; then status=1; fi
if [ $status -ne 0 ]; then
  echo "fuzzing found a failure: see build/fuzz/findings/ and the logs in build/fuzz/" >&2
  grep -l -E 'ERROR|deadly signal|Timeout|property broken' build/fuzz/*_fuzz.log >&2 || true
fi
exit $status
