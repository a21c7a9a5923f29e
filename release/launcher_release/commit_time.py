"""The time of the commit the sources come from, in whole seconds since 1970: the date of the
packages, the kit and the SBOM. A source archive made by `git archive` carries it itself, in
.git-archival.txt (marked export-subst, so git writes the commit's time and id there), which is
read before git; a checkout is asked with git. A checkout git refuses to read is named with git's
own words, and sources that carry no commit time say so and what to give instead."""
import argparse
import os
import re
import sys

from .command import run
from .errors import Failure, NoCommitTime
from .runner import Runner

ARCHIVAL = ".git-archival.txt"
# What the file holds in a checkout, where git has not replaced it.
UNEXPANDED = "$Format:%ct %H$"
SAFE_DIRECTORY = "git config --global --add safe.directory"
# git asked for the last commit runs none of the programs the checkout's own configuration could
# name (a signature check's program, fsmonitor, hooks, a pager, an external diff), whatever that
# configuration says: the command line's settings override every file's. The system's and the
# user's configuration stay, for the safe.directory entries they hold.
QUIET_GIT = ["git", "--no-pager", "--no-optional-locks", "-c", "log.showSignature=false", "-c", "gpg.program=false",
             "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "core.pager=cat",
             "-c", "diff.external="]
QUIET_ENVIRONMENT = {"LC_ALL": "C", "GIT_PAGER": "cat", "PAGER": "cat", "GIT_TERMINAL_PROMPT": "0",
                     "GIT_OPTIONAL_LOCKS": "0", "GIT_EXTERNAL_DIFF": ""}


def commit_time(runner, source_dir):
    """(TIME, COMMIT) of the sources in SOURCE_DIR: TIME an int, COMMIT the commit's id. Raises
    NoCommitTime where they carry none (no archival file, no checkout), Failure where the
    archival file is not what git writes or git cannot read the checkout."""
    archival = os.path.join(source_dir, ARCHIVAL)
    try:
        with open(archival, encoding="utf-8", errors="replace") as file:
            text = file.read().strip()
    except FileNotFoundError:
        text = UNEXPANDED
    if text != UNEXPANDED:
        match = re.fullmatch(r"([0-9]+) ([0-9a-f]{40}|[0-9a-f]{64})", text)
        if match is None:
            raise Failure(f"{archival} holds \"{text[:100]}\", not the commit's time and id that git archive "
                          f"writes in place of {UNEXPANDED}: restore the file from the archive, or give the "
                          "commit's time as SOURCE_DATE_EPOCH")
        return int(match[1]), match[2]
    try:
        result = runner.run(QUIET_GIT + ["-C", source_dir, "log", "-1", "--format=%ct %H"],
                            env=dict(os.environ, **QUIET_ENVIRONMENT))
    except FileNotFoundError:
        raise NoCommitTime(f"{source_dir} holds no {ARCHIVAL} from git archive, and git, which would read "
                           "the checkout's last commit, is not installed. " + NoCommitTime.remedy)
    said = result.stderr.decode(errors="replace").strip()
    if result.returncode != 0:
        if "not a git repository" in said:
            raise NoCommitTime(f"{source_dir} is not a git checkout, and holds no {ARCHIVAL} from git archive. "
                               + NoCommitTime.remedy)
        fix = ""
        if "safe.directory" not in said and "dubious ownership" in said:
            fix = f" If you trust it, run: {SAFE_DIRECTORY} {os.path.realpath(source_dir)}"
        raise Failure(f"git cannot read the last commit of {source_dir}: "
                      + " ".join(line.strip() for line in said.splitlines() if line.strip()) + fix)
    match = re.fullmatch(r"([0-9]+) ([0-9a-f]+)", result.stdout.decode(errors="replace").strip())
    if match is None:
        raise Failure(f"git names no commit for {source_dir}: {said or 'it has none'}")
    return int(match[1]), match[2]


def main(arguments=None):
    """commit-time's command line: prints TIME; status 1 with the reason, 3 when the sources
    carry no commit time, 2 for a wrong command line."""
    parser = argparse.ArgumentParser(
        prog="commit-time", usage="%(prog)s SOURCE_DIR",
        description="Prints the time, in seconds since 1970, of the commit the sources in SOURCE_DIR come "
                    f"from: the {ARCHIVAL} that git archive wrote, else the checkout's last commit.")
    parser.add_argument("source_dir", metavar="SOURCE_DIR")
    arguments = sys.argv[1:] if arguments is None else arguments
    options = parser.parse_args(arguments if arguments[:1] in (["-h"], ["--help"]) else ["--"] + arguments)

    def show():
        print(commit_time(Runner(), options.source_dir)[0])
        return 0
    return run("commit-time", show, most=3)
