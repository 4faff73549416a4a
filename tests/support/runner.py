"""Runs a folder's test_*.py with unittest; closes with "N passed, N failed[, N skipped]".

A skip is a failure unless the test (or its class) is declared optional with
`@optional_unless(condition, why)`: a test that did not run tested nothing. Optional skips
print why. Usage: runner.py <folder> [part of a test id ...]
"""

import os
import sys
import unittest

OPTIONAL_MARK = "__orvalia_optional__"


def optional_unless(condition, why):
    """Skips the test or class when `condition` is false, and declares that skip harmless."""
    def mark(target):
        setattr(target, OPTIONAL_MARK, why)
        return target if condition else unittest.skip(f"optional: {why}")(target)
    return mark


def _optional(test):
    case = getattr(test, "test_case", test)  # a skipped subTest stands for its case
    method = getattr(case, getattr(case, "_testMethodName", ""), None)
    return getattr(method, OPTIONAL_MARK, None) or getattr(type(case), OPTIONAL_MARK, None)


def _flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _flatten(item)
        else:
            yield item


def _whole(test):
    """The test a subtest belongs to (a test is its own)."""
    return getattr(test, "test_case", test)


def run(folder, selected=()):
    """Runs the folder's scenarios; the exit status (0 when every test ran and passed)."""
    suite = unittest.defaultTestLoader.discover(folder, pattern="test_*.py", top_level_dir=folder)
    selected = [name for name in selected if name != "-k"]
    if selected:  # names (or parts) of test classes or methods to run
        suite = unittest.TestSuite(t for t in _flatten(suite)
                                   if any(name in t.id() for name in selected))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    optional = [(test, why) for test, why in result.skipped if _optional(test)]
    undeclared = [(test, why) for test, why in result.skipped if not _optional(test)]
    for test, why in optional:
        print(f"optional, skipped: {test.id()}: {why}")
    for test, why in undeclared:
        print(f"SKIPPED, which fails the run (not declared optional): {test.id()}: {why}")
    # A failing subtest is reported on its own: count each test once, whatever its subtests did.
    failing = {_whole(test).id() for test, _ in result.failures + result.errors}
    failing |= {_whole(test).id() for test in result.unexpectedSuccesses}
    skipped = {_whole(test).id() for test, _ in result.skipped} - failing
    failed = len(failing) + len({_whole(test).id() for test, _ in undeclared} - failing)
    passed = result.testsRun - len(failing) - len(skipped)
    print(f"{passed} passed, {failed} failed" +
          (f", {len(optional)} skipped (optional)" if optional else ""))
    if result.testsRun == 0:
        print("no test ran")
        return 1
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    sys.exit(run(os.path.abspath(sys.argv[1]), sys.argv[2:]))
