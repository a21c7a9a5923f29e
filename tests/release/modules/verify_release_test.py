"""verify-release's command line: options before the operands, and the operands taken as names
whatever they start with (the end-to-end tables pass "-signed.exe" and "--signer" as FILE); a
wrong command line is status 2."""
import contextlib
import io
import unittest

from launcher_release.verify_release import parse


class ParseTest(unittest.TestCase):
    def test_options_then_names(self):
        for arguments, expected in [
            (["s.sh", "f.exe"], (None, None, "s.sh", "f.exe")),
            (["--signer", "c.pem", "--ca-file=r.pem", "s.sh", "f.exe"], ("c.pem", "r.pem", "s.sh", "f.exe")),
            (["--signer=-c.pem", "--", "-s.sh", "--ca-file"], ("-c.pem", None, "-s.sh", "--ca-file")),
            (["--signer", "", "--ca-file", "", "s.sh", "f.exe"], (None, None, "s.sh", "f.exe")),
            (["-s.sh", "-h"], (None, None, "-s.sh", "-h")),
        ]:
            with self.subTest(arguments=arguments):
                options = parse(arguments)
                self.assertEqual((options.signer, options.ca_file, options.settings, options.file), expected)

    def test_a_wrong_command_line_is_status_2(self):
        for arguments in (["s.sh"], ["--bogus", "s.sh", "f.exe"], ["s.sh", "f.exe", "g.exe"], ["--signer"]):
            with self.subTest(arguments=arguments):
                with contextlib.redirect_stderr(io.StringIO()) as stderr, self.assertRaises(SystemExit) as caught:
                    parse(arguments)
                self.assertEqual(caught.exception.code, 2)
                self.assertIn("usage: verify-release", stderr.getvalue())


if __name__ == "__main__":
    unittest.main()
