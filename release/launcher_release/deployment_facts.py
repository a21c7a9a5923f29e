"""deployment-facts' command line: its operands, the facts on standard output (lines of
`name: value`, or with --json one JSON object of the same names and values), and the exit status
(0 stated, 1 refused with what to fix, 2 a wrong command line). With --detection-script SCOPE it
prints instead the detection script of SCOPE's package, written from the same facts."""
import argparse
import os
import sys

from .command import run
from .detection import SCOPES, detection_script
from .facts import facts, json_text, lines, setting_facts
from .runner import Runner

PROGRAM = "deployment-facts"


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM,
        usage="%(prog)s [--json | --detection-script SCOPE] [--settings SETTINGS] LAUNCHER PER_MACHINE.msi PER_USER.msi",
        description="Prints the deployment facts of a launcher and its two packages, one 'name: value' a line: "
                    "what docs/operations.md turns into allow, exclusion and detection rules. The signer lines "
                    "appear only for a signed launcher.")
    result.add_argument("--json", action="store_true",
                        help="print one JSON object, the same names as keys, instead of the lines")
    result.add_argument("--detection-script", choices=SCOPES, metavar="SCOPE",
                        help="print the detection script of the per-machine or per-user package instead")
    result.add_argument("--settings", metavar="SETTINGS",
                        help="the build tree's package-settings.sh: add each setting, with its origin (given now, "
                             "as GIVEN_SETTINGS names them; the default; or kept from an earlier build), and the "
                             "icon's SHA-256")
    result.add_argument("launcher", metavar="LAUNCHER", help="the launcher as shipped (the signed file in a release)")
    result.add_argument("per_machine", metavar="PER_MACHINE.msi", help="the per-machine package built around it")
    result.add_argument("per_user", metavar="PER_USER.msi", help="the per-user package built around it")
    return result


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else arguments
    # Every word of the last three is an operand (a path), whatever it starts with; only a lone -h
    # or --help asks for help, and --json, --detection-script SCOPE and --settings SETTINGS are
    # options only before them.
    if arguments[:1] in (["-h"], ["--help"]):
        options = parser().parse_args(arguments)
    else:
        leading, operands = arguments[:-3], arguments[-3:]
        options = parser().parse_args(leading + ["--"] + operands)
    return run(PROGRAM, lambda: state(options), most=1)


def state(options):
    runner = Runner()
    with runner.stopping_on_signals():
        found = facts(runner, options.launcher, options.per_machine, options.per_user)
        if options.settings is not None:
            given = os.environ.get("GIVEN_SETTINGS")
            found = setting_facts(options.settings, None if given is None else given.split(), found)
        if options.detection_script:
            text = detection_script(found, options.detection_script)
        else:
            text = json_text(found) if options.json else lines(found)
    sys.stdout.write(text)
    return 0
