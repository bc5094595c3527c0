#!/usr/bin/env python3
"""Times quendavor-db import and export beside PostgreSQL's own COPY doing the same work, on a
server of the benchmark's own (tests/throwaway-postgres, the server's defaults, synchronous_commit
= on), reached over its Unix socket. Prints one table of medians and ratios.

    bench/transfer_peers.py --build build [--size 1000000] [--runs 5]

- import: `quendavor-db import FILE` of a generated record.dat into a database just made by
  `quendavor-db init`, and `quendavor-db import -` of the same file on standard input;
- its peer: the rows that import left, copied out once beforehand, then `\\copy`'d back into the
  same schema in one transaction, its key and two indexes dropped before and built after
  (COPY's binary form and its text form, each its own row);
- export: `quendavor-db export FILE` of those accounts;
- its peer: `COPY (SELECT the same columns FROM quendavor.accounts ORDER BY position) TO STDOUT`
  by psql into a file, in COPY's binary form and its text form.

Every run starts from a fresh database; the runs of a row and its peers are taken in turn.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "throwaway-postgres")

ACCOUNT_COLUMNS = ("position, acc_no, name, dob_month, dob_day, dob_year, age, address, "
                   "citizenship_no, phone, account_type, amount, deposit_month, deposit_day, "
                   "deposit_year, kept_text, space_after")

PEER_LOAD = """BEGIN;
ALTER TABLE quendavor.accounts DROP CONSTRAINT accounts_pkey;
DROP INDEX quendavor.accounts_by_number;
DROP INDEX quendavor.accounts_by_name;
\\copy quendavor.accounts FROM '{rows}' (FORMAT {form})
ALTER TABLE quendavor.accounts ADD PRIMARY KEY (position);
CREATE INDEX accounts_by_number ON quendavor.accounts (acc_no, position);
CREATE INDEX accounts_by_name ON quendavor.accounts (name_key, position);
COMMIT;
"""


class server:
    def __init__(self, work):
        self.state = os.path.join(work, "server")
        subprocess.run([SERVER, "start", self.state, "--durable"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.state) as f:
            self.folder, bindir = f.read().split("\n")[:2]
        self.psql = [os.path.join(bindir, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1"]

    def conninfo(self, database):
        return f"host={self.folder} port=5432 dbname={database} user=postgres"

    def sql(self, database, text, **kwargs):
        return subprocess.run(self.psql + ["-d", self.conninfo(database), "-c", text],
                              check=True, **kwargs)

    def stop(self):
        subprocess.run([SERVER, "stop", self.state], check=False)


def timed(command, **kwargs):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                   **kwargs)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--size", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "quendavor-db")
    work = tempfile.mkdtemp(prefix="quendavor-transfer-")
    pg = None
    try:
        pg = server(work)
        record = os.path.join(work, "record.dat")
        with open(record, "wb") as f:
            subprocess.run([os.path.join(build, "bench", "quendavor-generate"), str(args.size),
                            "1"], stdout=f, check=True)

        def fresh(database):
            pg.sql("postgres", f"DROP DATABASE IF EXISTS {database}", stderr=subprocess.DEVNULL)
            pg.sql("postgres", f"CREATE DATABASE {database}")
            subprocess.run([tool, "--database", pg.conninfo(database), "init"], check=True,
                           stdout=subprocess.DEVNULL)

        def db(database, *more):
            return [tool, "--database", pg.conninfo(database)] + list(more)

        # The rows an import leaves, for the peers to load.
        fresh("source")
        subprocess.run(db("source", "import", record), check=True, stdout=subprocess.DEVNULL)
        rows = {form: os.path.join(work, f"rows.{form}") for form in ("binary", "text")}
        for form, path in rows.items():
            pg.sql("source", f"\\copy quendavor.accounts TO '{path}' (FORMAT {form})")
        reads_stdin = subprocess.run(db("source", "import", "-", "--replace"),
                                     stdin=open(record, "rb"), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL).returncode == 0

        times = {}

        def add(name, seconds):
            times.setdefault(name, []).append(seconds)

        for _ in range(args.runs):
            fresh("target")
            add("quendavor-db import FILE", timed(db("target", "import", record)))
            if reads_stdin:
                fresh("target")
                with open(record, "rb") as f:
                    add("quendavor-db import - (standard input)",
                        timed(db("target", "import", "-"), stdin=f))
            for form, path in rows.items():
                fresh("target")
                script = os.path.join(work, "peer.sql")
                with open(script, "w") as f:
                    f.write(PEER_LOAD.format(rows=path, form=form))
                add(f"peer: \\copy FROM ({form}), then the key and indexes",
                    timed(pg.psql + ["-d", pg.conninfo("target"), "-f", script]))
        out = os.path.join(work, "out.dat")
        for _ in range(args.runs):
            add("quendavor-db export FILE", timed(db("source", "export", out)))
            for form in ("binary", "text"):
                with open(os.path.join(work, f"copied.{form}"), "wb") as f:
                    add(f"peer: COPY (SELECT ... ORDER BY position) TO STDOUT ({form})",
                        timed(pg.psql + ["-d", pg.conninfo("source"), "-c",
                                         f"COPY (SELECT {ACCOUNT_COLUMNS} FROM quendavor.accounts"
                                         f" ORDER BY position) TO STDOUT (FORMAT {form})"],
                              stdout=f))

        medians = {name: statistics.median(values) for name, values in times.items()}
        load_peer = min(v for k, v in medians.items() if k.startswith("peer: \\copy"))
        export_peer = min(v for k, v in medians.items() if k.startswith("peer: COPY"))
        print(f"{args.size:,} accounts, median of {args.runs} runs (seconds; ratio to the faster"
              " peer)")
        print("| what | seconds | ratio |")
        print("|---|---|---|")
        for name, median in medians.items():
            peer = export_peer if "export" in name or "TO STDOUT" in name else load_peer
            print(f"| {name} | {median:.3f} | {median / peer:.2f} |")
        if not reads_stdin:
            print("(this build's import does not read standard input)")
    finally:
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
