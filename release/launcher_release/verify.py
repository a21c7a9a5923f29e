"""verify-release's check of one file. FILE is copied into a private folder first and only that
copy is read, so that the file is left as it was and the answer is about the bytes read, all of
them; nothing here hands FILE's name to a shell. A signal (INT, TERM, HUP) ends every child and
removes the private folder."""
import os
import shutil
import tempfile

from .buildinfo import check_environment
from .checkout import Checkout
from .compound_file import SIGNATURE as COMPOUND_FILE_SIGNATURE
from .display import shown
from .errors import CannotCheck, Refused
from .files import read_all
from .policy import Policy
from .settings import read_settings

# The most a file under check may hold: the launcher and its packages take well under a megabyte.
FILE_LIMIT = 32 * 1024 * 1024
SETTING_NAMES = ("SOURCE_DIR", "LAUNCHER_IMAGE", "SUPPORT_PAGE_URL", "ORGANISATION_NAME",
                 "PER_MACHINE_UPGRADE_CODE", "PER_USER_UPGRADE_CODE")


def check_copy(file, data, copy, settings, options, runner, work):
    """The Yes line for FILE, whose bytes DATA are copied to COPY in WORK; else Refused."""
    name = shown(file)
    policy = Policy(options.signer, options.ca_file, runner, work)
    checkout = Checkout(settings, options.settings, policy, runner, work)
    if data[:2] == b"MZ":
        signer = checkout.launcher(data, "the file")
        return "Yes: %s is this checkout's launcher for %s, %s." % (name, shown(settings["SUPPORT_PAGE_URL"]), signer)
    if data[:8] == COMPOUND_FILE_SIGNATURE:
        scope, package_signer, launcher_signer = checkout.package(data, copy)
        return ("Yes: %s is this checkout's %s package for %s, %s; the launcher in it is %s."
                % (name, scope, shown(settings["SUPPORT_PAGE_URL"]), package_signer, launcher_signer))
    raise Refused("is not a launcher or package: it is neither a Windows image nor an MSI package")


def verify(options, runner):
    """The Yes line for options.file, checked against the build tree of options.settings; else
    Refused, Malformed, CannotCheck, BadSettings or Interrupted."""
    file = os.path.abspath(options.file)
    name = shown(file)
    settings = read_settings(options.settings, SETTING_NAMES)
    work = None
    try:
        with runner.stopping_on_signals():
            # The environment first: a file made with other tools, settings or sources cannot be
            # answered No for its bytes alone.
            record = getattr(options, "buildinfo", None)
            if record is None and os.path.isfile(os.path.join(os.path.dirname(file), "BUILDINFO")):
                record = os.path.join(os.path.dirname(file), "BUILDINFO")
            if record is not None:
                check_environment(runner, options.settings, record)
            work = tempfile.mkdtemp(prefix="verify.")
            copy = os.path.join(work, "file")
            try:
                if os.path.samefile(file, settings["LAUNCHER_IMAGE"]):
                    raise CannotCheck("%s is this build tree's own launcher, the image files are compared with: copy "
                                      "it elsewhere and check the copy" % name)
            except OSError:
                pass
            data = read_all(file, name, FILE_LIMIT)
            with open(copy, "wb") as out:
                out.write(data)
            return check_copy(file, data, copy, settings, options, runner, work)
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
