#!/usr/bin/env bash
# The codec against its peers, side by side in one run, on two text corpora
# and a binary corpus of this machine built the same way every time (64 MiB
# each, under $BENCH_DIR/corpora/codec, see bench/lib.sh), each file of a
# corpus in byte order of its path:
#
#   text     the manual pages (/usr/share/man, *.gz), decompressed
#   include  the headers below /usr/include
#   binary   the shared libraries below /usr/lib (*.so*)
#
# Every command runs in a shell of its own (sh -c), ours and the peer's
# alike, so neither pays a shell start the other does not.
#
# For each corpus:
#   decode  a package whose one member is the corpus, compressed, run in an
#           empty folder (the file written) against compress -d of the
#           compress -b12 output, written to a file; target ratio <= 0.50
#   stored  the same with the member stored, against cp; target <= 1.25
#   encode  zol compressing the corpus against compress -b12: time (target
#           <= 1.00) and size (text corpora <= 0.70, binary < 1.00)
#   memory  the peak resident size of the package run (target < 8 MB)
#
# The extractor forces to disk only a file that replaces another, and a
# new file here replaces nothing; cp and compress force nothing either.
# With the programs, decode and stored are also measured against the peer
# followed by sync of the file it wrote ("durable"), for what durability of
# the peer's output would cost it.  zol forces every archive it writes to
# disk (a fix pack makes its backup with it before it replaces anything), so
# encode is measured against compress -b12 followed by sync as well.
#
#   bench/codec_peers.sh [ZOL ZOL2EXE]
#
# The tools default to $TOOLS_DIR.  Without them the codec alone is measured
# through bench/codec_driver ($CODEC_DRIVER, default build/release/bench/),
# file to file with the same code.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine compress python3

zol=${1:-$TOOLS_DIR/zol}
zol2exe=${2:-$TOOLS_DIR/zol2exe}
driver=${CODEC_DRIVER:-$top/build/release/bench/codec_driver}
if [ -x "$zol" ] && [ -x "$zol2exe" ]; then
  mode=programs
elif [ -x "$driver" ]; then
  mode=driver
else
  echo "$0: neither $zol and $zol2exe nor $driver: build first" >&2
  exit 2
fi

corpora=$CORPORA/codec
work=$BENCH_DIR/codec
mkdir -p "$corpora" "$work"
size=$((64 << 20))

build_corpus() {  # build_corpus NAME: the corpus file, kept once built
  local out=$corpora/$1.bin
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && return
  case $1 in
    text) find /usr/share/man -type f -name '*.gz' -print0 | LC_ALL=C sort -z |
      xargs -0 zcat -f 2>/dev/null | head -c "$size" >"$out.part" || true ;;
    include) find /usr/include -type f -print0 | LC_ALL=C sort -z |
      xargs -0 cat 2>/dev/null | head -c "$size" >"$out.part" || true ;;
    binary) find /usr/lib -type f -name '*.so*' -print0 | LC_ALL=C sort -z |
      xargs -0 cat 2>/dev/null | head -c "$size" >"$out.part" || true ;;
  esac
  if [ "$(stat -c %s "$out.part")" -ne "$size" ]; then
    echo "$0: the $1 corpus came out short of $size bytes" >&2
    exit 2
  fi
  mv "$out.part" "$out"
}

bytes() { stat -c %s "$1"; }

# Packages are made on the default drive map, from inside the corpus folder.
package() {  # package CORPUS KIND OUT.exe: KIND T compressed, A stored
  local flag=
  [ "$2" = A ] && flag=-0
  (cd "$corpora" && TAVIX_DRIVES="C=/" "$zol" -q -Q $flag "$work/pkg.zol" "$1.bin")
  TAVIX_DRIVES="C=/" "$zol2exe" -q "$work/pkg.zol" "$3"
  rm -f "$work/pkg.zol"
}

peak_kb() {  # peak_kb DIR COMMAND...: peak resident kilobytes of one run in DIR
  local dir=$1
  shift
  /usr/bin/time -f %M env -C "$dir" TAVIX_DRIVES=C=/ "$@" 2>&1 >/dev/null | tail -1
}

describe_machine
echo "mode: $mode; compress: $(command -v compress)"
for name in text include binary; do
  build_corpus "$name"
  corpus=$corpora/$name.bin
  out=$work/out
  mkdir -p "$out"
  compress -b12 -c "$corpus" >"$work/$name.Z"
  units=$(bytes "$corpus")
  echo "== $name corpus: $units bytes"

  if [ "$mode" = programs ]; then
    package "$name" T "$work/$name-T.exe"
    package "$name" A "$work/$name-A.exe"
    run_t="cd $out && TAVIX_DRIVES=C=/ $work/$name-T.exe -q"
    run_a="cd $out && TAVIX_DRIVES=C=/ $work/$name-A.exe -q"
    encode="cd $corpora && TAVIX_DRIVES=C=/ $zol -q -Q $work/enc.zol $name.bin"
    encoded=$work/enc.zol
  else
    "$driver" encode "$corpus" "$work/$name.stream" >/dev/null
    run_t="$driver decode $work/$name.stream $out/$name.bin"
    run_a="$driver copy $corpus $out/$name.bin"
    encode="$driver encode $corpus $work/enc.stream"
    encoded=$work/enc.stream
  fi

  peer_t="compress -d -c $work/$name.Z >$out/$name.bin"
  peer_a="cp $corpus $out/$name.bin"
  side_by_side "$work/decode.json" "rm -f $out/$name.bin" "sh -c '$run_t'" \
    "rm -f $out/$name.bin" "sh -c '$peer_t'"
  cmp -s "$corpus" "$out/$name.bin" || { echo "$0: decoded $name differs" >&2; exit 1; }
  compare "$name decode" "$work/decode.json" "$units" bytes 0.50
  side_by_side "$work/stored.json" "rm -f $out/$name.bin" "sh -c '$run_a'" \
    "rm -f $out/$name.bin" "sh -c '$peer_a'"
  compare "$name stored" "$work/stored.json" "$units" bytes 1.25
  if [ "$mode" = programs ]; then
    side_by_side "$work/decode.json" "rm -f $out/$name.bin" "sh -c '$run_t'" \
      "rm -f $out/$name.bin" "sh -c '$peer_t && sync $out/$name.bin'"
    compare "$name decode, durable" "$work/decode.json" "$units" bytes 0.50
    side_by_side "$work/stored.json" "rm -f $out/$name.bin" "sh -c '$run_a'" \
      "rm -f $out/$name.bin" "sh -c '$peer_a && sync $out/$name.bin'"
    compare "$name stored, durable" "$work/stored.json" "$units" bytes 1.25
  fi

  side_by_side "$work/encode.json" "rm -f $encoded" "sh -c '$encode'" \
    "rm -f $work/peer.Z" "sh -c 'compress -b12 -c $corpus >$work/peer.Z'"
  compare "$name encode" "$work/encode.json" "$units" bytes 1.00
  if [ "$mode" = programs ]; then
    side_by_side "$work/encode.json" "rm -f $encoded" "sh -c '$encode'" \
      "rm -f $work/peer.Z" "sh -c 'compress -b12 -c $corpus >$work/peer.Z && sync $work/peer.Z'"
    compare "$name encode, durable" "$work/encode.json" "$units" bytes 1.00
  fi
  ours=$(bytes "$encoded")
  peer=$(bytes "$work/$name.Z")
  limit=$([ "$name" = binary ] && echo 0.9999 || echo 0.70)
  python3 -c "o, p, l = $ours, $peer, $limit; r = o / p; \
print(f'$name size: ours {o:,} bytes, compress -b12 {p:,} bytes, ratio {r:.3f} ' \
      f'(target <= {l:g}: {\"met\" if r <= l else \"MISSED\"})')"

  rm -f "$out/$name.bin"
  if [ "$mode" = programs ]; then
    kb=$(peak_kb "$out" "$work/$name-T.exe" -q)
  else
    kb=$(peak_kb "$out" "$driver" decode "$work/$name.stream" "$out/$name.bin")
  fi
  echo "$name memory: peak $kb KB when decoding (target < 8192 KB:" \
    "$([ "$kb" -lt 8192 ] && echo met || echo MISSED))"
  rm -f "$out/$name.bin" "$encoded" "$work/peer.Z"
done
