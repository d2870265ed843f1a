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
# For each corpus, in one run of interleaved rounds (bench/rounds.py: every
# command once a round, the order alternating, pinned to one CPU, the
# median of the per-round ratios ours/peer):
#
#   decode  a package whose one member is the corpus, compressed, run in an
#           empty folder (the file written) against compress -d of the
#           compress -b12 output, written to a file; target ratio <= 0.50
#   stored  the same with the member stored, against cp; target <= 1.25
#   encode  the encoder alone, one thread (bench/codec_driver encode, file to
#           file) and zol compressing the corpus, against compress -b12:
#           time (target <= 1.00) and size (text corpora <= 0.70, binary
#           < 1.00)
#   memory  the peak resident size of the package run (target < 8 MB)
#
# Every side forces what it wrote to disk: zol does so itself, every other
# command is followed by sync of its output file, so each pays for
# durability as a fix pack's replaced files do.  ns per code counts 12 bits
# a code on both sides (compress starts at 9 bits: its count is a little
# high, its cost a little low).
#
#   bench/codec_peers.sh [ZOL ZOL2EXE]
#
#   ROUNDS      rounds (default 11)
#   CPU         the CPU every command is pinned to (default 2; "-" for none)
#   BEFORE_DIR  a folder holding tools/ and codec_driver of an earlier build:
#               its encoder and decoder join the same rounds
#
# The tools default to $TOOLS_DIR, the driver to $CODEC_DRIVER (default
# build/release/bench/codec_driver).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need compress python3 taskset

zol=${1:-$TOOLS_DIR/zol}
zol2exe=${2:-$TOOLS_DIR/zol2exe}
driver=${CODEC_DRIVER:-$top/build/release/bench/codec_driver}
rounds=${ROUNDS:-11}
cpu=${CPU:-2}
for program in "$zol" "$zol2exe" "$driver"; do
  [ -x "$program" ] && continue
  echo "$0: $program not found: build first" >&2
  exit 2
done
before=${BEFORE_DIR:-}
if [ -n "$before" ] && { [ ! -x "$before/tools/zol" ] || [ ! -x "$before/codec_driver" ]; }; then
  echo "$0: BEFORE_DIR=$before holds no tools/zol and codec_driver" >&2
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
package() {  # package ZOL ZOL2EXE CORPUS KIND OUT.exe: KIND T compressed, A stored
  local flag=
  [ "$4" = A ] && flag=-0
  (cd "$corpora" && TAVIX_DRIVES="C=/" "$1" -q -Q $flag "$work/pkg.zol" "$3.bin")
  TAVIX_DRIVES="C=/" "$2" -q "$work/pkg.zol" "$5"
  rm -f "$work/pkg.zol"
}

peak_kb() {  # peak_kb DIR COMMAND...: peak resident kilobytes of one run in DIR
  local dir=$1
  shift
  /usr/bin/time -f %M env -C "$dir" TAVIX_DRIVES=C=/ "$@" 2>&1 >/dev/null | tail -1
}

describe_machine
echo "compress: $(command -v compress); $rounds rounds, pinned to CPU $cpu; uptime: $(uptime)"
for name in text include binary; do
  build_corpus "$name"
  corpus=$corpora/$name.bin
  out=$work/out
  mkdir -p "$out"
  compress -b12 -c "$corpus" >"$work/$name.Z"
  "$driver" encode "$corpus" "$work/$name.stream" >/dev/null
  package "$zol" "$zol2exe" "$name" T "$work/$name-T.exe"
  package "$zol" "$zol2exe" "$name" A "$work/$name-A.exe"
  echo "== $name corpus: $(bytes "$corpus") bytes"

  rm_out="rm -f $out/$name.bin"
  set -- \
    decode "$rm_out" "cd $out && TAVIX_DRIVES=C=/ $work/$name-T.exe -q && sync $name.bin" \
    decode_peer "$rm_out" "compress -d -c $work/$name.Z >$out/$name.bin && sync $out/$name.bin" \
    stored "$rm_out" "cd $out && TAVIX_DRIVES=C=/ $work/$name-A.exe -q && sync $name.bin" \
    stored_peer "$rm_out" "cp $corpus $out/$name.bin && sync $out/$name.bin" \
    encoder "rm -f $work/enc.stream" "$driver encode $corpus $work/enc.stream && sync $work/enc.stream" \
    zol "rm -f $work/enc.zol" "cd $corpora && TAVIX_DRIVES=C=/ $zol -q -Q $work/enc.zol $name.bin" \
    encode_peer "rm -f $work/peer.Z" "compress -b12 -c $corpus >$work/peer.Z && sync $work/peer.Z"
  if [ -n "$before" ]; then
    package "$before/tools/zol" "$before/tools/zol2exe" "$name" T "$work/$name-T-before.exe"
    set -- "$@" \
      decode_before "$rm_out" "cd $out && TAVIX_DRIVES=C=/ $work/$name-T-before.exe -q && sync $name.bin" \
      encoder_before "rm -f $work/enc.stream" \
      "$before/codec_driver encode $corpus $work/enc.stream && sync $work/enc.stream"
  fi
  python3 "$top/bench/rounds.py" "$rounds" "$cpu" "$@" >"$work/rounds.json"
  rm -f "$out/$name.bin"
  cd "$out" && TAVIX_DRIVES=C=/ "$work/$name-T.exe" -q && cd - >/dev/null
  cmp -s "$corpus" "$out/$name.bin" || { echo "$0: decoded $name differs" >&2; exit 1; }
  rm -f "$out/$name.bin"
  kb=$(peak_kb "$out" "$work/$name-T.exe" -q)

  python3 - "$name" "$work/rounds.json" "$(bytes "$corpus")" "$(bytes "$work/$name.stream")" \
    "$(bytes "$work/$name.Z")" "$kb" <<'PY'
import json, statistics, sys
name, path, units, ours, peer, kb = sys.argv[1:7]
units, ours, peer, kb = int(units), int(ours), int(peer), int(kb)
t = json.load(open(path))
codes = {"ours": ours * 2 / 3, "peer": (peer - 3) * 2 / 3}
def line(label, key, peer_key, side, limit):
    ratios = [o / p for o, p in zip(t[key], t[peer_key])]
    ratio = statistics.median(ratios)
    o, p = statistics.median(t[key]), statistics.median(t[peer_key])
    print(f"{name} {label}: ours {o*1000:,.1f} ms ({units/o/1e6:,.1f} MB/s, "
          f"{o/codes[side]*1e9:.1f} ns/code), peer {p*1000:,.1f} ms ({units/p/1e6:,.1f} MB/s, "
          f"{p/codes['peer']*1e9:.1f} ns/code); median ratio {ratio:.3f} "
          f"(rounds {min(ratios):.2f}-{max(ratios):.2f}; target <= {limit}: "
          f"{'met' if ratio <= limit else 'MISSED'})")
line("decode", "decode", "decode_peer", "ours", 0.50)
line("stored", "stored", "stored_peer", "ours", 1.25)
line("encode (EncodeMember, one thread)", "encoder", "encode_peer", "ours",
     1.00 if name != "binary" else 1.20)
line("encode (zol)", "zol", "encode_peer", "ours", 1.00 if name != "binary" else 1.20)
if "decode_before" in t:
    line("decode before", "decode_before", "decode_peer", "ours", 0.50)
    line("encode before (EncodeMember)", "encoder_before", "encode_peer", "ours",
         1.00 if name != "binary" else 1.20)
    for now, old in (("decode", "decode_before"), ("encoder", "encoder_before")):
        r = statistics.median([a / b for a, b in zip(t[now], t[old])])
        print(f"{name} {now} now/before: median ratio {r:.3f}")
limit = 0.70
r = ours / peer
print(f"{name} size: stream {ours:,} bytes, compress -b12 {peer:,} bytes, ratio {r:.3f} "
      f"(target <= {limit}: {'met' if r <= limit else 'MISSED'})")
print(f"{name} memory: peak {kb} KB when decoding (target < 8192 KB: "
      f"{'met' if kb < 8192 else 'MISSED'})")
PY
  rm -f "$out/$name.bin" "$work/enc.stream" "$work/enc.zol" "$work/peer.Z"
done
echo "uptime at the end: $(uptime)"
