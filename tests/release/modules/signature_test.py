"""One Authenticode signature, made here with cryptography, through the verifier's signature
rules: the signature a signing tool writes is accepted and names its signer; each part changed
alone (the file's digest, the data type, the signer's attributes and signature value, the
signer's certificate, what is carried beside the signer, a byte that no check reads) is refused
by the rule that covers it, named in the answer."""
import datetime
import hashlib
import unittest

from asn1crypto import algos, cms, core
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

from fixtures import SPC_PE_IMAGE_DATA, Signing, certificate, indirect_data
from launcher_release.errors import Malformed, Refused
from launcher_release.signature import check_signature

FILE = b"the file's bytes"


def digest_of(data):
    return lambda constructor: constructor(data).digest()


UTC = datetime.timezone.utc
MICROSOFT_TIME_STAMPING = "1.3.6.1.4.1.311.10.3.2"


def reshaped(blob, certificates=None, digest_algorithms=None, unsigned=None):
    """BLOB with its certificate set, its list of digest algorithms or its signer's
    unauthenticated attributes replaced, as a signing service or an attacker writes them."""
    signed = cms.ContentInfo.load(blob)["content"]
    if certificates is not None:
        signed["certificates"] = certificates
    if digest_algorithms is not None:
        signed["digest_algorithms"] = digest_algorithms
    if unsigned is not None:
        signed["signer_infos"][0]["unsigned_attrs"] = cms.CMSAttributes(unsigned)
    return cms.ContentInfo({"content_type": "signed_data", "content": signed}).dump()


def countersignature(blob, certificate, key, digest="sha256", when=datetime.datetime(2021, 6, 1, tzinfo=UTC),
                     over=None, extra=()):
    """A legacy Authenticode timestamp: a PKCS#9 countersignature attribute over the signature
    value of BLOB's signer (or OVER), by CERTIFICATE with KEY (RSA), dated WHEN, with DIGEST and
    the EXTRA authenticated attributes."""
    value = cms.ContentInfo.load(blob)["content"]["signer_infos"][0]["signature"].native if over is None else over
    attributes = cms.CMSAttributes([
        {"type": "content_type", "values": ["data"]},
        {"type": "signing_time", "values": [cms.Time({"utc_time": when})]},
        {"type": "message_digest", "values": [hashlib.new(digest, value).digest()]},
    ] + list(extra))
    counter = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value=cms.IssuerAndSerialNumber(
            {"issuer": certificate.issuer, "serial_number": certificate.serial_number})),
        "digest_algorithm": {"algorithm": digest},
        "signed_attrs": attributes,
        "signature_algorithm": {"algorithm": "rsassa_pkcs1v15"},
        "signature": key.sign(b"\x31" + attributes.dump()[1:], padding.PKCS1v15(),
                              {"sha1": hashes.SHA1, "sha256": hashes.SHA256}[digest]()),
    })
    return {"type": "counter_signature", "values": [counter]}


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
        cls.legacy_authorities()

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

    def test_accepts_the_shapes_signers_emit(self):
        """Microsoft's cloud signing (the signer's certificate twice), the list of digest
        algorithms with absent parameters and the signer's with NULL (Certum's authority), and a
        legacy timestamp by an authority the signature carries, with SHA-256 or SHA-1."""
        pki, content = self.pki, self.content
        blob = pki.sign(content)
        absent = algos.DigestAlgorithm.load(bytes.fromhex("300b0609608648016503040201"))
        for name, changed, legacy in [
            ("the signer's certificate twice", reshaped(blob, [pki.signer, pki.root, pki.signer]), False),
            ("SHA-256 listed with absent parameters", reshaped(blob, digest_algorithms=[absent]), False),
            ("a legacy timestamp", self.legacy(blob), True),
            ("a legacy timestamp with SHA-1", self.legacy(blob, digest="sha1"), True),
            ("a legacy timestamp by an old authority", self.legacy(blob, authority=self.old_authority), True),
        ]:
            with self.subTest(name):
                signer = self.check(changed)
                self.assertEqual(signer.der, pki.signer.dump())
                self.assertEqual([c.dump() for c in signer.certificates], [pki.signer.dump(), pki.root.dump()])
                if legacy:
                    self.assertTrue(signer.timestamp.legacy)
                    self.assertEqual(signer.timestamp.when, datetime.datetime(2021, 6, 1, tzinfo=UTC))
                    self.assertEqual(signer.timestamp.chain[-1].dump(), pki.root.dump())

    def legacy(self, blob, authority=None, key=None, carried=None, **changes):
        """BLOB with a legacy timestamp by AUTHORITY (default: the time-stamping authority under
        the root), carried in the signature's set beside the signer's chain (or CARRIED)."""
        authority = authority or self.authority
        carried = [self.pki.signer, self.pki.root, authority] if carried is None else carried
        return reshaped(blob, carried, unsigned=[countersignature(blob, authority, key or self.authority_key,
                                                                  **changes)])

    @classmethod
    def legacy_authorities(cls):
        cls.authority_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        cls.authority, cls.old_authority = (
            certificate("Time Stamping", cls.authority_key, "Test Root", cls.pki.root_key, usages=usages)
            for usages in ([ExtendedKeyUsageOID.TIME_STAMPING], [x509.ObjectIdentifier(MICROSOFT_TIME_STAMPING)]))

    def test_refuses_what_no_check_reads_and_each_legacy_fault(self):
        """The twins anyone can add without a key, and a legacy timestamp changed in one part."""
        pki, content = self.pki, self.content
        blob = pki.sign(content)
        stranger = ec.generate_private_key(ec.SECP256R1())
        signer_twin = certificate("Test Signer", pki.key, "Nobody", stranger)
        self_signed_twin = certificate("Test Signer", pki.key)
        authority_twin = certificate("Time Stamping", self.authority_key, "Nobody", stranger,
                                     usages=[ExtendedKeyUsageOID.TIME_STAMPING])
        code_signer = certificate("Time Stamping", self.authority_key, "Test Root", pki.root_key)
        sha1_file = indirect_data(hashlib.sha1(FILE).digest(), algorithm="sha1")
        ended = pki.leaf(not_after=datetime.datetime(2021, 1, 1))
        by_ended = pki.sign(content, signer=ended, carried=[ended, pki.root])
        for name, changed, refusal in [
            ("the signer's twin under an issuer nobody carries", reshaped(blob, [pki.signer, pki.root, signer_twin]),
             "a twin of SHA-256 "),
            ("the signer's self-signed twin", reshaped(blob, [pki.signer, pki.root, self_signed_twin]),
             "a twin of SHA-256 "),
            ("the legacy authority's twin", self.legacy(blob, carried=[pki.signer, pki.root, self.authority,
                                                                      authority_twin]), "a twin of SHA-256 "),
            ("a SHA-1 file digest", pki.sign(sha1_file), "whose file digest uses the digest SHA-1 (1.3.14.3.2.26), and "
             "only SHA-256, SHA-384 or SHA-512 is accepted for a file digest"),
            ("a legacy timestamp over another signature", self.legacy(blob, over=b"another signature"),
             "has a timestamp whose message digest does not match what it signs"),
            ("a legacy timestamp by a code signer", self.legacy(blob, authority=code_signer),
             "does not have time stamping (1.3.6.1.5.5.7.3.8) as its only extended key usage"),
            ("a legacy timestamp whose authority is not carried", self.legacy(blob, carried=[pki.signer, pki.root]),
             "has a timestamp whose certificate is not in the signature"),
            ("a legacy timestamp dated outside its authority's validity",
             self.legacy(blob, when=datetime.datetime(2019, 6, 1, tzinfo=UTC)), "has an untrusted timestamp: it states "
             "the time 2019-06-01 00:00:00 UTC"),
            ("a legacy timestamp dated after the signer's certificate ended",
             self.legacy(by_ended, carried=[ended, pki.root, self.authority]),
             "whose certificate was not valid at 2021-06-01 00:00:00 UTC, the time its timestamp states"),
            ("a legacy timestamp with another authenticated attribute", self.legacy(blob, extra=[opus_info("x")]),
             "has a legacy timestamp with the authenticated attribute 1.3.6.1.4.1.311.2.1.12"),
        ]:
            with self.subTest(name):
                with self.assertRaises(Refused) as caught:
                    self.check(changed)
                self.assertIn(refusal, str(caught.exception))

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
