#!/usr/bin/env bash
# Builds and runs every test: the release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"

if [ "${SFX_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSFX_SANITIZE=ON >/dev/null
  ninja -C build/sanitize
  # The unit tests and the images' size; the end-to-end tests run on the
  # release build.
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE e2e
fi
