# Shared by the bench/*.sh scripts: where things are, and the side-by-side
# measurement.  Sourced, not run.
#
#   BENCH_DIR   scratch and corpora (default build/bench)
#   TOOLS_DIR   the built programs (default build/release/tools)
#   RUNS        runs per command: hyperfine runs, or interleaved rounds (default 10)

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-$top/build/bench}
TOOLS_DIR=${TOOLS_DIR:-$top/build/release/tools}
CORPORA=$BENCH_DIR/corpora
RUNS=${RUNS:-10}
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)
CORPORA=$BENCH_DIR/corpora

need() {
  for program in "$@"; do
    command -v "$program" >/dev/null 2>&1 && continue
    echo "$0: $program is missing (apt-get install -y unzip zip libarchive-tools hyperfine)" >&2
    exit 2
  done
}

need_tools() {
  for tool in zol zol2exe unzol sfx; do
    [ -x "$TOOLS_DIR/$tool" ] && continue
    echo "$0: $TOOLS_DIR/$tool not found: build first" \
      "(cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build/release)" >&2
    exit 2
  done
}

# make_package ARCHIVE.zol OUT.exe [-s]: the package, with the images of the
# zol2exe being measured.
make_package() {
  TAVIX_DRIVES="C=/" "$TOOLS_DIR/zol2exe" -q ${3:-} "$1" "$2"
}

describe_machine() {
  local cpu
  cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
  echo "machine: $cpu, $(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GB RAM," \
    "kernel $(uname -r), $(df --output=fstype "$BENCH_DIR" | tail -1) at $BENCH_DIR," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# side_by_side JSON PREPARE_OURS OURS PREPARE_PEER PEER: one hyperfine run
# measuring both commands, each after its own preparation.
side_by_side() {
  local json=$1
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$json" \
    --prepare "$2" -n ours "$3" --prepare "$4" -n peer "$5" >&2
}

# compare NAME JSON UNITS UNIT_NAME LIMIT: both means, the ratio ours/peer,
# each side's rate in UNITS per second and whether the ratio is within LIMIT.
compare() {
  python3 - "$@" <<'EOF2'
import json, sys
name, path, units, unit_name, limit = sys.argv[1:6]
results = json.load(open(path))["results"]
(o, os_, omin), (p, ps, pmin) = [(r["mean"], r["stddev"] or 0.0, r["min"]) for r in results[:2]]
units = float(units)
ratio = o / p
print(f"{name}: ours {o*1000:.1f} ms ± {os_*1000:.1f} (min {omin*1000:.1f}; {units/o:,.0f} {unit_name}/s), "
      f"peer {p*1000:.1f} ms ± {ps*1000:.1f} (min {pmin*1000:.1f}; {units/p:,.0f} {unit_name}/s), "
      f"ratio of means {ratio:.2f}, of minimums {omin/pmin:.2f} "
      f"(target <= {limit}: {'met' if ratio <= float(limit) else 'MISSED'})")
EOF2
}

# interleaved JSON ROUNDS PREPARE_OURS OURS PREPARE_PEER PEER: both commands
# in interleaved rounds (bench/rounds.py, not pinned), each after its own
# preparation, so that a load that comes and goes weighs on both alike.
interleaved() {
  python3 "$top/bench/rounds.py" "$2" - ours "$3" "$4" peer "$5" "$6" >"$1"
}

# compare_rounds NAME JSON UNITS UNIT_NAME LIMIT: each side's median (min to
# max), the median of the per-round ratios ours/peer with their spread, and
# whether that median is within LIMIT.
compare_rounds() {
  python3 - "$@" <<'EOF2'
import json, statistics, sys
name, path, units, unit_name, limit = sys.argv[1:6]
times = json.load(open(path))
ours, peer = times["ours"], times["peer"]
ratios = sorted(o / p for o, p in zip(ours, peer))
ratio = statistics.median(ratios)
def side(t):
    m = statistics.median(t)
    return f"{m*1000:.0f} ms ({min(t)*1000:.0f} to {max(t)*1000:.0f}; {float(units)/m:,.0f} {unit_name}/s)"
print(f"{name}: ours {side(ours)}, peer {side(peer)}, median of {len(ratios)} per-round ratios "
      f"{ratio:.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f}) "
      f"(target <= {limit}: {'met' if ratio <= float(limit) else 'MISSED'})")
EOF2
}
