#!/usr/bin/env python3
"""Times short commands against each other for scripts/bench, taking turns
(A B A B ...) so that a load that comes and goes on the machine weighs on
each of them alike; prints "NAME<TAB>median seconds" a command.

    bench_time.py [--runs N] [--warmup N] NAME COMMAND [NAME COMMAND]...

A COMMAND is split as a shell would split it and run without a shell, its
output discarded; one that fails stops the timing.
"""
import shlex
import statistics
import subprocess
import sys
import time

args = sys.argv[1:]
runs, warmup = 60, 5
while args and args[0].startswith("--"):
    if args[0] == "--runs":
        runs = int(args[1])
    elif args[0] == "--warmup":
        warmup = int(args[1])
    else:
        sys.exit(f"bench_time.py: unknown option {args[0]}")
    args = args[2:]
if not args or len(args) % 2:
    sys.exit("bench_time.py: give NAME COMMAND pairs")
commands = [(args[i], shlex.split(args[i + 1])) for i in range(0, len(args), 2)]
times = {name: [] for name, _ in commands}
for i in range(warmup + runs):
    for name, argv in commands:
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i >= warmup:
            times[name].append(time.perf_counter() - start)
for name, _ in commands:
    t = times[name]
    print(f"  {name}: median {statistics.median(t) * 1000:.1f} ms, min {min(t) * 1000:.1f} ms",
          file=sys.stderr)
    print(f"{name}\t{statistics.median(t)}")
