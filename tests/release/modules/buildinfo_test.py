"""BUILDINFO: a text in deb822 form reads back to the fields written (a multi-line value, the
dependency list with architecture qualifiers), a list in another form is refused rather than
read as fewer packages, and the packages found for a build tree are every one whose files the
build reads: the compiler and linker its settings name, the link map's runtime and the notices'
copyright files (through Debian's doc-folder links), each with dpkg's version."""
import os
import shutil
import tempfile
import unittest

from launcher_release import buildinfo
from launcher_release.runner import Runner

FIXTURE = """Format: 1.0
Source: support-page-launcher
Version: 1.0.0
Commit: 5635583d70129b690f34e9acd3937310c15c3000
Source-Date-Epoch: 1798951402
Settings:
 SUPPORT_SITE_HOST=www.example.com
 ORGANISATION_ICON=
Installed-Build-Depends:
 binutils-mingw-w64-x86-64 (= 2.40-2+10.4),
 g++-mingw-w64-x86-64-win32:amd64 (= 12.2.0-14+deb12u1+25.2+b1),
 python3 (= 3.11.2-1+b1)
"""


class ReadingTest(unittest.TestCase):
    def test_fields_and_depends(self):
        fields = buildinfo.parse(FIXTURE)
        self.assertEqual(fields["Source-Date-Epoch"], "1798951402")
        self.assertEqual(fields["Settings"].split("\n"), ["SUPPORT_SITE_HOST=www.example.com", "ORGANISATION_ICON="])
        self.assertEqual(buildinfo.depends(fields["Installed-Build-Depends"]),
                         {"binutils-mingw-w64-x86-64": "2.40-2+10.4",
                          "g++-mingw-w64-x86-64-win32": "12.2.0-14+deb12u1+25.2+b1", "python3": "3.11.2-1+b1"})

    def test_refused_forms(self):
        for text in ("binutils (>= 2.40)", "binutils 2.40", "binutils (= 2.40) python3 (= 3.11)"):
            with self.subTest(text=text), self.assertRaises(ValueError):
                buildinfo.depends(text)
        with self.assertRaises(ValueError):
            buildinfo.parse("Format: 1.0\nnot a field\n")


@unittest.skipUnless(os.path.exists("/usr/bin/dpkg-query") and os.path.exists("/usr/bin/x86_64-w64-mingw32-g++"),
                     "needs Debian's mingw-w64 compiler")
class PackagesTest(unittest.TestCase):
    def test_found_from_what_the_build_reads(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        checkout = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
        runtime = Runner().run(["x86_64-w64-mingw32-gcc", "-print-file-name=libmingwex.a"]).stdout.decode().strip()
        link_map = os.path.join(work, "map")
        with open(link_map, "w", encoding="utf-8") as file:
            file.write("Archive member included to satisfy reference by file (symbol)\n\n"
                       f"{runtime}(mingw_helpers.o)\n                              x.o (y)\n\n"
                       "Memory Configuration\n")
        settings = {"SOURCE_DIR": checkout, "BUILD_DIR": work, "CXX_COMPILER": "/usr/bin/x86_64-w64-mingw32-g++",
                    "LINKER": "/usr/bin/x86_64-w64-mingw32-ld", "LINK_MAP": link_map}
        names = {info["Package"]: info["Version"] for info in buildinfo.installed_packages(Runner(), settings)}
        for name in ("g++-mingw-w64-x86-64-win32", "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev",
                     "gcc-mingw-w64-x86-64-win32", "python3", "python3-cryptography"):
            self.assertIn(name, names)
        self.assertEqual(buildinfo.installed_versions(Runner(), list(names)), names)


if __name__ == "__main__":
    unittest.main()
