#!/usr/bin/env python3
"""Types the README's start line into a login shell of a bare root, through a pseudo-terminal,
as a user would: chooses the password at quendavor-passwd's prompts, logs in, and exits at the
main menu with 7. Then types the line once more, which must install nothing, ask for no new
password, and reach the main menu again. Everything shown is written to LOG.

    type_start_line.py ROOT LINE LOG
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

PASSWORD = "Bare-Root-1"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Shell:
    def __init__(self, root, log):
        self.log = open(log, "wb")
        self.shown = b""
        self.mark = 0  # what wait_for has matched so far ends here
        pid, fd = pty.fork()
        if pid == 0:
            os.execv("/usr/sbin/chroot", ["chroot", root, "/usr/bin/env", "-i", "HOME=/root",
                                          "TERM=xterm", "PATH=" + PATH, "/bin/bash", "--login"])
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

    def tail(self):
        return self.shown[-3000:].decode("utf-8", "replace")


def run_line(shell, line, first):
    start = shell.mark
    began = time.monotonic()
    shell.type(line + "\r")
    if first:
        shell.wait_for(r"New password:", 3600, "prompt for a new password")
        shell.type(PASSWORD + "\r")
        shell.wait_for(r"Retype new password:", 60, "prompt to retype it")
        shell.type(PASSWORD + "\r")
    shell.wait_for(r"Enter the password to login:", 3600, "login prompt")
    before_login = shell.since(start)
    if not first and (b"New password:" in before_login or b"install-deps:" in before_login):
        raise SystemExit("the second run installed something or asked for a new password:\n" +
                         shell.tail())
    shell.type(PASSWORD + "\r")
    shell.wait_for(r"WELCOME TO THE MAIN MENU", 60, "main menu")
    shell.wait_for(r"Enter your choice:", 60, "main menu's question")
    shell.type("7\r")
    shell.wait_for(r"Goodbye", 60, "goodbye")
    shell.type('echo "exit status $?"\r')
    status = int(shell.wait_for(r"exit status (\d+)\r?\n", 60, "exit status").group(1))
    if status != 0:
        raise SystemExit(f"the start line ended with status {status}:\n" + shell.tail())
    return time.monotonic() - began


def main():
    root, line, log = sys.argv[1:4]
    shell = Shell(root, log)
    shell.wait_for(r"# $", 60, "shell prompt")
    shell.type("cd /root/quendavor\r")
    shell.wait_for(r"quendavor# $", 60, "shell prompt in the checkout")
    first = run_line(shell, line, True)
    print(f"bare-machine: start line, first run: {first:.0f} s (installs, builds, password "
          "chosen, main menu reached, exit with 7)", flush=True)
    second = run_line(shell, line, False)
    print(f"bare-machine: start line, second run: {second:.0f} s (nothing installed, no new "
          "password asked)", flush=True)
    shell.type("exit\r")
    os.waitpid(shell.pid, 0)


if __name__ == "__main__":
    main()
