"""Whose signature is accepted: with --signer, only that certificate's; with --ca-file, only one
whose chain leads to a root in the bundle and to no other (checked here, then by `openssl
verify` told to trust nothing else), every certificate on it allowing code signing, at the time
of its timestamp once the timestamp's authority leads there at that time too, every certificate
on its path allowing time stamping. Also the signer's part of the answer."""
import datetime
import os
import tempfile

from .certificates import extended_key_usages, fingerprint, quoted_name, read_bundle, read_certificate, write_pem
from .chain import Bundle, describe, self_issued
from .display import shown
from .errors import CannotCheck, Refused
from .files import read_all
from .oids import CODE_SIGNING, TIME_STAMPING
from .runner import CHILD_TIME_LIMIT

USAGE_NAMES = {CODE_SIGNING: "code signing", TIME_STAMPING: "time stamping"}


def usage_refusal(path, usage):
    """None when every certificate of PATH above its leaf allows USAGE, else the first that does
    not: Windows restricts a chain to the extended key usages of each certificate in it, and a CA
    certificate without the extension restricts nothing."""
    for certificate in path[1:]:
        usages = extended_key_usages(certificate)
        if certificate.extended_key_usage_value is not None and usage not in usages:
            return "%s, whose extended key usage (%s) does not allow %s" % (
                describe(certificate), ", ".join(sorted(usages)) or "none", USAGE_NAMES[usage])
    return None


def not_valid_now(certificate):
    """How CERTIFICATE's validity lies outside now ("expired on ...", "is valid only from ..."),
    else None."""
    validity = certificate["tbs_certificate"]["validity"]
    now = datetime.datetime.now(datetime.timezone.utc)
    end, start = validity["not_after"].native, validity["not_before"].native
    if end < now:
        return "expired on " + end.strftime("%Y-%m-%d %H:%M:%S UTC")
    if start > now:
        return "is valid only from " + start.strftime("%Y-%m-%d %H:%M:%S UTC")
    return None


class Policy:
    def __init__(self, signer_file, ca_file, runner, work):
        self.runner = runner
        self.work = work
        self.ca_file = ca_file
        self.bundle = None          # a chain.Bundle of CA_FILE's certificates
        self.bundle_pem = None
        if ca_file is not None:
            self.bundle = Bundle(read_bundle(read_all(ca_file, "the certificate bundle %s" % shown(ca_file)), ca_file),
                                 ca_file)
            # openssl reads exactly the certificates read here, from a file of this folder.
            self.bundle_pem = os.path.join(work, "bundle.pem")
            write_pem(self.bundle_pem, [c.dump() for c in self.bundle.certificates])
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
        # The validity of a certificate that is not valid now (expired, or not valid yet) rests on
        # its timestamp alone; without a bundle nothing checks who made the timestamp, and anyone
        # can date a signature inside the certificate's validity: so the pinned certificate is not
        # accepted on such a timestamp.
        outside = not_valid_now(signer.certificate) if self.ca_file is None else None
        if outside is not None and self.signer_der is not None:
            raise Refused("is signed by %s%s, the given certificate, which %s: its validity rests on its "
                          "timestamp, whose authority was not checked (no CA_FILE): give CA_FILE=the roots its "
                          "timestamp's authority leads to (--ca-file)"
                          % (signer.subject, "" if what == "the file" else " in " + what, outside))
        if self.ca_file is None and self.signer_der is not None:
            return signer.describe() + ", the given certificate; %s was not checked (no CA_FILE)" % unchecked
        if self.ca_file is None:
            return (signer.describe() + "%s; %s was not checked, and anyone can make a certificate like it: pin it "
                    "with SIGNER=its certificate (--signer) or CA_FILE=the roots it must lead to (--ca-file)"
                    % ("" if outside is None else ", whose certificate %s, its validity resting on its "
                       "timestamp, whose authority was not checked" % outside,
                       unchecked))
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
            failure = self.path_refusal(signer.timestamp.chain, TIME_STAMPING) or \
                self.openssl_verify(authority, signer.timestamp.chain, when, "any")
            if failure is not None:
                raise Refused("has an untrusted timestamp%s: its authority %s does not lead to a root in %s%s"
                              % (where, quoted_name(authority.subject), shown(self.ca_file), failure))
        failure = self.path_refusal(signer.certificates, CODE_SIGNING) or \
            self.openssl_verify(signer.certificate, signer.certificates, when, "any")
        if failure is not None:
            raise Refused("is signed by %s%s, whose chain does not lead to a root in %s%s"
                          % (signer.subject, where, shown(self.ca_file), failure))

    def path_refusal(self, path, usage):
        """None when PATH (leaf first, verified, through the bundle where it holds the issuers)
        ends at a root of the bundle and every certificate on it allows USAGE, else why not, as
        ": ..."."""
        top = path[-1]
        if not self_issued(top) or not self.bundle.holds(top):
            return ": it ends at %s, a root that %s does not hold" % (describe(top), shown(self.ca_file))
        refusal = usage_refusal(path, usage)
        return None if refusal is None else ": it holds " + refusal + ", and Windows requires every certificate " \
            "in a chain to allow its use"

    def openssl_verify(self, certificate, certificates, when, purpose):
        """None when `openssl verify` finds CERTIFICATE's chain, built from CERTIFICATES, leads to
        a root in the bundle at the time WHEN (a datetime; None: now) for PURPOSE, else its first
        error as ": error ...". The leaf's usages are the verifier's own checks: a signer's in
        signature.py, an authority's in timestamp.py, which accepts what Windows accepts and
        openssl's time stamp signing purpose does not (an extended key usage not marked critical,
        as Microsoft's authorities have it; Microsoft's own time-stamping usage, as the old
        legacy authorities have it)."""
        folder = tempfile.mkdtemp(dir=self.work)
        leaf = os.path.join(folder, "leaf.pem")
        others = os.path.join(folder, "intermediates.pem")
        write_pem(leaf, [certificate.dump()])
        extra = [c.dump() for c in certificates if c.dump() != certificate.dump()]
        # The bundle is the only source of trust: neither the system's folder of roots nor its
        # store is read.
        command = ["openssl", "verify", "-no-CApath", "-no-CAstore", "-CAfile", self.bundle_pem, "-purpose", purpose]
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
