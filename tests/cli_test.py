#!/usr/bin/env python3
"""The addline tool end to end, as a user meets it: real files, links and
processes, exit statuses, messages and output. The tests are the modules
tests/cli/test_*.py, one for each command or concern; this runs them all.

The tool is named by ADDLINE_TOOL; the registry stand-in lives in a fresh
directory per test.

    ADDLINE_TOOL=build/native/addline tests/cli_test.py [-k PATTERN]
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("-k", action="append", default=[],
                        help="run only the tests whose names hold this")
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    loader.testNamePatterns = ["*%s*" % k for k in parser.parse_args().k] or None
    suite = loader.discover(
        os.path.join(HERE, "cli"), pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
