"""Runs every test_*.py here (tests/support/runner.py: a skip not declared optional fails the
run) and closes with "N passed, N failed"."""

import sys

import harness
from support import runner


def main():
    try:
        return runner.run(harness.HERE, sys.argv[1:])
    finally:
        harness.remove_template()


if __name__ == "__main__":
    sys.exit(main())
