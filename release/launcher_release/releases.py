"""Many organisations' releases from one list (make releases CLIENTS=clients.tsv):

    make-releases [--jobs N] [--trees DIR] [--output DIR] CLIENTS

CLIENTS is a tab-separated file whose first line names its columns: `id` and settings of
cmake/settings.table by their make names, the kept ones and the signing ones. Each further line is
one organisation. What the run guarantees:
- A setting a line does not give (no column, or an empty cell) takes its default: a kept setting
  the table's default, a signing setting the value given to make for every line, else none.
  Nothing is kept from another line or an earlier build: each organisation has a build tree of
  its own, TREES/ID, configured with every kept setting given explicitly.
- A malformed list (an unknown or repeated column, no `id`, a line of another width, an
  identifier repeated or not a plain folder name, a value a setting's rule refuses) is refused
  before anything is built, naming the line and the column. The rules are the configure step's
  own: every tree is configured first, and nothing is built unless every one was accepted.
- Each release is made by release/make-release, with the checks of make release, into
  OUTPUT/ID/release (a folder of its own, so that releases run side by side without sharing
  make-release's lock), JOBS at a time; a line that fails names its line number and stops no
  other. Exit status 0 when every release was made, 1 when one failed, 2 for a refused list.
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from .command import run
from .errors import Failure

PROGRAM = "make-releases"
# A folder name on Linux and Windows alike, that no shell or make reads otherwise.
IDENTIFIER = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]{0,62}")
# How the configure step refuses a setting (cmake/Settings.cmake).
REFUSAL = re.compile(r'([A-Z][A-Z0-9_]*) "(.*?)" is not accepted: (.*?)\.(?: Nothing was built| Call Stack|$)')


class RefusedList(Failure):
    """The list of organisations cannot be used: nothing was built."""
    status = 2


class Table:
    """The rows of cmake/settings.table that a list may name: kept ones ({name: (type, default)})
    and the signing ones, of kind run and used by sign."""

    def __init__(self, path):
        self.kept = {}
        self.signing = []
        with open(path, encoding="utf-8") as file:
            for row in file:
                if not re.match(r"[A-Z]", row):
                    continue
                name, kind, kind_type, default, _rule, used_by, _help = row.rstrip("\n").split("|")
                if kind == "kept":
                    self.kept[name] = (kind_type, default)
                elif "sign" in used_by.split():
                    self.signing.append(name)

    def columns(self):
        return ["id"] + list(self.kept) + self.signing


class Organisation:
    """One line of the list: its number, identifier and the settings it gives (non-empty cells)."""

    def __init__(self, line, identifier, given):
        self.line = line
        self.identifier = identifier
        self.given = given


def parse(text, table, base):
    """The organisations of the list TEXT, each with the settings its line gives; relative paths
    of file settings taken from the folder BASE. RefusedList at the first fault, naming its line
    and column."""
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or not lines[0].strip():
        raise RefusedList("line 1 must name the columns, separated by tabs: id and settings such as SUPPORT_SITE_HOST")
    header = lines[0].split("\t")
    allowed = table.columns()
    for number, column in enumerate(header, 1):
        if column not in allowed:
            raise RefusedList("line 1, column %d: %r is no column a list may have; they are %s"
                              % (number, column, " ".join(allowed)))
        if header.index(column) != number - 1:
            raise RefusedList("line 1, column %d: %s is named twice" % (number, column))
    if "id" not in header:
        raise RefusedList("line 1 names no id column: each organisation needs an identifier, its folder's name")
    organisations = []
    seen = {}
    for number, line in enumerate(lines[1:], 2):
        if not line.strip() or line.startswith("#"):
            continue
        cells = line.split("\t")
        # Cells missing at the end are empty (an editor drops trailing tabs); one too many is a fault.
        if len(cells) > len(header):
            raise RefusedList("line %d has %d cells, and line 1 names %d columns (the cells are separated by tabs)"
                              % (number, len(cells), len(header)))
        cells += [""] * (len(header) - len(cells))
        row = dict(zip(header, cells))
        identifier = row.pop("id")
        if not IDENTIFIER.fullmatch(identifier):
            raise RefusedList("line %d, column id: %r is not an identifier: letters, digits, - and _, at most 63, "
                              "beginning with a letter or digit (it names the organisation's folders)"
                              % (number, identifier))
        if identifier.lower() in seen:
            raise RefusedList("line %d, column id: %s is the identifier of line %d already"
                              % (number, identifier, seen[identifier.lower()]))
        seen[identifier.lower()] = number
        given = {}
        for name, value in row.items():
            if value == "":
                continue
            if name in table.kept and table.kept[name][0] == "FILEPATH" or name in FILE_SETTINGS:
                value = os.path.join(base, value)
            given[name] = value
        organisations.append(Organisation(number, identifier, given))
    if not organisations:
        raise RefusedList("the list names no organisation: one a line after the line of the columns")
    return organisations


# The signing settings that name files, taken from the list's folder when relative.
FILE_SETTINGS = ("SIGN_PFX", "SIGN_PASS_FILE", "SIGN_PKCS11_MODULE", "SIGN_CERTS", "SIGN_PIN_FILE",
                 "SIGN_COMMAND", "SIGN_CA_FILE")


def configure_command(source, tree, table, organisation):
    """The configure step of ORGANISATION's tree: every kept setting given, empty for its default.
    The test folders stay in it: they build the check kit's programs, which every release holds."""
    command = ["cmake", "-S", source, "-B", tree, "-G", "Ninja",
               "--toolchain", os.path.join(source, "cmake", "mingw-w64-x86_64.cmake"), "--no-warn-unused-cli",
               "-DCMAKE_BUILD_TYPE=MinSizeRel"]
    for name, (kind_type, _default) in table.kept.items():
        command.append("-D%s:%s=%s" % (name, kind_type, organisation.given.get(name, "")))
    return command


def refusal(organisation, log):
    """The refusal of ORGANISATION's line from its configure step's LOG."""
    text = " ".join(log.split())
    found = REFUSAL.search(text)
    if found:
        return "line %d, column %s: %r is not accepted: %s" % (organisation.line, found.group(1), found.group(2),
                                                              found.group(3))
    return "line %d (%s): its build tree cannot be configured: %s" % (organisation.line, organisation.identifier,
                                                                    text[-400:])


def environment(table, organisation):
    """make-release's environment for ORGANISATION: the caller's, the line's signing settings
    over those given for every line, and no kept setting (the tree holds those). GIVEN_SETTINGS
    names the kept settings the line gives, so that the release's facts call them given now,
    never kept from an earlier build (which a make above would say, having been given none)."""
    env = {name: value for name, value in os.environ.items() if name not in table.kept}
    env["GIVEN_SETTINGS"] = " ".join(name for name in table.kept if name in organisation.given)
    for name in table.signing:
        if name in organisation.given:
            env[name] = organisation.given[name]
    return env


def signer(facts):
    """The signing certificate's common name from a release's deployment-facts.txt, or ''."""
    try:
        with open(facts, encoding="utf-8") as file:
            for line in file:
                if line.startswith("signer-cn: "):
                    return line[len("signer-cn: "):].strip()
    except OSError:
        pass
    return ""


def last_words(log):
    """What the failing step said, for the progress line of a failure: the last lines (at most
    three) that LOG's last command wrote, after its "$ COMMAND" line, leaving out the build's
    "[N/M] ..." progress. The cause is often in a line before the last (make-release's "Signing
    ... failed" follows sign-image's reason), so the last alone would hide it."""
    lines = [line.strip() for line in log.splitlines() if line.strip()]
    start = max((at + 1 for at, line in enumerate(lines) if line.startswith("$ ")), default=0)
    said = [line for line in lines[start:] if not (line.startswith("[") and "/" in line.split("]")[0])]
    return " ".join(said[-3:]) if said else (lines[-1] if lines else "no output")


def release_all(options):
    source = os.path.realpath(options.source)
    table = Table(os.path.join(source, "cmake", "settings.table"))
    for name in table.kept:
        if name in os.environ:
            raise RefusedList("%s is given to make releases itself: each organisation's comes from its line of the "
                              "list (a %s column), and a line without it gets the default; unset it" % (name, name))
    clients = os.path.abspath(options.clients)
    try:
        with open(clients, encoding="utf-8") as file:
            text = file.read()
    except UnicodeDecodeError:
        raise RefusedList("%s is not UTF-8 text" % clients)
    organisations = parse(text, table, os.path.dirname(clients))
    trees = os.path.abspath(options.trees)
    output = os.path.abspath(options.output)
    jobs = options.jobs or os.cpu_count() or 1
    started = time.monotonic()

    def logged(command, log, env=None):
        with open(log, "a", encoding="utf-8", errors="replace") as file:
            file.write("$ %s\n" % " ".join(command))
            file.flush()
            return subprocess.run(command, cwd=source, stdin=subprocess.DEVNULL, stdout=file,
                                  stderr=subprocess.STDOUT, env=env).returncode == 0

    def configure(organisation):
        tree = os.path.join(trees, organisation.identifier)
        os.makedirs(tree, exist_ok=True)
        log = os.path.join(tree, "configure.log")
        open(log, "w").close()
        if logged(configure_command(source, tree, table, organisation), log):
            return None
        with open(log, encoding="utf-8", errors="replace") as file:
            return refusal(organisation, file.read())

    print("%s: %d organisations from %s, %d at a time" % (PROGRAM, len(organisations), clients, jobs), flush=True)
    with ThreadPoolExecutor(jobs) as pool:
        refusals = [found for found in pool.map(configure, organisations) if found]
    if refusals:
        raise RefusedList("%s is refused, and nothing was built:\n  %s" % (clients, "\n  ".join(refusals)))

    done = []
    printing = threading.Lock()

    def release(organisation):
        began = time.monotonic()
        tree = os.path.join(trees, organisation.identifier)
        log = os.path.join(tree, "release.log")
        open(log, "w").close()
        folder = os.path.join(output, organisation.identifier, "release")
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        env = environment(table, organisation)
        # The line's way to sign is checked before its build, as make release checks it.
        made = (logged([os.path.join(source, "release", "sign-image"), "--check-settings", "make releases"], log, env)
                and logged(["cmake", "--build", tree, "--parallel", "2", "--target", "release-inputs"], log)
                and logged([os.path.join(source, "release", "make-release"),
                            os.path.join(tree, "bin", "package-settings.sh"), folder], log, env))
        seconds = time.monotonic() - began
        with open(log, encoding="utf-8", errors="replace") as file:
            words = last_words(file.read())
        result = {
            "organisation": organisation,
            "host": organisation.given.get("SUPPORT_SITE_HOST", table.kept["SUPPORT_SITE_HOST"][1]),
            "signer": signer(os.path.join(folder, "deployment-facts.txt")) if made else "",
            "seconds": seconds,
            "made": made,
        }
        with printing:
            done.append(result)
            if made:
                print("[%d/%d] %s: released into %s in %.1f s"
                      % (len(done), len(organisations), organisation.identifier, folder, seconds), flush=True)
            else:
                print("[%d/%d] %s: line %d FAILED in %.1f s: %s (all of it in %s)"
                      % (len(done), len(organisations), organisation.identifier, organisation.line, seconds, words,
                         log), flush=True)
        return result

    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(release, organisations))
    failed = [result for result in results if not result["made"]]
    print(summary(results))
    print("%d of %d released in %.1f s, %d at a time%s" % (
        len(results) - len(failed), len(results), time.monotonic() - started, jobs,
        "; failed: " + ", ".join("line %d (%s)" % (r["organisation"].line, r["organisation"].identifier)
                                 for r in failed) if failed else ""))
    return 1 if failed else 0


def summary(results):
    """The closing table, one organisation a row in the list's order."""
    rows = [("line", "id", "host", "signer", "time", "result")]
    for result in results:
        rows.append((str(result["organisation"].line), result["organisation"].identifier, result["host"],
                     result["signer"] or "-", "%.1f s" % result["seconds"], "ok" if result["made"] else "FAILED"))
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows)


def parser():
    arguments = argparse.ArgumentParser(prog=PROGRAM, description="Makes one release for each organisation a list "
                                        "names (docs/signing.md, \"Many organisations from one list\").")
    arguments.add_argument("--jobs", type=int, default=0, help="releases made at once (default: the number of cores)")
    arguments.add_argument("--trees", default="build/releases", help="where the build trees go, one for each identifier")
    arguments.add_argument("--output", default="dist/releases", help="where the releases go, as OUTPUT/ID/release")
    arguments.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."),
                           help=argparse.SUPPRESS)
    arguments.add_argument("clients", help="the list: a tab-separated file, its first line naming the columns")
    return arguments


def main(arguments=None):
    options = parser().parse_args(sys.argv[1:] if arguments is None else arguments)
    if options.jobs < 0:
        parser().error("--jobs must be 1 or more")
    return run(PROGRAM, lambda: release_all(options), stopped="; the releases made so far stay", most=2)
