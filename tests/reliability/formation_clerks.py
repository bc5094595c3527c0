"""What the failover and partition runs share: the replicated formation (tests/throwaway-formation,
or the partition run's namespaces) seen from Python, clerks that each keep one run of the program
going from operation to operation as a clerk at a desk does, the sessions they make, and the
final checks on whichever node ends as primary.

A clerk types each answer once its prompt shows (db_reliability.Clerk) and goes back to the main
menu after every operation, so every operation after a failover is one the same process makes,
without a restart. Every amount is the number of its session, a whole number no other session
uses, so each balance is exact in single precision and each journal entry names its session.
"""

import json
import os
import random
import re
import select
import subprocess
import threading
import time

import db_reliability as base

ROOT = base.ROOT
FIXTURE = os.path.join(ROOT, "tests", "throwaway-formation")
CLERK = "formation_clerk"
WAITING = "quendavor: waiting for the database"
# A clerk's answers may wait out the program's own bound on the database (60 s) and a failover.
ANSWER_TIMEOUT = 120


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
        f.write(f"delay_ns_per_count = 0\nstore = postgresql\n"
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


class WorkingClerk:
    """One run of the program that a clerk keeps open: logs in once, then makes one operation
    after another from the main menu. Its standard error is read as it comes, each line with
    the moment it came."""

    def __init__(self, name, argv, env, failures):
        self.name = name
        self.failures = failures
        self.clerk = base.Clerk.__new__(base.Clerk)
        self.clerk.process = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                              env=env)
        self.clerk.shown = ""
        self.clerk.seen = 0
        self.errors = []  # (monotonic time, line)
        self.reader = threading.Thread(target=self.read_errors, daemon=True)
        self.reader.start()
        self.alive = True
        self.current = None  # the session under way
        self.done = []

    def read_errors(self):
        for line in iter(self.clerk.process.stderr.readline, b""):
            self.errors.append((time.monotonic(), line.decode("latin-1").rstrip("\n")))

    def expect(self, *texts):
        got = self.clerk.expect(*texts, timeout=ANSWER_TIMEOUT)
        if got is None:
            self.alive = False
        return got

    def log_in(self):
        if self.expect("login:") is None:
            raise RuntimeError(f"clerk {self.name}: the program ended before the login: "
                               f"{self.errors[-3:]}")
        self.clerk.type(base.PASSWORD)
        if self.expect(base.MENU) is None:
            raise RuntimeError(f"clerk {self.name}: no main menu after the login")

    def back_to_menu(self):
        """From a go-on or not-found prompt (or the menu itself) to the main menu."""
        if self.expect(base.GO_ON, base.MENU) == base.GO_ON:
            self.clerk.type("1")
            self.expect(base.MENU)

    def perform(self, s):
        """Makes session s's operation from the main menu and comes back to it. s.outcome:
        saved, not saved, refused (turned away before its last answer) or unknown (told
        nothing)."""
        c = self.clerk
        s.clerk = self.name
        self.current = s
        s.started = time.monotonic()
        choice = {"deposit": "3", "withdraw": "3", "update": "2", "open": "1", "remove": "5"}
        first = {"deposit": "Client:", "withdraw": "Client:", "update": "to change:",
                 "open": "(mm/dd/yyyy):", "remove": "want to delete:"}[s.kind]
        c.type(choice[s.kind])
        got = self.expect(first, base.MENU)
        if got != first:
            s.outcome, s.problem = "refused", "turned away at the main menu"
            return
        try:
            success = self.answer(s)
        except TimeoutError as e:
            s.outcome, s.problem = "unknown", f"no answer: {e}"
            self.alive = False
            return
        if success is None:
            if s.outcome is None:
                s.outcome = "refused"
            return
        mark = len(c.shown)
        s.typed = time.monotonic()
        c.type(success[1])
        got = self.expect(base.GO_ON, base.MENU)
        s.told_at = time.monotonic()
        s.told(self.clerk, mark, success[0])
        if s.outcome is None:
            s.outcome = "unknown"
            s.problem = f"told nothing of the change: {c.since(mark)[-200:]!r}"
        if got == base.GO_ON:
            c.type("1")
            self.expect(base.MENU)

    def answer(self, s):
        """Answers every prompt of s's operation but the last; returns (success text, last
        answer), or None when the screen went elsewhere (back at the main menu then)."""
        c = self.clerk
        if s.kind in ("deposit", "withdraw"):
            c.type(str(s.account))
            got = self.expect("withdraw):", "Record not found", base.MENU)
            if got != "withdraw):":
                return self.elsewhere(s, got)
            c.type("1" if s.kind == "deposit" else "2")
            if self.expect(":P ", base.MENU) != ":P ":
                return self.elsewhere(s, base.MENU)
            return ("Deposited successfully!" if s.kind == "deposit" else
                    "Withdrawn successfully!", str(s.amount))
        if s.kind == "update":
            c.type(str(s.account))
            got = self.expect("for phone):", "Record not found", base.MENU)
            if got != "for phone):":
                return self.elsewhere(s, got)
            c.type("1")
            if self.expect("new address:", base.MENU) != "new address:":
                return self.elsewhere(s, base.MENU)
            return ("Changes saved!", s.address)
        if s.kind == "open":
            c.type("12/25/2026")
            if self.expect("account number:", base.MENU) != "account number:":
                return self.elsewhere(s, base.MENU)
            c.type(str(s.account))
            answers = ["Juan", "1/2/1990", "36", "Cebu", "123456", "9170000000",
                       str(s.amount)]
            prompts = ["name:", "(mm/dd/yyyy):", "age:", "address:", "number:", "number: ",
                       "deposit:P"]
            for prompt, answer in zip(prompts, answers):
                got = self.expect(prompt, "already in use", base.MENU)
                if got != prompt:
                    return self.elsewhere(s, got)
                c.type(answer)
            if self.expect("choice:", base.MENU) != "choice:":
                return self.elsewhere(s, base.MENU)
            return ("Account created successfully!", "saving")
        # A removal asks only the number: its answer is the last.
        return ("Record deleted successfully!", str(s.account))

    def elsewhere(self, s, got):
        """The screen left the operation's path at got: notes why, goes back to the menu."""
        if got is None:
            s.outcome, s.problem = "unknown", "the program ended"
            return None
        s.outcome = "refused"
        s.problem = {"Record not found": "the account was not found",
                     "already in use": "the new number was in use"}.get(got, "turned away")
        if got == "already in use":
            # The opening asks its date again, and no session may open another number: this
            # clerk stops here, and the end of its input ends the program.
            self.alive = False
        elif got != base.MENU:
            self.back_to_menu()
        return None

    def waits_since(self, moment, until=None):
        return sum(1 for at, line in self.errors
                   if line.startswith(WAITING) and at >= moment and (until is None or at < until))

    def quit(self):
        """Leaves by 7 at the main menu; the program must end with status 0 after the
        closing line."""
        c = self.clerk
        if self.alive:
            c.type("7")
        try:
            c.process.stdin.close()
        except BrokenPipeError:
            pass
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([c.process.stdout], [], [], 1)
            if ready:
                chunk = os.read(c.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                c.shown += chunk.decode("latin-1")
        try:
            status = c.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            c.process.kill()
            status = c.process.wait()
            self.failures.fail(f"clerk {self.name}: the program did not end at the end of its "
                               f"input, and was killed")
        self.reader.join(timeout=10)
        if status != 0:
            self.failures.fail(f"clerk {self.name} ended with status {status}: "
                               f"{[line for _, line in self.errors[-3:]]}")
        elif not c.shown.endswith(base.CLOSING):
            self.failures.fail(f"clerk {self.name} did not end with the closing line")


class Desk(threading.Thread):
    """A clerk at work: one session after another until told to stop."""

    def __init__(self, clerk, sessions, pause=0.0):
        super().__init__(daemon=True)
        self.clerk = clerk
        self.sessions = sessions
        self.pause = pause
        self.stopping = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.stopping.is_set() and self.clerk.alive:
                s = self.sessions.next()
                self.clerk.perform(s)
                self.clerk.done.append(s)
                if s.outcome == "refused":
                    time.sleep(0.2)  # the clerk looks up, then tries the next customer
                elif self.pause:
                    time.sleep(self.pause)
        except Exception as e:  # the run reports it; the clerk stops
            self.error = e

    def stop(self):
        self.stopping.set()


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


class Watchdog(threading.Thread):
    """Ends the clerks' programs once the run has taken seconds, so that no fault holds the
    run past its bound: every wait on a clerk then ends."""

    def __init__(self, seconds, clerks, failures):
        super().__init__(daemon=True)
        self.seconds = seconds
        self.clerks = clerks
        self.failures = failures
        self.finished = threading.Event()

    def run(self):
        if self.finished.wait(self.seconds):
            return
        self.failures.fail(f"the run took more than {self.seconds} s: its clerks are ended")
        for clerk in self.clerks:
            clerk.alive = False
            try:
                clerk.clerk.process.kill()
            except OSError:
                pass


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
