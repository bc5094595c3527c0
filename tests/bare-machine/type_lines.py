#!/usr/bin/env python3
"""Types the README's lines into a login shell of a bare root, through a pseudo-terminal, as a
user would, and answers what they ask: sudo's password prompt whenever it shows (for a user
who is not root), and the password quendavor-passwd asks to choose.

    type_lines.py start ROOT USER PASSWORD LOG LOCALE_LINE START_LINE
        Types the locale line, then the start line: chooses the password, logs in, checks the
        banner's shade blocks are UTF-8, and exits at the main menu with 7. Then types the
        start line once more, which must install nothing, ask for no new password, and reach
        the main menu again; then reads the manual page as the README says.
    type_lines.py test ROOT USER PASSWORD LOG TEST_LINE
        Types the test line and waits for it to end: it must end with status 0, and ctest's
        summary line is printed.

USER is root or the login of a plain user with a home of its own; the checkout is
~USER/quendavor. Everything shown is written to LOG.
"""

import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
LOGIN_PASSWORD = "Bare-Root-1"
SUDO_PROMPT = re.compile(rb"\[sudo\] password for [^:]*: ")


class Shell:
    def __init__(self, root, user, password, log):
        self.log = open(log, "wb")
        self.password = password
        self.shown = b""
        self.mark = 0       # what wait_for has matched so far ends here
        self.sudo_mark = 0  # sudo's prompts answered so far end here
        self.sudo_asked = 0
        if user == "root":
            command = ["chroot", root, "/usr/bin/env", "-i", "HOME=/root", "TERM=xterm",
                       "PATH=" + PATH, "/bin/bash", "--login"]
        else:
            # su - gives the user's login shell and environment, as a login would.
            command = ["/usr/bin/env", "-i", "TERM=xterm", "PATH=" + PATH, "chroot", root,
                       "su", "-", user]
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp(command[0], command)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))

    def read_some(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise SystemExit("the shell ended:\n" + self.tail())
        self.shown += data
        self.log.write(data)
        self.log.flush()
        # sudo may ask at any moment a command installs something: its password is typed.
        for asked in SUDO_PROMPT.finditer(self.shown, self.sudo_mark):
            self.sudo_mark = asked.end()
            self.sudo_asked += 1
            self.type(self.password + "\r")

    def wait_for(self, pattern, seconds, what):
        """Reads until pattern (a regular expression) appears after the last match."""
        deadline = time.monotonic() + seconds
        regex = re.compile(pattern.encode())
        while True:
            found = regex.search(self.shown, self.mark)
            if found:
                self.mark = found.end()
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit(f"no {what} in {seconds} s; the screen ends:\n" + self.tail())
            self.read_some(min(left, 1.0))

    def since(self, start):
        return self.shown[start:self.mark]

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def run(self, line, seconds):
        """Types a command line and waits for its end; returns its exit status."""
        self.type(line + '; echo "exit status $?"\r')
        return int(self.wait_for(r"exit status (\d+)\r?\n", seconds, "end of: " + line)
                   .group(1))

    def last_status(self):
        """The exit status of the command that ended last."""
        self.type('echo "exit status $?"\r')
        return int(self.wait_for(r"exit status (\d+)\r?\n", 60, "exit status").group(1))

    def tail(self):
        return self.shown[-3000:].decode("utf-8", "replace")


def open_shell(root, user, password, log):
    shell = Shell(root, user, password, log)
    shell.wait_for(r"[#$] $", 60, "shell prompt")
    shell.type("cd ~/quendavor\r")
    shell.wait_for(r"quendavor[#$] $", 60, "shell prompt in the checkout")
    return shell


def run_start_line(shell, line, first):
    start = shell.mark
    began = time.monotonic()
    shell.type(line + "\r")
    if first:
        shell.wait_for(r"New password:", 3600, "prompt for a new password")
        shell.type(LOGIN_PASSWORD + "\r")
        shell.wait_for(r"Retype new password:", 60, "prompt to retype it")
        shell.type(LOGIN_PASSWORD + "\r")
    shell.wait_for(r"Enter the password to login:", 3600, "login prompt")
    before_login = shell.since(start)
    if not first and (b"New password:" in before_login or b"install-deps:" in before_login):
        raise SystemExit("the second run installed something or asked for a new password:\n" +
                         shell.tail())
    shell.type(LOGIN_PASSWORD + "\r")
    banner = shell.wait_for(r"(\S+) WELCOME TO THE MAIN MENU", 60, "main menu").group(1)
    if banner != "\u2593".encode() * 7:
        raise SystemExit(f"the banner's shade blocks are not UTF-8 (LANG?): {banner!r}")
    shell.wait_for(r"Enter your choice:", 60, "main menu's question")
    shell.type("7\r")
    shell.wait_for(r"Goodbye", 60, "goodbye")
    status = shell.last_status()
    if status != 0:
        raise SystemExit(f"the start line ended with status {status}:\n" + shell.tail())
    return time.monotonic() - began


def start(root, user, password, log, locale_line, line):
    shell = open_shell(root, user, password, log)
    if shell.run(locale_line, 60) != 0:
        raise SystemExit(f"{locale_line} failed:\n" + shell.tail())
    first = run_start_line(shell, line, True)
    print(f"bare-machine: as {user}, start line, first run: {first:.0f} s (installs, builds, "
          f"password chosen, main menu reached, exit with 7; sudo asked "
          f"{shell.sudo_asked} times)", flush=True)
    second = run_start_line(shell, line, False)
    print(f"bare-machine: as {user}, start line, second run: {second:.0f} s (nothing "
          "installed, no new password asked)", flush=True)
    mark = shell.mark
    if shell.run("man ./man/quendavor.1 | head -8", 60) != 0 or \
            b"keep the customer accounts of a bank" not in shell.since(mark):
        raise SystemExit("man ./man/quendavor.1 does not show the manual page:\n" + shell.tail())
    print(f"bare-machine: as {user}, man ./man/quendavor.1 shows the manual page", flush=True)
    shell.type("exit\r")
    os.waitpid(shell.pid, 0)


def test(root, user, password, log, line):
    shell = open_shell(root, user, password, log)
    began = time.monotonic()
    mark = shell.mark
    status = shell.run(line, 7200)
    seconds = time.monotonic() - began
    # ctest colours its summary on a terminal: the escapes go before it is read.
    plain = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shell.since(mark))
    summary = re.findall(rb"\d+% tests passed, \d+ tests failed out of \d+", plain)
    if status != 0 or not summary:
        raise SystemExit(f"the test line ended with status {status}:\n" + shell.tail())
    print(f"bare-machine: as {user}, test line: {seconds:.0f} s, {summary[-1].decode()} "
          f"(sudo asked {shell.sudo_asked} times)", flush=True)
    shell.type("exit\r")
    os.waitpid(shell.pid, 0)


def main():
    mode = sys.argv[1]
    if mode == "start":
        start(*sys.argv[2:8])
    elif mode == "test":
        test(*sys.argv[2:7])
    else:
        raise SystemExit(f"no mode {mode} (start, test)")


if __name__ == "__main__":
    main()
