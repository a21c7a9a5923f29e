"""deployment-facts' command line: its operands, the facts on standard output (lines of
`name: value`, or with --json one JSON object of the same names and values), and the exit status
(0 stated, 1 refused with what to fix, 2 a wrong command line). With --detection-script SCOPE it
prints instead the detection script of SCOPE's package, written from the same facts."""
import argparse
import sys

from .command import run
from .detection import SCOPES, detection_script
from .facts import facts, json_text, lines
from .runner import Runner

PROGRAM = "deployment-facts"


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM, usage="%(prog)s [--json | --detection-script SCOPE] LAUNCHER PER_MACHINE.msi PER_USER.msi",
        description="Prints the deployment facts of a launcher and its two packages, one 'name: value' a line: "
                    "what docs/operations.md turns into allow, exclusion and detection rules. The signer lines "
                    "appear only for a signed launcher.")
    result.add_argument("--json", action="store_true",
                        help="print one JSON object, the same names as keys, instead of the lines")
    result.add_argument("--detection-script", choices=SCOPES, metavar="SCOPE",
                        help="print the detection script of the per-machine or per-user package instead")
    result.add_argument("launcher", metavar="LAUNCHER", help="the launcher as shipped (the signed file in a release)")
    result.add_argument("per_machine", metavar="PER_MACHINE.msi", help="the per-machine package built around it")
    result.add_argument("per_user", metavar="PER_USER.msi", help="the per-user package built around it")
    return result


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else arguments
    # Every word is an operand (a path), whatever it starts with; only a lone -h or --help asks for
    # help, --json is an option only as the first of four words, and --detection-script SCOPE only
    # as the first two of five.
    if arguments[:1] in (["-h"], ["--help"]):
        options = parser().parse_args(arguments)
    elif len(arguments) == 4 and arguments[0] == "--json":
        options = parser().parse_args(["--json", "--"] + arguments[1:])
    elif len(arguments) == 5 and arguments[0] == "--detection-script":
        options = parser().parse_args(arguments[:2] + ["--"] + arguments[2:])
    else:
        options = parser().parse_args(["--"] + arguments)
    return run(PROGRAM, lambda: state(options), most=1)


def state(options):
    runner = Runner()
    with runner.stopping_on_signals():
        found = facts(runner, options.launcher, options.per_machine, options.per_user)
        if options.detection_script:
            text = detection_script(found, options.detection_script)
        else:
            text = json_text(found) if options.json else lines(found)
    sys.stdout.write(text)
    return 0
