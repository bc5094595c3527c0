#!/usr/bin/env python3
"""Benchmarks every kind of pass the program makes over record.dat, against the floor (the
least one pass can cost: large reads, or a copy with fsync and rename) and the baseline (the
same pass done with fscanf and fprintf in the record file's formats), on files of 10,000,
100,000 and 1,000,000 accounts. Prints a table: ratios first, then times and peak memory.

    bench/run.py --build build [--sizes 10000,100000,1000000] [--runs 5] [--out FILE]

Each figure is the median of --runs runs of the whole process, fed by standard input. The
cost of starting, logging in and leaving (a session that only logs in and exits) is measured
on its own and taken off each operation's time, so the password hash does not hide the pass.
The benchmark's login uses a sha512crypt hash: yescrypt, the default, needs 16 MiB of its own
while it checks the password, which would hide the memory of the pass.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = "Bench-1"


def run(command, folder, env, typed=None):
    """Runs command in folder; returns (wall seconds, peak resident MiB). GNU time starts it,
    so that its peak is its own and not that of a copy of this Python process."""
    report = os.path.join(folder, "..", "time.out")
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=folder,
                          env=env, input=(typed or "").encode(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"bench: {' '.join(command)} failed with {done.returncode}")
    with open(report) as f:
        return wall, int(f.read().split()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", help="also write the table here")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tools = {
        "quendavor": os.path.join(build, "quendavor"),
        "passwd": os.path.join(build, "quendavor-passwd"),
        "generate": os.path.join(build, "bench", "quendavor-generate"),
        "baseline": os.path.join(build, "bench", "bench-baseline"),
        "floor": os.path.join(build, "bench", "bench-floor"),
    }
    work = tempfile.mkdtemp(prefix="quendavor-bench-")
    try:
        env = {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": os.path.join(work, "config")}
        subprocess.run([tools["passwd"], "--method", "sha512crypt"], input=PASSWORD + "\n",
                       text=True, env=env, check=True, capture_output=True)
        with open(env["QUENDAVOR_CONFIG"], "a") as f:
            f.write("delay_ns_per_count = 0\n")
        folder = os.path.join(work, "run")
        os.mkdir(folder)
        rows = []
        for size in [int(s) for s in args.sizes.split(",")]:
            rows += bench_size(tools, env, work, folder, size, args.runs)
        table = format_table(rows, args.runs)
        print(table)
        if args.out:
            with open(args.out, "w") as f:
                f.write(table + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_size(tools, env, work, folder, size, runs):
    original = os.path.join(work, f"record-{size}.dat")
    with open(original, "wb") as f:
        subprocess.run([tools["generate"], str(size), "1"], stdout=f, check=True)
    with open(original) as f:
        records = [line.split() for line in f]
    last = records[-1][0]
    depositor = next(r[0] for r in reversed(records) if not r[7].lower().startswith("fixed"))
    q = [tools["quendavor"]]
    b = tools["baseline"]
    floor_read = [tools["floor"], "read"]
    floor_copy = [tools["floor"], "copy"]
    p = PASSWORD
    # name, what is typed, floor, baseline
    operations = [
        ("customer list", f"{p} 6 0", floor_read, [b, "list"]),
        ("enquiry by number (the last account)", f"{p} 4 1 {last} 0", floor_read, [b, "scan", last]),
        ("enquiry by name (no account has it)", f"{p} 4 2 Nobody 2", floor_read, [b, "scan", "0"]),
        ("deposit to the last account that takes one", f"{p} 3 {depositor} 1 250.5 0",
         floor_copy, [b, "rewrite", depositor]),
        ("removal of a number that is not there", f"{p} 5 0 2", floor_copy, [b, "rewrite", "0"]),
        ("opening an account", f"{p} 1 12/25/2026 {size + 1} Juan 1/2/1990 36 Cebu 123456 "
         "9170000000 500 saving 0", floor_read, [b, "scan", str(size + 1)]),
    ]
    target = os.path.join(folder, "record.dat")

    def measure(command, typed=None):
        shutil.copyfile(original, target)
        try:
            os.remove(os.path.join(folder, "new.dat"))
        except FileNotFoundError:
            pass
        os.sync()  # the copy's writeback is not left to slow the run measured
        return run(command, folder, env, typed)

    session = [measure(q, f"{p} 7") for _ in range(runs)]
    session_time = statistics.median(t for t, _ in session)
    rows = [(size, "session alone (log in, exit)", session_time, None, None,
             max(m for _, m in session))]
    for name, typed, floor, baseline in operations:
        ours, floors, baselines = [], [], []
        for _ in range(runs):  # taken in turn, so a slow moment of the machine hits all three
            ours.append(measure(q, typed))
            floors.append(measure(floor))
            baselines.append(measure(baseline))
        net = max(statistics.median(t for t, _ in ours) - session_time, 1e-6)
        rows.append((size, name, net, statistics.median(t for t, _ in floors),
                     statistics.median(t for t, _ in baselines), max(m for _, m in ours)))
    return rows


def format_table(rows, runs):
    lines = [
        f"Medians of {runs} runs; the operation's time is net of the session alone. Ratios: "
        "time / floor (the goal for a rewrite: at most 2), and baseline / time (how many times "
        "faster than fscanf and fprintf).",
        "",
        "| accounts | operation | time / floor | baseline / time | time (s) | floor (s) | "
        "baseline (s) | peak memory (MiB) |",
        "|---:|---|---:|---:|---:|---:|---:|---:|",
    ]
    for size, name, net, floor, baseline, memory in rows:
        if floor is None:
            lines.append(f"| {size:,} | {name} | | | {net:.3f} | | | {memory:.1f} |")
            continue
        if net < 0.001:  # below what the session's own noise lets one tell
            lines.append(f"| {size:,} | {name} | | | < 0.001 | {floor:.3f} | {baseline:.3f} | "
                         f"{memory:.1f} |")
            continue
        lines.append(f"| {size:,} | {name} | {net / floor:.2f} | {baseline / net:.1f} | "
                     f"{net:.3f} | {floor:.3f} | {baseline:.3f} | {memory:.1f} |")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
