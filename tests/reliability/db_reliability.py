#!/usr/bin/env python3
"""Proves that the database store loses no change and makes none twice: clerk processes run
random sessions at once against a throwaway PostgreSQL server of the script's own (durable, as
a bank's would be), some clerks killed with SIGKILL at random moments, the server stopped and
started again while sessions commit; then clerks wait at prompts while the server is stopped
and started, and must go on. At the end every change a clerk was told was saved must be in the
accounts exactly once, none it was told was not saved may be, a killed clerk's change must be
there exactly when the journal has it, the journal table must replay to the accounts, and
quendavor-journal verify must find it clean. Prints the figures; exits 1 on any failure.

    tests/reliability/db_reliability.py --build build            # bounded, as CI runs it
    tests/reliability/db_reliability.py --build build --full     # 8 x 500 on 100,000 accounts

Each session is driven as a clerk drives it: every answer is typed once its prompt shows, so a
session the server turned away never types its answers into another screen. Amounts are whole
numbers, unique to their session, so every balance is exact in single precision and every
entry of the journal names the session that made it.
"""

import argparse
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "Open-Sesame"
CLOSING = "Thank you for banking with QUENDAVOR. Goodbye!\n"
CLERK = "reliability_clerk"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(ROOT, "tests", "throwaway-postgres")
MENU = "\t\t Enter your choice:"  # the main menu's own (an account type's has one tab)
GO_ON = "to exit:"
NOT_SAVED = "The change was NOT saved: "


class Failures:
    def __init__(self):
        self.messages = []
        self.lock = threading.Lock()

    def fail(self, message):
        with self.lock:
            self.messages.append(message)
            print("FAIL: " + message, flush=True)


class Server:
    """The throwaway server, and psql against it."""

    def __init__(self, work):
        self.state = os.path.join(work, "server")
        subprocess.run([SERVER, "start", self.state, "--durable"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.state) as f:
            self.folder, self.bindir = f.read().split("\n")[:2]
        self.superuser = f"host={self.folder} port=5432 user=postgres"

    def sql(self, database, text):
        done = subprocess.run([os.path.join(self.bindir, "psql"), "-X", "-q", "-A", "-t", "-v",
                               "ON_ERROR_STOP=1", "-d", f"{self.superuser} dbname={database}",
                               "-c", text], capture_output=True, text=True, check=True)
        return done.stdout

    def pause(self, mode):
        subprocess.run([SERVER, "pause", self.state, mode], check=True)

    def resume(self):
        subprocess.run([SERVER, "resume", self.state], check=True)

    def stop(self):
        subprocess.run([SERVER, "stop", self.state], check=False)


class Clerk:
    """One run of the program, driven prompt by prompt."""

    def __init__(self, program, env):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.shown = ""
        self.seen = 0  # how much of shown the last expect looked at

    def expect(self, *texts, timeout=60):
        """Reads until one of texts shows after what was seen; returns it, or None at the end."""
        deadline = time.monotonic() + timeout
        while True:
            found = [(self.shown.find(t, self.seen), t) for t in texts]
            found = [(at, t) for at, t in found if at >= 0]
            if found:
                at, text = min(found)
                self.seen = at + len(text)
                return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {texts!r} in {self.shown[-300:]!r}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.shown += chunk.decode("latin-1")

    def since(self, mark):
        return self.shown[mark:]

    def type(self, text):
        try:
            self.process.stdin.write((text + "\n").encode())
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def finish(self):
        """Ends the input, reads the rest of what is shown, and waits for the end."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        err = b""
        streams = [self.process.stdout, self.process.stderr]
        deadline = time.monotonic() + 120
        while streams and time.monotonic() < deadline:
            ready, _, _ = select.select(streams, [], [], 1)
            for stream in ready:
                chunk = os.read(stream.fileno(), 65536)
                if not chunk:
                    streams.remove(stream)
                elif stream is self.process.stdout:
                    self.shown += chunk.decode("latin-1")
                else:
                    err += chunk
        return self.process.wait(timeout=60), err.decode("latin-1")


class Session:
    """One clerk's session: one change, and what the clerk was told of it."""

    def __init__(self, number, kind, account, amount=0, address=""):
        self.number = number
        self.kind = kind  # deposit, withdraw, update, open, remove
        self.account = account
        self.amount = amount
        self.address = address
        self.outcome = None  # saved, not saved, unknown (killed), refused (server away)
        self.committed = None  # as the journal tells

    def run(self, program, env, kill_after, failures):
        clerk = Clerk(program, env)
        killer = None
        if kill_after is not None:
            killer = threading.Timer(kill_after, clerk.process.send_signal, [signal.SIGKILL])
            killer.start()
        try:
            self.drive(clerk)
        except TimeoutError as e:
            failures.fail(f"session {self.number} ({self.kind}): {e}")
        if killer:
            killer.cancel()
        status, err = clerk.finish()
        if status == -signal.SIGKILL:
            self.outcome = "unknown"
        elif status == 69 and clerk.shown == "":
            self.outcome = "refused"
        elif self.outcome is None:
            self.outcome = "not saved"
        if status not in (0, 69, -signal.SIGKILL):
            failures.fail(f"session {self.number} ended with status {status}: {err[-300:]}")
        if status == 0 and not clerk.shown.endswith(CLOSING):
            failures.fail(f"session {self.number} did not end with the closing line")

    def operation(self, clerk):
        """Chooses the operation at the main menu; False when the store turned it away."""
        choice = {"deposit": "3", "withdraw": "3", "update": "2", "open": "1", "remove": "5"}
        clerk.type(choice[self.kind])
        first = {"deposit": "Client:", "withdraw": "Client:", "update": "to change:",
                 "open": "(mm/dd/yyyy):", "remove": "want to delete:"}[self.kind]
        return clerk.expect(first, MENU) == first

    def told(self, clerk, mark, success):
        text = clerk.since(mark)
        if success in text:
            self.outcome = "saved"
        elif NOT_SAVED in text:
            self.outcome = "not saved"

    def drive(self, clerk):
        if clerk.expect("login:") is None:
            return
        clerk.type(PASSWORD)
        if clerk.expect(MENU) is None:
            return
        if not self.operation(clerk):
            clerk.type("7")
            return
        if self.kind in ("deposit", "withdraw"):
            clerk.type(str(self.account))
            if clerk.expect("withdraw):", "Record not found", MENU) != "withdraw):":
                return
            clerk.type("1" if self.kind == "deposit" else "2")
            clerk.expect(":P ")
            mark = len(clerk.shown)
            clerk.type(str(self.amount))
            if clerk.expect(GO_ON, MENU) == GO_ON:
                self.told(clerk, mark, "Deposited successfully!" if self.kind == "deposit"
                          else "Withdrawn successfully!")
        elif self.kind == "update":
            clerk.type(str(self.account))
            if clerk.expect("for phone):", "Record not found", MENU) != "for phone):":
                return
            clerk.type("1")
            clerk.expect("new address:")
            mark = len(clerk.shown)
            clerk.type(self.address)
            if clerk.expect(GO_ON, MENU) == GO_ON:
                self.told(clerk, mark, "Changes saved!")
        elif self.kind == "open":
            clerk.type("12/25/2026")
            clerk.expect("account number:")
            clerk.type(str(self.account))
            if clerk.expect("name:", MENU) != "name:":  # the number could not be looked up
                return
            clerk.seen -= len("name:")
            answers = ["Juan", "1/2/1990", "36", "Cebu", "123456", "9170000000", str(self.amount),
                       "saving"]
            for prompt, answer in zip(["name:", "(mm/dd/yyyy):", "age:", "address:", "number:",
                                       "number: ", "deposit:P", "choice:"], answers):
                if clerk.expect(prompt, "already in use", MENU) != prompt:
                    return
                mark = len(clerk.shown)
                clerk.type(answer)
            if clerk.expect(GO_ON, MENU) == GO_ON:
                self.told(clerk, mark, "Account created successfully!")
        elif self.kind == "remove":
            mark = len(clerk.shown)
            clerk.type(str(self.account))
            if clerk.expect(GO_ON, MENU) == GO_ON:
                self.told(clerk, mark, "Record deleted successfully!")
        clerk.type("0")


def accounts_file(count, rng):
    """count accounts, every balance a whole number, no fixed account (they take no deposit)."""
    lines = []
    for number in range(1, count + 1):
        kind = "saving" if rng.random() < 0.7 else "current"
        lines.append(f"{number} Maria 3/14/1990 31 Cebu {1000000 + number} "
                     f"{9170000000 + number}.000000 {kind} {rng.randrange(0, 100000)}.000000 "
                     f"12/25/2021\n")
    return "".join(lines)


def parse_accounts(text):
    """acc_no -> its lines, in order."""
    accounts = {}
    for line in text.splitlines():
        accounts.setdefault(int(line.split(" ", 1)[0]), []).append(line)
    return accounts


def whole_balance(line):
    return float(line.split(" ")[8])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--clerks", type=int, default=8)
    parser.add_argument("--sessions", type=int, help="sessions a clerk (500 full, 40 bounded)")
    parser.add_argument("--accounts", type=int, help="accounts (100,000 full, 10,000 bounded)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    sessions_each = args.sessions or (500 if args.full else 40)
    count = args.accounts or (100000 if args.full else 10000)
    build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    failures = Failures()
    work = tempfile.mkdtemp(prefix="quendavor-db-reliability-")
    os.chmod(work, 0o755)
    server = None
    try:
        server = Server(work)
        started = time.monotonic()
        figures = run(build, work, server, args.clerks, sessions_each, count, rng, failures)
        figures["seconds"] = round(time.monotonic() - started)
        print(json.dumps(figures, indent=1))
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures.messages:
        print(f"{len(failures.messages)} failures")
        sys.exit(1)


def run(build, work, server, clerks, sessions_each, count, rng, failures):
    server.sql("postgres", "CREATE DATABASE bank")
    db = [os.path.join(build, "quendavor-db"), "--database", f"{server.superuser} dbname=bank"]
    subprocess.run(db + ["init", "--clerk", CLERK], check=True, stdout=subprocess.DEVNULL)
    original = accounts_file(count, rng)
    with open(os.path.join(work, "record.dat"), "w") as f:
        f.write(original)
    subprocess.run(db + ["import", os.path.join(work, "record.dat")], check=True,
                   stdout=subprocess.DEVNULL)

    config = os.path.join(work, "config")
    env = {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": config}
    subprocess.run([os.path.join(build, "quendavor-passwd"), "--method", "sha512crypt"],
                   input=PASSWORD + "\n", text=True, env=env, check=True, capture_output=True)
    with open(config, "a") as f:
        f.write(f"delay_ns_per_count = 0\nstore = postgresql\n"
                f"database = host={server.folder} port=5432 dbname=bank user={CLERK}\n")
    program = os.path.join(build, "quendavor")

    # The sessions: unique amounts and addresses; removals and openings of numbers no other
    # session touches.
    removable = list(range(count - count // 20 + 1, count + 1))
    rng.shuffle(removable)
    sessions = []
    for number in range(1, clerks * sessions_each + 1):
        pick = rng.random()
        if pick < 0.45:
            sessions.append(Session(number, "deposit", rng.randint(1, count - count // 20),
                                    amount=number))
        elif pick < 0.65:
            sessions.append(Session(number, "withdraw", rng.randint(1, count - count // 20),
                                    amount=number))
        elif pick < 0.8:
            sessions.append(Session(number, "update", rng.randint(1, count - count // 20),
                                    address=f"Street-{number}"))
        elif pick < 0.92 or not removable:
            sessions.append(Session(number, "open", count + number, amount=number))
        else:
            sessions.append(Session(number, "remove", removable.pop()))
    kill_rate = 0.05
    restarts = 2 if sessions_each <= 100 else 6
    queue = list(sessions)
    queue_lock = threading.Lock()

    def clerk_loop(seed):
        local = random.Random(seed)
        while True:
            with queue_lock:
                if not queue:
                    return
                session = queue.pop(0)
            kill_after = local.uniform(0.0, 0.06) if local.random() < kill_rate else None
            session.run(program, env, kill_after, failures)
            if session.outcome in ("refused", "not saved"):
                time.sleep(0.2)  # the server is away: the clerk waits a moment

    stop_restarting = threading.Event()
    restarted = []

    def restarter():
        # Spread over the run: after each restarts-th part of the sessions has begun.
        modes = ["fast", "immediate"]
        total = len(sessions)
        while len(restarted) < restarts and not stop_restarting.wait(0.05):
            with queue_lock:
                begun = total - len(queue)
            if begun < total * (len(restarted) + 1) / (restarts + 1):
                continue
            mode = modes[len(restarted) % 2]
            server.pause(mode)
            time.sleep(rng.uniform(0.2, 1.0))
            server.resume()
            restarted.append(mode)

    threads = [threading.Thread(target=clerk_loop, args=(i,)) for i in range(clerks)]
    phase_start = time.monotonic()
    for t in threads:
        t.start()
    restarting = threading.Thread(target=restarter)
    restarting.start()
    for t in threads:
        t.join()
    stop_restarting.set()
    restarting.join()
    load_seconds = time.monotonic() - phase_start

    prompts = waits_at_prompts(program, env, server, count, rng, failures, len(sessions))
    sessions += prompts

    return verify(build, work, server, db, original, sessions, env, failures, figures={
        "clerks": clerks, "sessions": len(sessions) - len(prompts), "accounts": count,
        "load_seconds": round(load_seconds, 1),
        "server_restarts_during_the_load": len(restarted), "restart_modes": restarted,
        "sessions_waiting_at_prompts_through_a_restart": len(prompts),
    })


def waits_at_prompts(program, env, server, count, rng, failures, numbered):
    """Clerks wait at the main menu, at an account number and at an amount while the server is
    stopped and started; then each answers, and its change and the next must be saved."""
    waiting = []
    for i in range(8):
        number = numbered + 1 + i
        session = Session(number, "deposit", rng.randint(1, count - count // 20), amount=number)
        clerk = Clerk(program, env)
        clerk.expect("login:")
        clerk.type(PASSWORD)
        clerk.expect(MENU)
        where = ["menu", "number", "amount"][i % 3]
        if where != "menu":
            clerk.type("3")
            clerk.expect("Client:")
        if where == "amount":
            clerk.type(str(session.account))
            clerk.expect("withdraw):")
            clerk.type("1")
            clerk.expect(":P ")
        waiting.append((session, clerk, where))
    server.pause("fast")
    time.sleep(0.5)
    server.resume()
    done = []
    for session, clerk, where in waiting:
        try:
            if where == "menu":
                clerk.type("3")
                clerk.expect("Client:")
            if where != "amount":
                clerk.type(str(session.account))
                clerk.expect("withdraw):")
                clerk.type("1")
                clerk.expect(":P ")
            mark = len(clerk.shown)
            clerk.type(str(session.amount))
            clerk.expect(GO_ON)
            session.told(clerk, mark, "Deposited successfully!")
            if session.outcome != "saved":
                failures.fail(f"a clerk waiting at the {where} through a restart: its deposit "
                              f"was not saved: {clerk.since(mark)!r}")
            # The next operation: a deposit of the same amount's next whole number, a session
            # of its own.
            clerk.type("1")
            clerk.expect(MENU)
            follow = Session(session.number + 1000000, "deposit", session.account,
                             amount=session.number + 1000000)
            clerk.type("3")
            clerk.expect("Client:")
            clerk.type(str(follow.account))
            clerk.expect("withdraw):")
            clerk.type("1")
            clerk.expect(":P ")
            mark = len(clerk.shown)
            clerk.type(str(follow.amount))
            clerk.expect(GO_ON)
            follow.told(clerk, mark, "Deposited successfully!")
            if follow.outcome != "saved":
                failures.fail(f"the next operation of a clerk waiting at the {where} failed")
            clerk.type("0")
            done += [session, follow]
        except TimeoutError as e:
            failures.fail(f"a clerk waiting at the {where} through a restart: {e}")
        status, err = clerk.finish()
        if status != 0:
            failures.fail(f"a clerk waiting at the {where} ended with {status}: {err[-300:]}")
    return done


def verify(build, work, server, db, original, sessions, env, failures, figures):
    final_path = os.path.join(work, "final.dat")
    subprocess.run(db + ["export", final_path], check=True, stdout=subprocess.DEVNULL)
    with open(final_path) as f:
        final = parse_accounts(f.read())
    # Each entry is kept in pieces of its text, in order.
    entries = [json.loads(line) for line in server.sql(
        "bank", "SELECT convert_from(string_agg(bytes, ''::bytea ORDER BY piece), 'UTF8') "
                "FROM quendavor.journal_text GROUP BY seq ORDER BY seq").splitlines()]

    # What the journal says each session did: its amounts, addresses and numbers are its own.
    by_session = {}
    for entry in entries:
        op = entry["op"]
        if op in ("deposit", "withdraw"):
            key = ("amount", op, entry["account"], int(float(entry["amount"])))
        elif op == "update":
            key = ("update", entry["account"], entry["after"].split(" ")[4])
        elif op in ("open", "remove"):
            key = (op, entry["account"])
        else:
            continue
        by_session[key] = by_session.get(key, 0) + 1

    def key_of(s):
        if s.kind in ("deposit", "withdraw"):
            return ("amount", s.kind, s.account, s.amount)
        if s.kind == "update":
            return ("update", s.account, s.address)
        return (s.kind, s.account)

    counted = {"saved": 0, "not saved": 0, "unknown": 0, "refused": 0}
    killed_committed = 0
    for s in sessions:
        counted[s.outcome] += 1
        times = by_session.get(key_of(s), 0)
        if s.outcome == "saved" and times != 1:
            failures.fail(f"session {s.number} ({s.kind} {s.account}) was saved, and the journal "
                          f"has it {times} times")
        if s.outcome in ("not saved", "refused") and times != 0:
            failures.fail(f"session {s.number} ({s.kind} {s.account}) was not saved, and the "
                          f"journal has it")
        if s.outcome == "unknown":
            if times > 1:
                failures.fail(f"killed session {s.number} is in the journal {times} times")
            killed_committed += times
        s.committed = times == 1

    # Every balance: what was imported, and every committed amount once.
    expected = parse_accounts(original)
    balance = {acc: whole_balance(lines[0]) for acc, lines in expected.items()}
    addresses = {}
    for s in sessions:
        if not s.committed:
            continue
        if s.kind == "deposit":
            balance[s.account] += s.amount
        elif s.kind == "withdraw":
            balance[s.account] -= s.amount
        elif s.kind == "open":
            balance[s.account] = s.amount
        elif s.kind == "remove":
            balance.pop(s.account, None)
    for entry in entries:  # the address the last committed change left
        if entry["op"] == "update":
            addresses[entry["account"]] = entry["after"].split(" ")[4]
    if set(balance) != set(final):
        failures.fail(f"accounts differ: {len(set(balance) ^ set(final))} numbers")
    wrong = [acc for acc in final if len(final[acc]) != 1 or
             whole_balance(final[acc][0]) != balance.get(acc)]
    if wrong:
        failures.fail(f"{len(wrong)} balances are not the imported ones with every saved amount "
                      f"once (account {wrong[0]}: {final[wrong[0]]}, expected {balance.get(wrong[0])})")
    for acc, address in addresses.items():
        if acc in final and final[acc][0].split(" ")[4] != address:
            failures.fail(f"account {acc} has not the address of its last change")

    # The journal replays to the accounts: from the import, each entry's lines in turn.
    replayed = parse_accounts(original)
    for entry in entries:
        if "account" not in entry or entry["op"] == "outside-change":
            continue
        after = entry["after"]
        lines = [] if after == "" else (after if isinstance(after, list) else [after])
        if lines:
            replayed[entry["account"]] = lines
        else:
            replayed.pop(entry["account"], None)
    if replayed != final:
        failures.fail("the journal does not replay to the accounts")
    verified = subprocess.run([os.path.join(build, "quendavor-journal"), "verify"], env=env,
                              capture_output=True, text=True)
    if verified.returncode != 0:
        failures.fail(f"the journal does not verify: {verified.stdout}{verified.stderr}")
    markers = sum(1 for e in entries if e["op"] == "outside-change")
    figures.update({
        "told_saved": counted["saved"], "told_not_saved": counted["not saved"],
        "turned_away_while_the_server_was_down": counted["refused"],
        "killed": counted["unknown"], "killed_after_their_commit": killed_committed,
        "journal_entries": len(entries), "outside_change_markers": markers,
        "journal_verify": verified.stdout.strip(),
        "failures": len(failures.messages),
    })
    return figures


if __name__ == "__main__":
    main()
