#!/usr/bin/env bash
# The main job: builds the programs, builds the sample fix pack from
# examples/fixpack and applies it to the sample product of examples/product,
# installed in a scratch drive C: under build/demo/.  On a terminal it asks as
# a user would be asked; otherwise it answers from examples/answers.txt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release sfx unzol zol zol2exe galdron tavix >/dev/null
tools=$top/build/release/tools

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/c/APPS/LEDGER" "$demo/c/FIXES" "$demo/c/TEMP"
cp -a examples/product/. "$demo/c/APPS/LEDGER/"
scripts/mkfixpack.sh examples/fixpack "$demo/c/FIXES/FP0601.exe" "$tools" >/dev/null

export TAVIX_DRIVES="C=$demo/c"
export TMP="$demo/c/TEMP"
export PATH="$tools:$PATH"

show() { (cd "$demo/c/APPS/LEDGER" && find . -type f | LC_ALL=C sort | sed 's|^\./|  C:\\APPS\\LEDGER\\|; s|/|\\|g'); }
echo "== The installed product before the fix pack:"
show
echo "== Running C:\\FIXES\\FP0601.exe"
cd "$demo/c/FIXES"
if [ -t 0 ]; then
  ./FP0601.exe
else
  ./FP0601.exe <"$top/examples/answers.txt"
fi
echo "== The installed product after the fix pack:"
show
echo "== BIN\\LEDGER.EXE now reads: $(cat "$demo/c/APPS/LEDGER/BIN/LEDGER.EXE")"

echo "== Restoring the backup as the instructions say: CD \\ on C:, then C:\\FIXES\\FP0601BK.exe -Qdr"
cd "$demo/c"
./FIXES/FP0601BK.exe -Qdr
echo "== BIN\\LEDGER.EXE after the restore reads: $(cat "$demo/c/APPS/LEDGER/BIN/LEDGER.EXE")"
