#!/usr/bin/env python3
"""Proves that a partition never splits the bank: the formation on hosts of its own
(tests/netns-formation: the monitor, each data node, the clerks and this run's observer each in
a network namespace of its own, the settings docs/formation.md recommends), 4 clerks, each one
run of the program kept open, making random sessions on 10,000 accounts while, one after
another and each healed after it:
  - the primary is cut off from the monitor and the standby, the clerks still reaching it;
  - the clerks are cut off from the primary alone;
  - the monitor is cut off from every node;
  - the primary's link drops a fifth of its packets; then it is delayed, 200 ms more round
    trip, then 400 ms;
  - the primary is killed while the standby is cut off from every host.
It asserts: every change a clerk was told was saved is in the final accounts exactly once and
none other; never do two nodes accept writes at once (the nodes' journals and their own
answers, sampled from the observer over time); no clerk waits for an answer past the bound the
program promises (database_wait), and each operation says at most once that it waits; every
clerk goes on in the same run of the program, its next operation after each case saved;
quendavor-journal verify passes on the final primary; every rejoin could use pg_rewind. It
prints per case the time to the next saved change and the counts of saved, not saved and
waited. Root only (namespaces): elsewhere it fails, saying so. Exits 1 on any failure.

    tests/reliability/partition.py --build build      # as CI runs it, a few minutes
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import db_reliability as base
import formation_clerks as fc

CLERKS = 4
FIXTURE = os.path.join(base.ROOT, "tests", "netns-formation")
HOLD = 15  # seconds each fault lasts
# What the program promises: a change waits for the database at most database_wait (60 s by
# default), then is not saved; a second of slack for the answer's own way.
DEFAULT_WAIT = 60


class NetnsFormation(fc.Formation):
    def __init__(self, work, nodes):
        super().__init__(work, nodes=nodes, fixture=FIXTURE)

    def namespace(self, host):
        return self.fixture("namespace", host)

    def address(self, host):
        return self.fixture("address", host)

    def cut(self, host, *peers):
        self.fixture("cut", host, *peers)

    def lossy(self, host, percent):
        self.fixture("lossy", host, str(percent))

    def delay(self, host, ms):
        self.fixture("delay", host, str(ms))

    def heal(self, *hosts):
        self.fixture("heal", *hosts)

    def data_nodes(self):
        return [line.split()[0] for line in self.fixture("nodes").splitlines()]


def enter_namespace(path):
    """Moves this process's main thread (the one thread, before any other starts, or the last)
    into the network namespace at path: every program it runs from then on is there too."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), f"setns into {path}")
    finally:
        os.close(fd)


class Sampler(threading.Thread):
    """Asks one data node, a few times a second, whether it is in recovery and what its
    journal's last entries are (their sequence numbers and a digest of each entry's text,
    which holds its change's key)."""

    QUERY = ("SELECT pg_is_in_recovery()::text || ' ' || coalesce((SELECT string_agg(seq || ':' "
             "|| d, ',') FROM (SELECT seq, md5(string_agg(bytes, ''::bytea ORDER BY piece)) d "
             "FROM quendavor.journal_text WHERE seq > (SELECT coalesce(max(seq), 0) - 8 FROM "
             "quendavor.journal_text) GROUP BY seq) tail), '')")

    def __init__(self, formation, node):
        super().__init__(daemon=True)
        self.node = node
        self.conninfo = (f"host={formation.address(node)} port="
                         f"{dict(line.split() for line in formation.fixture('nodes').splitlines())[node]}"
                         f" user=postgres dbname=bank connect_timeout=1")
        self.psql = formation.psql()
        self.samples = []  # (asked at, answered at, writable, {seq: digest})
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.15):
            asked = time.monotonic()
            try:
                done = subprocess.run(self.psql + ["-X", "-q", "-A", "-t", "-d", self.conninfo,
                                                   "-c", self.QUERY], capture_output=True,
                                      text=True, timeout=1.5)
            except subprocess.TimeoutExpired:
                continue
            if done.returncode != 0:
                continue
            answered = time.monotonic()
            state, _, tail = done.stdout.strip().partition(" ")
            entries = dict(item.split(":") for item in tail.split(",") if item)
            self.samples.append((asked, answered, state == "false",
                                 {int(seq): d for seq, d in entries.items()}))


def two_writers(samplers, failures):
    """Fails where two nodes' journals hold different entries under one sequence number, or
    where two nodes each committed entries while answering as primaries in overlapping spans.
    Returns the seconds two nodes answered as primaries at once."""
    seen = {}  # seq -> {digest: the nodes that held it}
    for sampler in samplers:
        for _, answered, _, entries in sampler.samples:
            for seq, digest in entries.items():
                seen.setdefault(seq, {}).setdefault(digest, set()).add(sampler.node)
    for seq, digests in sorted(seen.items()):
        if len(digests) > 1:
            holders = "; ".join(f"{', '.join(sorted(n))}" for n in digests.values())
            failures.fail(f"journal entry {seq} was seen with {len(digests)} texts (held by "
                          f"{holders}): two nodes accepted writes")
    spans = {}  # node -> [(from, to)] in which it committed while answering as a primary
    writable = {}  # node -> [(from, to)] in which it answered as a primary
    for sampler in samplers:
        previous = None
        for asked, answered, primary, entries in sampler.samples:
            if primary:
                writable.setdefault(sampler.node, []).append((asked, answered))
            if previous and primary and previous[2] and entries and previous[3]:
                if max(entries) > max(previous[3]):
                    spans.setdefault(sampler.node, []).append((previous[0], answered))
            previous = (asked, answered, primary, entries)
    nodes = sorted(spans)
    for i, a in enumerate(nodes):
        for b in nodes[i + 1:]:
            for a_from, a_to in spans[a]:
                for b_from, b_to in spans[b]:
                    if a_from < b_to and b_from < a_to:
                        failures.fail(f"{a} and {b} both committed changes as primaries between "
                                      f"{max(a_from, b_from):.1f} and {min(a_to, b_to):.1f} s")
    overlap = 0.0
    names = sorted(writable)
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            for a_from, a_to in writable[a]:
                for b_from, b_to in writable[b]:
                    overlap += max(0.0, min(a_to, b_to) - max(a_from, b_from))
    return overlap


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--accounts", type=int, default=10000)
    parser.add_argument("--nodes", type=int, default=2, choices=(2, 3))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--database-wait", type=int,
                        help="database_wait for the clerks' config (the program's default: 60)")
    parser.add_argument("--no-monitor", action="store_true",
                        help="name no monitor in the clerks' config (database_monitor)")
    parser.add_argument("--bound", type=int, default=900, help="seconds the whole run may take")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    failures = base.Failures()
    work = tempfile.mkdtemp(prefix="quendavor-partition-")
    os.chmod(work, 0o755)
    formation = None
    # An interrupted run tears the formation down as a finished one does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    home = os.open("/proc/self/ns/net", os.O_RDONLY)  # this machine's own namespace
    try:
        started = time.monotonic()
        formation = NetnsFormation(work, args.nodes)
        print(f"formation of {args.nodes} data nodes on namespaces up in "
              f"{time.monotonic() - started:.1f} s", flush=True)
        enter_namespace(f"/run/netns/{formation.namespace('observer')}")
        figures = run(build, work, formation, args, failures)
        figures["seconds"] = round(time.monotonic() - started)
        print(json.dumps(figures, indent=1))
        print_table(figures["cases"])
    finally:
        enter_namespace(f"/proc/self/fd/{home}")
        if formation:
            formation.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures.messages:
        print(f"{len(failures.messages)} failures")
        sys.exit(1)
    print("partition: every change told saved is kept once, none other, one writer at a time")


def run(build, work, formation, args, failures):
    rng = base.random.Random(args.seed)
    wait = args.database_wait or DEFAULT_WAIT
    more = f"database_wait = {args.database_wait}\n" if args.database_wait else ""
    original, db, env = fc.prepare(build, work, formation, args.accounts, rng,
                                   monitor=not args.no_monitor, more_config=more)
    program = ["ip", "netns", "exec", formation.namespace("clerks"),
               os.path.join(build, "quendavor")]
    sessions = fc.Sessions(args.accounts, args.seed)
    clerks = [fc.WorkingClerk(f"clerk{i + 1}", program, env, failures) for i in range(CLERKS)]
    watchdog = fc.Watchdog(args.bound, clerks, failures)
    watchdog.start()
    for clerk in clerks:
        clerk.log_in()
    samplers = [Sampler(formation, node) for node in formation.data_nodes()]
    for sampler in samplers:
        sampler.start()
    # A little pause between operations, so the samplers' view of the journal keeps up.
    desks = [fc.Desk(clerk, sessions, pause=0.01) for clerk in clerks]
    for desk in desks:
        desk.start()

    cases = [
        ("the primary cut off from the monitor and the standby", primary_alone),
        ("the clerks cut off from the primary alone", clerks_alone),
        ("the monitor cut off from every node", monitor_alone),
        ("the primary's link drops 20 % of its packets", lambda f, r: sick_link(f, "lossy", 20)),
        ("the primary's link 200 ms slower a round trip", lambda f, r: sick_link(f, "delay", 100)),
        ("the primary's link 400 ms slower a round trip", lambda f, r: sick_link(f, "delay", 200)),
        ("the primary killed while the standby is cut off", killed_with_standby_cut),
    ]
    done_cases = []
    for what, case in cases:
        target = saved_count(desks) + 40
        deadline = time.monotonic() + 60
        while saved_count(desks) < target and time.monotonic() < deadline:
            time.sleep(0.05)
        figures = one_case(what, case, formation, desks, samplers, rng, failures)
        done_cases.append(figures)
        print(json.dumps(figures), flush=True)
        if not all(d.is_alive() for d in desks):
            break

    for desk in desks:
        desk.stop()
    for desk in desks:
        desk.join(timeout=fc.ANSWER_TIMEOUT + 10)
        if desk.error:
            failures.fail(f"clerk {desk.clerk.name} stopped: {desk.error!r}")
    for clerk in clerks:
        clerk.quit()
    watchdog.finished.set()
    for sampler in samplers:
        sampler.stopping.set()
    for sampler in samplers:
        sampler.join()

    made = [s for clerk in clerks for s in clerk.done]
    bounds(made, clerks, wait, failures)
    problems = fc.report_problems(made, failures)
    overlap = two_writers(samplers, failures)
    rejoins = rewinds(formation, failures)
    figures = fc.final_checks(build, work, formation, db, original, made, env, failures)
    figures.update({
        "clerks": CLERKS, "accounts": args.accounts, "data_nodes": args.nodes,
        "sessions": len(made), "cases": done_cases, "problems": problems,
        "seconds_two_nodes_answered_as_primaries": round(overlap, 2),
        "samples": {s.node: len(s.samples) for s in samplers}, "rejoins": rejoins,
        "final_primary": formation.primary(),
    })
    return figures


def saved_count(desks):
    return sum(1 for d in desks for s in list(d.clerk.done) if s.outcome == "saved")


def primary_alone(formation, rng):
    primary = formation.primary()
    others = [n for n in formation.data_nodes() if n != primary]
    formation.cut(primary, "monitor", *others)
    began = time.monotonic()
    time.sleep(HOLD)
    formation.heal(primary)
    return {"cut": primary}, began


def clerks_alone(formation, rng):
    primary = formation.primary()
    formation.cut(primary, "clerks")
    began = time.monotonic()
    time.sleep(HOLD)
    formation.heal(primary)
    return {"cut": primary}, began


def monitor_alone(formation, rng):
    formation.cut("monitor", *formation.data_nodes())
    began = time.monotonic()
    time.sleep(HOLD)
    formation.heal("monitor")
    return {"cut": "monitor"}, began


def sick_link(formation, how, amount):
    primary = formation.primary()
    getattr(formation, how)(primary, amount)
    began = time.monotonic()
    time.sleep(HOLD)
    formation.heal(primary)
    return {"sick": primary}, began


def killed_with_standby_cut(formation, rng):
    primary = formation.primary()
    standby = formation.fixture("secondary")
    formation.cut(standby, "all")
    time.sleep(5)
    formation.kill(primary)
    began = time.monotonic()  # what follows counts from the kill
    time.sleep(HOLD - 5)
    formation.heal(standby)
    time.sleep(2)
    formation.revive(primary)
    return {"cut": standby, "killed": primary}, began


def one_case(what, case, formation, desks, samplers, rng, failures):
    """Makes one case happen and heal, waits for the formation to settle and for every clerk's
    next operation; returns the case's figures."""
    before = formation.primary()
    moment = time.monotonic()
    figures = {"case": what, "primary_before": before}
    try:
        more, began = case(formation, rng)
        figures.update(more)
    finally:
        formation.heal()
    healed = time.monotonic()
    try:
        formation.wait(180)
    except RuntimeError as e:
        failures.fail(f"{what}: the formation did not settle after the heal: {e}")
    figures["primary_after"] = formation.primary()
    fc.wait_for_next_operations(desks, healed, failures, what)
    if fc.first_saved_after(desks, healed)[1] is None:
        failures.fail(f"{what}: no change was saved after it healed")
    # From the moment the fault was in place: the first change whose last answer was typed
    # after it and was saved; and the longest stretch without a saved change.
    seconds, _ = fc.first_saved_after(desks, began)
    figures["seconds_to_the_next_saved_change"] = round(seconds, 2) if seconds else None
    figures["longest_pause_in_saved_changes"] = round(
        fc.longest_pause(desks, moment, time.monotonic())[0], 2)
    window = [s for d in desks for s in list(d.clerk.done)
              if s.started is not None and moment <= s.started]
    figures["saved"] = sum(1 for s in window if s.outcome == "saved")
    figures["not_saved"] = sum(1 for s in window if s.outcome == "not saved")
    figures["refused"] = sum(1 for s in window if s.outcome == "refused")
    figures["waited"] = sum(1 for d in desks for s in list(d.clerk.done)
                            if s.started is not None and moment <= s.started and
                            d.clerk.waits_since(s.started, (s.told_at or s.started) + 0.5))
    figures["seconds_the_case_took"] = round(time.monotonic() - moment, 1)
    return figures


def bounds(sessions, clerks, wait, failures):
    """No answer waited past the program's bound; no operation said more than once that it
    waits."""
    by_name = {c.name: c for c in clerks}
    late = [s for s in sessions if s.typed and s.told_at and s.told_at - s.typed > wait + 1]
    if late:
        worst = max(late, key=lambda s: s.told_at - s.typed)
        failures.fail(f"{len(late)} changes were answered more than {wait} s after their last "
                      f"answer (the longest, session {worst.number}: "
                      f"{worst.told_at - worst.typed:.1f} s)")
    twice = [s for s in sessions if s.started and s.told_at and
             by_name[s.clerk].waits_since(s.started, s.told_at + 0.5) > 1]
    if twice:
        failures.fail(f"{len(twice)} operations said more than once that they wait for the "
                      f"database (first: session {twice[0].number})")


def rewinds(formation, failures):
    """How each rejoin went, from the nodes' logs: by pg_rewind, or by a base backup."""
    folder = formation.fixture("folder")
    counts = {"pg_rewind": 0, "base_backup": 0}
    for name in formation.data_nodes():
        try:
            with open(os.path.join(folder, f"{name}.log"), errors="replace") as f:
                log = f.read()
        except OSError:
            continue
        counts["pg_rewind"] += log.count("pg_rewind: Done!") + log.count("no rewind required")
        counts["base_backup"] += log.count("trying pg_basebackup instead")
        if "no pg_hba.conf entry" in log:
            failures.fail(f"{name}: a connection was refused for want of a pg_hba.conf line")
    return counts


def print_table(cases):
    print(f"{'case':<52} {'next saved':>10} {'pause':>7} {'saved':>6} {'not saved':>9} "
          f"{'waited':>6} {'primary':>14}")
    for c in cases:
        first = c.get("seconds_to_the_next_saved_change")
        print(f"{c['case']:<52} {'-' if first is None else f'{first:.2f} s':>10} "
              f"{c['longest_pause_in_saved_changes']:>6.2f}s {c['saved']:>6} {c['not_saved']:>9} "
              f"{c['waited']:>6} {c['primary_before'] + '>' + c['primary_after']:>14}")


if __name__ == "__main__":
    main()
