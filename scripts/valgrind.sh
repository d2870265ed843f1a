#!/usr/bin/env bash
# One memcheck pass over the unit tests and the fuzz corpus replays of the
# release build.  The end-to-end tests, which fork the built programs, run
# only in the release build of scripts/test.sh (the sanitizer build's
# programs are too large to carry an archive).  Any report fails the run.
#   scripts/valgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# The unit tests expect the C locale, as ctest gives them (LC_ALL=C): under
# a UTF-8 locale the console text of the listing and selection tests is
# UTF-8, not code page 437.
export LC_ALL=C
scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build"
logs=$build/valgrind
# As under CTest: the tests compare code-page bytes, which a UTF-8 locale
# would turn into Unicode.
export LC_ALL=C
rm -rf "$logs"
mkdir -p "$logs"

commands=()
# Under valgrind posix_spawn cannot report a failed redirection or exec to
# its caller (the child reports it with status 127), so the test of exactly
# that is left out here.
declare -A filters=([command_interpreter_test]="--gtest_filter=-RunCommandTest.FailuresRunNothing")
for source in tests/*_test.cc; do
  name=$(basename "$source" .cc)
  commands+=("$name|$build/tests/$name --gtest_brief=1 ${filters[$name]:-}")
done
for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  commands+=("${name}_replay|$build/fuzz/${name}_replay fuzz/corpus/$name")
done

run_one() {
  local name=${1%%|*} command=${1#*|}
  # shellcheck disable=SC2086
  if valgrind -q --error-exitcode=101 --leak-check=no --track-origins=yes \
      $command >"$2/$name.log" 2>&1; then
    echo "clean: $name"
  else
    echo "FAILED: $name (see $2/$name.log)"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${commands[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"
