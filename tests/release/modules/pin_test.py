"""The pinned environment: this machine's versions read as the same, a package Debian's mirror
has moved on named with both versions (never a failure), a pinned package not installed counted
apart, and no pin said so; a pin in another form is refused rather than read as fewer packages."""
import os
import shutil
import subprocess
import tempfile
import unittest

from launcher_release import pin
from launcher_release.errors import Failure
from launcher_release.runner import Runner


def installed(name):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                          text=True).stdout


@unittest.skipUnless(shutil.which("dpkg-query") and installed("python3"), "needs Debian's dpkg and python3")
class CheckTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.path = os.path.join(self.work, "build-environment.lock")

    def answer(self, packages, release=None):
        with open(self.path, "w", encoding="utf-8") as file:
            file.write("# a comment\nRelease: %s\nSnapshot: 20250101T000000Z\nPackages:\n%s\n"
                       % (release or pin.release_name(), ",\n".join(" %s (= %s)" % item for item in packages)))
        return pin.check(Runner(), None, self.path)

    def test_answers(self):
        version = installed("python3")
        here = pin.release_name()
        for name, packages, release, expected in [
            ("the same", [("python3", version)], None, "Pinned environment: the same (%s)" % here),
            ("moved on", [("python3", "0.0-pinned")], None,
             "Pinned environment: differs (python3 %s, pinned 0.0-pinned)" % version),
            ("not installed", [("python3", version), ("no-such-package-here", "1.0")], None,
             "Pinned environment: the same (%s); 1 pinned packages not installed (make release installs them)" % here),
            ("another release", [("python3", version)], "debian 99 future",
             "Pinned environment: differs (the system is %s, pinned debian 99 future)" % here),
        ]:
            with self.subTest(name):
                self.assertEqual(self.answer(packages, release), expected)

    def test_no_pin_and_malformed(self):
        self.assertEqual(pin.check(Runner(), None, self.path), "Pinned environment: none (no build-environment.lock)")
        with open(self.path, "w", encoding="utf-8") as file:
            file.write("Release: debian 12\nPackages:\n python3 3.11\n")
        with self.assertRaises(Failure):
            pin.check(Runner(), None, self.path)


if __name__ == "__main__":
    unittest.main()
