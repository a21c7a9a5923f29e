"""make-sbom's command line: its operands, the SBOM written whole or not at all, and the exit
status (0 written, 1 refused with what to fix, 2 a wrong command line)."""
import argparse
import os
import sys

from .command import run
from .errors import Failure
from .runner import Runner
from .sbom import sbom

PROGRAM = "make-sbom"


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM, usage="%(prog)s SETTINGS LINK_MAP OUTPUT LAUNCHER UNSIGNED_IMAGE [PACKAGE.msi ...]",
        description="Writes the software bill of materials of the launcher as CycloneDX 1.6 JSON. The same "
                    "inputs give the same bytes: SOURCE_DATE_EPOCH, if set, else the time of the commit the "
                    "sources come from (commit-time), is its time.")
    result.add_argument("settings", metavar="SETTINGS", help="the build tree's package-settings.sh")
    result.add_argument("link_map", metavar="LINK_MAP", help="the map the image's link wrote")
    result.add_argument("output", metavar="OUTPUT", help="where the SBOM is written")
    result.add_argument("launcher", metavar="LAUNCHER", help="the launcher as shipped (the signed file in a release)")
    result.add_argument("unsigned", metavar="UNSIGNED_IMAGE", help="the reproducible image it was made from")
    result.add_argument("packages", metavar="PACKAGE.msi", nargs="*", default=[],
                        help="an MSI package built around LAUNCHER")
    return result


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else arguments
    # Every word is an operand (a path), whatever it starts with; only a lone -h or --help asks for help.
    options = parser().parse_args(arguments if arguments[:1] in (["-h"], ["--help"]) else ["--"] + arguments)
    return run(PROGRAM, lambda: write(options), stopped="; no SBOM written", most=1)


def write(options):
    """Writes the SBOM to options.output, beside its place and moved there, so that OUTPUT is
    never half written."""
    runner = Runner()
    temporary = f"{options.output}.{os.getpid()}.tmp"
    writing = False
    try:
        with runner.stopping_on_signals():
            text = sbom(runner, options.settings, options.link_map, options.launcher, options.unsigned,
                        options.packages)
            writing = True
            try:
                with open(temporary, "w", encoding="utf-8") as file:
                    file.write(text)
                os.replace(temporary, options.output)
            except OSError as error:
                raise Failure(f"cannot write {options.output}: {error.strerror}")
            writing = False
        return 0
    finally:
        if writing and os.path.exists(temporary):
            os.remove(temporary)
