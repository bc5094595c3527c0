#!/usr/bin/env python3
"""Runs the commands of docs/formation.md's "Try it on one machine" as written, one block after
another, as the postgres user (from root) or as this user, in a home of the run's own: a monitor
on port 6010 and three data nodes on 6011-6013 of 127.0.0.1. Between the blocks a clerk, one run
of the program with the config the doc writes, opens an account and makes deposits: before the
primary is killed with `kill -9`, after it (the same run of the program, without a restart),
after the killed node has rejoined and after a switchover; each must be saved, and the account's
balance in the end must be their sum. Whatever happens, every process the blocks started is
ended and the home removed. Exits 1 on any failure.

    tests/reliability/formation_doc.py --build build
"""

import argparse
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import db_reliability as base
import formation_clerks as fc

DOC = os.path.join(base.ROOT, "docs", "formation.md")
SECTION = "## Try it on one machine"
PORTS = (6010, 6011, 6012, 6013)


def blocks(path):
    """The indented command blocks of the section, in order, each as its text."""
    with open(path) as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    lines = text[start:end if end >= 0 else None].splitlines()
    found, current = [], []
    for line in lines:
        if line.startswith("    "):
            current.append(line[4:])
        elif line.strip() == "" and current:
            current.append("")
        else:
            if current:
                found.append("\n".join(current).strip() + "\n")
            current = []
    if current:
        found.append("\n".join(current).strip() + "\n")
    return found


class Shell:
    """Runs a block in bash -e as the doc's user, in its home."""

    def __init__(self, home, build):
        self.home = home
        self.user = None
        if os.getuid() == 0:
            self.user = pwd.getpwnam("postgres")
        self.env = {"HOME": home, "PATH": f"{build}:/usr/lib/postgresql/15/bin:/usr/bin:/bin",
                    "LANG": "C.UTF-8", "USER": self.user.pw_name if self.user else
                    pwd.getpwuid(os.getuid()).pw_name}

    def prefix(self):
        if not self.user:
            return []
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                "--init-groups", "--"]

    def run(self, block, stdin=""):
        done = subprocess.run(self.prefix() + ["env", "-i"] +
                              [f"{k}={v}" for k, v in self.env.items()] +
                              ["bash", "-e", "-c", block], cwd=self.home, input=stdin,
                              text=True, errors="replace", capture_output=True, timeout=300)
        return done


def end_everything(home):
    """Ends every process that runs from the home (its keepers name it on their command line;
    every postgres works in a data folder inside it), and the System V segment each postmaster
    held."""
    for _ in range(3):
        pids = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cwd = os.readlink(f"/proc/{pid}/cwd")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    line = f.read().decode("latin-1")
            except OSError:
                continue
            if int(pid) != os.getpid() and (cwd.startswith(home) or home in line):
                pids.append(int(pid))
        for pid in pids:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        if not pids:
            break
        time.sleep(0.5)
    for root, _, files in os.walk(home):
        if "postmaster.pid" in files:
            with open(os.path.join(root, "postmaster.pid")) as f:
                lines = f.read().splitlines()
            if len(lines) >= 7 and len(lines[6].split()) == 2:
                subprocess.run(["ipcrm", "-m", lines[6].split()[1]], capture_output=True)


def deposit(clerk, account, amount, failures, what):
    s = base.Session(amount, "deposit", account, amount=amount)
    s.started = s.typed = s.told_at = None
    s.problem = None
    clerk.perform(s)
    if s.outcome != "saved":
        failures.fail(f"the deposit {what} was {s.outcome}: {s.problem or ''} "
                      f"{clerk.clerk.shown[-300:]!r} {[line for _, line in clerk.errors[-3:]]}")
    return s.outcome == "saved"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    failures = base.Failures()
    for port in PORTS:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                sys.exit(f"formation_doc: port {port} of 127.0.0.1 is in use: the doc's trial "
                         f"needs 6010-6013 free")
    steps = blocks(DOC)
    home = tempfile.mkdtemp(prefix="quendavor-formation-doc-")
    clerk_home = os.path.join(home, "clerk")
    os.makedirs(clerk_home)
    shell = Shell(home, build)
    if shell.user:
        os.chown(home, shell.user.pw_uid, shell.user.pw_gid)
        os.chown(clerk_home, shell.user.pw_uid, shell.user.pw_gid)
    clerk = None
    started = time.monotonic()
    try:
        clerk = run(steps, shell, clerk_home, build, failures)
    finally:
        if clerk and clerk.alive:
            clerk.quit()
        end_everything(home)
        shutil.rmtree(home, ignore_errors=True)
    print(f"formation_doc: {len(steps)} blocks in {time.monotonic() - started:.0f} s")
    if failures.messages:
        print(f"{len(failures.messages)} failures")
        sys.exit(1)
    print("formation_doc: the doc's formation works, and the program through a kill -9 of its "
          "primary")


def run(steps, shell, clerk_home, build, failures):
    clerk = None
    account, total = 900001, 0
    for number, block in enumerate(steps, 1):
        first = block.splitlines()[0]
        if "pg_autoctl stop" in block:
            # The trial's end: first what the clerk made, read back from the formation.
            if clerk is None:
                failures.fail("the doc's trial ends before a clerk could work on it")
            else:
                clerk.quit()
                check_balance(steps, shell, account, total, failures)
        if "~/.config/quendavor/config" in block:
            # The clerk's own config, in the clerk's home: the password first.
            clerk_shell = Shell(clerk_home, build)
            done = clerk_shell.run("quendavor-passwd --method sha512crypt",
                                   stdin=base.PASSWORD + "\n")
            if done.returncode != 0:
                failures.fail(f"quendavor-passwd: {done.stderr}")
                return clerk
            done = clerk_shell.run(block)
        else:
            done = shell.run(block)
        if done.returncode != 0:
            failures.fail(f"block {number} ({first}) failed with {done.returncode}:\n"
                          f"{done.stdout[-1500:]}{done.stderr[-1500:]}")
            return clerk
        if "~/.config/quendavor/config" in block:
            clerk = start_clerk(clerk_home, build, failures)
            if clerk is None:
                return clerk
            if not open_account(clerk, account, failures):
                return clerk
            total += 100
            total += 5 if deposit(clerk, account, 5, failures, "before the kill") else 0
        elif "kill -9" in block:
            if "primary" not in done.stdout:
                failures.fail(f"no primary in the state after the kill: {done.stdout}")
            total += 7 if deposit(clerk, account, 7, failures, "after kill -9 of the primary") else 0
        elif "perform switchover" in block:
            total += 11 if deposit(clerk, account, 11, failures, "after the switchover") else 0
        elif "secondary +" in block and clerk is not None:
            total += 13 if deposit(clerk, account, 13, failures, "after the rejoin") else 0
        if "pg_autoctl stop" in block:
            break
    else:
        failures.fail("the doc's trial has no block that ends it (pg_autoctl stop)")
    return clerk


def check_balance(steps, shell, account, total, failures):
    """The account's balance on the formation, read with the doc's own connection string."""
    found = [re.search(r"--database '([^']+)'", b) for b in steps]
    conninfo = next((m.group(1) for m in found if m), None)
    if conninfo is None:
        failures.fail("no quendavor-db --database '...' in the doc's trial")
        return
    done = shell.run(f"quendavor-db --database '{conninfo}' export ~/final.dat && cat ~/final.dat")
    if done.returncode != 0:
        failures.fail(f"the export failed: {done.stderr}")
        return
    lines = [line for line in done.stdout.splitlines() if line.split(" ", 1)[0] == str(account)]
    if len(lines) != 1 or base.whole_balance(lines[0]) != total:
        failures.fail(f"account {account} should hold {total}: {lines}")


def start_clerk(clerk_home, build, failures):
    env = {"HOME": clerk_home, "PATH": "/usr/bin:/bin"}
    clerk = fc.WorkingClerk("clerk", [os.path.join(build, "quendavor")], env, failures)
    try:
        clerk.log_in()
    except RuntimeError as e:
        failures.fail(str(e))
        return None
    return clerk


def open_account(clerk, account, failures):
    s = base.Session(1, "open", account, amount=100)
    s.started = s.typed = s.told_at = None
    s.problem = None
    clerk.perform(s)
    if s.outcome != "saved":
        failures.fail(f"the opening on the doc's formation was {s.outcome}: {s.problem or ''}")
    return s.outcome == "saved"


if __name__ == "__main__":
    main()
