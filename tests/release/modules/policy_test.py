"""Whose signature is accepted, and what the answer says of the signer: unsigned files only
without SIGNER or CA_FILE; with SIGNER, only that certificate, and not while it is expired or not
valid yet and no CA_FILE checks who dated it; without either, an answer that says nothing pins the signer; with
CA_FILE, a chain to a root in the bundle at the time the timestamp states, once the timestamp's
authority leads there too, checked by `openssl verify` trusting the bundle alone."""
import datetime
import os
import shutil
import tempfile
import unittest

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID

from fixtures import certificate
from launcher_release.certificates import write_pem
from launcher_release.errors import Refused
from launcher_release.policy import Policy
from launcher_release.runner import Runner
from launcher_release.signature import Signer
from launcher_release.timestamp import Timestamp

UTC = datetime.timezone.utc
# A time inside every fixture certificate's validity, and one after the expired signer's end;
# the validity of a signer that is not valid yet, and a time inside it.
DATED = datetime.datetime(2021, 6, 1, tzinfo=UTC)
EXPIRY = datetime.datetime(2022, 1, 1)
FUTURE = (datetime.datetime(2090, 1, 1), datetime.datetime(2095, 1, 1))
FUTURE_DATED = datetime.datetime(2091, 6, 1, tzinfo=UTC)


class PolicyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="policy_test.")
        root_key, other_key, key, authority_key = (ec.generate_private_key(ec.SECP256R1()) for _ in range(4))
        cls.root = certificate("Root", root_key, authority=True, usages=None)
        cls.other_root = certificate("Root", other_key, authority=True, usages=None)
        cls.signer = certificate("Signer", key, "Root", root_key)
        cls.expired = certificate("Signer", key, "Root", root_key, not_after=EXPIRY)
        cls.future = certificate("Signer", key, "Root", root_key, not_before=FUTURE[0], not_after=FUTURE[1])
        cls.stranger = certificate("Stranger", key, "Root", root_key)
        cls.authority = certificate("Time", authority_key, "Root", root_key, usages=[ExtendedKeyUsageOID.TIME_STAMPING],
                                    usages_critical=True)
        # Microsoft's authorities do not mark their extended key usage critical.
        cls.microsoft_authority = certificate("Time", authority_key, "Root", root_key,
                                              usages=[ExtendedKeyUsageOID.TIME_STAMPING])
        cls.other_authority = certificate("Time", authority_key, "Root", other_key,
                                          usages=[ExtendedKeyUsageOID.TIME_STAMPING], usages_critical=True)
        cls.files = {}
        for name, certificates in [("signer", [cls.signer]), ("expired", [cls.expired]), ("future", [cls.future]),
                                    ("roots", [cls.root]), ("other", [cls.other_root])]:
            cls.files[name] = os.path.join(cls.work, name + ".pem")
            write_pem(cls.files[name], [c.dump() for c in certificates])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def answer(self, signer, pinned=None, bundle=None, what="the file"):
        work = tempfile.mkdtemp(dir=self.work)
        policy = Policy(pinned and self.files[pinned], bundle and self.files[bundle], Runner(), work)
        return policy.accept_signer(signer, what)

    def signed(self, certificate, timestamp=None):
        """CERTIFICATE as the signer, under the root, with TIMESTAMP: (authority, time) or None."""
        if timestamp is not None:
            authority, when = timestamp
            top = self.other_root if authority is self.other_authority else self.root
            timestamp = Timestamp(when, authority, [authority, top], b"")
        return Signer(certificate, [certificate, self.root], timestamp, (None, None))

    def test_answers(self):
        bundle = self.files["roots"]
        for name, signer, pinned, bundle_name, expected in [
            ("unsigned, nothing asked", None, None, None, "unsigned"),
            ("SIGNER's", self.signed(self.signer), "signer", None,
             ", the given certificate; who issued it was not checked (no CA_FILE)"),
            ("nothing pins it", self.signed(self.signer), None, None,
             "; who issued it was not checked, and anyone can make a certificate like it"),
            ("expired, dated, nothing pins it", self.signed(self.expired, (self.authority, DATED)), None, None,
             ", whose certificate expired on 2022-01-01 00:00:00 UTC, its validity resting on its timestamp"),
            ("a chain to CA_FILE's root", self.signed(self.signer), None, "roots", ", chain checked against " + bundle),
            ("expired, dated inside its validity by an authority under CA_FILE's root",
             self.signed(self.expired, (self.authority, DATED)), None, "roots", ", chain checked against " + bundle),
            ("dated by an authority whose usage is not marked critical, under CA_FILE's root",
             self.signed(self.expired, (self.microsoft_authority, DATED)), None, "roots",
             ", chain checked against " + bundle),
        ]:
            with self.subTest(name):
                answer = self.answer(signer, pinned, bundle_name)
                self.assertIn(expected, answer)
                if signer is not None:
                    self.assertTrue(answer.startswith("signed by the certificate SHA-256 " + signer.fingerprint), answer)

    def test_refusals(self):
        for name, signer, pinned, bundle_name, what, refusal in [
            ("unsigned, SIGNER asked", None, "signer", None, "the file",
             "is unsigned, and a signature by the given certificate is asked for"),
            ("unsigned launcher in a package, CA_FILE asked", None, None, "roots", "the launcher in it",
             "is unsigned: the launcher in it is, and a signature chaining to"),
            ("another certificate than SIGNER", self.signed(self.stranger), "signer", None, "the file",
             "subject \"/CN=Stranger\", not by the given certificate"),
            ("SIGNER expired, dated by an authority no CA_FILE checks", self.signed(self.expired, (self.authority, DATED)),
             "expired", None, "the launcher in it", "\"/CN=Signer\" in the launcher in it, the given certificate, "
             "which expired on 2022-01-01 00:00:00 UTC: its validity rests on its timestamp"),
            ("SIGNER not valid yet, dated inside its validity by an authority no CA_FILE checks",
             self.signed(self.future, (self.authority, FUTURE_DATED)), "future", None, "the file",
             "\"/CN=Signer\", the given certificate, which is valid only from 2090-01-01 00:00:00 UTC: its validity "
             "rests on its timestamp"),
            ("a chain to another root", self.signed(self.signer), None, "other", "the file",
             "whose chain does not lead to a root in"),
            ("expired now, no timestamp", self.signed(self.expired), None, "roots", "the file",
             "whose chain does not lead to a root in"),
            ("dated by an authority under another root", self.signed(self.signer, (self.other_authority, DATED)),
             None, "roots", "the file", "has an untrusted timestamp: its authority \"/CN=Time\" does not lead to a root"),
        ]:
            with self.subTest(name):
                with self.assertRaises(Refused) as caught:
                    self.answer(signer, pinned, bundle_name, what)
                self.assertIn(refusal, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
