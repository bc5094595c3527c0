#!/usr/bin/env python3
"""Measures how long a bank on a replicated formation stands still when its primary dies: the
median and worst time from the primary's death (SIGKILL of its keeper, postmaster and every
child, as if its machine died) to the first change saved on the new primary, over --kills
kills, with pg_auto_failover's own timeouts and with the settings docs/formation.md
recommends; and, over every change the clerks made meanwhile, how many told saved are missing
from the journal (lost), in it twice (doubled), or told not saved yet in it (unsaid), all to
be 0. Prints a table.

    bench/recovery.py --build build [--kills 5] [--clerks 4] [--accounts 10000]
                      [--settings defaults,recommended] [--out FILE]

Each variant gets a formation of its own (tests/throwaway-formation, durable, a primary and
a synchronous standby on 127.0.0.1), the bank imported on it, and clerks each keeping one run
of the program open, making random sessions as the failover test's clerks do. Each kill falls
at a random moment among their changes; the killed node is started again and the formation
left to settle before the next. The first change saved on the new primary is the first whose
last answer was typed after the kill and that its clerk was told was saved. database_wait is
set above the defaults' failover (about 50 s), so a clerk waits it out.
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "reliability"))
import db_reliability as base  # noqa: E402
import formation_clerks as fc  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--clerks", type=int, default=4)
    parser.add_argument("--accounts", type=int, default=10000)
    parser.add_argument("--settings", default="defaults,recommended")
    parser.add_argument("--database-wait", type=int, default=120,
                        help="database_wait in the clerks' config (0: none written)")
    parser.add_argument("--no-monitor", action="store_true",
                        help="name no monitor in the clerks' config (database_monitor)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", help="also write the table here")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # the formation is torn down
    rows = []
    for variant in args.settings.split(","):
        if variant not in ("defaults", "recommended"):
            sys.exit(f"recovery: no settings '{variant}' (defaults, recommended)")
        rows.append(measure(build, variant, args))
        print(row_text(rows[-1]), flush=True)
    table = "\n".join([header()] + [row_text(r) for r in rows])
    print("\n" + table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")
    if any(r["lost"] or r["doubled"] or r["not_saved_but_kept"] for r in rows):
        sys.exit(1)


def header():
    return (f"{'settings':<12} {'kills':>5} {'median s':>9} {'worst s':>8} {'best s':>7} "
            f"{'told saved':>10} {'not saved':>9} {'lost':>5} {'doubled':>7} {'unsaid':>6}")


def row_text(r):
    def seconds(x):
        return "-" if x is None else f"{x:.2f}"
    return (f"{r['settings']:<12} {r['kills']:>5} {seconds(r['median']):>9} "
            f"{seconds(r['worst']):>8} {seconds(r['best']):>7} {r['saved']:>10} "
            f"{r['not_saved']:>9} {r['lost']:>5} {r['doubled']:>7} "
            f"{r['not_saved_but_kept']:>6}")


def measure(build, variant, args):
    failures = base.Failures()
    work = tempfile.mkdtemp(prefix="quendavor-recovery-")
    os.chmod(work, 0o755)
    rng = random.Random(args.seed)
    formation = None
    try:
        formation = fc.Formation(work, defaults=variant == "defaults")
        more = f"database_wait = {args.database_wait}\n" if args.database_wait else ""
        original, db, env = fc.prepare(build, work, formation, args.accounts, rng,
                                       monitor=not args.no_monitor, more_config=more)
        sessions = fc.Sessions(args.accounts, args.seed)
        clerks = [fc.WorkingClerk(f"clerk{i + 1}", [os.path.join(build, "quendavor")], env,
                                  failures) for i in range(args.clerks)]
        for clerk in clerks:
            clerk.log_in()
        desks = [fc.Desk(clerk, sessions) for clerk in clerks]
        for desk in desks:
            desk.start()
        times = []
        for _ in range(args.kills):
            time.sleep(rng.uniform(1.0, 2.0))
            node = formation.kill("primary")
            moment = time.monotonic()
            first = None
            deadline = moment + 300
            while first is None and time.monotonic() < deadline:
                seconds, first = fc.first_saved_after(desks, moment)
                time.sleep(0.02)
            if first is not None:
                times.append(seconds)
            formation.revive(node)
            formation.wait(300)
        for desk in desks:
            desk.stop()
        for desk in desks:
            desk.join(timeout=fc.ANSWER_TIMEOUT + 10)
        for clerk in clerks:
            clerk.quit()
        made = [s for clerk in clerks for s in clerk.done]
        counts = fc.times_in_journal(fc.journal_entries(formation), made)
        saved = [s for s in made if s.outcome == "saved"]
        return {
            "settings": variant, "kills": len(times),
            "median": statistics.median(times) if times else None,
            "worst": max(times) if times else None, "best": min(times) if times else None,
            "saved": len(saved),
            "not_saved": sum(1 for s in made if s.outcome == "not saved"),
            "lost": sum(1 for s in saved if counts[s.number] == 0),
            "doubled": sum(1 for s in made if counts[s.number] > 1),
            "not_saved_but_kept": sum(1 for s in made if s.outcome != "saved" and
                                       s.outcome != "unknown" and counts[s.number] > 0),
        }
    finally:
        if formation:
            formation.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
