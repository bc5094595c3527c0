#!/usr/bin/env python3
"""Benchmarks every kind of pass the program makes over record.dat, against the floor (the
least one pass can cost: large reads, or a copy with fsync and rename) and the baseline (the
same pass done with fscanf and fprintf in the record file's formats), on files of 10,000,
100,000 and 1,000,000 accounts. Prints a table: ratios first, then times and peak memory.

    bench/run.py --build build [--sizes 10000,100000,1000000] [--runs 5] [--out FILE]
                 [--compare OTHER_BUILD] [--database]

Each figure is the median of --runs runs of the whole process, fed by standard input, the
runs of the program, its floor and its baseline taken in turn. The cost of starting, logging
in and leaving (a session that only logs in and exits) is measured on its own and taken off
each operation's time, so the password hash does not hide the pass. The login uses a
sha512crypt hash: yescrypt, the default, needs 16 MiB of its own while it checks the
password, which would hide the memory of the pass. Every run starts from a fresh record.dat
and no journal. The list is also set against `cat record.dat`, in the same turns: the least a
program that prints the whole file costs. A deposit is timed with the journal on (the
default) and off; with --compare, also by the quendavor of another build (an earlier version,
say), in the same turns, and so is the list. The enquiries are also timed on one processor (taskset), where the program reads
alone, without its threads. A session with a yescrypt hash, the default, is timed on its own
(with --compare also by the other build): its time is nearly all the hashing of the password.
A last row lists a file whose second line is 100 MB long. After the table, the goals' ratios,
each from this run.

With --database, the same sizes are kept by the database store too, side by side: a PostgreSQL
server of the benchmark's own on this machine (tests/throwaway-postgres, with the server's
defaults and synchronous_commit = on), reached over its Unix socket; each size's record.dat is
imported, and a list, an enquiry by number, a deposit and an opening are timed as above, net of
the database store's own session alone (which connects to the server). The opening's account is
removed after each run, outside the time.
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


def config(work, name, passwd, more="", method="sha512crypt"):
    """A config file with the benchmark's password hashed by method (None: the default,
    yescrypt), no pauses, and more."""
    path = os.path.join(work, name)
    env = {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": path}
    subprocess.run([passwd] + (["--method", method] if method else []), input=PASSWORD + "\n",
                   text=True, env=env, check=True, capture_output=True)
    with open(path, "a") as f:
        f.write("delay_ns_per_count = 0\n" + more)
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", help="also write the table here")
    parser.add_argument("--compare", help="another build whose deposit is timed too")
    parser.add_argument("--database", action="store_true",
                        help="the database store too, on a server of the benchmark's own")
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
        envs = {"on": config(work, "config", tools["passwd"]),
                "off": config(work, "config-off", tools["passwd"], "journal = off\n"),
                "yescrypt": config(work, "config-yescrypt", tools["passwd"], method=None)}
        if args.compare:
            other = os.path.abspath(args.compare)
            tools["other"] = os.path.join(other, "quendavor")
            envs["other"] = config(work, "config-other", os.path.join(other, "quendavor-passwd"))
            envs["other-yescrypt"] = config(work, "config-other-yescrypt",
                                            os.path.join(other, "quendavor-passwd"), method=None)
        folder = os.path.join(work, "run")
        os.mkdir(folder)
        rows = bench_hashing(tools, envs, folder, args.runs)
        sizes = [int(s) for s in args.sizes.split(",")]
        server = database_server(work) if args.database else None
        try:
            for size in sizes:
                rows += bench_size(tools, envs, work, folder, size, args.runs)
                if server:
                    rows += bench_database(build, tools, work, folder, server, size, args.runs)
        finally:
            if server:
                server.stop()
        if 1000000 in sizes:
            rows += bench_after_journal(tools, envs, work, folder, 1000000, args.runs)
        rows += bench_long_line(tools, envs, work, folder, args.runs)
        table = format_table(rows, args.runs) + "\n\n" + format_goals(rows)
        print(table)
        if args.out:
            with open(args.out, "w") as f:
                f.write(table + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def one_processor():
    """The processor the single-processor runs are pinned to: the last this process may use."""
    return str(sorted(os.sched_getaffinity(0))[-1])


def bench_hashing(tools, envs, folder, runs):
    """A session that only logs in and exits, with a yescrypt hash: the hashing of the typed
    password is nearly all of it, so its time tells how many times the hash is computed."""
    for name in ("record.dat", "new.dat", "journal.jsonl"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    builds = [("session alone, yescrypt hash (log in, exit)", [tools["quendavor"]], "yescrypt")]
    if "other" in tools:
        builds.append(("the same session, by the build compared", [tools["other"]],
                       "other-yescrypt"))
    rows = []
    times = {name: [] for name, _, _ in builds}
    memory = {name: 0.0 for name, _, _ in builds}
    for _ in range(runs):
        for name, program, env in builds:
            t, m = run(program, folder, envs[env], f"{PASSWORD} 7")
            times[name].append(t)
            memory[name] = max(memory[name], m)
    for name, _, _ in builds:
        rows.append(("-", name, statistics.median(times[name]), None, None, memory[name]))
    return rows


def fresh(folder, original):
    target = os.path.join(folder, "record.dat")
    shutil.copyfile(original, target)
    for name in ("new.dat", "journal.jsonl", "journal.head"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    os.sync()  # the copy's writeback is not left to slow the run measured


def bench_size(tools, envs, work, folder, size, runs):
    original = os.path.join(work, f"record-{size}.dat")
    with open(original, "wb") as f:
        subprocess.run([tools["generate"], str(size), "1"], stdout=f, check=True)
    last = depositor = None
    with open(original) as f:  # line by line: ten million records would not fit in memory
        for line in f:
            fields = line.split()
            last = fields[0]
            if not fields[7].lower().startswith("fixed"):
                depositor = fields[0]
    q = [tools["quendavor"]]
    b = tools["baseline"]
    floor_read = [tools["floor"], "read"]
    floor_copy = [tools["floor"], "copy"]
    p = PASSWORD
    deposit = f"{p} 3 {depositor} 1 250.5 0"
    alone = ["taskset", "-c", one_processor()] + q
    # name, what is typed, floor, baseline, the program and its config
    operations = [
        ("customer list", f"{p} 6 0", floor_read, [b, "list"], q, "on"),
        ("enquiry by number (the last account)", f"{p} 4 1 {last} 0", floor_read,
         [b, "scan", last], q, "on"),
        ("enquiry by name (no account has it)", f"{p} 4 2 Nobody 2", floor_read, [b, "scan", "0"],
         q, "on"),
        ("the same enquiry by number, on one processor", f"{p} 4 1 {last} 0", floor_read,
         [b, "scan", last], alone, "on"),
        ("the same enquiry by name, on one processor", f"{p} 4 2 Nobody 2", floor_read,
         [b, "scan", "0"], alone, "on"),
        ("deposit to the last account that takes one", deposit, floor_copy,
         [b, "rewrite", depositor], q, "on"),
        ("the same deposit, journal off", deposit, floor_copy, [b, "rewrite", depositor], q,
         "off"),
        ("removal of a number that is not there", f"{p} 5 0 2", floor_copy, [b, "rewrite", "0"],
         q, "on"),
        ("opening an account", f"{p} 1 12/25/2026 {size + 1} Juan 1/2/1990 36 Cebu 123456 "
         "9170000000 500 saving 0", floor_read, [b, "scan", str(size + 1)], q, "on"),
    ]
    if "other" in tools:
        operations.insert(1, ("the same list, by the build compared", f"{p} 6 0", floor_read,
                              [b, "list"], [tools["other"]], "other"))
        operations.insert(8, ("the same deposit, by the build compared", deposit, floor_copy,
                              [b, "rewrite", depositor], [tools["other"]], "other"))

    def measure(command, env="on", typed=None):
        fresh(folder, original)
        return run(command, folder, envs[env], typed)

    sessions = {}
    for env in {e for *_, e in operations}:
        program = [tools["other"]] if env == "other" else q
        sessions[env] = [measure(program, env, f"{p} 7") for _ in range(runs)]
    session_time = {env: statistics.median(t for t, _ in s) for env, s in sessions.items()}
    rows = [(size, "session alone (log in, exit)", session_time["on"], None, None,
             max(m for _, m in sessions["on"]))]
    for name, typed, floor, baseline, program, env in operations:
        ours, floors, baselines, cats = [], [], [], []
        for _ in range(runs):  # taken in turn, so a slow moment of the machine hits all three
            ours.append(measure(program, env, typed))
            floors.append(measure(floor))
            baselines.append(measure(baseline))
            if name == "customer list":  # what printing the file costs at the least
                cats.append(measure(["cat", "record.dat"]))
        net = max(statistics.median(t for t, _ in ours) - session_time[env], 1e-6)
        rows.append((size, name, net, statistics.median(t for t, _ in floors),
                     statistics.median(t for t, _ in baselines), max(m for _, m in ours)))
        if cats:
            rows.append((size, "the same list, against cat of record.dat", net,
                         statistics.median(t for t, _ in cats), None, max(m for _, m in ours)))
    return rows


class database_server:
    """A PostgreSQL server of the benchmark's own, with the server's defaults (and
    synchronous_commit = on), thrown away after."""

    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                          "throwaway-postgres")

    def __init__(self, work):
        self.state = os.path.join(work, "server")
        subprocess.run([self.script, "start", self.state, "--durable"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.state) as f:
            self.folder, self.bindir = f.read().split("\n")[:2]

    def conninfo(self, database, user="postgres"):
        return f"host={self.folder} port=5432 dbname={database} user={user}"

    def sql(self, database, text):
        subprocess.run([os.path.join(self.bindir, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
                        "-d", self.conninfo(database), "-c", text], check=True,
                       stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.script, "stop", self.state], check=False)


def bench_database(build, tools, work, folder, server, size, runs):
    """The database store's rows for size accounts: the same file imported, the same typing."""
    original = os.path.join(work, f"record-{size}.dat")
    last = depositor = None
    with open(original) as f:  # a line at a time: ten million lines do not fit in a list
        for line in f:
            fields = line.split()
            last = fields[0]
            if not fields[7].lower().startswith("fixed"):
                depositor = fields[0]
    database = f"bench_{size}"
    server.sql("postgres", f"DROP DATABASE IF EXISTS {database}")
    server.sql("postgres", f"CREATE DATABASE {database}")
    db = [os.path.join(build, "quendavor-db"), "--database", server.conninfo(database)]
    subprocess.run(db + ["init", "--clerk", "bench_clerk"], check=True, stdout=subprocess.DEVNULL)
    start = time.monotonic()
    subprocess.run(db + ["import", original], check=True, stdout=subprocess.DEVNULL)
    imported = time.monotonic() - start
    env = config(work, f"config-database-{size}", tools["passwd"],
                 f"store = postgresql\ndatabase = {server.conninfo(database, 'bench_clerk')}\n")
    p = PASSWORD
    q = [tools["quendavor"]]
    opened = size + 1
    operations = [
        ("customer list", f"{p} 6 0"),
        ("enquiry by number (the last account)", f"{p} 4 1 {last} 0"),
        ("deposit to the last account that takes one", f"{p} 3 {depositor} 1 250.5 0"),
        ("opening an account", f"{p} 1 12/25/2026 {opened} Juan 1/2/1990 36 Cebu 123456 "
         "9170000000 500 saving 0"),
    ]
    sessions = [run(q, folder, env, f"{p} 7") for _ in range(runs)]
    session_time = statistics.median(t for t, _ in sessions)
    rows = [(size, "database store: session alone (log in, connect, exit)", session_time, None,
             None, max(m for _, m in sessions)),
            (size, "database store: import of record.dat (quendavor-db import)", imported, None,
             None, 0.0)]
    for name, typed in operations:
        ours = []
        for _ in range(runs):
            ours.append(run(q, folder, env, typed))
            if name.startswith("opening"):
                server.sql(database, f"DELETE FROM quendavor.accounts WHERE acc_no = {opened}")
        net = max(statistics.median(t for t, _ in ours) - session_time, 1e-6)
        rows.append((size, "database store: " + name, net, None, None, max(m for _, m in ours)))
    # What each further operation of a session costs: 11 in one session, net of one, over 10.
    # It is steadier than one operation net of the session alone, whose start (a server
    # process, its caches) varies by milliseconds on a shared machine.
    again = [
        ("deposit", f"{p} 3 {depositor} 1 250.5 0", f"3 {depositor} 1 250.5 1 "),
        ("enquiry by number", f"{p} 4 1 {last} 0", f"4 1 {last} 1 "),
        ("opening", None, None),
    ]
    for name, one, each in again:
        if name == "opening":
            each_opening = [f"1 12/25/2026 {opened + i} Juan 1/2/1990 36 Cebu 123456 9170000000 "
                            "500 saving 1 " for i in range(11)]
            one = f"{p} " + each_opening[0] + "7"
            eleven = f"{p} " + "".join(each_opening) + "7"
        else:
            eleven = f"{p} " + each * 11 + "7"
        singles, elevens = [], []
        for _ in range(runs):
            singles.append(run(q, folder, env, one)[0])
            if name == "opening":
                server.sql(database, f"DELETE FROM quendavor.accounts WHERE acc_no > {size}")
            elevens.append(run(q, folder, env, eleven)[0])
            if name == "opening":
                server.sql(database, f"DELETE FROM quendavor.accounts WHERE acc_no > {size}")
        each_time = max((statistics.median(elevens) - statistics.median(singles)) / 10, 1e-6)
        rows.append((size, f"database store: each further {name} of a session", each_time, None,
                     None, 0.0))
    server.sql("postgres", f"DROP DATABASE {database}")
    return rows


def bench_after_journal(tools, envs, work, folder, size, runs):
    """A deposit after a journal whose last entry is one line, and after one whose last entry is
    the removal of an account of 400,000 records (a line of 33 MB): the next change must not
    pay for the entry before it."""
    original = os.path.join(work, f"record-{size}.dat")
    with open(original) as f:
        records = [line.split() for line in f]
    depositor = next(r[0] for r in reversed(records) if not r[7].lower().startswith("fixed"))
    many = os.path.join(work, "record-many.dat")
    with open(original, "rb") as f, open(many, "wb") as out:
        shutil.copyfileobj(f, out)
        out.write(b"".join(f"{size + 1} Name{i} 1/1/1990 36 Cebu 1 9170000000.000000 saving "
                           f"0.000000 1/1/2020\n".encode() for i in range(400000)))
    deposit = f"{PASSWORD} 3 {depositor} 1 250.5 0"
    journals = {}
    for name, start, typed in (("one-line entry", original, deposit),
                               ("400,000-record removal", many, f"{PASSWORD} 5 {size + 1} 0")):
        fresh(folder, start)
        run([tools["quendavor"]], folder, envs["on"], typed)
        saved = os.path.join(work, f"after-{len(journals)}")
        os.mkdir(saved)
        for file in ("record.dat", "journal.jsonl", "journal.head"):
            shutil.copyfile(os.path.join(folder, file), os.path.join(saved, file))
        journals[name] = saved

    def from_saved(saved):
        for file in ("record.dat", "journal.jsonl", "journal.head"):
            shutil.copyfile(os.path.join(saved, file), os.path.join(folder, file))
        try:
            os.remove(os.path.join(folder, "new.dat"))
        except FileNotFoundError:
            pass
        os.sync()

    alone = []
    for _ in range(runs):
        from_saved(journals["one-line entry"])
        alone.append(run([tools["quendavor"]], folder, envs["on"], f"{PASSWORD} 7")[0])
    session = statistics.median(alone)
    times = {name: [] for name in journals}
    floors, baselines = [], []
    for _ in range(runs):  # taken in turn
        for name, saved in journals.items():
            from_saved(saved)
            times[name].append(run([tools["quendavor"]], folder, envs["on"], deposit))
        fresh(folder, original)
        floors.append(run([tools["floor"], "copy"], folder, envs["on"]))
        fresh(folder, original)
        baselines.append(run([tools["baseline"], "rewrite", depositor], folder, envs["on"]))
    floor = statistics.median(t for t, _ in floors)
    baseline = statistics.median(t for t, _ in baselines)
    rows = []
    for name, measured in times.items():
        net = max(statistics.median(t for t, _ in measured) - session, 1e-6)
        rows.append((size, f"deposit to the last account, after a journal whose last entry is a "
                     f"{name}", net, floor, baseline, max(m for _, m in measured)))
    return rows


def bench_long_line(tools, envs, work, folder, runs):
    """A file whose second line is a 100 MB run of digits: what a list and a removal cost, and
    that memory stays flat."""
    original = os.path.join(work, "record-long-line.dat")
    with open(original, "wb") as f:
        f.write(b"1 Maria 3/14/1990 31 Cebu 1 9171234567.000000 saving 5000.000000 12/25/2021\n")
        f.write(b"2 " + b"7" * (100 * 1024 * 1024) + b"\n")
        f.write(b"3 Jose 1/2/1985 40 Davao 1 9181112222.000000 current 1.000000 1/5/2022\n")
    rows = []
    for name, typed, floor in (("customer list, a 100 MB line among 3", f"{PASSWORD} 6 0", "read"),
                               ("removal, a 100 MB line among 3", f"{PASSWORD} 5 0 2", "copy")):
        ours, floors = [], []
        for _ in range(runs):
            fresh(folder, original)
            ours.append(run([tools["quendavor"]], folder, envs["on"], typed))
            fresh(folder, original)
            floors.append(run([tools["floor"], floor], folder, envs["on"]))
        rows.append(("3", name, statistics.median(t for t, _ in ours),
                     statistics.median(t for t, _ in floors), None, max(m for _, m in ours)))
    return rows


def format_goals(rows):
    """The goals' ratios, each from the rows of this run."""
    def find(size, name):
        return next((r for r in rows if r[0] == size and r[1] == name), None)

    lines = ["Goals, each ratio from this run:"]
    for size in sorted({r[0] for r in rows if isinstance(r[0], int)}):
        session = find(size, "session alone (log in, exit)")
        for name, most in (("enquiry by number (the last account)", 3),
                           ("enquiry by name (no account has it)", 3),
                           ("the same enquiry by number, on one processor", 4),
                           ("the same enquiry by name, on one processor", 4),
                           ("deposit to the last account that takes one", 1.25)):
            r = find(size, name)
            if r:
                lines.append(f"- {size:,}, {name}: {r[2] / r[3]:.2f} times the floor "
                             f"(goal: at most {most})")
        against_cat = find(size, "the same list, against cat of record.dat")
        if against_cat:
            lines.append(f"- {size:,}, customer list: {against_cat[2] / against_cat[3]:.2f} times "
                         "cat of the file (goal: at most 4 at 1,000,000)")
        ours, theirs = find(size, "customer list"), find(size, "the same list, by the build compared")
        if ours and theirs:
            lines.append(f"- {size:,}, customer list: {theirs[2] / ours[2]:.2f} times faster than "
                         "the build compared (goal: at least 2)")
        if session:
            most = max(r[5] for r in rows if r[0] == size) - session[5]
            lines.append(f"- {size:,}: peak memory at most {most:.1f} MiB over the session alone "
                         "(goal: under 8)")
    ours = find("-", "session alone, yescrypt hash (log in, exit)")
    theirs = find("-", "the same session, by the build compared")
    if ours and theirs:
        lines.append(f"- a session that only logs in, yescrypt: {ours[2]:.3f} s against "
                     f"{theirs[2]:.3f} s for the build compared ({theirs[2] / ours[2]:.2f} times)")
    long_line = [r for r in rows if r[0] == "3"]
    if long_line:
        sessions = [r[5] for r in rows if r[1] == "session alone (log in, exit)"]
        lines.append(f"- the 100 MB line: peak memory {max(r[5] for r in long_line):.1f} MiB, "
                     f"against {min(sessions):.1f} for the session alone")
    return "\n".join(lines)


def format_table(rows, runs):
    lines = [
        f"Medians of {runs} runs; the operation's time is net of the session alone (but for the "
        "100 MB line, whole). Ratios: time / floor, and baseline / time (how many times faster "
        "than fscanf and fprintf).",
        "",
        "| accounts | operation | time / floor | baseline / time | time (s) | floor (s) | "
        "baseline (s) | peak memory (MiB) |",
        "|---:|---|---:|---:|---:|---:|---:|---:|",
    ]
    for size, name, net, floor, baseline, memory in rows:
        count = f"{size:,}" if isinstance(size, int) else size
        if floor is None:
            memory_text = f"{memory:.1f}" if memory else ""
            digits = 4 if net < 0.1 and name.startswith("database store") else 3
            lines.append(f"| {count} | {name} | | | {net:.{digits}f} | | | {memory_text} |")
            continue
        speedup = f"{baseline / net:.1f}" if baseline is not None else ""
        base = f"{baseline:.3f}" if baseline is not None else ""
        if net < 0.001:  # below what the session's own noise lets one tell
            lines.append(f"| {count} | {name} | | | < 0.001 | {floor:.3f} | {base} | "
                         f"{memory:.1f} |")
            continue
        lines.append(f"| {count} | {name} | {net / floor:.2f} | {speedup} | {net:.3f} | "
                     f"{floor:.3f} | {base} | {memory:.1f} |")
    lines += database_summary(rows)
    return "\n".join(lines)


def database_summary(rows):
    """The database store's rows against its goals and against the file store of the same run."""
    lines = []
    by = {(size, name): (net, memory) for size, name, net, _, _, memory in rows}
    sizes = sorted({size for size, name in by if name.startswith("database store")})
    if sizes:
        lines += ["", "The database store against its goals (times net of its session alone):"]
    for size in sizes:
        session = by[(size, "database store: session alone (log in, connect, exit)")]
        parts = []
        for name in ("deposit to the last account that takes one",
                     "enquiry by number (the last account)", "opening an account"):
            net, _ = by[(size, "database store: " + name)]
            parts.append(f"{name.split(' ')[0]} {net * 1000:.1f} ms")
        listed, memory = by[(size, "database store: customer list")]
        file_list = by.get((size, "customer list"))
        versus = f", {listed / file_list[0]:.2f} x the file store's {file_list[0]:.3f} s" \
            if file_list else ""
        lines.append(f"- {size:,} accounts: " + ", ".join(parts) + " (goal: at most 5 ms each); "
                     f"list {listed:.3f} s{versus}, {memory - session[1]:.1f} MiB over the "
                     "session alone (goal: under 8)")
    return lines


if __name__ == "__main__":
    main()
