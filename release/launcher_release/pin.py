"""The environment pinned in the checkout (build-environment.lock): the Debian release and the
exact version of every package the release build reads, as BUILDINFO names them. `write` makes
it from the versions Debian's mirror serves now of the packages the build reads here (a
deliberate change, which may change the bytes: it says which versions changed, and which the
mirror serves in another version than the one installed here); `check` says whether this
environment is the pinned one, naming each package that differs. A difference is reported, never a failure: Debian's mirror moves versions
on, and a machine that installs from it builds on, saying how it differs.

    environment-pin write SETTINGS PIN
    environment-pin check SETTINGS PIN"""
import argparse
import datetime
import os
import shutil
import sys

from .buildinfo import PROGRAMS, depends, installed_packages, installed_versions, os_release, parse
from .display import shown
from .errors import Failure
from .mirror import served_versions
from .runner import Runner
from .settings import read_settings

PROGRAM = "environment-pin"
HEADER = """\
# The Debian environment the release build is pinned to: the release and the exact version of
# every package the build reads (the same list as a release's BUILDINFO). tools/update-pin
# rewrites it from the versions Debian's mirror serves; `make` says whether the image was built
# in it, and make release builds in a root made from it (release/pinned-root).
# Snapshot is the time the pin was made: Debian's snapshot archive
# (https://snapshot.debian.org/archive/debian/SNAPSHOT/) serves the versions the mirror served
# then (docs/verifying.md, "Years later").
"""


def release_name():
    release = os_release()
    return " ".join(filter(None, (release.get("ID"), release.get("VERSION_ID"), release.get("VERSION_CODENAME"))))


def read_pin(path):
    """(release, snapshot, {package: version}) of the pin at PATH; Failure where it cannot be read."""
    try:
        with open(path, encoding="utf-8") as file:
            fields = parse(file.read())
        return fields.get("Release", ""), fields.get("Snapshot", ""), depends(fields.get("Packages", ""))
    except (OSError, ValueError) as error:
        raise Failure("cannot read the pin %s: %s" % (shown(path), getattr(error, "strerror", None) or error))


def settings_of(path):
    return read_settings(path, ("SOURCE_DIR", "BUILD_DIR", "CXX_COMPILER", "LINKER", "LINK_MAP"))


def codename():
    return os_release().get("VERSION_CODENAME", "")


def write(runner, settings_path, path, now=None, sources=None):
    """Writes the pin from the versions the mirror serves of the packages the build reads here:
    the versions a root made from it gets (release/pinned-root). Returns the lines saying what
    changed, and which packages are installed here in another version than the pinned one."""
    missing = [program for program in PROGRAMS if not shutil.which(program)]
    if missing:
        raise Failure("the pin names every package the release build reads, and %s is not installed here: "
                      "run make msi and install osslsigncode first (make release installs them)" % ", ".join(missing))
    installed = {info["Package"]: info["Version"] for info in installed_packages(runner, settings_of(settings_path))}
    packages = served_versions(runner, codename(), installed, sources)
    _release, snapshot, old = read_pin(path) if os.path.exists(path) else ("", "", {})
    moment = (now or datetime.datetime.now(datetime.timezone.utc)).strftime("%Y%m%dT%H%M%SZ")
    if old == packages and snapshot:
        moment = snapshot  # the same versions: the time they were pinned stays
    names = sorted(packages)
    text = (HEADER + "Release: %s\nSnapshot: %s\nPackages:\n" % (release_name(), moment)
            + "".join(" %s (= %s)%s\n" % (name, packages[name], "," if at < len(names) - 1 else "")
                      for at, name in enumerate(names)))
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, path)
    changed = ["%s: %s -> %s" % (name, old.get(name, "(none)"), packages.get(name, "(none)"))
               for name in sorted(set(old) | set(packages)) if old.get(name) != packages.get(name)]
    here = ["%s: %s installed here, the mirror serves %s" % (name, installed[name], packages[name])
            for name in names if installed[name] != packages[name]]
    return changed, here


def check(runner, settings_path, path):
    """The one line saying whether the installed packages are the pinned ones."""
    if not os.path.exists(path):
        return "Pinned environment: none (no %s)" % os.path.basename(path)
    release, _snapshot, pinned = read_pin(path)
    installed = installed_versions(runner, pinned)
    found = ["%s %s, pinned %s" % (name, installed[name], pinned[name])
             for name in sorted(pinned) if name in installed and installed[name] != pinned[name]]
    here = release_name()
    if here != release:
        found.insert(0, "the system is %s, pinned %s" % (here, release))
    absent = len([name for name in pinned if name not in installed])
    tail = "; %d pinned packages not installed (make release installs them)" % absent if absent else ""
    if found:
        return "Pinned environment: differs (%s)%s" % ("; ".join(found), tail)
    return "Pinned environment: the same (%s)%s" % (release, tail)


def main(arguments=None):
    from .command import run
    options = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    options.add_argument("action", choices=("write", "check"))
    options.add_argument("settings", metavar="SETTINGS", help="the build tree's package-settings.sh")
    options.add_argument("pin", metavar="PIN", help="the pin file")
    parsed = options.parse_args(sys.argv[1:] if arguments is None else arguments)

    def work():
        runner = Runner()
        with runner.stopping_on_signals():
            if parsed.action == "check":
                print(check(runner, parsed.settings, parsed.pin))
                return 0
            changed, here = write(runner, parsed.settings, parsed.pin)
        if changed:
            print("Wrote %s; these versions changed, and may change the bytes:" % parsed.pin)
            print("".join("  %s\n" % line for line in changed), end="")
        else:
            print("Wrote %s; no version changed." % parsed.pin)
        if here:
            print("This machine is not the pinned environment until it installs the mirror's versions "
                  "(make release builds in the pinned root meanwhile):")
            print("".join("  %s\n" % line for line in here), end="")
        return 0
    return run(PROGRAM, work, most=1)
