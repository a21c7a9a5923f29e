"""The versions a mirror serves, read from a small mirror on disk with the real suites' shape:
the newest of the release, its updates and security suites, never backports' newer version for a
package installed from the release, and backports' version for one installed from backports;
a package the mirror lacks, and a mirror apt cannot read, named."""
import hashlib
import os
import shutil
import tempfile
import unittest

from launcher_release import mirror
from launcher_release.errors import Failure
from launcher_release.runner import Runner

# suite: {package: version}. backports is marked as Debian marks it (NotAutomatic).
SUITES = {
    "bookworm": {"compiler": "12.2.0-14", "linker": "2.40-2", "signer": "2.5-4", "builder": "0.101-1"},
    "bookworm-updates": {"compiler": "12.2.0-14+deb12u1"},
    "bookworm-security": {"linker": "2.40-2+deb12u1"},
    "bookworm-backports": {"compiler": "14.2.0-1~bpo12+1", "signer": "2.9-1~bpo12+1"},
}


def make_mirror(top):
    for suite, packages in SUITES.items():
        folder = os.path.join(top, "dists", suite, "main", "binary-all")
        os.makedirs(folder)
        text = "".join("Package: %s\nVersion: %s\nArchitecture: all\nFilename: pool/%s_%s_all.deb\nSize: 1\n"
                       "Description: a package\n\n" % (name, version, name, version)
                       for name, version in packages.items()).encode()
        with open(os.path.join(folder, "Packages"), "wb") as file:
            file.write(text)
        marks = "NotAutomatic: yes\nButAutomaticUpgrades: yes\n" if suite.endswith("-backports") else ""
        with open(os.path.join(top, "dists", suite, "Release"), "w", encoding="utf-8") as file:
            file.write("Origin: Debian\nSuite: %s\nCodename: %s\n%sArchitectures: all\nComponents: main\n"
                       "SHA256:\n %s %d main/binary-all/Packages\n"
                       % (suite, suite, marks, hashlib.sha256(text).hexdigest(), len(text)))


@unittest.skipUnless(shutil.which("apt-get") and shutil.which("apt-cache"), "needs apt")
class ServedVersionsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        make_mirror(self.work)
        self.sources = mirror.debian_sources("bookworm", "file:" + self.work, "file:" + self.work, "trusted=yes")

    def test_versions(self):
        served = mirror.served_versions(Runner(), "bookworm", {
            "compiler": "12.2.0-14",          # updates is newer; backports' 14 is not taken
            "linker": "2.40-2",               # security is newer
            "builder": "0.100-1",             # older here than the mirror's
            "signer": "2.9-1~bpo12+1",        # installed from backports: backports'
        }, self.sources)
        self.assertEqual(served, {"builder": "0.101-1", "compiler": "12.2.0-14+deb12u1",
                                  "linker": "2.40-2+deb12u1", "signer": "2.9-1~bpo12+1"})

    def test_failures(self):
        with self.assertRaisesRegex(Failure, "serves no version of gone, lost"):
            mirror.served_versions(Runner(), "bookworm", {"compiler": "1", "gone": "1", "lost": "1~bpo12+1"},
                                   self.sources)
        broken = mirror.debian_sources("bookworm", "file:" + os.path.join(self.work, "none"),
                                       "file:" + self.work, "trusted=yes")
        with self.assertRaisesRegex(Failure, r"cannot read the mirror's package lists \(apt-get update\)"):
            mirror.served_versions(Runner(), "bookworm", {"compiler": "1"}, broken)


if __name__ == "__main__":
    unittest.main()
