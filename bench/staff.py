#!/usr/bin/env python3
"""The staff at once, on the database store: deposits per second with N clerk processes each
typing deposits through a real session of the program, beside pgbench running the same call of
the store's function (prepared, one client and one thread for each clerk); what a further
deposit and a further enquiry of a session cost, beside pgbench's prepared statements of the
same; the customer list of every account beside COPY TO of the same columns. Prints one table.

    bench/staff.py --build build [--accounts 1000000] [--clerks 1,4,16,64] [--slice 1000]
                   [--seconds 8] [--runs 3] [--own-statements] [--formation] [--out FILE]

Everything runs on a PostgreSQL server of the benchmark's own, on this machine, reached over
its Unix socket (tests/throwaway-postgres start --durable: the server's defaults, fsync on,
synchronous_commit on); with --formation, the deposits also on a replicated formation of its
own (tests/throwaway-formation start --durable: a primary and its synchronous standby, over
loopback TCP). Each figure is the best of --runs runs, the program's and its peer's taken in
turn, so a slow moment of a shared machine hits both. A clerk deposits 1 to each account of
its own slice in turn (--slice accounts; pgbench's client c the same slice as clerk c), so no
two clerks wait on one account; its deposits are typed a few ahead of what it has shown done,
and the rate counts those done in a window of --seconds after a warm-up that begins once every
clerk has done its first: the steady rate, not the log-in. Every run's deposits, the clerks'
told saved and pgbench's, must be the entries the journal gained in it. The record file is
quendavor-generate's, with whole balances (so pgbench's lines are exact) and no fixed account
among the slices. On a machine of 2 processors, `--clerks 1,2,4 --accounts 100000` fits.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree

from clerk_sessions import run_clerks  # noqa: E402
from pgbench_peer import HELPER, run_pgbench, write_scripts  # noqa: E402

PASSWORD = "Bench-1"
CLERK = "bench_clerk"
DEPOSITED = b"Deposited successfully!"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# The columns the customer list reads, in the order it reads them.
LIST_COLUMNS = "acc_no, name, address, phone"


class Server:
    """A throwaway server or formation of the benchmark's own: start it, reach it, stop it."""

    def __init__(self, work, kind):
        self.kind = kind
        self.script = os.path.join(ROOT, "tests", f"throwaway-{kind}")
        if not os.access(self.script, os.X_OK):
            sys.exit(f"staff: {self.script} is missing: this tree has no throwaway {kind}")
        self.state = os.path.join(work, kind)
        started = subprocess.run([self.script, "start", self.state, "--durable"],
                                 capture_output=True, text=True)
        if started.returncode != 0:
            sys.exit(f"staff: the throwaway {kind} did not start:\n{started.stderr}")
        self.superuser = started.stdout.strip().splitlines()[-1]
        with open(self.state) as f:
            self.bindir = f.read().split("\n")[1]

    def conninfo(self, database, user="postgres"):
        words = [w for w in self.superuser.split() if not w.startswith(("user=", "dbname="))]
        return " ".join(words + [f"user={user}", f"dbname={database}"])

    def tool(self, name):
        return os.path.join(self.bindir, name)

    def sql(self, database, text, user="postgres"):
        subprocess.run([self.tool("psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                        self.conninfo(database, user), "-c", text], check=True,
                       stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.script, "stop", self.state], check=False,
                       stdout=subprocess.DEVNULL)


def journal_entries(server):
    """How many entries the bench database's journal has been given (its sequence's last)."""
    done = subprocess.run([server.tool("psql"), "-X", "-A", "-t", "-d",
                           server.conninfo("bench"), "-c",
                           "SELECT CASE WHEN is_called THEN last_value ELSE 0 END "
                           "FROM quendavor.journal_seq"],
                          check=True, capture_output=True, text=True)
    return int(done.stdout)


def record_file(build, path, accounts, depositing):
    """quendavor-generate's accounts, each balance made whole, and no fixed account among the
    first depositing numbers."""
    generated = subprocess.Popen([os.path.join(build, "bench", "quendavor-generate"),
                                  str(accounts), "1"], stdout=subprocess.PIPE)
    with open(path, "wb") as out:
        for line in generated.stdout:
            words = line.split(b" ")
            words[8] = words[8].split(b".")[0] + b".000000"
            if int(words[0]) <= depositing and words[7].lower().startswith(b"fixed"):
                words[7] = b"saving"
            out.write(b" ".join(words))
    if generated.wait() != 0:
        sys.exit("staff: quendavor-generate failed")


def set_up(build, server, work, record_path):
    """The bench database on server: the schema, the clerk, the accounts imported, the
    benchmark's helper; returns (the clerk program's environment, the import's seconds)."""
    server.sql("postgres", "CREATE DATABASE bench")
    db = [os.path.join(build, "quendavor-db"), "--database", server.conninfo("bench")]
    subprocess.run(db + ["init", "--clerk", CLERK], check=True, stdout=subprocess.DEVNULL)
    start = time.monotonic()
    subprocess.run(db + ["import", record_path], check=True, stdout=subprocess.DEVNULL)
    imported = time.monotonic() - start
    server.sql("bench", HELPER + f"GRANT USAGE ON SCHEMA bench TO {CLERK};")
    server.sql("bench", "VACUUM ANALYZE")
    config = os.path.join(work, f"config-{server.kind}")
    env = {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": config}
    subprocess.run([os.path.join(build, "quendavor-passwd"), "--method", "sha512crypt"],
                   input=PASSWORD + "\n", text=True, env=env, check=True, capture_output=True)
    with open(config, "a") as f:
        f.write(f"delay_ns_per_count = 0\nstore = postgresql\n"
                f"database = {server.conninfo('bench', CLERK)}\n")
    return env, imported


def deposits(slice_size):
    """Clerk c's k-th operation: a deposit of 1 to the next account of its slice, back to the
    main menu."""
    def of_clerk(c):
        return lambda k: f"3 {c * slice_size + 1 + k % slice_size} 1 1 1"
    return of_clerk


def enquiries(slice_size):
    def of_clerk(c):
        return lambda k: f"4 1 {c * slice_size + 1 + k % slice_size} 1"
    return of_clerk


def best(values, higher=True):
    return max(values) if higher else min(values)


class Bench:
    def __init__(self, args, build, work):
        self.args = args
        self.program = os.path.join(build, "quendavor")
        self.work = work
        self.scripts = write_scripts(work)
        self.logs = os.path.join(work, "logs")
        os.makedirs(self.logs, exist_ok=True)

    def clerks(self, server, env, operation, count, done_text):
        journaled = journal_entries(server)
        rate, each, done = run_clerks(self.program, env, PASSWORD,
                                      [operation(c) for c in range(count)], done_text,
                                      self.args.warm_up, self.args.seconds, self.args.lead,
                                      self.logs)
        changes = journal_entries(server) - journaled
        if changes != (done if done_text == DEPOSITED else 0):
            sys.exit(f"staff: the clerks did {done} operations, and the journal has {changes} "
                     "more entries")
        return rate, each

    def pgbench(self, server, script, count):
        journaled = journal_entries(server)
        rate, each, done = run_pgbench(server.tool("pgbench"), server.conninfo("bench", CLERK),
                                       self.scripts[script], count, self.args.seconds,
                                       self.args.slice)
        changes = journal_entries(server) - journaled
        if changes != (0 if script in ("enquiry", "select") else done):
            sys.exit(f"staff: pgbench made {done} transactions of {script}, and the journal has "
                     f"{changes} more entries")
        return rate, each

    def deposit_rows(self, server, env, where):
        """Deposits per second at each count of clerks: the program's, pgbench's call of the
        store's function, and with --own-statements pgbench's of the session's statements."""
        rows = []
        for count in self.args.clerk_counts:
            ours, theirs, own = [], [], []
            for _ in range(self.args.runs):
                ours.append(self.clerks(server, env, deposits(self.args.slice), count,
                                        DEPOSITED)[0])
                theirs.append(self.pgbench(server, "call", count)[0])
                if self.args.own_statements:
                    own.append(self.pgbench(server, "statements", count)[0])
            rows.append({"rate": True, "what": f"deposits per second, {count} clerk"
                         f"{'s' * (count > 1)} at once ({where})", "ours": max(ours),
                         "peer": max(theirs), "own": max(own) if own else None,
                         "peer is": "pgbench: one call of the store's function, the account's "
                                    "lines read in its arguments"})
        return rows

    def further_rows(self, server, env):
        """What one further operation of a session costs, one clerk alone."""
        times = {name: [] for name in ("deposit", "statements", "enquiry", "enquiry's", "select")}
        for _ in range(self.args.runs):
            times["deposit"].append(self.clerks(server, env, deposits(self.args.slice), 1,
                                                DEPOSITED)[1])
            times["statements"].append(self.pgbench(server, "statements", 1)[1])
            times["enquiry"].append(self.clerks(server, env, enquiries(self.args.slice), 1,
                                                b"Account NO.:")[1])
            times["enquiry's"].append(self.pgbench(server, "enquiry", 1)[1])
            times["select"].append(self.pgbench(server, "select", 1)[1])
        best = {name: min(values) for name, values in times.items()}
        return [{"rate": False, "what": "a further deposit in a session (ms)",
                 "ours": best["deposit"], "peer": best["statements"], "own": best["statements"],
                 "peer is": "pgbench: the session's statements (may it change, the account's "
                            "rows, the store's function)"},
                {"rate": False, "what": "a further enquiry by number in a session (ms)",
                 "ours": best["enquiry"], "peer": best["select"], "own": best["enquiry's"],
                 "peer is": "pgbench: SELECT of the account's rows by its number"}]

    def list_row(self, server, env):
        """The customer list of every account, whole process, net of a session alone; beside
        COPY of the same columns in the same order to standard output."""
        def timed(command, typed=None):
            start = time.monotonic()
            subprocess.run(command, input=typed, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            return time.monotonic() - start

        copy = [server.tool("psql"), "-X", "-q", "-d", server.conninfo("bench", CLERK), "-c",
                f"COPY (SELECT {LIST_COLUMNS} FROM quendavor.accounts ORDER BY position) "
                "TO STDOUT"]
        alone, listed, copied = [], [], []
        for _ in range(self.args.runs):
            alone.append(timed([self.program], f"{PASSWORD} 7".encode()))
            listed.append(timed([self.program], f"{PASSWORD} 6 0".encode()))
            copied.append(timed(copy))
        return [{"rate": False, "what": f"customer list of {self.args.accounts:,} accounts (s)",
                 "ours": min(listed) - min(alone), "peer": min(copied), "own": None,
                 "peer is": "psql: COPY (SELECT the same columns ORDER BY position) TO STDOUT"}]


def format_table(rows, args, imported):
    lines = [f"Best of {args.runs} runs, the program's and its peers' in turn; rates over "
             f"{args.seconds} s windows. {args.accounts:,} accounts, imported in "
             f"{imported:.1f} s (quendavor-db import). Own statements: pgbench running the SQL "
             "the program sends for the same operation, statement for statement.", "",
             "| what | program | peer | program / peer | own statements | program / own | "
             "the peer |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for r in rows:
        scale = 1000 if r["what"].endswith("(ms)") else 1
        shown = "{:,.0f}" if r["rate"] else "{:.3f}"

        def figure(value):
            return shown.format(value * (1 if r["rate"] else scale))

        own = figure(r["own"]) if r["own"] else ""
        own_ratio = f"{r['ours'] / r['own']:.2f}" if r["own"] else ""
        lines.append(f"| {r['what']} | {figure(r['ours'])} | {figure(r['peer'])} | "
                     f"{r['ours'] / r['peer']:.2f} | {own} | {own_ratio} | {r['peer is']} |")
    return "\n".join(lines)


def format_goals(rows):
    lines = ["", "Goals, each ratio from this run:"]
    for where in ("one server", "formation"):
        rates = [r for r in rows if r["rate"] and r["what"].endswith(f"({where})")]
        for r in rates:
            if " 16 clerks " in r["what"]:
                lines.append(f"- {where}: deposits per second at 16 clerks "
                             f"{r['ours'] / r['peer']:.2f} x pgbench's call (goal: at least 0.7)")
        rising = [r for r in rates if any(f" {n} clerks " in r["what"] for n in (4, 16, 64))]
        if len(rising) > 1:
            up = all(a["ours"] < b["ours"] for a, b in zip(rising, rising[1:]))
            counts = ", ".join(r["what"].split(", ")[1].split(" at ")[0] for r in rising)
            figures = " -> ".join(f"{r['ours']:,.0f}" for r in rising)
            lines.append(f"- {where}: deposits per second at {counts}: {figures}, "
                         f"{'rising' if up else 'NOT rising'} (goal: rising)")
    for start, most in (("a further deposit", 1.5), ("a further enquiry", 1.5),
                        ("customer list", 1.2)):
        for r in rows:
            if r["what"].startswith(start):
                lines.append(f"- {r['what'].rsplit(' (', 1)[0]}: {r['ours'] / r['peer']:.2f} x "
                             f"the peer (goal: at most {most})")
    return "\n".join(lines)


def told(rows):
    """Says each row's figures on standard error as soon as they are measured."""
    for r in rows:
        scale = 1000 if r["what"].endswith("(ms)") else 1
        print(f"staff: {r['what']}: program {r['ours'] * scale:.4g}, peer "
              f"{r['peer'] * scale:.4g}", file=sys.stderr, flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--accounts", type=int, default=1000000)
    parser.add_argument("--clerks", default="1,4,16,64", help="the counts of clerks at once")
    parser.add_argument("--slice", type=int, default=1000, help="accounts of each clerk's own")
    parser.add_argument("--seconds", type=int, default=8, help="each rate's window")
    parser.add_argument("--warm-up", type=float, default=2.0)
    parser.add_argument("--lead", type=int, default=8,
                        help="operations typed ahead of what a clerk has shown done")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--own-statements", action="store_true",
                        help="the rates also of pgbench running the session's own statements")
    parser.add_argument("--formation", action="store_true",
                        help="the deposits also on a replicated formation of the benchmark's own")
    parser.add_argument("--out", help="also write the table here")
    args = parser.parse_args()
    args.clerk_counts = [int(n) for n in args.clerks.split(",")]
    depositing = max(args.clerk_counts) * args.slice
    if depositing > args.accounts:
        sys.exit(f"staff: {max(args.clerk_counts)} clerks of {args.slice} accounts each need "
                 f"{depositing:,} accounts")
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="quendavor-staff-")
    os.chmod(work, 0o755)  # the servers run as nobody where this runs as root
    servers = []
    try:
        record_path = os.path.join(work, "record.dat")
        record_file(build, record_path, args.accounts, depositing)
        bench = Bench(args, build, work)
        servers.append(Server(work, "postgres"))
        env, imported = set_up(build, servers[0], work, record_path)
        rows = told(bench.deposit_rows(servers[0], env, "one server"))
        rows += told(bench.further_rows(servers[0], env))
        rows += told(bench.list_row(servers[0], env))
        if args.formation:
            servers[0].stop()
            servers.pop()
            servers.append(Server(work, "formation"))
            formation_env, _ = set_up(build, servers[0], work, record_path)
            rows += told(bench.deposit_rows(servers[0], formation_env, "formation"))
        table = format_table(rows, args, imported) + "\n" + format_goals(rows)
        print(table)
        if args.out:
            with open(args.out, "w") as f:
                f.write(table + "\n")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
