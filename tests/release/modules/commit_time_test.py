"""The sources' commit time: a `git archive` of a commit carries it in .git-archival.txt (with
this checkout's own .gitattributes), read before git and needing none; a checkout gives its last
commit's; a checkout git refuses is named with git's own words and the safe.directory fix; sources
that carry none say so (status 3), and an archival file that is not git's is refused."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from launcher_release.commit_time import ARCHIVAL, commit_time
from launcher_release.errors import Failure, NoCommitTime
from launcher_release.runner import Runner

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
TIME = 1700000000
GIT = dict(GIT_AUTHOR_NAME="T", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="T",
           GIT_COMMITTER_EMAIL="t@example.org", GIT_AUTHOR_DATE=f"@{TIME} +0000",
           GIT_COMMITTER_DATE=f"@{TIME} +0000", GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder, *arguments], check=True, capture_output=True,
                          env=dict(os.environ, **GIT)).stdout.decode().strip()


class CommitTimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.checkout = os.path.join(cls.work, "checkout")
        os.mkdir(cls.checkout)
        for name in (".gitattributes", ARCHIVAL):
            shutil.copy(os.path.join(CHECKOUT, name), cls.checkout)
        git(cls.checkout, "init", "-q")
        git(cls.checkout, "add", ".")
        git(cls.checkout, "commit", "-q", "-m", "sources")
        cls.commit = git(cls.checkout, "rev-parse", "HEAD")
        cls.archive = os.path.join(cls.work, "archive")
        os.mkdir(cls.archive)
        git(cls.checkout, "archive", "--format=tar", "-o", os.path.join(cls.work, "a.tar"), "HEAD")
        subprocess.run(["tar", "-xf", os.path.join(cls.work, "a.tar"), "-C", cls.archive], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def folder(self, archival=None):
        """A folder outside any checkout, holding ARCHIVAL's text when given."""
        folder = tempfile.mkdtemp(dir=self.work)
        if archival is not None:
            with open(os.path.join(folder, ARCHIVAL), "w") as file:
                file.write(archival)
        return folder

    def test_an_archive_and_a_checkout_give_the_commit(self):
        with mock.patch.dict(os.environ, PATH=self.folder()):   # the archive needs no git
            self.assertEqual(commit_time(Runner(), self.archive), (TIME, self.commit))
        self.assertEqual(commit_time(Runner(), self.checkout), (TIME, self.commit))

    def test_what_cannot_give_a_time(self):
        for name, folder, environment, failure, words in [
            ("no checkout, no archival file", lambda: self.folder(), {}, NoCommitTime,
             ["is not a git checkout, and holds no .git-archival.txt", "SOURCE_DATE_EPOCH"]),
            ("no git", lambda: self.folder(), {"PATH": self.folder()}, NoCommitTime, ["git", "is not installed"]),
            ("an archival file git did not write", lambda: self.folder("1700000000\n"), {}, Failure,
             ['holds "1700000000", not the commit\'s time and id']),
            ("a checkout of another user", lambda: self.checkout, {"GIT_TEST_ASSUME_DIFFERENT_OWNER": "1"}, Failure,
             ["git cannot read the last commit", "detected dubious ownership",
              f"git config --global --add safe.directory {self.checkout}"]),
        ]:
            with self.subTest(name), mock.patch.dict(os.environ, environment):
                with self.assertRaises(failure) as raised:
                    commit_time(Runner(), folder())
                self.assertIs(type(raised.exception), failure)
                for word in words:
                    self.assertIn(word, str(raised.exception))
        self.assertEqual(NoCommitTime.status, 3)
