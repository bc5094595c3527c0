"""What the failover and partition runs share: the replicated formation (tests/throwaway-formation,
or the partition run's namespaces) seen from Python, the sessions the clerks make, the figures
taken from what each clerk was told, and the final checks on whichever node ends as primary.
The clerks themselves, each one run of the program kept open, are in working_clerk.py.

Every amount is the number of its session, a whole number no other session uses, so each
balance is exact in single precision and each journal entry names its session.
"""

import json
import os
import random
import re
import subprocess
import threading
import time

import db_reliability as base
from working_clerk import ANSWER_TIMEOUT, WAITING, Desk, Watchdog, WorkingClerk  # noqa: F401

ROOT = base.ROOT
FIXTURE = os.path.join(ROOT, "tests", "throwaway-formation")
CLERK = "formation_clerk"


class Formation:
    """tests/throwaway-formation: a monitor and two or three data nodes on 127.0.0.1 (or
    another fixture that answers the same commands)."""

    def __init__(self, work, nodes=2, defaults=False, durable=True, fixture=FIXTURE):
        self.path = fixture
        self.state = os.path.join(work, "formation")
        start = [fixture, "start", self.state, "--nodes", str(nodes), "--dbname", "bank"]
        start += ["--defaults"] if defaults else []
        start += ["--durable"] if durable else []
        subprocess.run(start, check=True, stdout=subprocess.DEVNULL)
        self.bindir = subprocess.run(["sed", "-n", "2p", self.state], capture_output=True,
                                     text=True, check=True).stdout.strip()

    def fixture(self, *args, check=True):
        done = subprocess.run([self.path, args[0], self.state] + list(args[1:]),
                              capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError(f"throwaway-formation {args[0]}: {done.stderr.strip()}")
        return done.stdout.strip()

    def conninfo(self, dbname, user="postgres"):
        """Every data node, the one that takes writes chosen by libpq."""
        text = self.fixture("conninfo")
        return text.replace("user=postgres", f"user={user}").replace("dbname=postgres",
                                                                       f"dbname={dbname}")

    def monitor(self):
        return self.fixture("monitor")

    def psql(self):
        return [os.path.join(self.bindir, "psql")]

    def sql(self, database, text):
        done = subprocess.run(self.psql() + ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                             "-d", self.conninfo(database) + " connect_timeout=5",
                                             "-c", text], capture_output=True, text=True,
                              check=True)
        return done.stdout

    def primary(self):
        return self.fixture("primary")

    def kill(self, which):
        return self.fixture("kill", which)

    def revive(self, name):
        self.fixture("revive", name)

    def noticed(self, name, seconds=30):
        """Waits until the monitor holds node name unhealthy (its checks failed)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            states = [line.split() for line in self.fixture("states", check=False).splitlines()]
            if any(len(f) == 4 and f[0] == name and f[3] == "0" for f in states):
                return True
            time.sleep(0.1)
        return False

    def switchover(self):
        self.fixture("switchover")

    def wait(self, seconds=120):
        self.fixture("wait", str(seconds))

    def show_state(self):
        return self.fixture("state", check=False)

    def stop(self):
        subprocess.run([self.path, "stop", self.state], check=False)


def prepare(build, work, formation, count, rng, monitor=True, more_config=""):
    """The bank on the formation: the schema, count accounts imported, a clerk's config (the
    monitor named in it unless not monitor: the program may do without; more_config added).
    Returns (original record.dat text, the quendavor-db command, the clerks' environment)."""
    db = [os.path.join(build, "quendavor-db"), "--database", formation.conninfo("bank")]
    subprocess.run(db + ["init", "--clerk", CLERK], check=True,
                   stdout=subprocess.DEVNULL)
    original = base.accounts_file(count, rng)
    with open(os.path.join(work, "record.dat"), "w") as f:
        f.write(original)
    subprocess.run(db + ["import", os.path.join(work, "record.dat")],
                   check=True, stdout=subprocess.DEVNULL)
    config = os.path.join(work, "config")
    env = {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": config}
    subprocess.run([os.path.join(build, "quendavor-passwd"), "--method", "sha512crypt"],
                   input=base.PASSWORD + "\n", text=True, env=env, check=True,
                   capture_output=True)
    with open(config, "a") as f:
        # The formation's own network is the test's, trusted: no TLS on it.
        f.write(f"delay_ns_per_count = 0\nstore = postgresql\ndatabase_tls = optional\n"
                f"database = {formation.conninfo('bank', user=CLERK)}\n"
                + (f"database_monitor = {formation.monitor()}\n" if monitor else "")
                + more_config)
    return original, db, env


class Sessions:
    """Hands out sessions: unique amounts and addresses; removals and openings of numbers no
    other session touches; deposits, withdrawals and changes on accounts none removes."""

    def __init__(self, count, seed):
        self.count = count
        self.kept = count - count // 20  # 1..kept are never removed
        self.removable = list(range(self.kept + 1, count + 1))
        self.rng = random.Random(seed)
        self.rng.shuffle(self.removable)
        self.made = []
        self.lock = threading.Lock()

    def next(self, kinds=("deposit", "withdraw", "update", "open", "remove")):
        with self.lock:
            number = len(self.made) + 1
            pick = self.rng.random()
            kind = ("deposit" if pick < 0.45 else "withdraw" if pick < 0.65 else
                    "update" if pick < 0.8 else "open" if pick < 0.92 else "remove")
            if kind not in kinds or (kind == "remove" and not self.removable):
                kind = "deposit"
            if kind in ("deposit", "withdraw"):
                s = base.Session(number, kind, self.rng.randint(1, self.kept), amount=number)
            elif kind == "update":
                s = base.Session(number, kind, self.rng.randint(1, self.kept),
                                 address=f"Street-{number}")
            elif kind == "open":
                s = base.Session(number, kind, self.count + number, amount=number)
            else:
                s = base.Session(number, kind, self.removable.pop())
            s.started = s.typed = s.told_at = None
            s.problem = None  # what went wrong for the clerk, if anything
            self.made.append(s)
            return s


def first_saved_after(desks, moment):
    """The first session saved whose last answer was typed after moment: (seconds from
    moment to the clerk being told, session), or (None, None)."""
    saved = [s for d in desks for s in list(d.clerk.done)
             if s.outcome == "saved" and s.typed is not None and s.typed > moment]
    if not saved:
        return None, None
    s = min(saved, key=lambda s: s.told_at)
    return s.told_at - moment, s


def longest_pause(desks, start, end):
    """The longest time in [start, end] in which no clerk was told a change was saved, as
    (its length, when it ended)."""
    told = sorted(s.told_at for d in desks for s in list(d.clerk.done)
                  if s.outcome == "saved" and s.told_at is not None and start <= s.told_at <= end)
    marks = [start] + told + [end]
    return max((b - a, b) for a, b in zip(marks, marks[1:]))


def next_operations(desks, moment):
    """Each clerk's first session chosen at the main menu after moment (None where none yet)."""
    nexts = {}
    for d in desks:
        after = [s for s in list(d.clerk.done) if s.started is not None and s.started > moment]
        nexts[d.clerk.name] = after[0] if after else None
    return nexts


def wait_for_next_operations(desks, moment, failures, what, timeout=ANSWER_TIMEOUT):
    """Waits until every clerk has finished an operation chosen after moment; each must be
    saved: a clerk goes on without a restart of the program."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        nexts = next_operations(desks, moment)
        if all(s is not None for s in nexts.values()) or not all(d.is_alive() for d in desks):
            break
        time.sleep(0.1)
    for name, s in next_operations(desks, moment).items():
        if s is None:
            failures.fail(f"{what}: clerk {name} made no operation after it")
        elif s.outcome != "saved":
            failures.fail(f"{what}: clerk {name}'s next operation ({s.kind} {s.account}, session "
                          f"{s.number}) was {s.outcome}: {s.problem or ''}")


class Adapter:
    """What db_reliability.verify asks of a server, answered by the formation's primary."""

    def __init__(self, formation):
        self.formation = formation

    def sql(self, database, text):
        return self.formation.sql(database, text)


def final_checks(build, work, formation, db, original, sessions, env, failures):
    """On whichever node ends as primary: every change told saved is there exactly once, none
    told otherwise; the journal replays to the accounts and verifies; every change's entry
    carries a key of its own (32 hex digits). Returns the figures."""
    figures = base.verify(build, work, Adapter(formation), db, original, sessions, env,
                          failures, figures={})
    entries = journal_entries(formation)
    keys = {}
    missing = 0
    for entry in entries:
        if entry.get("op") not in ("open", "update", "deposit", "withdraw", "remove"):
            continue
        key = entry.get("key")
        if not isinstance(key, str) or not re.fullmatch(r"[0-9a-f]{32}", key):
            missing += 1
            continue
        keys[key] = keys.get(key, 0) + 1
    if missing:
        failures.fail(f"{missing} of the journal's changes carry no key of 32 hex digits")
    doubled = [k for k, n in keys.items() if n > 1]
    if doubled:
        failures.fail(f"{len(doubled)} change keys are in the journal more than once")
    return figures


def report_problems(sessions, failures):
    """One failure a kind of problem the clerks met, with its count and a first example."""
    kinds = {}
    for s in sessions:
        if s.problem:
            kinds.setdefault(s.problem.split(":")[0], []).append(s)
    for problem, those in sorted(kinds.items()):
        first = those[0]
        failures.fail(f"{len(those)} sessions: {problem} (first: session {first.number}, "
                      f"{first.kind} {first.account} by clerk {first.clerk}: {first.problem})")
    return {problem: len(those) for problem, those in kinds.items()}


def journal_entries(formation):
    """The journal on the node that takes writes, each entry's text read from its pieces."""
    return [json.loads(line) for line in formation.sql(
        "bank", "SELECT convert_from(string_agg(bytes, ''::bytea ORDER BY piece), 'UTF8') "
                "FROM quendavor.journal_text GROUP BY seq ORDER BY seq").splitlines()]


def times_in_journal(entries, sessions):
    """How many times the journal holds each session's change (its amount, address or number
    is its own), by session number."""
    held = {}
    for entry in entries:
        op = entry.get("op")
        if op in ("deposit", "withdraw"):
            key = (op, entry["account"], int(float(entry["amount"])))
        elif op == "update":
            key = ("update", entry["account"], entry["after"].split(" ")[4])
        elif op in ("open", "remove"):
            key = (op, entry["account"], None)
        else:
            continue
        held[key] = held.get(key, 0) + 1
    counts = {}
    for s in sessions:
        if s.kind in ("deposit", "withdraw"):
            key = (s.kind, s.account, s.amount)
        elif s.kind == "update":
            key = ("update", s.account, s.address)
        else:
            key = (s.kind, s.account, None)
        counts[s.number] = held.get(key, 0)
    return counts
