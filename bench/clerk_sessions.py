"""Clerk processes of the program, each one long session through pipes, driven from one loop:
each clerk logs in, then has its operations typed ahead of it, a few at a time (never more than
`lead` ahead of what it has shown done), so it never waits for this script and this script
never floods its input. A clerk's operation counts as done when its text of success shows; the
rate is the count of all clerks' operations done in a window after every clerk has done its
first, over the window's length: the steady rate, without the log-in."""

import fcntl
import os
import selectors
import subprocess
import time

NOT_SAVED = b"The change was NOT saved: "
CLOSING = b"Goodbye!"


class Clerk:
    def __init__(self, program, env, password, operation, done_text, log):
        self.operation = operation  # k -> the words of the clerk's k-th operation
        self.done_text = done_text
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=log, env=env)
        for stream in (self.process.stdin, self.process.stdout):
            flags = fcntl.fcntl(stream.fileno(), fcntl.F_GETFL)
            fcntl.fcntl(stream.fileno(), fcntl.F_SETFL, flags | os.O_NONBLOCK)
        self.typed = 0
        self.done = 0
        self.not_saved = 0
        self.pending = (password + "\n").encode()
        self.tail = b""  # the last bytes shown, for a text split between two reads
        self.ended = False
        self.closing_seen = False

    def fill(self, lead):
        while self.typed - self.done < lead:
            self.pending += (self.operation(self.typed) + "\n").encode()
            self.typed += 1

    def write(self):
        """Writes what is pending, as much as the pipe takes; True while some is left."""
        try:
            written = os.write(self.process.stdin.fileno(), self.pending)
        except BlockingIOError:
            return True
        except BrokenPipeError:
            self.pending = b""
            return False
        self.pending = self.pending[written:]
        return bool(self.pending)

    def read(self):
        """Reads what is shown; False at its end."""
        try:
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
        except BlockingIOError:
            return True
        if not chunk:
            self.ended = True
            return False
        seen = self.tail + chunk
        self.done += seen.count(self.done_text)
        self.not_saved += seen.count(NOT_SAVED)
        self.closing_seen = self.closing_seen or CLOSING in seen
        keep = max(len(self.done_text), len(NOT_SAVED), len(CLOSING)) - 1
        # What is kept holds no whole text counted already, so none is counted twice.
        self.tail = seen[-keep:] if len(seen) > keep else seen
        for text in (self.done_text, NOT_SAVED, CLOSING):
            at = self.tail.rfind(text)
            if at >= 0:
                self.tail = self.tail[at + len(text):]
        return True


def run_clerks(program, env, password, operations, done_text, warm_up, seconds, lead, log_folder):
    """Runs one clerk for each function in operations (k -> the words of its k-th operation)
    for warm_up + seconds after the last clerk's first operation is done; returns (operations
    done per second in the window, the seconds each clerk took for one in it, operations done
    in all)."""
    selector = selectors.DefaultSelector()
    clerks = []
    for i, operation in enumerate(operations):
        with open(os.path.join(log_folder, f"clerk-{i}.err"), "ab") as log:
            clerks.append(Clerk(program, env, password, operation, done_text, log))
    for clerk in clerks:
        clerk.fill(lead)
        selector.register(clerk.process.stdout, selectors.EVENT_READ, clerk)
    writing = set()
    stopping = False
    started = time.monotonic()
    phase, phase_ends = "log-in", None  # then "warm-up", "window", "ending"
    counted_at_start = window_start = counted = length = None

    def type_ahead(clerk):
        if not stopping:
            clerk.fill(lead)
        if clerk.pending and clerk.write() and clerk not in writing:
            writing.add(clerk)
            selector.register(clerk.process.stdin, selectors.EVENT_WRITE, clerk)

    for clerk in clerks:
        type_ahead(clerk)
    open_clerks = len(clerks)
    while open_clerks:
        now = time.monotonic()
        if phase == "log-in" and all(c.done > 0 for c in clerks):
            phase, phase_ends = "warm-up", now + warm_up
        elif phase == "log-in" and now - started > 60:
            for clerk in clerks:
                clerk.process.kill()
            raise RuntimeError("the clerks did not all get to their first operation in a minute "
                               f"(see {log_folder})")
        elif phase == "warm-up" and now >= phase_ends:
            phase, phase_ends = "window", now + seconds
            counted_at_start, window_start = sum(c.done for c in clerks), now
        elif phase == "window" and now >= phase_ends:
            counted = sum(c.done for c in clerks) - counted_at_start
            length = now - window_start
            phase, stopping = "ending", True
            for clerk in clerks:  # nothing more is typed: each ends at its next prompt
                if clerk in writing:
                    selector.unregister(clerk.process.stdin)
                    writing.discard(clerk)
                clerk.pending = b""
                clerk.process.stdin.close()
        for key, events in selector.select(timeout=0.05):
            clerk = key.data
            if events & selectors.EVENT_WRITE:
                if not clerk.write():
                    selector.unregister(clerk.process.stdin)
                    writing.discard(clerk)
            if events & selectors.EVENT_READ:
                if not clerk.read():
                    selector.unregister(clerk.process.stdout)
                    open_clerks -= 1
                else:
                    type_ahead(clerk)
    if counted is None:
        raise RuntimeError(f"the clerks ended before the window did (see {log_folder})")
    for clerk in clerks:
        status = clerk.process.wait(timeout=60)
        if status != 0 or not clerk.closing_seen:
            raise RuntimeError(f"a clerk ended with status {status} (see {log_folder})")
        if clerk.not_saved:
            raise RuntimeError(f"a clerk was told {clerk.not_saved} changes were NOT saved "
                               f"(see {log_folder})")
    rate = counted / length
    return rate, len(clerks) / rate, sum(c.done for c in clerks)
