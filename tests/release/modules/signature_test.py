"""One Authenticode signature, made here with cryptography, through the verifier's signature
rules: the signature a signing tool writes is accepted and names its signer; each part changed
alone (the file's digest, the data type, the signer's attributes and signature value, the
signer's certificate, what is carried beside the signer, a byte that no check reads) is refused
by the rule that covers it, named in the answer."""
import datetime
import hashlib
import unittest

from asn1crypto import cms, core
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

from fixtures import SPC_PE_IMAGE_DATA, Signing, certificate, indirect_data
from launcher_release.errors import Malformed, Refused
from launcher_release.signature import check_signature

FILE = b"the file's bytes"


def digest_of(data):
    return lambda constructor: constructor(data).digest()


def opus_info(name):
    """An SpcSpOpusInfo attribute giving the program name NAME (a BMPString) and no URL."""
    value = core.Asn1Value.load(b"\x30" + bytes([len(name) * 2 + 4]) + b"\xa0" + bytes([len(name) * 2 + 2]) + b"\x80"
                                + bytes([len(name) * 2]) + name.encode("utf-16-be"))
    return {"type": "1.3.6.1.4.1.311.2.1.12", "values": [value]}


class CheckSignatureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Signing()
        cls.content = indirect_data(hashlib.sha256(FILE).digest())

    def check(self, blob, data=FILE):
        return check_signature(blob, digest_of(data), SPC_PE_IMAGE_DATA, "F")

    def test_accepts_what_a_signing_tool_writes(self):
        signer = self.check(self.pki.sign(self.content, extra_attributes=[opus_info("Launcher")]))
        self.assertEqual(signer.der, self.pki.signer.dump())
        self.assertEqual([c.dump() for c in signer.certificates], [self.pki.signer.dump(), self.pki.root.dump()])
        self.assertIsNone(signer.timestamp)
        self.assertRegex(signer.describe(), r'^signed by the certificate SHA-256 [0-9a-f]{64}, subject "/CN=Test '
                                            r'Signer", which gives the program name "Launcher" and the URL none$')

    def test_refuses_each_part_changed_alone(self):
        pki, content = self.pki, self.content
        other_key = ec.generate_private_key(ec.SECP256R1())
        small_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        past = datetime.datetime(2021, 1, 1)
        cases = [
            ("the file changed", pki.sign(content), b"another file", "was changed after signing"),
            ("another data type", pki.sign(indirect_data(hashlib.sha256(FILE).digest(), "1.3.6.1.4.1.311.2.1.25")),
             FILE, "has a signature for another kind of file"),
            ("another content type attribute", pki.sign(content, content_type="1.2.840.113549.1.7.1"), FILE,
             "whose content type attribute is 1.2.840.113549.1.7.1"),
            ("a forged signature value", pki.sign(content, signature=other_key.sign(b"x", ec.ECDSA(hashes.SHA256()))), FILE,
             "does not verify with its certificate"),
            ("two signers", pki.sign(content, signers=2), FILE, "with 2 signers"),
            ("a signer certificate not carried", pki.sign(content, carried=[pki.root]), FILE,
             "whose certificate is not in the signature"),
            ("a certificate carried beside the chain", pki.sign(content, carried=[pki.signer, pki.root, certificate(
                "Stray", other_key)]), FILE, "which is neither its signer's nor of its signer's chain"),
            ("a second digest algorithm listed", pki.sign(content, digest_algorithms=[
                {"algorithm": "sha256"}, {"algorithm": "sha512"}]), FILE, "list of digest algorithms"),
            ("an unauthenticated attribute", pki.sign(content, unsigned=[
                {"type": "1.2.840.113549.1.9.5", "values": [core.UTCTime(past.replace(tzinfo=datetime.timezone.utc))]}]), FILE,
             "unauthenticated attribute 1.2.840.113549.1.9.5"),
            ("a signer without code signing", self.signed_by(usages=[ExtendedKeyUsageOID.CLIENT_AUTH]), FILE,
             "does not allow code signing"),
            ("a signer without digital signatures", self.signed_by(digital_signature=False), FILE,
             "key usage does not allow digital signatures"),
            ("a signer that is a CA", self.signed_by(authority=True), FILE, "a signer may not be a CA"),
            ("an expired signer", self.signed_by(not_after=past), FILE, "was not valid at"),
            ("a small RSA key", self.signed_by(small_key), FILE, "an RSA key of 1024 bits"),
        ]
        for name, blob, data, refusal in cases:
            with self.subTest(name):
                with self.assertRaises(Refused) as caught:
                    self.check(blob, data)
                self.assertIn(refusal, str(caught.exception))

    def signed_by(self, key=None, **changes):
        """A signature by a leaf for KEY (default: the signer's) with CHANGES to its certificate."""
        signer = self.pki.leaf(key, **changes)
        return self.pki.sign(self.content, signer=signer, key=key, carried=[signer, self.pki.root])

    def test_every_byte_is_read(self):
        blob = self.pki.sign(self.content)
        for name, changed, error, refusal in [
            ("a byte after the signature", blob + b"\0", Malformed, "cannot be read"),
            ("a length longer than it need be", b"\x30\x83\x00" + blob[2:], Refused,
             "holds bytes that no check reads"),
            ("not signed data", cms.ContentInfo({"content_type": "data", "content": b"x"}).dump(), Refused,
             "not PKCS#7 signed data"),
        ]:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    self.check(changed)
                self.assertIn(refusal, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
