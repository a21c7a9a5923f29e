"""verify-release's command line: its options, the one answer line and the exit status (0 yes,
1 no, 2 when the file could not be checked or the command line is wrong)."""
import argparse
import os
import sys

from .command import run
from .display import shown
from .errors import Malformed
from .runner import Runner
from .verify import verify

PROGRAM = "verify-release"
VALUED_OPTIONS = ("--signer", "--ca-file", "--buildinfo")


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM, allow_abbrev=False,
        usage="%(prog)s [--signer CERT] [--ca-file BUNDLE] [--buildinfo BUILDINFO] [--] SETTINGS FILE",
        description="Answers whether FILE, a launcher or an MSI package, signed or not, is exactly what this "
                    "build tree builds with its current settings, plus at most one valid signature. Yes: status 0 "
                    "and one line naming the signer or saying the file is unsigned. No: status 1 and the first "
                    "reason found. Status 2 for a wrong command line or a file that cannot be read.",
        epilog="The rules a file must meet to be answered yes: docs/verifying.md.")
    result.add_argument("--signer", metavar="CERT",
                        help="every signature must be by exactly this certificate (PEM or DER)")
    result.add_argument("--ca-file", metavar="BUNDLE",
                        help="the signer's chain must lead to one of this bundle's roots (checked by `openssl "
                             "verify`); without it, the answer says the chain was not checked")
    result.add_argument("--buildinfo", metavar="BUILDINFO",
                        help="the release's BUILDINFO, compared with this environment before any byte (status 2, "
                             "\"cannot check\", where they differ); by default the BUILDINFO beside FILE, if any")
    result.add_argument("settings", metavar="SETTINGS", help="the build tree's package-settings.sh")
    result.add_argument("file", metavar="FILE", help="the launcher or package to check")
    return result


def options_first(arguments):
    """ARGUMENTS with "--" before the operands, so that SETTINGS and FILE are taken as names
    whatever they start with: options come before them, as the usage line shows. An unknown
    option is left for argparse to name, unless only the operands could follow it."""
    arguments = list(arguments)
    out = []
    while arguments:
        word = arguments[0]
        if word == "--":
            return out + arguments
        if word in VALUED_OPTIONS and len(arguments) >= 2:
            out.append(word + "=" + arguments[1])
            del arguments[:2]
        elif word.startswith(tuple(option + "=" for option in VALUED_OPTIONS)) or word in ("-h", "--help") \
                or word.startswith("-") and len(arguments) > 2:
            out.append(word)
            del arguments[:1]
        else:
            break
    return out + ["--"] + arguments


def parse(arguments):
    """The options; argparse ends the program with status 2 on a wrong command line. An empty
    --signer or --ca-file is none, as make verify passes them."""
    options = parser().parse_args(options_first(arguments))
    options.signer = options.signer or None
    options.ca_file = options.ca_file or None
    options.buildinfo = options.buildinfo or None
    return options


def main(arguments=None):
    options = parse(sys.argv[1:] if arguments is None else arguments)
    file = shown(os.path.abspath(options.file))

    def answer():
        print(verify(options, Runner()))
        return 0

    return run(PROGRAM, answer, file=file, stopped=" before %s was checked" % file, unforeseen=unreadable)


def unreadable(error):
    """A fault of this program's reading: what it could not read is not accepted."""
    return Malformed("it cannot be read here (%s: %s)" % (type(error).__name__, shown(str(error))))
