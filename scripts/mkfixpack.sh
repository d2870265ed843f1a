#!/usr/bin/env bash
# Builds a fix pack from a folder holding the service list (svcinst.lis), the
# files in their directories relative to the product's install directory, and
# an optional postext.cmd.  The archiver tools go into the pack too, so that
# the pack can back up what it replaces.
#
#   scripts/mkfixpack.sh [-0] FOLDER OUT.exe [TOOLS_DIR]
#
# -0 stores every member as it is (zol -0) instead of compressing it when
# that is smaller.
# TOOLS_DIR holds the built zol, zol2exe and unzol (default: the folder of
# the zol found on PATH, else build/release/tools).
set -euo pipefail
store=
if [ "${1:-}" = -0 ]; then store=-0; shift; fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [-0] FOLDER OUT.exe [TOOLS_DIR]" >&2
  exit 2
fi
fail() { echo "$0: $*" >&2; exit 2; }
[ -d "$1" ] || fail "$1: no such folder"
folder=$(cd "$1" && pwd) || fail "$1: cannot enter the folder"
outdir=$(dirname "$2")
outname=$(basename "$2")
[ -d "$outdir" ] || fail "$outdir: no such directory for the output"
[ ! -d "$2" ] || fail "$2 is a directory; name the output file"
out=$(cd "$outdir" && pwd)/$outname || fail "$outdir: cannot enter the directory"
tools=${3:-}
if [ -n "$tools" ]; then
  [ -d "$tools" ] || fail "$tools: no such tools directory"
  tools=$(cd "$tools" && pwd)
fi
if [ -z "$tools" ]; then
  if command -v zol >/dev/null 2>&1; then tools=$(dirname "$(command -v zol)")
  else tools=$(cd "$(dirname "$0")/.." && pwd)/build/release/tools; fi
fi
for t in zol zol2exe unzol; do
  [ -x "$tools/$t" ] || fail "$tools/$t not found (build first)"
done
[ -f "$folder/svcinst.lis" ] || fail "$folder has no svcinst.lis"

# Everything is put together in a private scratch directory, removed at the
# end (also after a failure or a signal); only the output path is written.
stage=$(mktemp -d "${TMPDIR:-/tmp}/mkfixpack.XXXXXX")
trap 'rm -rf "$stage"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$stage/files"
cp -a "$folder/." "$stage/files/"
for t in zol zol2exe unzol; do cp "$tools/$t" "$stage/files/$t.exe"; done

cd "$stage/files"
# The service list and the tools first, then every other file with its
# relative directory.
{
  printf '%s\n' svcinst.lis zol.exe zol2exe.exe unzol.exe
  # Only the top-level names: a BIN/zol.exe of the pack's own is a member like any other.
  # A link is given to zol too: it adds a link to a file as that file and
  # refuses any other, so no link is dropped in silence.
  find . \( -type f -o -type l \) ! -path ./svcinst.lis ! -path ./zol.exe ! -path ./zol2exe.exe ! -path ./unzol.exe \
    | sed 's|^\./||' | LC_ALL=C sort
} >"$stage/members"
# Host paths are Tavix paths on the default drive map (C=/).
TAVIX_DRIVES="C=/" "$tools/zol" -Q -q $store -p -@ ../members ../pack.zol
TAVIX_DRIVES="C=/" "$tools/zol2exe" -q -s ../pack.zol "$out"
# zol2exe makes only a name ending in .exe executable; a pack is a program.
chmod +x "$out"
echo "fix pack written: $out"
