"""Whose signature is accepted: with --signer, only that certificate's; with --ca-file, only one
whose chain leads to a root in the bundle (checked by `openssl verify`), at the time of its
timestamp once the timestamp's authority leads there at that time too. Also the signer's part of
the answer."""
import os
import tempfile

from .certificates import fingerprint, read_certificate, quoted_name, write_pem
from .display import shown
from .errors import CannotCheck, Refused
from .files import read_all
from .runner import CHILD_TIME_LIMIT


class Policy:
    def __init__(self, signer_file, ca_file, runner, work):
        self.runner = runner
        self.work = work
        self.ca_file = ca_file
        self.bundle = None
        if ca_file is not None:
            # openssl reads a copy, known to be a regular file that was read whole.
            self.bundle = os.path.join(work, "bundle.pem")
            with open(self.bundle, "wb") as copy:
                copy.write(read_all(ca_file, "the certificate bundle %s" % shown(ca_file)))
        self.signer_der = None
        if signer_file is not None:
            self.signer_der = read_certificate(read_all(signer_file, "the certificate %s" % shown(signer_file)),
                                               signer_file)

    def accept_signer(self, signer, what):
        """The --signer and --ca-file conditions for SIGNER (None: unsigned) of WHAT, and the
        signer's part of the answer."""
        if signer is None:
            if self.signer_der is not None:
                raise Refused("is unsigned%s, and a signature by the given certificate is asked for"
                              % ("" if what == "the file" else ": " + what + " is"))
            if self.ca_file is not None:
                raise Refused("is unsigned%s, and a signature chaining to %s is asked for"
                              % ("" if what == "the file" else ": " + what + " is", shown(self.ca_file)))
            return "unsigned"
        if self.signer_der is not None and signer.der != self.signer_der:
            raise Refused("is signed by the certificate SHA-256 %s, subject %s%s, not by the given certificate "
                          "(SHA-256 %s)" % (signer.fingerprint, signer.subject, "" if what == "the file" else " in " + what,
                                            fingerprint(self.signer_der)))
        # Without a bundle, everything but the issuers is checked: the chains the signature and
        # its timestamp carry, each certificate against the next, up to whatever root they hold.
        unchecked = "who issued it" if signer.timestamp is None else \
            "who issued it and its timestamp authority's certificate"
        if self.ca_file is None and self.signer_der is not None:
            return signer.describe() + ", the given certificate; %s was not checked (no CA_FILE)" % unchecked
        if self.ca_file is None:
            return (signer.describe() + "; %s was not checked, and anyone can make a certificate like it: pin it "
                    "with SIGNER=its certificate (--signer) or CA_FILE=the roots it must lead to (--ca-file)"
                    % unchecked)
        self.check_chain(signer, what)
        return signer.describe() + ", chain checked against " + shown(self.ca_file)

    def check_chain(self, signer, what):
        """The signer's chain must lead to a root in the bundle: at the time of its timestamp,
        once the timestamp's authority is known to chain to a root in the bundle at that time
        too; without a timestamp, now."""
        where = "" if what == "the file" else " in " + what
        when = None
        if signer.timestamp is not None:
            when, authority = signer.timestamp.when, signer.timestamp.authority
            failure = self.openssl_verify(authority, signer.timestamp.chain, when, "timestampsign")
            if failure is not None:
                raise Refused("has an untrusted timestamp%s: its authority %s does not lead to a root in %s%s"
                              % (where, quoted_name(authority.subject), shown(self.ca_file), failure))
        failure = self.openssl_verify(signer.certificate, signer.certificates, when, "any")
        if failure is not None:
            raise Refused("is signed by %s%s, whose chain does not lead to a root in %s%s"
                          % (signer.subject, where, shown(self.ca_file), failure))

    def openssl_verify(self, certificate, certificates, when, purpose):
        """None when `openssl verify` finds CERTIFICATE's chain, built from CERTIFICATES, leads to
        a root in the bundle at the time WHEN (a datetime; None: now) for PURPOSE (time stamp
        signing for an authority; the signer's usages are checked beside), else its first error as
        ": error ..."."""
        folder = tempfile.mkdtemp(dir=self.work)
        leaf = os.path.join(folder, "leaf.pem")
        others = os.path.join(folder, "intermediates.pem")
        write_pem(leaf, [certificate.dump()])
        extra = [c.dump() for c in certificates if c.dump() != certificate.dump()]
        command = ["openssl", "verify", "-CAfile", self.bundle, "-purpose", purpose]
        if extra:
            write_pem(others, extra)
            command += ["-untrusted", others]
        if when is not None:
            command += ["-attime", str(int(when.timestamp()))]
        command.append(leaf)
        try:
            result = self.runner.run(command, time_limit=CHILD_TIME_LIMIT)
        except OSError as error:
            raise CannotCheck("cannot run openssl to check the chain: %s" % error)
        if result.returncode == 0:
            return None
        reason = [line for line in (result.stdout + result.stderr).decode(errors="replace").splitlines()
                  if "error" in line.lower()]
        return (": " + shown(reason[0])) if reason else ""
