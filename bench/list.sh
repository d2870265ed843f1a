#!/usr/bin/env bash
# Listing (-l) a package of 100,000 stored members, against unzip -l on a zip
# (zip -0) of the same files.  Target: within 1.5x.  Prints members per
# second.  Both listings go to /dev/null.
#
#   bench/list.sh        (see bench/lib.sh for BENCH_DIR, TOOLS_DIR, RUNS)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine unzip
"$top/bench/corpora.sh" list
corpus=$CORPORA/list
members=$(wc -l <"$corpus/members")
work=$BENCH_DIR/list
mkdir -p "$work"
make_package "$corpus/list.zol" "$work/list.exe"

describe_machine
echo "corpus: $members members"
# Each lists every member once.
ours=$(cd "$work" && TAVIX_DRIVES=C=/ ./list.exe -l | grep -c '^ .* d[0-9]*\\f[0-9]*\.txt$' || true)
peer=$(unzip -l "$corpus/list.zip" | grep -c ' d[0-9]*/f[0-9]*\.txt$' || true)
[ "$ours" = "$members" ] && [ "$peer" = "$members" ] ||
  { echo "$0: listed $ours and $peer members of $members" >&2; exit 1; }
cd "$work"
side_by_side "$work/list.json" \
  true "TAVIX_DRIVES=C=/ ./list.exe -l >/dev/null" \
  true "unzip -l $corpus/list.zip >/dev/null"
compare "list 100,000 members" "$work/list.json" "$members" members 1.5
