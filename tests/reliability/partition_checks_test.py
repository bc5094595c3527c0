#!/usr/bin/env python3
"""The partition run's own judges, on samples and sessions made up to show each fault: two
nodes writing at once (one sequence number with two texts, or both committing as primaries in
overlapping spans) and an answer past the program's bound must each be reported; a clean
promotion, a standby replaying its primary's entries and an answer just within the bound must
not. Needs no server: ctest runs it."""

import os
import sys
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import db_reliability as base  # noqa: E402
import partition  # noqa: E402


def sampler(node, samples):
    """samples: (asked at, writable, {seq: digest}); each answered 0.05 s after it was asked."""
    return types.SimpleNamespace(node=node, samples=[(at, at + 0.05, w, e) for at, w, e in samples])


class Quiet(base.Failures):
    def fail(self, message):
        self.messages.append(message)


class TwoWriters(unittest.TestCase):
    cases = [
        # name, samplers, whether it is reported
        ("one primary, its standby replaying", [
            sampler("node1", [(0.0, True, {1: "a"}), (0.2, True, {1: "a", 2: "b"}),
                              (0.4, True, {1: "a", 2: "b", 3: "c"})]),
            sampler("node2", [(0.1, False, {1: "a"}), (0.3, False, {1: "a", 2: "b"})]),
        ], 0),
        ("a promotion after the old primary stopped", [
            sampler("node1", [(0.0, True, {1: "a"}), (0.2, True, {1: "a", 2: "b"})]),
            sampler("node2", [(0.1, False, {1: "a"}), (0.5, True, {1: "a", 2: "b"}),
                              (0.7, True, {1: "a", 2: "b", 3: "c"})]),
        ], 0),
        ("one sequence number with two texts", [
            sampler("node1", [(0.0, True, {1: "a", 2: "b"})]),
            sampler("node2", [(0.1, True, {1: "a", 2: "x"})]),
        ], 1),
        ("a node whose own entry was replaced", [
            sampler("node1", [(0.0, True, {1: "a", 2: "b"}), (2.0, False, {1: "a", 2: "x"})]),
        ], 1),
        ("both committing as primaries at once, no number seen twice", [
            sampler("node1", [(0.0, True, {1: "a"}), (0.2, True, {1: "a", 2: "b"})]),
            sampler("node2", [(0.1, True, {1: "a"}), (0.3, True, {1: "a", 3: "c"})]),
        ], 1),
    ]

    def test_cases(self):
        for name, samplers, expected in self.cases:
            failures = Quiet()
            partition.two_writers(samplers, failures)
            self.assertEqual(len(failures.messages) > 0, bool(expected),
                             f"{name}: {failures.messages}")

    def test_overlap_of_answers_as_primaries(self):
        samplers = [sampler("node1", [(0.0, True, {}), (1.0, True, {})]),
                    sampler("node2", [(1.0, True, {})])]
        overlap = partition.two_writers(samplers, Quiet())
        self.assertAlmostEqual(overlap, 0.05)


class Bounds(unittest.TestCase):
    def session(self, number, waited, lines):
        s = base.Session(number, "deposit", 1, amount=number)
        s.clerk, s.started, s.typed, s.told_at = "clerk1", 10.0, 11.0, 11.0 + waited
        clerk = types.SimpleNamespace(name="clerk1", errors=[
            (11.5 + i, "quendavor: waiting for the database") for i in range(lines)])
        clerk.waits_since = lambda moment, until=None: sum(
            1 for at, _ in clerk.errors if at >= moment and (until is None or at < until))
        return s, clerk

    def test_cases(self):
        for waited, lines, expected in [(60.9, 1, 0), (61.2, 1, 1), (5.0, 2, 1), (5.0, 0, 0)]:
            s, clerk = self.session(1, waited, lines)
            failures = Quiet()
            partition.bounds([s], [clerk], 60, failures)
            self.assertEqual(len(failures.messages), expected,
                             f"waited {waited} s, {lines} lines: {failures.messages}")


if __name__ == "__main__":
    unittest.main()
