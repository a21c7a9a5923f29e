"""build-package's work: one MSI package around a given launcher image, from a build tree's
settings, byte for byte the same for the same inputs wherever and whenever it is built.

wixl takes the package's dates from the clock and a random package code, and the cabinet keeps
each file's modification time. So the files are staged with the sources' time (the
SOURCE_DATE_EPOCH convention: that variable if set, else the time of the checkout's last
commit), wixl and the steps after it run with the clock stopped at that time in UTC
(libfaketime, preloaded), and the package code is set to one derived from everything that went
into the package. A package that differs in any input, and so in any byte, gets another code,
as Windows Installer requires; it is also another product (its product code is derived the same
way), which replaces an installed one of the same upgrade code and the same or a lower version.

wixl writes its strings in the code page of the language in WINDOWS_LANGUAGE (the build
machine's locale otherwise), marks the database as of no code page and stores the summary
information's strings as UTF-8. So it runs with the organisation's language, and
package_tables.finish then marks the database as of the organisation's code page, rewrites the
summary's strings in it and reads the publisher back to prove it survived. What wixl cannot
write is written after it (msi_tables.py holds the rules). Any failure leaves no package: the
package is made in a staging folder beside it and moved into place only at the end, and the
staging folder goes whatever happens, a signal included."""
import argparse
import ctypes
import glob
import hashlib
import os
import re
import shutil
import signal
import sys
import time
import uuid

from .command import run
from .commit_time import commit_time
from .display import shown
from .errors import Failure, UnreadableTable
from .package_tables import finish, take_searches
from .runner import Runner
from .settings import read_settings

SCOPES = {"per-machine": ("PER_MACHINE_SOURCE", "PER_MACHINE_UPGRADE_CODE"),
          "per-user": ("PER_USER_SOURCE", "PER_USER_UPGRADE_CODE")}
SETTING_NAMES = ("SOURCE_DIR", "ICON", "LICENSE", "NOTICES", "ORGANISATION_NAME", "ORGANISATION_CODE_PAGE",
                 "ORGANISATION_LANGUAGE") + tuple(name for names in SCOPES.values() for name in names)
PROGRAM = "build-package"
LAUNCHER_NAME = "support-page-launcher.exe"
LIBFAKETIME = ("/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1")
# The most wixl and each table step may take; they take seconds.
STEP_TIME_LIMIT = 300
PR_SET_PDEATHSIG = 1


class PackageFailed(Failure):
    """No package was built: the message says why and what to fix."""


def dying_with(parent):
    """What a child runs before it starts its program: it gets SIGKILL when PARENT, the build,
    dies, even by SIGKILL, which no handler sees; a parent that died before that was set is seen
    by its id, and the child exits at once."""
    def child():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(137)
    return child


class StoppedClock(Runner):
    """A runner whose children see the clock stopped at one moment in UTC, in LANGUAGE, and die
    with the build."""

    def __init__(self, runner, library, moment, language):
        super().__init__()
        self.running = runner.running
        self.environment = dict(os.environ, TZ="UTC", WINDOWS_LANGUAGE=language, LD_PRELOAD=library,
                                FAKETIME=time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(moment)))

    def run(self, command, cwd=None, env=None, preexec_fn=None, time_limit=None):
        return super().run(command, cwd=cwd, env=dict(self.environment, **(env or {})),
                           preexec_fn=preexec_fn or dying_with(os.getpid()),
                           time_limit=STEP_TIME_LIMIT if time_limit is None else time_limit)


def source_epoch(runner, source_dir):
    """The sources' time in seconds: SOURCE_DATE_EPOCH, else the commit's they come from (a source
    archive's own record, else the checkout's last commit: commit_time)."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is not None:
        if not re.fullmatch(r"[0-9]+", epoch):
            raise PackageFailed('SOURCE_DATE_EPOCH is "%s": it must be a time in whole seconds since 1970, '
                                "such as 1700000000." % epoch)
        return int(epoch)
    try:
        return commit_time(runner, source_dir)[0]
    except Failure as failure:
        raise PackageFailed("The package's date is the time of the commit its sources come from, which cannot "
                            "be read: %s" % failure)


def file_digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def stage(source, folder, name):
    """Copies SOURCE into FOLDER as NAME, with its permissions; returns the copy's path."""
    copy = os.path.join(folder, name)
    shutil.copyfile(source, copy)
    shutil.copymode(source, copy)
    return copy


def build(runner, settings_path, scope, image, package):
    """Builds PACKAGE, the SCOPE package of the build tree whose settings are SETTINGS_PATH, around
    IMAGE, which it holds as support-page-launcher.exe whatever IMAGE is called."""
    settings = read_settings(settings_path, SETTING_NAMES)
    source_name, upgrade_name = SCOPES[scope]
    source, upgrade_code = settings[source_name], settings[upgrade_name]
    epoch = source_epoch(runner, settings["SOURCE_DIR"])
    libraries = sorted(path for pattern in LIBFAKETIME for path in glob.glob(pattern))
    if not libraries:
        raise PackageFailed("libfaketime is missing (Debian's faketime package brings it)")
    stopped = StoppedClock(runner, libraries[0], epoch, settings["ORGANISATION_LANGUAGE"])

    # A package of earlier inputs would not be this one: it goes first.
    if os.path.lexists(package):
        os.remove(package)
    staging = package + ".staging"
    shutil.rmtree(staging, ignore_errors=True)
    os.mkdir(staging)
    try:
        inputs = file_digest(source)
        staged = [stage(source, staging, "package.wxs")]
        # wixl knows no ComponentSearch (WiX's search for an installed component by its GUID): each
        # one is taken out of the staged source here, and its rows are written after wixl.
        searches = os.path.join(staging, "component-searches.txt")
        try:
            take_searches(staged[0], searches)
        except (UnreadableTable, ValueError) as error:
            raise PackageFailed("%s cannot be packaged as it is: %s" % (shown(source), error))
        # The files go in under their own names, which the package source uses; the image under
        # the launcher's.
        for path, name in ((image, LAUNCHER_NAME), (settings["ICON"], None), (settings["LICENSE"], None),
                           (settings["NOTICES"], None)):
            name = name or os.path.basename(path)
            inputs += ";%s=%s" % (name, file_digest(path))
            staged.append(stage(path, staging, name))
        for path in staged:
            os.utime(path, (epoch, epoch))
        namespace = uuid.UUID(upgrade_code)
        package_code = str(uuid.uuid5(namespace, "package;" + inputs)).upper()
        product_code = str(uuid.uuid5(namespace, "product;" + inputs)).upper()
        result = stopped.run(["wixl", "--arch", "x64", "-D", "ProductCode=" + product_code, "--output", "package.msi",
                              "package.wxs"], cwd=staging)
        if result.returncode != 0:
            raise PackageFailed("wixl could not build %s from %s: %s"
                                % (shown(package), shown(source), result.stderr.decode(errors="replace").strip()))
        try:
            finish(stopped, staging, settings["ORGANISATION_CODE_PAGE"], settings["ORGANISATION_NAME"], searches,
                   package_code)
        except UnreadableTable as error:
            raise PackageFailed("the tables of %s could not be completed after wixl: %s" % (shown(package), error))
        os.rename(os.path.join(staging, "package.msi"), package)
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM, usage="%(prog)s SETTINGS per-machine|per-user IMAGE PACKAGE.msi",
        description="Builds one of the MSI packages around IMAGE, reproducibly, from the build tree's settings. "
                    "Exit status 0 built, 1 not built (the reason on standard error), 2 a wrong command line.")
    result.add_argument("settings", metavar="SETTINGS", help="the build tree's package-settings.sh")
    result.add_argument("scope", choices=sorted(SCOPES), help="which package")
    result.add_argument("image", metavar="IMAGE", help="the launcher image to package (the build's own, or a signed copy)")
    result.add_argument("package", metavar="PACKAGE.msi", help="the package to write")
    return result


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else arguments
    # Every word is an operand (a path), whatever it starts with; only a lone -h or --help asks for help.
    options = parser().parse_args(arguments if arguments[:1] in (["-h"], ["--help"]) else ["--"] + arguments)
    runner = Runner()

    def work():
        with runner.stopping_on_signals():
            build(runner, options.settings, options.scope, options.image, options.package)
        return 0
    return run(PROGRAM, work, most=2)
