#!/usr/bin/env python3
"""Proves that no account is lost: the real program is killed at each system call of a change,
has each of those calls fail (on record.dat, new.dat and the journal), runs as two copies in one
folder, and is checked for the order of its lock, fsyncs and rename. After every kill the
journal must verify. Prints the figures; exits 1 on any lost record, changed file, silent
failure, lost update or journal that does not verify.

    tests/reliability/reliability.py --build build            # bounded, as CI runs it
    tests/reliability/reliability.py --build build --full     # every call, more kills, more work
    tests/reliability/reliability.py --build build --only order --skip-where-strace-cannot-trace
                                                              # the call order alone, as ctest runs it
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PASSWORD = "Open-Sesame"
CLOSING = "Thank you for banking with QUENDAVOR. Goodbye!\n"


class Program:
    """The built programs, and a config file whose password logs in cheaply."""

    def __init__(self, build, work):
        self.quendavor = os.path.join(build, "quendavor")
        self.journal = os.path.join(build, "quendavor-journal")
        self.generate = os.path.join(build, "bench", "quendavor-generate")
        self.config = os.path.join(work, "config")
        passwd = os.path.join(build, "quendavor-passwd")
        subprocess.run([passwd, "--method", "sha512crypt"], input=PASSWORD + "\n", text=True,
                       env=self.env(), check=True, capture_output=True)
        with open(self.config, "a") as f:
            f.write("delay_ns_per_count = 0\n")

    def env(self):
        return {"PATH": "/usr/bin:/bin", "QUENDAVOR_CONFIG": self.config}

    def run(self, folder, typed, prefix=(), timeout=120):
        """Runs a session in folder; returns (status, stdout, stderr)."""
        done = subprocess.run(list(prefix) + [self.quendavor], input=typed.encode(), cwd=folder,
                              env=self.env(), capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def operations(old):
    """The changes tried on the file old: name, what is typed, the message of a change not saved."""
    records = [line.split() for line in old.decode().splitlines()]
    accounts = len(records)
    # The last account that takes deposits: fixed ones are refused.
    depositor = next(r[0] for r in reversed(records) if not r[7].lower().startswith("fixed"))
    return [
        ("deposit", f"{PASSWORD} 3 {depositor} 1 250.5 0", "the change was not saved"),
        ("update", f"{PASSWORD} 2 {accounts // 2} 1 Manila 0", "the change was not saved"),
        ("removal", f"{PASSWORD} 5 {accounts // 3} 0", "the change was not saved"),
        ("new account",
         f"{PASSWORD} 1 12/25/2026 {accounts + 1} Juan 1/2/1990 36 Cebu 123456 9170000000 500 "
         "saving 0", "the change was not saved"),
    ]


# A rewrite that changes nothing: a removal of a number no record carries, then the exit.
HARMLESS = f"{PASSWORD} 5 0 2"
KILL_CALLS = ["write", "writev", "fsync", "fdatasync", "close", "rename", "renameat2"]
ERROR_CALLS = [("write", "ENOSPC"), ("fsync", "EIO"), ("close", "EIO"), ("rename", "EIO"),
               ("linkat", "EIO")]


class Figures:
    def __init__(self):
        self.rows = []
        self.failures = []

    def add(self, what, **numbers):
        self.rows.append((what, numbers))

    def fail(self, message):
        self.failures.append(message)
        print("FAIL: " + message, flush=True)

    def print(self):
        for what, numbers in self.rows:
            print(f"{what:42} " + ", ".join(f"{k.replace('_', ' ')} {v}" for k, v in numbers.items()))


def prepare(folder, old):
    for name in ("record.dat", "new.dat", "journal.jsonl", "journal.head"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    write(os.path.join(folder, "record.dat"), old)


def count_lost(old, got):
    """Lines of old that got lacks."""
    if got is None:
        return old.count(b"\n")
    have = set(got.split(b"\n"))
    return sum(1 for line in old.split(b"\n") if line and line not in have)


def after_crash(program, folder, old, new, figures, what):
    """Checks record.dat after a kill, then that a leftover new.dat harms the next run."""
    got = read(os.path.join(folder, "record.dat"))
    ok = got in (old, new)
    if not ok:
        figures.fail(f"{what}: record.dat is neither the old nor the new file")
    verified = subprocess.run([program.journal, "verify"], cwd=folder, env=program.env(),
                              capture_output=True, text=True)
    killed_before_the_journal = not os.path.exists(os.path.join(folder, "journal.jsonl"))
    if verified.returncode != 0 and not killed_before_the_journal:
        figures.fail(f"{what}: the journal does not verify: {verified.stdout}{verified.stderr}")
    status, out, err = program.run(folder, HARMLESS)
    again = read(os.path.join(folder, "record.dat"))
    if status != 0 or not out.endswith(CLOSING) or again != got or \
            os.path.exists(os.path.join(folder, "new.dat")):
        figures.fail(f"{what}: the run after the kill did not leave record.dat as it found it")
    return ok, 0 if ok else count_lost(old, got)


def crash_test(program, folder, old, figures, random_kills, seed):
    rng = random.Random(seed)
    for name, typed, _ in operations(old):
        prepare(folder, old)
        start = time.monotonic()
        status, out, err = program.run(folder, typed)
        clean_time = time.monotonic() - start
        new = read(os.path.join(folder, "record.dat"))
        if status != 0 or new == old:
            figures.fail(f"crash test: {name} did not change record.dat when left alone: {err}")
            continue
        points = random_points = unreadable = lost = 0
        for call in KILL_CALLS:
            for k in range(1, 10000):
                prepare(folder, old)
                status, out, err = program.run(folder, typed, prefix=[
                    "strace", "-f", "-o", "/dev/null",
                    f"--inject={call}:signal=SIGKILL:when={k}"])
                if status == 0:
                    break  # the run got past its k-th call of this kind: every point is tried
                points += 1
                ok, missing = after_crash(program, folder, old, new, figures,
                                          f"kill at {call} #{k} of {name}")
                unreadable += not ok
                lost += missing
        for _ in range(random_kills):
            prepare(folder, old)
            process = subprocess.Popen([program.quendavor], cwd=folder, env=program.env(),
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            process.stdin.write(typed.encode())
            process.stdin.close()
            time.sleep(rng.uniform(0, clean_time * 1.2))
            process.send_signal(signal.SIGKILL)
            process.wait()
            random_points += 1
            ok, missing = after_crash(program, folder, old, new, figures, f"random kill of {name}")
            unreadable += not ok
            lost += missing
        figures.add(f"crash test, {name}", kills_at_each_call=points,
                    kills_at_random_moments=random_points, records_lost=lost,
                    files_unreadable=unreadable)


def error_test(program, folder, old, figures):
    quoted_paths = []
    for name in ("record.dat", "new.dat", "journal.jsonl"):
        quoted_paths += ["-P", name, "-P", os.path.join(folder, name)]
    # The folder's own fsync, and the naming of the copy written ahead. (Not its close: strace
    # skips an injected call, and a close that never happened would keep the lock.)
    folder_paths = ["-P", folder]
    log = os.path.join(folder, "..", "strace.log")
    for name, typed, message in operations(old):
        prepare(folder, old)
        program.run(folder, typed)
        new = read(os.path.join(folder, "record.dat"))
        points = changed = silent = 0
        for call, error in ERROR_CALLS:
            for every_later in (False, True):
                for k in range(1, 10000):
                    prepare(folder, old)
                    when = f"{k}+" if every_later else f"{k}"
                    paths = quoted_paths + (folder_paths if call in ("fsync", "linkat") else [])
                    status, out, err = program.run(folder, typed, prefix=[
                        "strace", "-f", "-o", log, *paths, "-e", f"trace={call}",
                        f"--inject={call}:error={error}:when={when}"])
                    with open(log) as f:
                        if "(INJECTED)" not in f.read():
                            break
                    points += 1
                    what = f"{call} failing with {error} from call {when} of {name}"
                    got = read(os.path.join(folder, "record.dat"))
                    said = message in err
                    if status != 0 or not out.endswith(CLOSING):
                        figures.fail(f"{what}: the program did not carry on to its end")
                    if os.path.exists(os.path.join(folder, "new.dat")):
                        figures.fail(f"{what}: new.dat was left behind")
                    if got == old and not said:
                        silent += 1
                        figures.fail(f"{what}: the change was lost and nothing was said")
                    elif (got == old) != said or got not in (old, new):
                        changed += 1
                        figures.fail(f"{what}: record.dat changed although the failure was "
                                     "reported, or is neither old nor new")
        figures.add(f"I/O errors, {name}", injection_points_tried=points, files_changed=changed,
                    silent_failures=silent)


def order_test(program, folder, figures):
    """The calls of one deposit, in order: the new copy, written to an unnamed file while the
    clerk answers, is synced; then the exclusive lock is taken, the copy named new.dat, the
    journal entry synced, new.dat renamed and the folder synced before the lock goes. No lock
    is held while the program reads an answer."""
    old = b"".join(
        f"{n} Name{n} 1/1/1990 36 Cebu 1234 9170000000.000000 saving 0.000000 1/1/2020\n".encode()
        for n in range(1, 101))
    prepare(folder, old)
    log = os.path.join(folder, "..", "order.log")
    program.run(folder, operations(old)[0][1], prefix=[
        "strace", "-f", "-y", "-o", log, "-e",
        "trace=flock,fsync,fdatasync,rename,renameat,renameat2,read,close,linkat"])
    real = os.path.realpath(folder)
    steps = []
    locked = None  # the folder's descriptor while a lock is held
    read_while_locked = 0
    with open(log) as f:
        for line in f:
            if "rename" in line and '"new.dat"' in line and '"record.dat"' in line:
                steps.append("rename")
                continue
            if "linkat(" in line and '"new.dat"' in line and "= 0" in line:
                steps.append("name new.dat")
                continue
            call = re.search(r"(\w+)\((\d+)<([^>]*)>", line)
            if not call:
                continue
            name, fd, path = call.group(1), call.group(2), call.group(3)
            if name == "flock" and path == real and "LOCK_UN" not in line and "= 0" in line:
                locked = fd
                if "LOCK_EX" in line:
                    steps.append("lock")
            elif name == "close" and fd == locked:
                if steps and steps[-1] != "unlock" and "lock" in steps:
                    steps.append("unlock")
                locked = None
            elif name == "read" and fd == "0" and locked is not None:
                read_while_locked += 1
            elif name in ("fsync", "fdatasync") and path.endswith("/new.dat"):
                steps.append("fsync new.dat")
            elif name in ("fsync", "fdatasync") and "/#" in path:
                steps.append("fsync the copy")
            elif name in ("fsync", "fdatasync") and path.endswith("/journal.jsonl"):
                steps.append("fsync journal")
            elif name in ("fsync", "fdatasync") and path == real:
                steps.append("fsync folder")
    # The folder is synced once more when the journal is made anew, before its first entry.
    expected = ["fsync the copy", "lock", "name new.dat", "fsync folder", "fsync journal",
                "rename", "fsync folder", "unlock"]
    if steps != expected or read_while_locked:
        figures.fail(f"order of one deposit: {steps}, {read_while_locked} answers read while locked")
    figures.add("order of one deposit", calls=" -> ".join(steps),
                answers_read_while_locked=read_while_locked)


def two_copies_test(program, folder, figures, deposits, new_accounts):
    lines = b"".join(
        f"{n} Name{n} 1/1/1990 36 Cebu 1234 9170000000.000000 saving 0.000000 1/1/2020\n".encode()
        for n in range(1, 11))
    prepare(folder, lines)
    first = [f"{PASSWORD}"]
    second = [f"{PASSWORD}"]
    for i in range(deposits):
        first.append("3 1 1 1 1")
        second.append("3 1 1 1 1")
        if i < new_accounts:
            first.append(f"1 1/1/2026 {1000 + i} New 1/1/2000 26 Davao 1 1 0 current 1")
    first.append("7")
    second.append("7")
    errors = [tempfile.TemporaryFile() for _ in range(2)]
    copies = [subprocess.Popen([program.quendavor], cwd=folder, env=program.env(),
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=error) for error in errors]
    for process, typed in zip(copies, (first, second)):
        process.stdin.write(("\n".join(typed) + "\n").encode())
        process.stdin.close()
    statuses = [process.wait(timeout=600) for process in copies]
    waits = 0
    for error in errors:
        error.seek(0)
        waits += error.read().decode().count("waiting for it")
    got = read(os.path.join(folder, "record.dat")).decode()
    records = [line.split() for line in got.splitlines()]
    balance = float(next(r for r in records if r[0] == "1")[8])
    lost = 2 * deposits - round(balance)
    if statuses != [0, 0] or lost != 0 or len(records) != 10 + new_accounts or \
            os.path.exists(os.path.join(folder, "new.dat")):
        figures.fail(f"two copies: statuses {statuses}, balance {balance} of {2 * deposits}, "
                     f"{len(records)} accounts of {10 + new_accounts}")
    figures.add("two copies in one folder", operations_per_copy=f"{deposits} deposits"
                f" (+{new_accounts} new accounts in one)", waits_for_the_lock=waits,
                lost_updates=lost,
                accounts=f"{len(records)} of {10 + new_accounts}")


def strace_cannot_trace():
    """Why strace cannot trace a program here (not installed, or ptrace not allowed), or None."""
    if shutil.which("strace") is None:
        return "strace is needed (apt-get install strace)"
    done = subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], capture_output=True,
                          text=True)
    if done.returncode != 0:
        return f"strace cannot trace here: {done.stderr.strip()}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--full", action="store_true", help="more kills and more work")
    parser.add_argument("--accounts", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--only", default="crash,errors,order,copies")
    parser.add_argument("--skip-where-strace-cannot-trace", action="store_true",
                        help="exit 77 (skipped) where strace is missing or cannot trace")
    args = parser.parse_args()
    why_not = strace_cannot_trace()
    if why_not and args.skip_where_strace_cannot_trace:
        print(f"reliability: skipped: {why_not}")
        return 77
    if why_not:
        sys.exit(f"reliability: {why_not}")
    work = tempfile.mkdtemp(prefix="quendavor-reliability-")
    try:
        program = Program(os.path.abspath(args.build), work)
        folder = os.path.join(work, "accounts")
        os.mkdir(folder)
        figures = Figures()
        only = args.only.split(",")
        if "crash" in only or "errors" in only:
            old = subprocess.run([program.generate, str(args.accounts), str(args.seed)],
                                 check=True, capture_output=True).stdout
        if "crash" in only:
            crash_test(program, folder, old, figures,
                       random_kills=200 if args.full else 20, seed=args.seed)
        if "errors" in only:
            error_test(program, folder, old, figures)
        if "order" in only:
            order_test(program, folder, figures)
        if "copies" in only:
            two_copies_test(program, folder, figures, deposits=1000 if args.full else 100,
                            new_accounts=100 if args.full else 20)
        figures.print()
        if figures.failures:
            print(f"{len(figures.failures)} failures")
            return 1
        print("no record lost, no file changed, no silent failure, no lost update")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
