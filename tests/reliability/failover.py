#!/usr/bin/env python3
"""Proves that the database store rides through failovers of a replicated formation: 4 clerks,
each one run of the program kept open, make random sessions (openings, deposits, withdrawals,
removals, changes of address) on 10,000 accounts while the formation (tests/throwaway-formation:
a monitor, a primary, a synchronous standby, fast failure detection, durable) loses its primary
three times as if its machine died (once while a clerk's change is in flight, held there by the
program's QUENDAVOR_TEST_HOLD_ANSWER pause point), is switched over once as planned, and loses
its secondary once. Each killed node is started again and rejoins.

It asserts: every change a clerk was told was saved is in the final accounts exactly once, none
told not saved is there; no operation is turned away, and every clerk's next operation after each
event is saved, by the same run of the program; quendavor-journal verify passes on whichever node
ends as primary; the final accounts are the journal replayed; every change's journal entry
carries a key of its own. It prints per event the seconds from the kill (or the switchover's
start) to the first change saved on the new primary, and the figures; exits 1 on any failure.

    tests/reliability/failover.py --build build               # as CI runs it, a few minutes
    tests/reliability/failover.py --build build --nodes 3     # with a third data node
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

import db_reliability as base
import formation_clerks as fc

CLERKS = 4


class Holder(threading.Thread):
    """Answers the program's pause point: the file the held clerk creates after sending a
    change and before reading its answer is removed at once, but when a kill is asked for:
    then the primary is killed first, with that change in flight."""

    def __init__(self, path, formation, clerk):
        super().__init__(daemon=True)
        self.path = path
        self.formation = formation
        self.clerk = clerk
        self.kill_next = threading.Event()
        self.killed = threading.Event()
        self.stopping = threading.Event()
        self.moment = self.node = self.in_flight = None
        self.held = 0

    def run(self):
        while not self.stopping.is_set():
            if os.path.exists(self.path):
                self.held += 1
                if self.kill_next.is_set():
                    self.in_flight = self.clerk.current
                    self.node = self.formation.kill("primary")
                    self.moment = time.monotonic()
                    self.kill_next.clear()
                    self.killed.set()
                try:
                    os.remove(self.path)
                except FileNotFoundError:
                    pass
            time.sleep(0.002)


def saved_count(desks):
    return sum(1 for d in desks for s in list(d.clerk.done) if s.outcome == "saved")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--accounts", type=int, default=10000)
    parser.add_argument("--nodes", type=int, default=2, choices=(2, 3))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-monitor", action="store_true",
                        help="name no monitor in the clerks' config (database_monitor)")
    parser.add_argument("--bound", type=int, default=900, help="seconds the whole run may take")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    failures = base.Failures()
    work = tempfile.mkdtemp(prefix="quendavor-failover-")
    os.chmod(work, 0o755)
    formation = None
    # An interrupted run tears the formation down as a finished one does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        started = time.monotonic()
        formation = fc.Formation(work, nodes=args.nodes)
        print(f"formation of {args.nodes} data nodes up in {time.monotonic() - started:.1f} s",
              flush=True)
        figures = run(build, work, formation, args, failures)
        figures["seconds"] = round(time.monotonic() - started)
        print(json.dumps(figures, indent=1))
        print_table(figures["events"])
    finally:
        if formation:
            formation.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures.messages:
        print(f"{len(failures.messages)} failures")
        sys.exit(1)
    print("failover: every change told saved is kept once, none other")


def run(build, work, formation, args, failures):
    rng = base.random.Random(args.seed)
    original, db, env = fc.prepare(build, work, formation, args.accounts, rng,
                                   monitor=not args.no_monitor)
    program = os.path.join(build, "quendavor")
    held = os.path.join(work, "held")
    sessions = fc.Sessions(args.accounts, args.seed)
    clerks = []
    for i in range(CLERKS):
        clerk_env = dict(env)
        if i == 0:
            clerk_env["QUENDAVOR_TEST_HOLD_ANSWER"] = held
        clerks.append(fc.WorkingClerk(f"clerk{i + 1}", [program], clerk_env, failures))
    watchdog = fc.Watchdog(args.bound, clerks, failures)
    watchdog.start()
    for clerk in clerks:
        clerk.log_in()
    holder = Holder(held, formation, clerks[0])
    holder.start()
    desks = [fc.Desk(clerk, sessions) for clerk in clerks]
    for desk in desks:
        desk.start()

    events = [("kill", "the primary, at a random moment"),
              ("switchover", "a planned switchover"),
              ("in flight", "the primary, with a clerk's change in flight"),
              ("kill secondary", "the secondary"),
              ("kill", "the primary, at a random moment")]
    done_events = []
    for kind, what in events:
        # Some work first, so each event falls among changes under way.
        target = saved_count(desks) + 40
        deadline = time.monotonic() + 60
        while saved_count(desks) < target and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(rng.uniform(0, 0.5))
        event = one_event(kind, what, formation, holder, desks, rng, failures)
        done_events.append(event)
        print(json.dumps(event), flush=True)
        if not all(d.is_alive() for d in desks):
            break

    # A last stretch of work on the formation as it ends, then every clerk leaves.
    target = saved_count(desks) + 40
    deadline = time.monotonic() + 30
    while saved_count(desks) < target and time.monotonic() < deadline:
        time.sleep(0.05)
    for desk in desks:
        desk.stop()
    for desk in desks:
        desk.join(timeout=fc.ANSWER_TIMEOUT + 10)
        if desk.error:
            failures.fail(f"clerk {desk.clerk.name} stopped: {desk.error!r}")
    holder.stopping.set()
    holder.join()
    for clerk in clerks:
        clerk.quit()
    watchdog.finished.set()

    made = [s for clerk in clerks for s in clerk.done]
    problems = fc.report_problems(made, failures)
    figures = fc.final_checks(build, work, formation, db, original, made, env, failures)
    figures.update({
        "clerks": CLERKS, "accounts": args.accounts, "data_nodes": args.nodes,
        "sessions": len(made), "events": done_events, "changes_held_at_the_pause_point":
        holder.held, "problems": problems, "final_primary": formation.primary(),
        "waits_for_the_database": sum(c.waits_since(0) for c in clerks),
    })
    return figures


def print_table(events):
    print(f"{'event':<46} {'killed':>6} {'primary':>7} {'first saved':>11} {'pause':>6} "
          f"{'saved':>6} {'not saved':>9} {'refused':>7} {'waited':>6}")
    for e in events:
        first = e.get("seconds_to_the_first_saved_change")
        counts = e["sessions_from_5_s_before"]
        print(f"{e['event']:<46} {e['node_killed'] or '-':>6} {e['primary_after']:>7} "
              f"{'-' if first is None else f'{first:.2f} s':>11} "
              f"{e['longest_pause_in_saved_changes']:>5.2f}s {counts['saved']:>6} "
              f"{counts['not saved']:>9} {counts['refused']:>7} {e['clerks_told_to_wait']:>6}")


def one_event(kind, what, formation, holder, desks, rng, failures):
    """Makes one event happen, waits for the first change saved after it and for every clerk's
    next operation, starts a killed node again; returns the event's figures."""
    event = {"event": what}
    before = formation.primary()
    if kind == "in flight":
        holder.kill_next.set()
        if holder.killed.wait(30):
            moment, node = holder.moment, holder.node
            s = holder.in_flight
            event["change_in_flight"] = f"session {s.number}, {s.kind}" if s else None
        else:
            holder.kill_next.clear()
            failures.fail("no change was held at the pause point (QUENDAVOR_TEST_HOLD_ANSWER) "
                          "in 30 s: the primary is killed at a random moment instead")
            node = formation.kill("primary")
            moment = time.monotonic()
    elif kind == "switchover":
        moment, node = time.monotonic(), None
        formation.switchover()
        event["seconds_the_switchover_took"] = round(time.monotonic() - moment, 2)
    elif kind == "kill secondary":
        node = formation.kill("secondary")
        moment = time.monotonic()
    else:
        node = formation.kill("primary")
        moment = time.monotonic()  # the node is dead from here
    event["node_killed"] = node
    seconds, first = None, None
    deadline = time.monotonic() + fc.ANSWER_TIMEOUT
    while time.monotonic() < deadline and any(d.is_alive() for d in desks):
        seconds, first = fc.first_saved_after(desks, moment)
        if first is not None:
            break
        time.sleep(0.05)
    if first is None:
        failures.fail(f"{what}: no change was saved after it in {fc.ANSWER_TIMEOUT} s")
    if kind != "switchover":  # a switchover's old primary saves changes until it steps down
        event["seconds_to_the_first_saved_change"] = round(seconds, 2) if seconds else None
    time.sleep(1)
    event["longest_pause_in_saved_changes"] = round(
        fc.longest_pause(desks, moment - 1, time.monotonic())[0], 2)
    if node:
        # The node stays dead until the monitor has seen it so, as a machine that died would.
        if not formation.noticed(node):
            failures.fail(f"{what}: the monitor never held {node} unhealthy")
        formation.revive(node)
    formation.wait(180)
    event["primary_before"], event["primary_after"] = before, formation.primary()
    if kind != "kill secondary" and event["primary_after"] == before:
        failures.fail(f"{what}: {before} is primary again after it")
    fc.wait_for_next_operations(desks, moment, failures, what)
    if kind == "in flight" and holder.in_flight is not None:
        event["in_flight_told"] = holder.in_flight.outcome
    window = [s for d in desks for s in list(d.clerk.done)
              if s.started is not None and s.started >= moment - 5]
    event["sessions_from_5_s_before"] = {o: sum(1 for s in window if s.outcome == o)
                               for o in ("saved", "not saved", "refused", "unknown")}
    event["clerks_told_to_wait"] = sum(1 for d in desks if d.clerk.waits_since(moment))
    return event


if __name__ == "__main__":
    main()
