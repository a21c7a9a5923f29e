"""check-signature's command line and check: the verifier's signature rules alone, for any signed
Windows file (an image of any machine and format, or an MSI package), with make verify's options,
answer line and exit statuses (0 yes, 1 no, 2 when the file could not be checked or the command
line is wrong). It compares nothing with a build: a security team checks a vendor's download
with it. The file is copied into a private folder first and only that copy is read."""
import argparse
import os
import shutil
import sys
import tempfile

from .command import run
from .compound_file import SIGNATURE as COMPOUND_FILE_SIGNATURE
from .display import shown
from .errors import Malformed, Refused
from .files import read_all
from .launcher import signature_in_table
from .msi import DIGITAL_SIGNATURE, DIGITAL_SIGNATURE_EX, cross_check_with_olefile, msi_digest, read_compound
from .oids import SPC_PE_IMAGE_DATA, SPC_SIPINFO
from .pe import MACHINES, Image
from .policy import Policy
from .runner import Runner
from .signature import check_signature
from .verify_release import options_first, unreadable

PROGRAM = "check-signature"
# The most a file under check may hold: vendors' programs run to a few hundred megabytes.
FILE_LIMIT = 1024 * 1024 * 1024
KIND = "a signed Windows image or MSI package"


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM, allow_abbrev=False, usage="%(prog)s [--signer CERT] [--ca-file BUNDLE] [--] FILE",
        description="Answers whether FILE, a Windows image (x86, x64, ARM64 or any other machine; PE32 or PE32+) "
                    "or an MSI package, carries exactly one valid Authenticode signature, by the verifier's rules. "
                    "Yes: status 0 and one line naming the signer and the timestamp. No: status 1 and the first "
                    "reason found. Status 2 for a wrong command line or a file that cannot be read.",
        epilog="The rules: docs/verifying.md.")
    result.add_argument("--signer", metavar="CERT", help="the signature must be by exactly this certificate (PEM or DER)")
    result.add_argument("--ca-file", metavar="BUNDLE",
                        help="the signer's chain must lead to one of this bundle's roots (checked by `openssl "
                             "verify`); without it, the answer says the chain was not checked")
    result.add_argument("file", metavar="FILE", help="the signed file to check")
    return result


def image_signer(data, bundle):
    """(what the file is, its Signer) of the image DATA; Refused when it is unsigned."""
    image = Image(data, "the file", any_machine=True, kind=KIND)
    machine = MACHINES.get(image.machine, "machine 0x%04x" % image.machine)
    what = "a Windows image for %s (%s)" % (machine, image.format)
    if (image.table_offset, image.table_size) == (0, 0):
        raise Refused("is unsigned: %s without a certificate table" % what)
    end = image.table_offset
    signer = check_signature(signature_in_table(data, image, "the file"), lambda h: image.authenticode_digest(h, end),
                             SPC_PE_IMAGE_DATA, "the file", bundle)
    return what, signer


def package_signer(data, copy, bundle, runner):
    """(what the file is, its Signer) of the MSI package DATA, whose private copy is COPY."""
    compound = read_compound(data)
    cross_check_with_olefile(compound, copy, runner)
    streams, _ = compound.streams()
    if DIGITAL_SIGNATURE_EX in streams:
        raise Refused("holds an MsiDigitalSignatureEx stream, and only packages signed without one are accepted: "
                      "its content (a digest of the package's layout) is not checked here")
    if DIGITAL_SIGNATURE not in streams:
        raise Refused("is unsigned: an MSI package without a \\005DigitalSignature stream")
    try:
        signer = check_signature(streams[DIGITAL_SIGNATURE], lambda h: msi_digest(compound, h), SPC_SIPINFO,
                                 "the package", bundle)
    except Malformed as error:
        raise Refused("is malformed: its \\005DigitalSignature stream holds no signature that can be read (%s)"
                      % str(error).replace("its signature cannot be read: ", ""))
    return "an MSI package", signer


def check(options, runner):
    """The Yes line for options.file; else Refused, Malformed or CannotCheck."""
    file = os.path.abspath(options.file)
    name = shown(file)
    work = None
    try:
        with runner.stopping_on_signals():
            work = tempfile.mkdtemp(prefix="check-signature.")
            policy = Policy(options.signer, options.ca_file, runner, work)
            data = read_all(file, name, FILE_LIMIT)
            if data[:2] == b"MZ":
                what, signer = image_signer(data, policy.bundle)
            elif data[:8] == COMPOUND_FILE_SIGNATURE:
                copy = os.path.join(work, "file")
                with open(copy, "wb") as out:
                    out.write(data)
                what, signer = package_signer(data, copy, policy.bundle, runner)
            else:
                raise Refused("is not %s: it is neither a Windows image nor an MSI package" % KIND)
            return "Yes: %s, %s, is %s; %s." % (name, what, policy.accept_signer(signer, "the file"), signer.dated())
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)


def main(arguments=None):
    options = parser().parse_args(options_first(sys.argv[1:] if arguments is None else arguments))
    options.signer = options.signer or None
    options.ca_file = options.ca_file or None
    file = shown(os.path.abspath(options.file))

    def answer():
        print(check(options, Runner()))
        return 0

    return run(PROGRAM, answer, file=file, stopped=" before %s was checked" % file, unforeseen=unreadable)
