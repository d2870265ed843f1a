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
folder=$(cd "$1" && pwd)
out=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tools=${3:-}
[ -z "$tools" ] || tools=$(cd "$tools" && pwd)
if [ -z "$tools" ]; then
  if command -v zol >/dev/null 2>&1; then tools=$(dirname "$(command -v zol)")
  else tools=$(cd "$(dirname "$0")/.." && pwd)/build/release/tools; fi
fi
for t in zol zol2exe unzol; do
  [ -x "$tools/$t" ] || { echo "$0: $tools/$t not found (build first)" >&2; exit 2; }
done
[ -f "$folder/svcinst.lis" ] || { echo "$0: $folder has no svcinst.lis" >&2; exit 2; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/mkfixpack.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files"
cp -a "$folder/." "$stage/files/"
for t in zol zol2exe unzol; do cp "$tools/$t" "$stage/files/$t.exe"; done

cd "$stage/files"
# The service list and the tools first, then every other file with its
# relative directory.
{
  printf '%s\n' svcinst.lis zol.exe zol2exe.exe unzol.exe
  find . -type f ! -name svcinst.lis ! -name zol.exe ! -name zol2exe.exe ! -name unzol.exe \
    | sed 's|^\./||' | LC_ALL=C sort
} >"$stage/members"
# Host paths are Tavix paths on the default drive map (C=/).
TAVIX_DRIVES="C=/" "$tools/zol" -Q -q $store -p -@ ../members ../pack.zol
TAVIX_DRIVES="C=/" "$tools/zol2exe" -q -s ../pack.zol "$out"
echo "fix pack written: $out"
