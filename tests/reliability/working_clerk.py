"""A clerk at a desk: one run of the program kept open, logged in once, making one operation
after another from the main menu, each answer typed once its prompt shows
(db_reliability.Clerk), back at the main menu after each. Its standard error is read as it
comes, each line with the moment it came. The failover and partition runs, the recovery
benchmark and the formation doc's test drive their clerks so."""

import os
import select
import subprocess
import threading
import time

import db_reliability as base

WAITING = "quendavor: waiting for the database"
# A clerk's answers may wait out the program's own bound on the database (60 s) and a failover.
ANSWER_TIMEOUT = 120


class WorkingClerk:
    """One run of the program that a clerk keeps open: logs in once, then makes one operation
    after another from the main menu. Its standard error is read as it comes, each line with
    the moment it came."""

    def __init__(self, name, argv, env, failures):
        self.name = name
        self.failures = failures
        self.clerk = base.Clerk.__new__(base.Clerk)
        self.clerk.process = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                              env=env)
        self.clerk.shown = ""
        self.clerk.seen = 0
        self.errors = []  # (monotonic time, line)
        self.reader = threading.Thread(target=self.read_errors, daemon=True)
        self.reader.start()
        self.alive = True
        self.current = None  # the session under way
        self.done = []

    def read_errors(self):
        for line in iter(self.clerk.process.stderr.readline, b""):
            self.errors.append((time.monotonic(), line.decode("latin-1").rstrip("\n")))

    def expect(self, *texts):
        got = self.clerk.expect(*texts, timeout=ANSWER_TIMEOUT)
        if got is None:
            self.alive = False
        return got

    def log_in(self):
        if self.expect("login:") is None:
            raise RuntimeError(f"clerk {self.name}: the program ended before the login: "
                               f"{self.errors[-3:]}")
        self.clerk.type(base.PASSWORD)
        if self.expect(base.MENU) is None:
            raise RuntimeError(f"clerk {self.name}: no main menu after the login")

    def back_to_menu(self):
        """From a go-on or not-found prompt (or the menu itself) to the main menu."""
        if self.expect(base.GO_ON, base.MENU) == base.GO_ON:
            self.clerk.type("1")
            self.expect(base.MENU)

    def perform(self, s):
        """Makes session s's operation from the main menu and comes back to it. s.outcome:
        saved, not saved, refused (turned away before its last answer) or unknown (told
        nothing)."""
        c = self.clerk
        s.clerk = self.name
        self.current = s
        s.started = time.monotonic()
        choice = {"deposit": "3", "withdraw": "3", "update": "2", "open": "1", "remove": "5"}
        first = {"deposit": "Client:", "withdraw": "Client:", "update": "to change:",
                 "open": "(mm/dd/yyyy):", "remove": "want to delete:"}[s.kind]
        c.type(choice[s.kind])
        got = self.expect(first, base.MENU)
        if got != first:
            s.outcome, s.problem = "refused", "turned away at the main menu"
            return
        try:
            success = self.answer(s)
        except TimeoutError as e:
            s.outcome, s.problem = "unknown", f"no answer: {e}"
            self.alive = False
            return
        if success is None:
            if s.outcome is None:
                s.outcome = "refused"
            return
        mark = len(c.shown)
        s.typed = time.monotonic()
        c.type(success[1])
        got = self.expect(base.GO_ON, base.MENU)
        s.told_at = time.monotonic()
        s.told(self.clerk, mark, success[0])
        if s.outcome is None:
            s.outcome = "unknown"
            s.problem = f"told nothing of the change: {c.since(mark)[-200:]!r}"
        if got == base.GO_ON:
            c.type("1")
            self.expect(base.MENU)

    def answer(self, s):
        """Answers every prompt of s's operation but the last; returns (success text, last
        answer), or None when the screen went elsewhere (back at the main menu then)."""
        c = self.clerk
        if s.kind in ("deposit", "withdraw"):
            c.type(str(s.account))
            got = self.expect("withdraw):", "Record not found", base.MENU)
            if got != "withdraw):":
                return self.elsewhere(s, got)
            c.type("1" if s.kind == "deposit" else "2")
            if self.expect(":P ", base.MENU) != ":P ":
                return self.elsewhere(s, base.MENU)
            return ("Deposited successfully!" if s.kind == "deposit" else
                    "Withdrawn successfully!", str(s.amount))
        if s.kind == "update":
            c.type(str(s.account))
            got = self.expect("for phone):", "Record not found", base.MENU)
            if got != "for phone):":
                return self.elsewhere(s, got)
            c.type("1")
            if self.expect("new address:", base.MENU) != "new address:":
                return self.elsewhere(s, base.MENU)
            return ("Changes saved!", s.address)
        if s.kind == "open":
            c.type("12/25/2026")
            if self.expect("account number:", base.MENU) != "account number:":
                return self.elsewhere(s, base.MENU)
            c.type(str(s.account))
            answers = ["Juan", "1/2/1990", "36", "Cebu", "123456", "9170000000",
                       str(s.amount)]
            prompts = ["name:", "(mm/dd/yyyy):", "age:", "address:", "number:", "number: ",
                       "deposit:P"]
            for prompt, answer in zip(prompts, answers):
                got = self.expect(prompt, "already in use", base.MENU)
                if got != prompt:
                    return self.elsewhere(s, got)
                c.type(answer)
            if self.expect("choice:", base.MENU) != "choice:":
                return self.elsewhere(s, base.MENU)
            return ("Account created successfully!", "saving")
        # A removal asks only the number: its answer is the last.
        return ("Record deleted successfully!", str(s.account))

    def elsewhere(self, s, got):
        """The screen left the operation's path at got: notes why, goes back to the menu."""
        if got is None:
            s.outcome, s.problem = "unknown", "the program ended"
            return None
        s.outcome = "refused"
        s.problem = {"Record not found": "the account was not found",
                     "already in use": "the new number was in use"}.get(got, "turned away")
        if got == "already in use":
            # The opening asks its date again, and no session may open another number: this
            # clerk stops here, and the end of its input ends the program.
            self.alive = False
        elif got != base.MENU:
            self.back_to_menu()
        return None

    def waits_since(self, moment, until=None):
        return sum(1 for at, line in self.errors
                   if line.startswith(WAITING) and at >= moment and (until is None or at < until))

    def quit(self):
        """Leaves by 7 at the main menu; the program must end with status 0 after the
        closing line."""
        c = self.clerk
        if self.alive:
            c.type("7")
        try:
            c.process.stdin.close()
        except BrokenPipeError:
            pass
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([c.process.stdout], [], [], 1)
            if ready:
                chunk = os.read(c.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                c.shown += chunk.decode("latin-1")
        try:
            status = c.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            c.process.kill()
            status = c.process.wait()
            self.failures.fail(f"clerk {self.name}: the program did not end at the end of its "
                               f"input, and was killed")
        self.reader.join(timeout=10)
        if status != 0:
            self.failures.fail(f"clerk {self.name} ended with status {status}: "
                               f"{[line for _, line in self.errors[-3:]]}")
        elif not c.shown.endswith(base.CLOSING):
            self.failures.fail(f"clerk {self.name} did not end with the closing line")


class Desk(threading.Thread):
    """A clerk at work: one session after another until told to stop."""

    def __init__(self, clerk, sessions, pause=0.0):
        super().__init__(daemon=True)
        self.clerk = clerk
        self.sessions = sessions
        self.pause = pause
        self.stopping = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.stopping.is_set() and self.clerk.alive:
                s = self.sessions.next()
                self.clerk.perform(s)
                self.clerk.done.append(s)
                if s.outcome == "refused":
                    time.sleep(0.2)  # the clerk looks up, then tries the next customer
                elif self.pause:
                    time.sleep(self.pause)
        except Exception as e:  # the run reports it; the clerk stops
            self.error = e

    def stop(self):
        self.stopping.set()


class Watchdog(threading.Thread):
    """Ends the clerks' programs once the run has taken seconds, so that no fault holds the
    run past its bound: every wait on a clerk then ends."""

    def __init__(self, seconds, clerks, failures):
        super().__init__(daemon=True)
        self.seconds = seconds
        self.clerks = clerks
        self.failures = failures
        self.finished = threading.Event()

    def run(self):
        if self.finished.wait(self.seconds):
            return
        self.failures.fail(f"the run took more than {self.seconds} s: its clerks are ended")
        for clerk in self.clerks:
            clerk.alive = False
            try:
                clerk.clerk.process.kill()
            except OSError:
                pass
