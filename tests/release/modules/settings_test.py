"""The one reader of package-settings.sh: values exactly as the shell reads them, whatever they
hold, read as data with nothing run; a file in another form refused; and one error naming every
setting that is missing or empty."""
import os
import subprocess
import tempfile
import unittest

from launcher_release.errors import BadSettings
from launcher_release.settings import read_settings

HOSTILE = "Quote's \"name\" $(touch pwned) `id` \\ ü\nsecond line ''"


class ReadSettingsTest(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name

    def settings(self, text):
        path = os.path.join(self.work, "package-settings.sh")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def test_reads_values_as_the_shell_does(self):
        quoted = "'" + HOSTILE.replace("'", "'\\''") + "'"
        path = self.settings("# Written by CMake\nORGANISATION_NAME=%s\nSOURCE_DIR='/src'\nEMPTY=''\n" % quoted)
        self.assertEqual(read_settings(path, ("SOURCE_DIR", "ORGANISATION_NAME")),
                         {"SOURCE_DIR": "/src", "ORGANISATION_NAME": HOSTILE})
        shell = subprocess.run(["sh", "-c", '. "$1" && printf %s "$ORGANISATION_NAME"', "sh", path],
                               capture_output=True, check=True, cwd=self.work)
        self.assertEqual(shell.stdout.decode(), HOSTILE)

    def test_refuses_other_forms_and_names_what_is_missing(self):
        path = self.settings("SOURCE_DIR='/src'\nLINKER=''\n")
        with self.assertRaises(BadSettings) as caught:
            read_settings(path, ("SOURCE_DIR", "LINKER", "CXX_COMPILER"))
        self.assertEqual(str(caught.exception), "%s sets no LINKER, CXX_COMPILER: reconfigure the build tree" % path)
        for text, line in (("SOURCE_DIR=/src\n", 1), ("A='x'\nB=$(touch pwned)\n", 2), ("A='x'", 1),
                           ("A='x\n", 1), ("A='x' B='y'\n", 1), ("export A='x'\n", 1)):
            with self.assertRaises(BadSettings) as caught:
                read_settings(self.settings(text), ("A",))
            self.assertIn("cannot read the settings %s: line %d is not NAME='value'" % (path, line), str(caught.exception))
        with self.assertRaises(BadSettings) as caught:
            read_settings(os.path.join(self.work, "absent.sh"), ("SOURCE_DIR",))
        self.assertIn("cannot read the settings", str(caught.exception))
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))


if __name__ == "__main__":
    unittest.main()
