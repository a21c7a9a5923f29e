"""The one reader of package-settings.sh: values exactly as the shell reads them, whatever they
hold, and one error naming every setting that is missing or empty."""
import os
import tempfile
import unittest

from launcher_release.errors import BadSettings
from launcher_release.runner import Runner
from launcher_release.settings import read_settings

HOSTILE = "Quote's \"name\" $(touch pwned) `id` \\ ü\nsecond line"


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
        path = self.settings("ORGANISATION_NAME=%s\nSOURCE_DIR=/src\n" % quoted)
        self.assertEqual(read_settings(path, ("SOURCE_DIR", "ORGANISATION_NAME"), Runner()),
                         {"SOURCE_DIR": "/src", "ORGANISATION_NAME": HOSTILE})
        self.assertFalse(os.path.exists(os.path.join(self.work, "pwned")))

    def test_names_what_is_missing_or_unreadable(self):
        path = self.settings("SOURCE_DIR=/src\nLINKER=\n")
        with self.assertRaises(BadSettings) as caught:
            read_settings(path, ("SOURCE_DIR", "LINKER", "CXX_COMPILER"), Runner())
        self.assertEqual(str(caught.exception), "%s sets no LINKER, CXX_COMPILER: reconfigure the build tree" % path)
        with self.assertRaises(BadSettings) as caught:
            read_settings(os.path.join(self.work, "absent.sh"), ("SOURCE_DIR",), Runner())
        self.assertIn("cannot read the settings", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
