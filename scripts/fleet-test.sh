#!/usr/bin/env bash
# The fleet test: applies the sample fix pack to many hosts with the Ansible
# role of examples/ansible, over SSH to an sshd of its own on 127.0.0.1.
# Every host is this machine under its own drive root: most at the old
# level, two already applied, one with a read-only target, one given a
# damaged copy of the pack.  Plays: a check run (the pack's -n), a run, and a
# second run; each check is reported by name, then "N passed, M failed".
#
#   scripts/fleet-test.sh [-n HOSTS] [-f FORKS]    (default 20 hosts, 20 forks)
#
# Installs ansible-core and openssh-server when missing.  The scratch tree is
# build/fleet (not under /tmp: level files in a directory others may write
# are not counted); the sshd, its keys and its log live there too, and the
# sshd is stopped by its process id when the script ends.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
hosts=20
forks=
while getopts n:f: option; do
  case $option in
    n) hosts=$OPTARG ;;
    f) forks=$OPTARG ;;
    *) echo "usage: $0 [-n HOSTS] [-f FORKS]" >&2; exit 2 ;;
  esac
done
forks=${forks:-$hosts}
[ "$hosts" -ge 5 ] || { echo "$0: at least 5 hosts" >&2; exit 2; }

missing=()
command -v ansible-playbook >/dev/null 2>&1 || missing+=(ansible-core)
[ -x /usr/sbin/sshd ] || missing+=(openssh-server)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
set -e
cd "$top"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release -j8 sfx unzol zol zol2exe galdron tavix >/dev/null
tools=$top/build/release/tools

s=$top/build/fleet
rm -rf "$s"
mkdir -p "$s/packs" "$s/hosts" "$s/before" "$s/after-check" "$s/expected" "$s/results" "$s/ssh" "$s/cp"
chmod 700 "$s/ssh"
pack=$s/packs/FP0601.exe
scripts/mkfixpack.sh examples/fixpack "$pack" "$tools" >/dev/null
# The damaged copy: one byte of the last member's data flipped.
python3 - "$pack" "$s/packs/damaged/FP0601.exe" <<'PY'
import os, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[-3] ^= 0x5A
os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)
open(sys.argv[2], "wb").write(data)
PY

# The new level: the old product and the pack's files (the tools it carries
# are removed after the run).
cp -a examples/product/. "$s/expected/"
(cd examples/fixpack && cp -a . "$s/expected/")

name() { printf 'h%03d' "$1"; }
kind() {
  case $1 in
    1 | 2) echo applied ;;
    3) echo readonly ;;
    4) echo damaged ;;
    *) echo old ;;
  esac
}
run_pack_by_hand() {  # HOSTDIR: the pack applied earlier, without a backup
  (cd "$1/c/FIXES" && cp "$pack" . &&
    printf 'n\n\n' | TAVIX_DRIVES="C=$1/c" TMP="$1/c/FIXES" PATH="$tools:/usr/bin:/bin" \
      ./FP0601.exe >"$1/by-hand.out" 2>&1)
}
for i in $(seq 1 "$hosts"); do
  h=$s/hosts/$(name "$i")
  mkdir -p "$h/c/APPS/LEDGER" "$h/c/FIXES"
  cp -a examples/product/. "$h/c/APPS/LEDGER/"
  case $(kind "$i") in
    applied) run_pack_by_hand "$h" || { echo "$0: could not prepare $h" >&2; exit 1; } ;;
    readonly) chmod 0444 "$h/c/APPS/LEDGER/BIN/LEDGER.EXE" ;;
  esac
  cp -a "$h/c" "$s/before/$(name "$i")"
done

# --- sshd on 127.0.0.1 and a free high port, keys made for the test ---
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -C fleet-test-host -f "$s/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -C fleet-test-client -f "$s/ssh/client_key"
cp "$s/ssh/client_key.pub" "$s/ssh/authorized_keys"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$s/ssh/host_key.pub")" >"$s/ssh/known_hosts"
cat >"$s/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $s/ssh/host_key
PidFile $s/ssh/sshd.pid
AuthorizedKeysFile $s/ssh/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
MaxSessions 200
MaxStartups 200
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -t -f "$s/ssh/sshd_config"
/usr/sbin/sshd -D -e -f "$s/ssh/sshd_config" 2>"$s/ssh/sshd.log" &
sshd_pid=$!
ssh_options=(-o BatchMode=yes -o IdentitiesOnly=yes -i "$s/ssh/client_key"
  -o UserKnownHostsFile="$s/ssh/known_hosts" -o StrictHostKeyChecking=yes
  -o ControlPath="$s/cp/%C" -p "$port")
stop_sshd() {
  for socket in "$s"/cp/*; do
    [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit 127.0.0.1 >/dev/null 2>&1
  done
  kill "$sshd_pid" 2>/dev/null
  wait "$sshd_pid" 2>/dev/null
  return 0
}
trap stop_sshd EXIT
for attempt in $(seq 1 50); do
  ssh "${ssh_options[@]}" -o ControlMaster=no "$(id -un)@127.0.0.1" true 2>/dev/null && break
  [ "$attempt" -lt 50 ] || { echo "$0: sshd did not answer:" >&2; cat "$s/ssh/sshd.log" >&2; exit 1; }
  sleep 0.1
done

# --- inventory and settings ---
{
  echo "fixpack_hosts:"
  echo "  vars:"
  echo "    ansible_host: 127.0.0.1"
  echo "    ansible_port: $port"
  echo "    ansible_user: $(id -un)"
  echo "    fixpack_file: $pack"
  echo "    fixpack_path: $tools:/usr/bin:/bin"
  echo "    fixpack_backup: true"
  echo "    fixpack_results_dir: $s/results"
  echo "  hosts:"
  for i in $(seq 1 "$hosts"); do
    echo "    $(name "$i"):"
    echo "      TAVIX_DRIVES: C=$s/hosts/$(name "$i")/c"
    [ "$(kind "$i")" != damaged ] || echo "      fixpack_file: $s/packs/damaged/FP0601.exe"
  done
} >"$s/inventory.yml"
cat >"$s/ansible.cfg" <<EOF
[defaults]
roles_path = $top/examples/ansible/roles
interpreter_python = /usr/bin/python3
local_tmp = $s/ansible/local
remote_tmp = $s/ansible/remote
private_key_file = $s/ssh/client_key
forks = $forks
retry_files_enabled = False
[ssh_connection]
pipelining = True
control_path_dir = $s/cp
ssh_args = -o ControlMaster=auto -o ControlPersist=60s -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile=$s/ssh/known_hosts -o StrictHostKeyChecking=yes
EOF

play() {  # LABEL [ansible-playbook options]: runs the playbook, keeps its output
  local label=$1
  shift
  local started ended
  started=$(date +%s.%N)
  ANSIBLE_CONFIG=$s/ansible.cfg ANSIBLE_HOME=$s/ansible ansible-playbook \
    -i "$s/inventory.yml" "$top/examples/ansible/fixpack.yml" "$@" >"$s/$label.out" 2>&1 || true
  ended=$(date +%s.%N)
  echo "$started $ended" >"$s/$label.time"
  mkdir -p "$s/results-$label"
  cp "$s"/results/*.json "$s/results-$label/" 2>/dev/null || true
  rm -f "$s"/results/*.json
  awk -v l="$label" -v n="$hosts" -v f="$forks" -v a="$started" -v b="$ended" \
    'BEGIN { printf "%-7s %d hosts, %s forks: %.1f s\n", l, n, f, b - a }'
}

play check --check
for i in $(seq 1 "$hosts"); do cp -a "$s/hosts/$(name "$i")/c" "$s/after-check/$(name "$i")"; done
play first
play second
stop_sshd
trap - EXIT

# --- the checks ---
for i in $(seq 1 "$hosts"); do echo "$(name "$i") $(kind "$i")"; done >"$s/kinds.txt"
exec python3 - "$s" "$top" <<'PY'
import json, os, re, shutil, subprocess, sys

s, top = sys.argv[1:3]
kinds = dict(line.split() for line in open(os.path.join(s, "kinds.txt")) if line.strip())
hosts = sorted(kinds)
good = [h for h in hosts if kinds[h] == "old"]
applied = [h for h in hosts if kinds[h] == "applied"]
bad = [h for h in hosts if kinds[h] in ("readonly", "damaged")]
install = "C:\\APPS\\LEDGER\\"
replaced_files = ["BIN\\LEDGER.EXE", "DLL\\LEDGCORE.DLL"]
added_files = ["svcinst.lis", "README.TXT", "postext.cmd"]

passed = failed = 0
def report(name, problems):
    global passed, failed
    if problems:
        failed += 1
        print(f"FAIL {name}")
        for p in problems[:6]:
            print(f"     {p}")
        if len(problems) > 6:
            print(f"     ... and {len(problems) - 6} more")
    else:
        passed += 1
        print(f"PASS {name}")

def tree(root, skip=()):
    files = {}
    for d, _, names in os.walk(root):
        for n in names:
            path = os.path.join(d, n)
            rel = os.path.relpath(path, root)
            if rel in skip:
                continue
            st = os.lstat(path)
            files[rel] = (open(path, "rb").read(), st.st_mode & 0o222)
    return files

def product(h):
    return os.path.join(s, "hosts", h, "c", "APPS", "LEDGER")

def same_tree(a, b, skip=()):
    ta, tb = tree(a, skip), tree(b, skip)
    if ta == tb:
        return None
    diff = sorted(set(ta) ^ set(tb)) + sorted(k for k in set(ta) & set(tb) if ta[k] != tb[k])
    return ", ".join(diff)

def new_level_problems(h):
    p = same_tree(product(h), os.path.join(s, "expected"), skip=("svcrun.log",))
    return [f"{h}: differs from the new level in {p}"] if p else []

def recap(label):
    out = open(os.path.join(s, label + ".out")).read()
    found = {}
    for m in re.finditer(r"^(h\d+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", out, re.M):
        found[m.group(1)] = dict(ok=int(m.group(2)), changed=int(m.group(3)),
                                 unreachable=int(m.group(4)), failed=int(m.group(5)))
    return found, out

def results(label, h):
    try:
        return json.load(open(os.path.join(s, "results-" + label, h + ".json")))
    except (OSError, ValueError):
        return None

def records(h):
    path = os.path.join(product(h), "svcrun.log")
    if not os.path.exists(path):
        return []
    lines = open(path, "rb").read().decode("ascii", "replace").splitlines()
    out = []
    for line in lines:
        try:
            out.append(json.loads(line))
        except ValueError:
            out.append({"unreadable": line})
    return out

check_recap, check_out = recap("check")
first_recap, first_out = recap("first")
second_recap, second_out = recap("second")

# The check run changes nothing on any host (the pack's copy aside) and
# foretells what the run will do.
problems = []
for h in hosts:
    r = results("check", h)
    if r is None:
        problems.append(f"{h}: no result of the check run")
        continue
    want_changed = kinds[h] == "old"
    want_ok = kinds[h] in ("old", "applied")
    if (r["exit"] == 0) != want_ok:
        problems.append(f"{h}: check run exit {r['exit']}")
    if want_ok and r["changed"] != want_changed:
        problems.append(f"{h}: check run changed={r['changed']}")
    rec = r.get("record") or {}
    want_outcome = {"old": "applied", "applied": "already-applied"}.get(kinds[h])
    if want_outcome and rec.get("outcome") != want_outcome:
        problems.append(f"{h}: check run shows outcome {rec.get('outcome')}")
    c = check_recap.get(h)
    if c is None or c["changed"] != (1 if want_changed else 0):
        problems.append(f"{h}: check run recap {c}")
report("check-mode-foretells-the-run", problems)

problems = []
for h in hosts:
    snap = os.path.join(s, "after-check", h)
    if os.path.isdir(snap):
        p = same_tree(os.path.join(s, "before", h), snap, skip=("FIXES/FP0601.exe",))
        if p:
            problems.append(f"{h}: the check run changed {p}")
    else:
        problems.append(f"{h}: no snapshot after the check run")
report("check-mode-changes-nothing", problems)

problems = []
for h in good:
    problems += new_level_problems(h)
report("good-hosts-at-the-new-level", problems)

problems = []
for h in good:
    copy = os.path.join(s, "restore", h)
    shutil.copytree(os.path.join(s, "hosts", h, "c"), copy, symlinks=True)
    exe = os.path.join(copy, "FIXES", "FP0601BK.exe")
    if not os.path.exists(exe):
        problems.append(f"{h}: no backup FIXES/FP0601BK.exe")
        continue
    run = subprocess.run([exe, "-Qdr"], cwd=copy, env=dict(os.environ, TAVIX_DRIVES="C=" + copy),
                         stdin=subprocess.DEVNULL, capture_output=True)
    if run.returncode != 0:
        problems.append(f"{h}: restore exited {run.returncode}")
    for rel, (data, _) in tree(os.path.join(top, "examples", "product")).items():
        restored = os.path.join(copy, "APPS", "LEDGER", rel)
        if not os.path.exists(restored) or open(restored, "rb").read() != data:
            problems.append(f"{h}: {rel} not restored to the original")
report("good-hosts-backup-restores-the-originals", problems)

problems = []
for h in good:
    c = first_recap.get(h)
    r = results("first", h)
    if c is None or c["changed"] != 1 or c["failed"] != 0:
        problems.append(f"{h}: first run recap {c}")
    if r is None or not r["changed"] or r["exit"] != 0:
        problems.append(f"{h}: first run result {r and {k: r[k] for k in ('exit', 'changed')} }")
report("good-hosts-report-changed", problems)

problems = []
for h in applied:
    c = first_recap.get(h)
    if c is None or c["changed"] != 0 or c["failed"] != 0:
        problems.append(f"{h}: first run recap {c}")
    problems += new_level_problems(h)
    backups = [n for n in os.listdir(os.path.join(s, "hosts", h, "c", "FIXES")) if "BK" in n.upper()]
    if backups:
        problems.append(f"{h}: a backup was made: {backups}")
report("already-applied-hosts-report-unchanged", problems)

problems = []
for h in bad:
    for label, rc in (("first", first_recap), ("second", second_recap)):
        c = rc.get(h)
        if c is None or c["failed"] != 1:
            problems.append(f"{h}: {label} run recap {c}")
        r = results(label, h)
        if r is None or r["exit"] == 0:
            problems.append(f"{h}: {label} run result {r}")
report("read-only-and-damaged-hosts-fail", problems)

problems = []
for h in bad:
    p = same_tree(os.path.join(s, "before", h), os.path.join(s, "hosts", h, "c"),
                  skip=("FIXES/FP0601.exe", "APPS/LEDGER/svcrun.log"))
    if p:
        problems.append(f"{h}: changed {p}")
report("failed-hosts-product-unchanged", problems)

problems = []
for h in bad:
    r = results("first", h) or {}
    reason = (r.get("record") or {}).get("reason")
    m = re.search(r"^fatal: \[" + h + r"\]: FAILED! => (.*)$", first_out, re.M)
    if not reason:
        problems.append(f"{h}: no reason in the run record")
    elif m is None or reason not in json.loads(m.group(1)).get("msg", ""):
        problems.append(f"{h}: the failure does not give the pack's message {reason!r}")
report("failed-hosts-show-the-packs-message", problems)

problems = []
for h in hosts:
    c = second_recap.get(h)
    want_failed = 1 if h in bad else 0
    if c is None or c["changed"] != 0 or c["failed"] != want_failed:
        problems.append(f"{h}: second run recap {c}")
total = sum(c["changed"] for c in second_recap.values())
report(f"second-run-reports-zero-changed (changed={total})", problems)

# Each host's log: the runs it had, in order, with what each did.
def expect(kind):
    applied_record = dict(outcome="applied", exit=0, backup="C:\\FIXES\\FP0601BK.exe",
                          added=[install + f for f in added_files],
                          replaced=[install + f for f in replaced_files])
    by_hand = dict(applied_record, backup=None)
    already = dict(outcome="already-applied", exit=0, backup=None, added=[], replaced=[])
    failed_run = dict(outcome="not-applied", added=[], replaced=[], backup=None)
    return {
        "old": [applied_record, already],
        "applied": [by_hand, already, already],
        "readonly": [failed_run, failed_run],
        "damaged": [failed_run, failed_run],
    }[kind]

def record_problems(h, rec, want):
    out = []
    for key, value in want.items():
        got = rec.get(key)
        if isinstance(value, list):
            if sorted(x.upper() for x in got or []) != sorted(x.upper() for x in value):
                out.append(f"{h}: {key} {got} (want {value})")
            if rec.get(key + "Count") != len(value):
                out.append(f"{h}: {key}Count {rec.get(key + 'Count')}")
        elif got != value:
            out.append(f"{h}: {key} {got!r} (want {value!r})")
    if want["outcome"] == "not-applied":
        if not rec.get("reason"):
            out.append(f"{h}: no reason")
        if rec.get("exit") in (None, 0):
            out.append(f"{h}: exit {rec.get('exit')}")
    for key in ("pack", "service", "product", "version", "start", "end"):
        if key not in rec:
            out.append(f"{h}: no {key}")
    if rec.get("product") != "Sample Ledger" or rec.get("version") != "0601":
        out.append(f"{h}: product {rec.get('product')!r} {rec.get('version')!r}")
    if not str(rec.get("pack", "")).upper().endswith("FP0601.EXE"):
        out.append(f"{h}: pack {rec.get('pack')!r}")
    if str(rec.get("start", "")) > str(rec.get("end", "")):
        out.append(f"{h}: start after end")
    return out

problems = []
for h in hosts:
    got = records(h)
    want = expect(kinds[h])
    if len(got) != len(want):
        problems.append(f"{h}: {len(got)} run records (want {len(want)})")
        continue
    for rec, w in zip(got, want):
        problems += record_problems(h, rec, w)
    for label, index in (("first", len(want) - 2), ("second", len(want) - 1)):
        r = results(label, h) or {}
        if r.get("record") != got[index]:
            problems.append(f"{h}: the controller's copy of the {label} record differs")
        if (r.get("backup") or None) != got[index].get("backup"):
            problems.append(f"{h}: the controller's backup name {r.get('backup')!r}")
report("run-records-match-what-happened", problems)

# --- times ---
def span(label):
    a, b = open(os.path.join(s, label + ".time")).read().split()
    return float(b) - float(a)

def duration(text):
    h, m, sec = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(sec)

for label in ("check", "first", "second"):
    runs = [duration(r["duration"]) for r in (results(label, h) for h in hosts) if r and r.get("duration")]
    total = span(label)
    if runs:
        print(f"time {label}: {total:.1f} s for {len(hosts)} hosts; the fix pack itself "
              f"{sum(runs):.2f} s summed over the hosts (mean {sum(runs) / len(runs):.3f} s, "
              f"at most {max(runs):.3f} s), {100 * sum(runs) / total:.1f} % of the play's time")

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
