"""Whose signature is accepted: with --signer, only that certificate's; with --ca-file, only one
whose chain leads to a root in the bundle (checked by `openssl verify`), at the time of its
timestamp once the timestamp's authority leads there at that time too. Also the signer's part of
the answer."""
import os
import tempfile

from .certificates import fingerprint, read_certificate, slash_name, write_pem
from .display import shown
from .errors import CannotCheck, Refused
from .files import read_all


class Policy:
    def __init__(self, signer_file, ca_file, runner, work):
        self.runner = runner
        self.work = work
        self.ca_file = ca_file
        if ca_file is not None:
            read_all(ca_file, "the certificate bundle %s" % shown(ca_file))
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
            raise Refused("is signed by %s (certificate SHA-256 %s)%s, not by the given certificate (SHA-256 %s)"
                          % (signer.subject, signer.fingerprint, "" if what == "the file" else " in " + what,
                             fingerprint(self.signer_der)))
        if self.ca_file is None:
            return signer.describe() + ", chain not checked"
        self.check_chain(signer, what)
        return signer.describe() + ", chain checked against " + shown(self.ca_file)

    def check_chain(self, signer, what):
        """The signer's chain must lead to a root in the bundle: at the time of its timestamp,
        once the timestamp's authority is known to chain to a root in the bundle at that time
        too; without a timestamp, now."""
        where = "" if what == "the file" else " in " + what
        when = None
        if signer.timestamp is not None:
            when, authority, stamp_certificates = signer.timestamp
            failure = self.openssl_verify(authority, stamp_certificates, when)
            if failure is not None:
                raise Refused("has an untrusted timestamp%s: its authority %s does not lead to a root in %s%s"
                              % (where, slash_name(authority.subject), shown(self.ca_file), failure))
        failure = self.openssl_verify(signer.certificate, signer.certificates, when)
        if failure is not None:
            raise Refused("is signed by %s%s, whose chain does not lead to a root in %s%s"
                          % (signer.subject, where, shown(self.ca_file), failure))

    def openssl_verify(self, certificate, certificates, when):
        """None when `openssl verify` finds CERTIFICATE's chain, built from CERTIFICATES, leads to
        a root in the bundle at the time WHEN (a datetime; None: now), else its first error as
        ": error ..."."""
        folder = tempfile.mkdtemp(dir=self.work)
        leaf = os.path.join(folder, "leaf.pem")
        others = os.path.join(folder, "intermediates.pem")
        write_pem(leaf, [certificate.dump()])
        extra = [c.dump() for c in certificates if c.dump() != certificate.dump()]
        command = ["openssl", "verify", "-CAfile", os.path.abspath(self.ca_file), "-purpose", "any"]
        if extra:
            write_pem(others, extra)
            command += ["-untrusted", others]
        if when is not None:
            command += ["-attime", str(int(when.timestamp()))]
        command.append(leaf)
        try:
            result = self.runner.run(command)
        except OSError as error:
            raise CannotCheck("cannot run openssl to check the chain: %s" % error)
        if result.returncode == 0:
            return None
        reason = [line for line in (result.stdout + result.stderr).decode(errors="replace").splitlines()
                  if "error" in line.lower()]
        return (": " + shown(reason[0])) if reason else ""
