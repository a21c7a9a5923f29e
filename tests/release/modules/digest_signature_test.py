"""Signing by digest: the attributes prepare writes, signed by a stand-in for a key service with
the certificate's key, assemble into a signature the verifier's signature rules accept, for RSA
and EC P-256 and P-384 keys, with ECDSA values in DER or as r||s; a value made by another key,
or bytes that are no signature, are refused naming the certificate."""
import hashlib
import os
import tempfile
import unittest

from asn1crypto import cms, core, pem
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

from fixtures import SPC_PE_IMAGE_DATA, Signing, indirect_data, tlv
from launcher_release import digest_signature
from launcher_release.errors import Failure
from launcher_release.oids import SPC_INDIRECT_DATA
from launcher_release.signature import check_signature

FILE = b"the file's bytes"
HASHES = {"RS256": hashes.SHA256, "ES256": hashes.SHA256, "ES384": hashes.SHA384}


def service_signs(key, algorithm, digest, raw=False):
    """What a key service's sign-digest call returns for DIGEST: RSA PKCS#1 v1.5, or ECDSA in
    DER (AWS, Google) or, with RAW, as r||s (Azure Key Vault)."""
    prehashed = utils.Prehashed(HASHES[algorithm]())
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(digest, padding.PKCS1v15(), prehashed)
    value = key.sign(digest, ec.ECDSA(prehashed))
    if not raw:
        return value
    size = (key.curve.key_size + 7) // 8
    r, s = utils.decode_dss_signature(value)
    return r.to_bytes(size, "big") + s.to_bytes(size, "big")


class DigestSignatureTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.pki = Signing()
        # osslsigncode extract-data's output: a SignedData without signers around the indirect data.
        content = indirect_data(hashlib.sha256(FILE).digest())
        encapsulated = tlv(0x30, core.ObjectIdentifier(SPC_INDIRECT_DATA).dump() + tlv(0xA0, content))
        signed_data = tlv(0x30, b"\x02\x01\x01\x31\x00" + encapsulated + b"\x31\x00")
        self.data = self.path("data.der", tlv(0x30, core.ObjectIdentifier("1.2.840.113549.1.7.2").dump()
                                              + tlv(0xA0, signed_data)))

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.unlink(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def path(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def signed(self, key, signing_key=None, raw=False, value=None):
        """The PKCS#7 assembled for a leaf of KEY, from what SIGNING_KEY's service returned."""
        leaf = self.pki.leaf(key=key)
        certs = self.path("certs.pem", pem.armor("CERTIFICATE", leaf.dump()) + pem.armor("CERTIFICATE", self.pki.root.dump()))
        digest_signature.main(["prepare", self.data, certs, self.folder])
        with open(os.path.join(self.folder, "algorithm")) as file:
            algorithm = file.read().strip()
        with open(os.path.join(self.folder, "digest"), "rb") as file:
            digest = file.read()
        if value is None:
            value = service_signs(signing_key or key, algorithm, digest, raw)
        signature = self.path("signature", value)
        arguments = digest_signature.parser().parse_args(
            ["assemble", self.data, certs, self.folder, signature, os.path.join(self.folder, "out.p7")])
        digest_signature.assemble(arguments)
        with open(os.path.join(self.folder, "out.p7"), "rb") as file:
            return algorithm, file.read()

    def test_each_key_type_gives_a_signature_the_verifier_accepts(self):
        cases = [("RSA 2048", rsa.generate_private_key(public_exponent=65537, key_size=2048), False, "RS256"),
                 ("P-256, DER", ec.generate_private_key(ec.SECP256R1()), False, "ES256"),
                 ("P-256, r||s", ec.generate_private_key(ec.SECP256R1()), True, "ES256"),
                 ("P-384, r||s", ec.generate_private_key(ec.SECP384R1()), True, "ES384")]
        for name, key, raw, expected in cases:
            with self.subTest(name):
                algorithm, blob = self.signed(key, raw=raw)
                self.assertEqual(algorithm, expected)
                signer = check_signature(blob, lambda constructor: constructor(FILE).digest(), SPC_PE_IMAGE_DATA, "F")
                self.assertIn('subject "/CN=Test Signer"', signer.describe())
                content = cms.ContentInfo.load(blob)["content"]["encap_content_info"]
                # The indirect data as PKCS#7 holds it, not wrapped in an OCTET STRING as CMS would.
                self.assertEqual(content.dump()[-len(indirect_data(hashlib.sha256(FILE).digest())):],
                                 indirect_data(hashlib.sha256(FILE).digest()))

    def test_refuses_another_key_and_garbage(self):
        key = ec.generate_private_key(ec.SECP256R1())
        cases = [("another key", dict(signing_key=ec.generate_private_key(ec.SECP256R1())),
                  "was not made by the key of the signing certificate Common Name: Test Signer"),
                 ("another RSA key", dict(signing_key=rsa.generate_private_key(public_exponent=65537, key_size=2048)),
                  "neither a DER ECDSA signature nor r||s of 64 bytes \\(256 bytes came back\\)"),
                 ("garbage", dict(value=b"not a signature\n"), "neither a DER ECDSA signature nor r||s of 64 bytes"),
                 ("r||s of zeros", dict(value=bytes(64)), "was not made by the key of the signing certificate")]
        for name, changes, reason in cases:
            with self.subTest(name), self.assertRaisesRegex(Failure, reason.replace("||", r"\|\|")):
                self.signed(key, **changes)


if __name__ == "__main__":
    unittest.main()
