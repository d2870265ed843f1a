#!/usr/bin/env bash
# Line coverage of the sources by the fuzz corpora: the corpus replays built
# with clang's source-based coverage, each run over its corpus.  Prints the
# report for the files named (default: the decoder and the record reader).
#   scripts/coverage.sh [SOURCE ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --coverage
build=build/coverage
sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=(extract/decoder.cc extract/archive_reader.cc)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
names=()
for source in fuzz/*_fuzz.cc; do names+=("$(basename "$source" .cc)"); done
ninja -C "$build" "${names[@]/%/_replay}" >/dev/null
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for name in "${names[@]}"; do
  # %m merges the counts of every process of a binary: a member whose
  # failure ends the process runs in a child of its own.
  LLVM_PROFILE_FILE="$build/profiles/$name-%m.profraw" \
    "$build/fuzz/${name}_replay" "fuzz/corpus/$name" >/dev/null
  # The first binary is named plainly, the others with -object.
  [ ${#objects[@]} -eq 0 ] && objects+=("$build/fuzz/${name}_replay") ||
    objects+=(-object "$build/fuzz/${name}_replay")
done
llvm-profdata merge -sparse -o "$build/corpora.profdata" "$build/profiles/"*.profraw
llvm-cov report "${objects[@]}" -instr-profile="$build/corpora.profdata" "${sources[@]}"
