"""The peers of the clerks: pgbench running the SQL the program sends, prepared (-M prepared), on
the same accounts. Each client deposits to the accounts of its own slice, as each clerk does:
client c to numbers c * slice + 1 to (c + 1) * slice. Balances there are whole numbers and every
amount is 1, so the new line the store's function is given is the old one with its balance
one higher, made on the server by a helper of the benchmark's own (bench.deposited)."""

import os
import re
import subprocess

# The columns of an account, as the program reads them.
ACCOUNT_COLUMNS = ("acc_no, name, dob_month, dob_day, dob_year, age, address, citizenship_no, "
                   "phone, account_type, amount, deposit_month, deposit_day, deposit_year")

# The benchmark's helper: an account's line with amount added to its whole balance.
HELPER = """
CREATE SCHEMA IF NOT EXISTS bench;
CREATE OR REPLACE FUNCTION bench.deposited(line bytea, amount int4) RETURNS bytea
  LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  w text[] := string_to_array(encode(line, 'escape'), ' ');
BEGIN
  w[9] := (w[9]::numeric + amount)::text;
  RETURN decode(array_to_string(w, ' '), 'escape');
END
$$;
"""

PICK = "\\set aid :client_id * :slice + random(1, :slice)\n"

# The deposit as one call of the store's function, its account's lines read in its arguments:
# the one transaction a deposit commits, in one round trip.
CALL = PICK + """SELECT seq FROM quendavor.change_rows(:aid,
  ARRAY(SELECT line FROM quendavor.accounts WHERE acc_no = :aid ORDER BY position),
  ARRAY(SELECT bench.deposited(line, 1) FROM quendavor.accounts WHERE acc_no = :aid
        ORDER BY position),
  'deposit', ARRAY['1.000000'], uuid_send(gen_random_uuid()), false);
"""

# The statements a further deposit of a session sends, in turn: whether the clerk may change
# accounts, the account's rows read before the clerk is asked, and the store's function.
MAY_CHANGE = (
    "SELECT has_function_privilege('quendavor.open_account(bytea, bytea, boolean)', 'EXECUTE'), "
    "has_function_privilege('quendavor.change_rows(int4, bytea[], bytea[], text, text[], bytea, "
    "boolean)', 'EXECUTE') AND has_function_privilege('quendavor.remove_account(int4, bytea, "
    "boolean, bytea[])', 'EXECUTE'), EXISTS (SELECT FROM quendavor.damaged);\n")
STATEMENTS = PICK + MAY_CHANGE + "SELECT " + ACCOUNT_COLUMNS + """,
    line AS read_line, bench.deposited(line, 1) AS new_line
  FROM quendavor.accounts WHERE acc_no = :aid ORDER BY position \\gset
SELECT seq, marked FROM quendavor.change_rows(:aid, ARRAY[:read_line::bytea],
  ARRAY[:new_line::bytea], 'deposit', ARRAY['1.000000'], uuid_send(gen_random_uuid()), false);
"""

# An account's rows by its number: what an enquiry reads, and all that it sends (one prepared
# SELECT, its rows streamed).
SELECT_BY_KEY = PICK + "SELECT " + ACCOUNT_COLUMNS + \
    " FROM quendavor.accounts WHERE acc_no = :aid ORDER BY position;\n"
ENQUIRY = SELECT_BY_KEY

SCRIPTS = {"call": CALL, "statements": STATEMENTS, "enquiry": ENQUIRY, "select": SELECT_BY_KEY}


def write_scripts(folder):
    """The scripts as files in folder; name -> path."""
    paths = {}
    for name, text in SCRIPTS.items():
        paths[name] = os.path.join(folder, f"pgbench-{name}.sql")
        with open(paths[name], "w") as f:
            f.write(text)
    return paths


def run_pgbench(pgbench, conninfo, script, clients, seconds, slice_size):
    """pgbench with clients clients (one thread each) for seconds; returns (transactions per
    second, seconds per transaction of one client, transactions done in all)."""
    done = subprocess.run(
        [pgbench, "-n", "-M", "prepared", "-c", str(clients), "-j", str(clients), "-T",
         str(seconds), "-D", f"slice={slice_size}", "-f", script, conninfo],
        capture_output=True, text=True)
    failed = re.search(r"number of failed transactions: ([0-9]+)", done.stdout)
    if done.returncode != 0 or not failed or failed.group(1) != "0":
        raise RuntimeError(f"pgbench failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    tps = re.search(r"tps = ([0-9.]+) \(without initial connection time\)", done.stdout)
    if not tps:
        raise RuntimeError(f"pgbench said no rate:\n{done.stdout}")
    rate = float(tps.group(1))
    done_in_all = re.search(r"number of transactions actually processed: ([0-9]+)", done.stdout)
    return rate, clients / rate, int(done_in_all.group(1))
