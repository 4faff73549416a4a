"""Runs every test_*.py here with unittest and closes with "N passed, N failed"."""

import sys
import unittest

import harness


def main():
    suite = unittest.defaultTestLoader.discover(harness.HERE, pattern="test_*.py",
                                                top_level_dir=harness.HERE)
    selected = sys.argv[1:]
    if selected:  # names of test classes or methods to run
        suite = unittest.TestSuite(t for t in _flatten(suite)
                                   if any(name in t.id() for name in selected))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    harness.remove_template()
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    if result.skipped:
        print(f"{len(result.skipped)} skipped")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and result.testsRun > 0 else 1


def _flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _flatten(item)
        else:
            yield item


if __name__ == "__main__":
    sys.exit(main())
