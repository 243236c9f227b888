#!/usr/bin/python3
"""timer.py [--before COMMAND] RUNS OUT.json NAME COMMAND [NAME COMMAND ...]

Runs the commands (each through /bin/sh) in interleaved rounds: one warm-up
round, then RUNS rounds, each command once per round, the order rotated from
round to round. On a shared machine the load drifts over seconds; interleaving
gives every command the same share of it, so their ratios hold. Records the wall
time and the CPU time (user + system, from wait4) of every run. With --before,
that command runs, untimed, before every run (to clear away its output, say).
"""
import json
import os
import subprocess
import sys
import time


def run_once(command):
    start = time.perf_counter()
    child = subprocess.Popen(["/bin/sh", "-c", command], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"timer.py: failed ({status}): {command}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    before = None
    if args[0] == "--before":
        before, args = args[1], args[2:]
    runs, out = int(args[0]), args[1]
    pairs = list(zip(args[2::2], args[3::2]))
    results = [{"command": name, "times": [], "cpu": []} for name, _ in pairs]
    for round_number in range(runs + 1):
        order = list(range(len(pairs)))
        shift = round_number % len(pairs)
        for i in order[shift:] + order[:shift]:
            if before is not None:
                run_once(before)
            wall, cpu = run_once(pairs[i][1])
            if round_number > 0:  # round 0 warms caches and the file cache
                results[i]["times"].append(wall)
                results[i]["cpu"].append(cpu)
    with open(out, "w") as f:
        json.dump({"results": results}, f)


main()
