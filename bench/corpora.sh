#!/usr/bin/env bash
# Builds the corpora of the listing, extraction and fix-pack benchmarks, the
# same way every time, under $BENCH_DIR/corpora (see bench/lib.sh):
#
#   list/      100,000 small files in 100 directories; list.zol (an archive
#              of stored members) and list.zip (zip -0) of the same files
#   include/   a copy of /usr/include (links followed, names that differ
#              only in case dropped); include.zol (stored members) and
#              include.tar
#   fixpack/   an installed product of 2,000 files (50,000,000 bytes) in
#              product/, the folder a fix pack replacing all of them is built
#              from in folder/ (for scripts/mkfixpack.sh), and for the peer
#              files.tar of the new files and replaced.lst naming the files
#              replaced
#
#   bench/corpora.sh [list|include|fixpack ...]   (default: all three)
#
# A corpus already built is kept; remove its folder to build it again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need zip bsdtar python3
need_tools

# Archives are made on the default drive map, from inside the folder; the
# benchmarks turn them into packages with the zol2exe being measured.
archive() {  # archive DIR LIST OUT.zol: stored members with relative paths
  (cd "$1" && TAVIX_DRIVES="C=/" "$TOOLS_DIR/zol" -q -0 -p -@ "$2" "$3")
}

build_list() {
  local dir=$CORPORA/list
  [ -f "$dir/done" ] && return
  rm -rf "$dir" && mkdir -p "$dir/files"
  python3 - "$dir/files" <<'EOF'
import os, sys
root = sys.argv[1]
# Sizes 0 to 1,499 bytes from a fixed sequence; text lines as content.
for d in range(100):
    sub = os.path.join(root, f"d{d:03}")
    os.mkdir(sub)
    for f in range(1000):
        i = d * 1000 + f
        size = (i * 7919) % 1500
        line = f"member {i:06} of the listing corpus\n".encode()
        data = (line * (size // len(line) + 1))[:size]
        with open(os.path.join(sub, f"f{i:06}.txt"), "wb") as out:
            out.write(data)
EOF
  find "$dir/files" -type f -exec touch -d '2020-01-02 03:04:06' {} +
  (cd "$dir/files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort >../members)
  archive "$dir/files" ../members "$dir/list.zol"
  (cd "$dir/files" && zip -0 -q -D -X ../list.zip -@ <../members)
  touch "$dir/done"
}

build_include() {
  local dir=$CORPORA/include
  [ -f "$dir/done" ] && return
  rm -rf "$dir" && mkdir -p "$dir"
  cp -rL /usr/include "$dir/files" 2>/dev/null || true
  # On the host's case-insensitive names two such files are one; the later
  # in byte order goes.
  (cd "$dir/files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    awk '{ key = tolower($0); if (key in seen) print; else seen[key] = 1 }' |
    while IFS= read -r name; do rm -f -- "$name"; done)
  (cd "$dir/files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort >../members)
  archive "$dir/files" ../members "$dir/include.zol"
  (cd "$dir/files" && bsdtar -cf ../include.tar -T ../members)
  touch "$dir/done"
}

build_fixpack() {
  local dir=$CORPORA/fixpack
  [ -f "$dir/done" ] && return
  rm -rf "$dir" && mkdir -p "$dir/folder" "$dir/product"
  # Real text and real binaries of the machine, cut into 2,000 files whose
  # sizes come from a fixed sequence and add up to 50,000,000 bytes: the new
  # files from the start of each stream, the installed ones from further on.
  (cd /usr/include && find . -type f -size +1k | LC_ALL=C sort) >"$dir/text.lst"
  (cd /usr/lib/x86_64-linux-gnu && find . -maxdepth 1 -type f -name '*.so*' -size +64k |
    LC_ALL=C sort) >"$dir/binary.lst"
  python3 - "$dir" <<'EOF'
import os, sys
dir = sys.argv[1]
COUNT, TOTAL = 2000, 50_000_000

def stream(base, listing):
    for name in open(listing).read().split("\n"):
        if name:
            with open(os.path.join(base, name), "rb") as f:
                yield f.read()

class Source:
    def __init__(self, chunks):
        self.chunks, self.buffer, self.at = chunks, b"", 0
    def take(self, size):
        pieces = []
        while size > 0:
            if self.at == len(self.buffer):
                self.buffer, self.at = next(self.chunks), 0
            piece = self.buffer[self.at:self.at + size]
            self.at += len(piece)
            size -= len(piece)
            pieces.append(piece)
        return b"".join(pieces)

weights, seed = [], 12345
for _ in range(COUNT):
    seed = (seed * 1103515245 + 12345) % 2**31
    weights.append(1 + seed % 1000)
sizes = [w * TOTAL // sum(weights) for w in weights]
sizes[-1] += TOTAL - sum(sizes)

text = Source(stream("/usr/include", os.path.join(dir, "text.lst")))
binary = Source(stream("/usr/lib/x86_64-linux-gnu", os.path.join(dir, "binary.lst")))
files = []
for i, size in enumerate(sizes):
    folder = ["BIN", "DLL", "DATA", "HELP"][i % 4] + f"\\S{i % 20:02}"
    name = f"F{i:04}." + ("DLL" if i % 2 else "TXT")
    files.append((folder, name, size, text if i % 2 == 0 else binary))
for phase, root in (("new", "folder"), ("old", "product")):
    for folder, name, size, source in files:
        path = os.path.join(dir, root, folder.replace("\\", "/"))
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, name), "wb") as out:
            out.write(source.take(size))

with open(os.path.join(dir, "folder", "svcinst.lis"), "w") as out:
    out.write('serviceName:"BIGFIX: benchmark corrections"\n'
              'productName:"Bench Product" productVersion:0100 productLevel:BIGFIX\n'
              "installGALDRON:\npreinstallBackup:query\ndefaultBackup:BIGBK.SAV\n")
    for folder, name, _, _ in files:
        out.write(f"buildName:{name} relativePath:{folder} changeLevel:1\n")
with open(os.path.join(dir, "product", "BENCH.LVL"), "w") as out:
    out.write("Bench Product\nVersion 0100\n")
with open(os.path.join(dir, "replaced.lst"), "w") as out:
    for folder, name, _, _ in files:
        out.write(folder.replace("\\", "/") + "/" + name + "\n")
EOF
  rm -f "$dir/text.lst" "$dir/binary.lst"
  find "$dir/product" -type f -exec touch -d '2020-01-02 03:04:06' {} +
  find "$dir/folder" -type f -exec touch -d '2021-05-06 07:08:10' {} +
  (cd "$dir/folder" && bsdtar -cf ../files.tar -T ../replaced.lst)
  touch "$dir/done"
}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(list include fixpack)
for target in "${targets[@]}"; do
  case $target in
    list | include | fixpack) "build_$target" ;;
    *) echo "$0: unknown corpus $target" >&2; exit 2 ;;
  esac
done
