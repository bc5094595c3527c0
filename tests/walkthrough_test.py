#!/usr/bin/env python3
"""Runs every command of docs/postgresql-walkthrough.md as written, in order, on a PostgreSQL
server of the test's own, from a machine as the README's start line leaves it (a record.dat and
its journal made by the program, as root made them).

The commands that change the machine are played by stand-ins (shell functions every command's
shell reads, through BASH_ENV) that keep to the test's server and folders: apt-get, starting
and restarting the cluster, useradd, su (a login is a home folder of the test's and the
database role of that name, as peer authentication makes it), install -o, and cmake --install
(into a prefix of the test's). The paths of Debian's cluster, and the bank's network, name the
test's server instead; every other byte of a command runs as the doc has it. A block that
starts "# On NAME's machine" runs as another machine would: its own home, reaching the server
over TCP with TLS as the doc's host name.

What each command is typed and must show is the table below; every command must end with
status 0, every row of the table must meet its command, and the accounts, the journal and a
refused password are checked at the end.

    walkthrough_test.py --build BUILD --source SOURCE
"""

import argparse
import os
import pwd
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

DOC = "docs/postgresql-walkthrough.md"

# (machine, the command as the doc writes it, what is typed, a pattern the output must hold)
DIALOGUE = [
    ("this", "su - postgres -c 'quendavor-db --database dbname=bank init --clerk maria --clerk jose'",
     "", r"maria is a clerk \(a new login role, without a password\)\n"
         r"quendavor-db: jose is a clerk \(a new login role, without a password\)"),
    ("this", "su - maria -c quendavor-passwd", "Maria-Login-1\n",
     r"the login password is set in .*/maria/\.config/quendavor/config"),
    ("this", "su - postgres -c 'psql --dbname=bank --command=\"\\password jose\"'",
     "PASSWORD\nPASSWORD\n", None),
    ("jose", "quendavor-passwd", "Jose-Login-1\n", r"the login password is set in"),
    ("this", "(cd ~/quendavor-data && quendavor-journal verify && quendavor-check)", "",
     r"record\.dat: 2 records, clean"),
    ("this", "su - postgres -c 'quendavor-db --database dbname=bank import record.dat'", "",
     r"quendavor-db: imported record\.dat: 2 records\n"),
    ("this", "(cd ~/quendavor-data.moved-to-postgresql && quendavor-journal history 101)", "",
     r"\n\S+ \S+ +\S+ +opened .*\n\S+ \S+ +\S+ +deposit +P 100\.00 +P 5100\.00\n"),
    ("this", "su - maria -c quendavor", "Maria-Login-1 3 101 1 250 1 7\n",
     r"Deposited successfully!"),
    ("this", "su - maria -c 'quendavor-journal history 101'", "",
     r"\n\S+ \S+ +\S+ +deposit +P 250\.00 +P 5350\.00\n"),
    ("jose", "quendavor", "Jose-Login-1 4 1 101 0\n", r"Account NO\.:101\nName:Maria \n"),
]

# The paths of Debian's cluster and the bank's network, as the test's server has them.
def places(data, homes):
    return [("/etc/postgresql/15/main", data), ("/var/lib/postgresql", homes + "/postgres"),
            ("10.1.0.0/16", "127.0.0.1/32"), ("listen_addresses = '*'",
                                              "listen_addresses = '127.0.0.1'")]

STAND_INS = r'''
apt-get() {
  [ "$*" = "install -y postgresql" ] || { echo "stand-in apt-get: not $*" >&2; return 1; }
  [ -x "$SERVER_BIN/initdb" ] || { echo "stand-in apt-get: no server in $SERVER_BIN" >&2; return 1; }
}
pg_ctlcluster() {
  [ "$1 $2" = "15 main" ] || { echo "stand-in pg_ctlcluster: no cluster $1 $2" >&2; return 1; }
  case $3 in
    status | start) "$THROWAWAY" conninfo "$SERVER_STATE" >/dev/null ;;
    restart) "$THROWAWAY" pause "$SERVER_STATE" fast && "$THROWAWAY" resume "$SERVER_STATE" ;;
    *) echo "stand-in pg_ctlcluster: no action $3" >&2; return 1 ;;
  esac
}
useradd() { mkdir -p "$HOMES/${!#}"; }
su() {
  [ "$1" = - ] && shift
  local user=$1
  [ "$2" = -c ] || { echo "stand-in su: not $*" >&2; return 1; }
  (export HOME="$HOMES/$user" USER="$user" LOGNAME="$user" PGUSER="$user"
   cd "$HOME" && bash -c '[ ! -f ~/.profile ] || . ~/.profile; eval "$1"' su "$3")
}
install() {
  local kept=()
  while [ $# -gt 0 ]; do
    if [ "$1" = -o ]; then shift 2; else kept+=("$1"); shift; fi
  done
  command install "${kept[@]}"
}
cmake() {
  [ "$*" = "--install build" ] || { echo "stand-in cmake: not $*" >&2; return 1; }
  command cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
}
'''


def fail(message):
    print("walkthrough: " + message, file=sys.stderr)
    sys.exit(1)


def commands_of(doc):
    """The doc's commands, in order, each with the machine it runs on."""
    found = []
    for block in re.findall(r"^```sh\n(.*?)^```$", doc, re.M | re.S):
        lines = block.splitlines()
        machine = "this"
        if lines and (m := re.match(r"# On (\w+)'s machine", lines[0])):
            machine = m.group(1).lower()
        found += [(machine, line) for line in lines if line.strip() and not line.startswith("#")]
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, **kw):
    result = subprocess.run(argv, capture_output=True, encoding="utf-8", errors="replace", **kw)
    if result.returncode != 0:
        fail(f"{' '.join(argv)}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


class Server:
    """A throwaway server, made to look as the doc's cluster does to the commands: peer-like
    local logins (trust, for the test's one operating-system user), no network line in
    pg_hba.conf but the doc's, conf.d read, a TLS certificate, a port of its own."""

    def __init__(self, source, work):
        self.script = os.path.join(source, "tests", "throwaway-postgres")
        self.state = os.path.join(work, "server")
        run([self.script, "start", self.state])
        with open(self.state) as f:
            self.folder, self.bin = f.read().split("\n")[:2]
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        run([self.script, "pause", self.state, "fast"])
        owner = os.stat(self.data)
        os.makedirs(os.path.join(self.data, "conf.d"), exist_ok=True)
        key, cert = os.path.join(self.data, "server.key"), os.path.join(self.data, "server.crt")
        if shutil.which("openssl") is None:
            fail("no openssl (Debian's postgresql package brings it, through ssl-cert)")
        run(["openssl", "req", "-new", "-x509", "-days", "2", "-nodes", "-subj",
             "/CN=db.bank.example", "-keyout", key, "-out", cert])
        for path in (key, cert, os.path.join(self.data, "conf.d")):
            os.chown(path, owner.st_uid, owner.st_gid)
        os.chmod(key, 0o600)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(f"port = {self.port}\nssl_cert_file = 'server.crt'\n"
                    "ssl_key_file = 'server.key'\ninclude_dir = 'conf.d'\n")
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all trust\n")
        run([self.script, "resume", self.state])

    def query(self, sql):
        return run([os.path.join(self.bin, "psql"), "-X", "-At", "-h", self.folder, "-p",
                    str(self.port), "-U", "postgres", "-d", "bank", "-c", sql]).strip()

    def stop(self):
        subprocess.run([self.script, "stop", self.state], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    with open(os.path.join(source, DOC)) as f:
        commands = commands_of(f.read())
    if not commands:
        fail(f"{DOC} has no ```sh block")

    work = tempfile.mkdtemp(prefix="quendavor-walkthrough-")
    server = None
    try:
        server = Server(source, work)
        homes, prefix = os.path.join(work, "home"), os.path.join(work, "prefix")
        os.makedirs(os.path.join(homes, "root", "quendavor-data"))
        os.makedirs(os.path.join(homes, "postgres"))
        os.makedirs(os.path.join(homes, "jose"))
        stand_ins = os.path.join(work, "stand-ins.sh")
        with open(stand_ins, "w") as f:
            f.write(STAND_INS)
        base = {"PATH": prefix + "/bin:" + os.environ["PATH"], "BASH_ENV": stand_ins,
                "HOMES": homes, "PREFIX": prefix, "BUILD": build, "SERVER_BIN": server.bin,
                "THROWAWAY": server.script, "SERVER_STATE": server.state,
                "PGPORT": str(server.port), "USER": pwd.getpwuid(os.geteuid()).pw_name}
        machines = {
            "this": dict(base, HOME=homes + "/root", PGHOST=server.folder),
            # Another machine reaches the doc's host name at the test server's address.
            "jose": dict(base, HOME=homes + "/jose", PGUSER="jose", PGHOSTADDR="127.0.0.1"),
        }

        # The machine the start line made, as root: a password, and two accounts opened.
        root_env = dict(machines["this"])
        subprocess.run([os.path.join(build, "quendavor-passwd")], input="Root-Login-1\n",
                       encoding="utf-8", errors="replace", env=root_env, check=True, capture_output=True)
        session = ("Root-Login-1 1 12/25/2021 101 Maria 3/14/1990 31 Cebu 4471209 09171234567 "
                   "5000 saving 1 1 12/26/2021 102 Jose 1/2/1985 40 Davao 1234 9181112222 100 "
                   "current 1 3 101 1 100 0\n")
        subprocess.run([os.path.join(build, "quendavor")], input=session, encoding="utf-8", errors="replace",
                       env=root_env, cwd=os.path.join(homes, "root", "quendavor-data"),
                       check=True, capture_output=True)

        met = set()
        for machine, command in commands:
            typed, pattern = "", None
            for i, (where, written, keys, shows) in enumerate(DIALOGUE):
                if where == machine and written == command:
                    typed, pattern = keys, shows
                    met.add(i)
            line = command
            for written, here in places(server.data, homes):
                line = line.replace(written, here)
            # Without a controlling terminal, as in CI: what asks for a password reads it
            # from standard input.
            result = subprocess.run(["bash", "-c", line], input=typed, encoding="utf-8", errors="replace",
                                    env=machines[machine], cwd=source, capture_output=True,
                                    start_new_session=True, timeout=120)
            shown = result.stdout + result.stderr
            if result.returncode != 0:
                fail(f"on {machine}'s machine, `{command}` ended with status "
                     f"{result.returncode}:\n{shown}")
            if pattern and not re.search(pattern, shown):
                fail(f"`{command}` did not show /{pattern}/:\n{shown}")
            print(f"ran, on {machine}'s machine: {command}" if machine != "this" else f"ran: {command}")
        missing = [DIALOGUE[i][1] for i in range(len(DIALOGUE)) if i not in met]
        if missing:
            fail(f"{DOC} no longer has: " + "; ".join(missing))

        # The accounts moved in, Maria's deposit made and journaled after the import.
        if server.query("SELECT amount FROM quendavor.accounts WHERE acc_no = 101") != "5350":
            fail("account 101 is not 5100 + 250 in the database")
        ops = server.query("SELECT string_agg(op, ' ' ORDER BY seq) FROM quendavor.journal")
        if ops != "outside-change deposit":  # the import's marker, then Maria's deposit
            fail(f"the database's journal holds: {ops}")
        old = os.path.join(homes, "root", "quendavor-data.moved-to-postgresql")
        if os.stat(old).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH):
            fail("the old folder can still be written")
        if os.path.exists(os.path.join(homes, "postgres", "record.dat")):
            fail("the copy given to postgres was left behind")
        # Jose is let in by his password alone: a wrong one is refused, and told what to do.
        wrong = subprocess.run(["bash", "-c", "quendavor"], input="", encoding="utf-8", errors="replace",
                               env=dict(machines["jose"], PGPASSWORD="wrong"),
                               capture_output=True, timeout=60)
        if wrong.returncode != 69 or "password authentication failed for user \"jose\"" not in \
                wrong.stderr or "put the right one in ~/.pgpass" not in wrong.stderr:
            fail(f"a wrong password for jose: status {wrong.returncode}: {wrong.stderr}")
        print(f"walkthrough: {len(commands)} commands of {DOC} ran as written")
    finally:
        if server:
            server.stop()
        for folder, dirs, _ in os.walk(work):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
