"""The list of make releases: each line's settings, and nothing of another line's; an empty cell
or a missing column as the default; relative file settings from the list's folder; every malformed
list refused naming its line and column; the configure step's refusal turned into the line's."""
import os
import unittest
from unittest import mock

from launcher_release.releases import (Organisation, RefusedList, Table, configure_command, environment, last_words, parse,
                                      refusal)

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
TABLE = Table(os.path.join(SOURCE, "cmake", "settings.table"))


def rows(*lines):
    return "".join("\t".join(line) + "\n" for line in lines)


class ParseTest(unittest.TestCase):
    def test_each_line_gives_its_own_settings_and_no_other(self):
        text = "\ufeff" + rows(("id", "SUPPORT_SITE_HOST", "ORGANISATION_ICON", "SIGN_PFX"),
                               ("acme", "support.acme.example", "icons/acme.ico", "/keys/acme.pfx"),
                               ("beta", "help.beta.example"),
                               ("#", "a comment", "", "")).replace("\n", "\r\n") + "\n"
        acme, beta = parse(text, TABLE, "/lists")
        self.assertEqual((acme.line, acme.identifier, acme.given),
                         (2, "acme", {"SUPPORT_SITE_HOST": "support.acme.example",
                                      "ORGANISATION_ICON": "/lists/icons/acme.ico", "SIGN_PFX": "/keys/acme.pfx"}))
        self.assertEqual((beta.line, beta.given), (3, {"SUPPORT_SITE_HOST": "help.beta.example"}))
        # The tree of the line that gives no icon is configured with the icon empty: the default.
        command = configure_command("/src", "/trees/beta", TABLE, beta)
        self.assertIn("-DORGANISATION_ICON:FILEPATH=", command)
        self.assertIn("-DORGANISATION_NAME:STRING=", command)
        self.assertIn("-DSUPPORT_SITE_HOST:STRING=help.beta.example", command)

    def test_malformed_lists_are_refused_naming_line_and_column(self):
        header = ("id", "SUPPORT_SITE_HOST")
        for text, message in (
                ("", "line 1 must name the columns"),
                (rows(("id", "COLOUR"), ("a", "red")), "line 1, column 2: 'COLOUR' is no column"),
                (rows(("id", "FILE"), ("a", "x")), "line 1, column 2: 'FILE' is no column"),
                (rows(("id", "SUPPORT_SITE_HOST", "SUPPORT_SITE_HOST")), "line 1, column 3: SUPPORT_SITE_HOST is named twice"),
                (rows(("SUPPORT_SITE_HOST",), ("a.example",)), "line 1 names no id column"),
                (rows(header), "the list names no organisation"),
                (rows(header, ("a", "a.example"), ("b", "b.example", "extra")), "line 3 has 3 cells, and line 1 names 2"),
                (rows(header, ("a", "a.example"), ("A", "b.example")), "line 3, column id: A is the identifier of line 2"),
                (rows(header, ("../up", "a.example")), "line 2, column id: '../up' is not an identifier"),
                (rows(header, ("", "a.example")), "line 2, column id: '' is not an identifier"),
                (rows(header, ("a b", "a.example")), "line 2, column id: 'a b' is not an identifier"),
                (rows(header, (".hidden", "a.example")), "line 2, column id: '.hidden' is not an identifier"),
                (rows(header, ("x" * 64, "a.example")), "is not an identifier")):
            with self.subTest(text=text), self.assertRaises(RefusedList) as caught:
                parse(text, TABLE, "/lists")
            self.assertIn(message, str(caught.exception))


class FailureWordsTest(unittest.TestCase):
    def test_the_progress_line_names_the_cause_not_only_the_last_words(self):
        for name, log, expected in [
            ("cause before the summary",
             "$ sign-image --check-settings\n$ make-release a b\nsign-image: the signature was refused: another key\n"
             "make-release: Signing support-page-launcher.exe failed.\n",
             "sign-image: the signature was refused: another key make-release: Signing support-page-launcher.exe failed."),
            ("build progress left out", "$ cmake --build t\n[1/3] Building main.o\nFAILED: main.o\nerror: x\n",
             "FAILED: main.o error: x"),
            ("at most three lines", "$ c\none\ntwo\nthree\nfour\n", "two three four"),
            ("no command line", "only this\n", "only this"),
            ("nothing", "\n", "no output"),
        ]:
            with self.subTest(name):
                self.assertEqual(last_words(log), expected)


class RefusalTest(unittest.TestCase):
    def test_the_configure_steps_refusal_names_the_line_and_column(self):
        log = ('CMake Error at cmake/Settings.cmake:28 (message):\n  SUPPORT_SITE_HOST "http://b.example" is not\n'
               '  accepted: it must be a host name only, without a scheme such as https://.\n'
               '  Nothing was built; the setting stays "www.example.com".\nCall Stack (most recent call first):\n')
        self.assertEqual(refusal(Organisation(7, "b", {}), log),
                         "line 7, column SUPPORT_SITE_HOST: 'http://b.example' is not accepted: it must be a host "
                         "name only, without a scheme such as https://")
        self.assertIn("line 7 (b): its build tree cannot be configured: CMake Error: no toolchain",
                      refusal(Organisation(7, "b", {}), "CMake Error: no toolchain\n"))


class EnvironmentTest(unittest.TestCase):
    def test_a_line_signs_with_its_own_settings_over_those_for_all_and_no_kept_setting_leaks(self):
        given = {"SIGN_PFX": "/keys/a.pfx", "ORGANISATION_ICON": "/icons/a.ico", "SUPPORT_SITE_HOST": "a.example"}
        with mock.patch.dict(os.environ, {"SIGN_PFX": "/keys/all.pfx", "SIGN_PASS_FILE": "/keys/all.pass",
                                          "ORGANISATION_NAME": "Someone Else", "GIVEN_SETTINGS": ""}):
            env = environment(TABLE, Organisation(2, "a", given))
        self.assertEqual((env["SIGN_PFX"], env["SIGN_PASS_FILE"]), ("/keys/a.pfx", "/keys/all.pass"))
        self.assertEqual(env["GIVEN_SETTINGS"], "SUPPORT_SITE_HOST ORGANISATION_ICON")
        self.assertNotIn("ORGANISATION_NAME", env)
        self.assertNotIn("SUPPORT_SITE_HOST", env)


if __name__ == "__main__":
    unittest.main()
