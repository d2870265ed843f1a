#!/usr/bin/env python3
"""Interleaved rounds of commands, for bench/codec_peers.sh.

    rounds.py ROUNDS CPU NAME PREPARE COMMAND [NAME PREPARE COMMAND]...

Each round runs every command once (after its own preparation, untimed),
in an order that alternates from round to round (forwards, then
backwards), each in a shell of its own pinned to CPU (none when CPU is
"-").  One warm-up round is not counted.  Prints a JSON object: for each
name its wall times in seconds, one per round.  Ratios are taken within
a round by the caller, so a load that comes and goes weighs on both sides
of a ratio alike.
"""
import json
import subprocess
import sys
import time


def run(cpu, command):
    argv = ["sh", "-c", command]
    if cpu != "-":
        argv = ["taskset", "-c", cpu] + argv
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"rounds.py: {command!r} failed with status {done.returncode}")
    return elapsed


def main():
    rounds, cpu = int(sys.argv[1]), sys.argv[2]
    triples = sys.argv[3:]
    if len(triples) % 3 != 0 or not triples:
        sys.exit("usage: rounds.py ROUNDS CPU NAME PREPARE COMMAND [...]")
    entries = [triples[i:i + 3] for i in range(0, len(triples), 3)]
    times = {name: [] for name, _, _ in entries}
    for r in range(rounds + 1):
        order = entries if r % 2 == 0 else entries[::-1]
        for name, prepare, command in order:
            subprocess.run(["sh", "-c", prepare], check=True)
            elapsed = run(cpu, command)
            if r > 0:
                times[name].append(elapsed)
    json.dump(times, sys.stdout)


if __name__ == "__main__":
    main()
