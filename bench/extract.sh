#!/usr/bin/env bash
# Extracting a copy of /usr/include (one package of stored members, with -d)
# into an empty directory, against bsdtar -xf of a tar of the same tree.
# Target: within 1.5x.  Prints files per second and the system calls each
# side makes per file.
#
#   bench/extract.sh        (see bench/lib.sh for BENCH_DIR, TOOLS_DIR, RUNS)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine bsdtar strace
"$top/bench/corpora.sh" include
corpus=$CORPORA/include
files=$(wc -l <"$corpus/members")
work=$BENCH_DIR/extract
mkdir -p "$work"
make_package "$corpus/include.zol" "$work/include.exe"

describe_machine
echo "corpus: $files files, $(du -sb "$corpus/files" | cut -f1) bytes"
# Both sides start from an empty directory, after the last run's writes are
# on disk, so neither pays for the other's write-back.
reset='rm -rf out && mkdir out && sync'
cd "$work"
side_by_side "$work/extract.json" \
  "$reset" "cd out && TAVIX_DRIVES=C=/ $work/include.exe -dq >/dev/null" \
  "$reset" "bsdtar -xf $corpus/include.tar -C out"
compare "extract /usr/include" "$work/extract.json" "$files" files 1.5

# The same tree both ways.
rm -rf ours peer && mkdir ours peer
(cd ours && TAVIX_DRIVES=C=/ "$work/include.exe" -dq >/dev/null)
bsdtar -xf "$corpus/include.tar" -C peer
diff -r ours peer >/dev/null || { echo "$0: the trees differ" >&2; exit 1; }

syscalls() {  # syscalls SUMMARY: calls per file, then the five most made
  awk '$4 ~ /^[0-9]+$/ && $NF != "total" { print $4, $NF }' "$1" | sort -rn |
    awk -v files="$files" '
      { total += $1; if (NR <= 5) top = top sprintf(" %s %.1f", $2, $1 / files) }
      END { printf "%.1f per file:%s\n", total / files, top }'
}
rm -rf out && mkdir out
(cd out && TAVIX_DRIVES=C=/ strace -f -c -o "$work/ours.strace" "$work/include.exe" -dq >/dev/null)
rm -rf out && mkdir out
strace -f -c -o "$work/peer.strace" bsdtar -xf "$corpus/include.tar" -C out
echo "system calls, ours: $(syscalls "$work/ours.strace")"
echo "system calls, peer: $(syscalls "$work/peer.strace")"
rm -rf out ours peer
