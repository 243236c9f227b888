#!/usr/bin/python3
"""cells.py RUNS NAME TESSELLA_BENCH [NAME TESSELLA_BENCH ...]

The sheet writer's benchmarks (the encoder on one 213x160 cell, and the whole
cell with its frame, caption and file writes) of several builds, run in
interleaved rounds like timer.py, so that the load of a shared machine falls
on every build alike. Prints the median time of each benchmark and build.
"""
import json
import statistics
import subprocess
import sys

FILTER = "EncodeCell|OutputCell"


def run_once(binary):
    out = subprocess.run([binary, f"--benchmark_filter={FILTER}", "--benchmark_min_time=0.2",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    runs = int(sys.argv[1])
    builds = list(zip(sys.argv[2::2], sys.argv[3::2]))
    times = [{} for _ in builds]
    for round_number in range(runs + 1):
        shift = round_number % len(builds)
        order = list(range(len(builds)))
        for i in order[shift:] + order[:shift]:
            result = run_once(builds[i][1])
            if round_number == 0:  # the warm-up round
                continue
            for name, value in result.items():
                times[i].setdefault(name, []).append(value)
    names = list(times[-1])
    print("  benchmark (us per cell)        " + "".join(f"{name:>16}" for name, _ in builds))
    for name in names:
        cells = "".join(f"{statistics.median(t[name]):16.1f}" if name in t else f"{'-':>16}"
                        for t in times)
        print(f"  {name:<31}{cells}")
    print(f"  (medians of {runs} interleaved rounds)")


if __name__ == "__main__":
    main()
