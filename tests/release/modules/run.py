#!/usr/bin/python3
"""Runs the module tests of the release tools' package (release/launcher_release) named on the
command line, NAME for NAME_test.py beside this script, with the package read from this checkout
and no byte-code written into it. Skips (status 77) where a Python module the package needs is
missing.

    run.py NAME..."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "..", "..", "release"), here]

from launcher_release import requirements

missing = requirements.missing(requirements.VERIFY_RELEASE)
if missing:
    print("SKIPPED: the release tools' modules need Debian's %s" % " and ".join(missing))
    sys.exit(77)
if not sys.argv[1:]:
    sys.exit(__doc__)
suite = unittest.defaultTestLoader.loadTestsFromNames(name + "_test" for name in sys.argv[1:])
sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
