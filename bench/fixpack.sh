#!/usr/bin/env bash
# Applying a fix pack of 2,000 files (50,000,000 bytes) to an installed
# product, backup included, against bsdtar: a bsdtar -cf backup of the files
# replaced, then bsdtar -xf of the new files.  Target: within 1.5x.  Then
# each half alone: the files put in place, and the backup made by zol.  Then
# the peak memory of a run (target: under 8 MB), also for 100,000 members.
#
# Ours runs as a user would: the pack in C:\FIXES of a scratch drive, the
# product in C:\APPS\BENCH, found through its level file; the answers
# "y", Enter, Enter (back up, keep the default backup, apply) on standard
# input.  Measured twice: the pack as scripts/mkfixpack.sh makes it (members
# compressed where that is smaller) and with stored members (mkfixpack.sh -0),
# the like of the peer's uncompressed tar.  The backup archive is zol's own
# (compressed where smaller) in both.
#
# Ours and the peer run in interleaved rounds (RUNS of them, after one not
# counted); the figure is the median of the per-round ratios.
#
#   bench/fixpack.sh        (see bench/lib.sh for BENCH_DIR, TOOLS_DIR, RUNS)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need bsdtar strace /usr/bin/time python3
"$top/bench/corpora.sh" fixpack
corpus=$CORPORA/fixpack
work=$BENCH_DIR/fixpack
mkdir -p "$work"
"$top/scripts/mkfixpack.sh" "$corpus/folder" "$work/packed.exe" "$TOOLS_DIR" >/dev/null
"$top/scripts/mkfixpack.sh" -0 "$corpus/folder" "$work/stored.exe" "$TOOLS_DIR" >/dev/null
printf 'y\n\n\n' >"$work/answers"
files=$(wc -l <"$corpus/replaced.lst")

describe_machine
echo "corpus: $files files replaced, $(du -sb --apparent-size "$corpus/product" | cut -f1) bytes" \
  "installed; packs of $(stat -c %s "$work/packed.exe") (compressed) and" \
  "$(stat -c %s "$work/stored.exe") bytes (stored)"

drive=$work/run/c
install="rm -rf $work/run && mkdir -p $drive/APPS/BENCH $drive/FIXES $drive/TEMP &&
  cp -a $corpus/product/. $drive/APPS/BENCH/"
apply="cd $drive/FIXES && TAVIX_DRIVES=C=$drive TMP=$drive/TEMP PATH=$TOOLS_DIR:\$PATH \\
  ./BIGFIX.exe <$work/answers >$work/ours.out"
peer_install="rm -rf $work/peer && mkdir -p $work/peer && cp -a $corpus/product/. $work/peer/ && sync"
peer_apply="cd $work/peer && bsdtar -cf ../backup.tar -T $corpus/replaced.lst &&
  bsdtar -xf $corpus/files.tar"

cd "$work"
for pack in stored packed; do
  interleaved "$work/$pack.json" "$RUNS" \
    "$install && cp $work/$pack.exe $drive/FIXES/BIGFIX.exe && sync" "$apply" \
    "$peer_install" "$peer_apply"
  compare_rounds "apply the $pack fix pack" "$work/$pack.json" "$files" files 1.5
  # Both installed the same files, and the backup holds the old ones.
  for dir in BIN DLL DATA HELP; do
    diff -r "$drive/APPS/BENCH/$dir" "$work/peer/$dir" >/dev/null ||
      { echo "$0: $dir differs after the $pack pack" >&2; exit 1; }
  done
  grep -q 'Number of files Extracted = 2001' "$work/ours.out" ||
    { echo "$0: the $pack pack did not extract every member" >&2; exit 1; }
  (cd "$drive" && TAVIX_DRIVES=C=$drive ./FIXES/BIGBK.exe -Qdr >/dev/null)
  diff -r "$drive/APPS/BENCH/BIN" "$corpus/product/BIN" >/dev/null ||
    { echo "$0: the backup did not restore the product" >&2; exit 1; }
done

# The files alone, without the backup: the stored pack's members put in
# place by unzol -dr, against bsdtar -xf (the pack holds four more members:
# the service list and the three tools).
interleaved "$work/files.json" "$RUNS" \
  "$install && cp $work/stored.exe $drive/FIXES/BIGFIX.exe && sync" \
  "cd $drive/APPS/BENCH && TAVIX_DRIVES=C=$drive $TOOLS_DIR/unzol -dqr C:\\\\FIXES\\\\BIGFIX.exe" \
  "$peer_install" "cd $work/peer && bsdtar -xf $corpus/files.tar"
compare_rounds "replace the files alone" "$work/files.json" "$files" files 2
# The backup alone: zol as a run starts it (the replaced files named in a
# list, -Q -p -P), against bsdtar -cf of the same files; zol forces its
# archive to disk, bsdtar does not.
sed 's|/|\\|g; s|^|C:\\APPS\\BENCH\\|' "$corpus/replaced.lst" >"$work/backup.lst"
eval "$install && cp $work/backup.lst $drive/TEMP/BACKUP.LST"
eval "$peer_install"
interleaved "$work/backup.json" "$RUNS" "rm -f $drive/FIXES/BACKUP.ZOL && sync" \
  "cd $drive && TAVIX_DRIVES=C=$drive $TOOLS_DIR/zol -Q -p -P -@ C:\\\\TEMP\\\\BACKUP.LST C:\\\\FIXES\\\\BACKUP.ZOL" \
  "rm -f $work/backup.tar && sync" "cd $work/peer && bsdtar -cf ../backup.tar -T $corpus/replaced.lst"
compare_rounds "back up the replaced files" "$work/backup.json" "$files" files 1.5
# The replacements' own cost: the time spent forcing each one to disk.
eval "$install && cp $work/stored.exe $drive/FIXES/BIGFIX.exe && sync"
(cd "$drive/APPS/BENCH" && TAVIX_DRIVES=C=$drive strace -c -w -e trace=fsync -o "$work/fsync.strace" \
  "$TOOLS_DIR/unzol" -dqr 'C:\FIXES\BIGFIX.exe')
awk '$NF == "fsync" { printf "  fsync: %d calls, %.3f s in all\n", $4, $2 }' "$work/fsync.strace"

# Where the time goes: one run of the stored pack, its programs' starts and
# ends traced (with --seccomp-bpf only those two calls stop the programs).
eval "$install && cp $work/stored.exe $drive/FIXES/BIGFIX.exe && sync"
(cd "$drive/FIXES" && TAVIX_DRIVES=C=$drive TMP=$drive/TEMP PATH=$TOOLS_DIR:$PATH \
  strace -f --seccomp-bpf -ttt -e trace=execve,exit_group -o "$work/phases.strace" ./BIGFIX.exe \
  <"$work/answers" >/dev/null)
awk '
  / execve\(/ && !/ENOENT/ { n = split($3, part, "/"); name = part[n]; sub(/".*/, "", name)
                             start[$1] = $2; prog[$1] = name; if (!first) first = $2; next }
  / exit_group\(/ { if ($1 in start) printf "  %-12s %7.3f s .. %7.3f s\n", prog[$1], start[$1] - first, $2 - first; last = $2 }
  END { printf "  %-12s %7.3f s in all\n", "run", last - first }' "$work/phases.strace"

# Peak memory: of the run with the archiver it starts for the backup (time
# reports the larger), of the run alone (no to the backup question), then
# of a run of a pack of 100,000 small members in 100 directories.
for answers in 'y\n\n\n' 'n\n\n'; do
  eval "$install && cp $work/stored.exe $drive/FIXES/BIGFIX.exe && sync"
  (cd "$drive/FIXES" && printf "$answers" | TAVIX_DRIVES=C=$drive TMP=$drive/TEMP \
    PATH=$TOOLS_DIR:$PATH /usr/bin/time -f "  peak memory, 2,000-file pack, answers ${answers//\\n/ }: %M KB" \
    ./BIGFIX.exe >/dev/null)
done
many=$work/many
rm -rf "$many" && mkdir -p "$many/src"
printf 'productName:P productVersion:1\ninstallAbsolute:C:\\APPS\\MANY\npreinstallBackup:no\n' \
  >"$many/src/svcinst.lis"
python3 - "$many/src" <<'EOF2'
import os, sys
for i in range(100000):
    folder = os.path.join(sys.argv[1], "D%03d" % (i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "F%05d.TXT" % i), "w") as f:
        f.write("member %d\n" % i)
EOF2
"$top/scripts/mkfixpack.sh" -0 "$many/src" "$many/pack.exe" "$TOOLS_DIR" >/dev/null
rm -rf "$work/run" && mkdir -p "$drive/APPS/MANY" "$drive/FIXES" "$drive/TEMP"
cp "$many/pack.exe" "$drive/FIXES/MANY.exe"
(cd "$drive/FIXES" && echo | TAVIX_DRIVES=C=$drive TMP=$drive/TEMP \
  /usr/bin/time -f "  peak memory, 100,000-member pack: %M KB, %e s" ./MANY.exe -q >/dev/null)
rm -rf "$work/run" "$work/peer" "$many"
