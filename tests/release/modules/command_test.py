"""The commands' one way out: each failure gives the answer, the stream and the exit status the
callers match (verify-release's "No: FILE ..." lines on standard output, status 1, and its
status 2 when nothing could be checked; "PROGRAM: ..." on standard error, status 1, from the
commands that make something), a signal's stop and an unreadable file included."""
import contextlib
import io
import unittest

from launcher_release.command import run
from launcher_release.errors import (BadSettings, CannotCheck, CannotDescribe, Failure, Interrupted, Malformed,
                                     NoFacts, Refused, TimedOut, UnreadableTable)
from launcher_release.verify_release import unreadable


def raising(error):
    def work():
        raise error
    return work


class RunTest(unittest.TestCase):
    def outcome(self, work, **how):
        with contextlib.redirect_stdout(io.StringIO()) as out, contextlib.redirect_stderr(io.StringIO()) as err:
            status = run("prog", work, **how)
        return status, out.getvalue(), err.getvalue()

    def test_answers(self):
        verifying = {"file": "/f.exe", "stopped": " before /f.exe was checked", "unforeseen": unreadable}
        making = {"stopped": "; no SBOM written", "most": 1}
        missing = FileNotFoundError(2, "No such file or directory", "/in/map")
        for name, error, how, expected in [
            ("refused", Refused("is unsigned"), verifying, (1, "No: /f.exe is unsigned\n", "")),
            ("timed out", TimedOut("took too long"), verifying, (1, "No: /f.exe took too long\n", "")),
            ("malformed", Malformed("cut short"), verifying, (1, "No: /f.exe is malformed: cut short\n", "")),
            ("a table", UnreadableTable("no File table"), verifying, (1, "No: /f.exe is malformed: no File table\n", "")),
            ("not checked", CannotCheck("cannot read F"), verifying, (2, "", "prog: cannot read F\n")),
            ("bad settings, verifying", BadSettings("sets no X"), verifying, (2, "", "prog: sets no X\n")),
            ("a fault of the reading", KeyError("k"), verifying,
             (1, "No: /f.exe is malformed: it cannot be read here (KeyError: 'k')\n", "")),
            ("a signal, verifying", Interrupted(15), verifying, (2, "", "prog: stopped by signal 15 before /f.exe was "
                                                                   "checked\n")),
            ("bad settings, making", BadSettings("sets no X"), making, (1, "", "prog: sets no X\n")),
            ("cannot describe", CannotDescribe("no package owns L"), making, (1, "", "prog: no package owns L\n")),
            ("no facts", NoFacts("F has no signer"), making, (1, "", "prog: F has no signer\n")),
            ("a table, making", UnreadableTable("no File table"), making, (1, "", "prog: no File table\n")),
            ("malformed, making", Malformed("not a signature"), making, (1, "", "prog: not a signature\n")),
            ("the command's own", Failure("cannot write O: Permission denied"), making,
             (1, "", "prog: cannot write O: Permission denied\n")),
            ("an unreadable input", missing, making, (1, "", "prog: cannot read /in/map: No such file or directory\n")),
            ("a signal, making", Interrupted(2), making, (1, "", "prog: stopped by signal 2; no SBOM written\n")),
            ("interrupted before signals are handled", KeyboardInterrupt(), making, (1, "", "")),
        ]:
            with self.subTest(name):
                self.assertEqual(self.outcome(raising(error), **how), expected)

    def test_what_is_not_foreseen_is_not_hidden(self):
        with self.assertRaises(KeyError):
            self.outcome(raising(KeyError("k")), most=1)

    def test_success_is_the_work_s_status(self):
        self.assertEqual(self.outcome(lambda: print("Yes") or 0, file="/f.exe"), (0, "Yes\n", ""))


if __name__ == "__main__":
    unittest.main()
