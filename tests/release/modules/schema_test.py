"""The one encoding a signature is accepted in: the closed lists of digest and signature
algorithms with the parameters their RFCs give, SHA-1 only for a root's signature over itself, a
certificate's two signature algorithm fields the same, and a SignedData's certificates exactly
those that were checked. (A byte that no check reads, end to end: signature_test.)"""
import unittest

from asn1crypto import algos, cms, core
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from fixtures import Signing, certificate, indirect_data, tlv
from launcher_release import schema
from launcher_release.errors import Refused

NULL = core.Null().dump()


def refusal(check, *arguments):
    """The refusal CHECK(*ARGUMENTS) gives, or None when it passes."""
    try:
        check(*arguments)
    except Refused as refused:
        return str(refused)
    return None


class AlgorithmTest(unittest.TestCase):
    def test_digest_algorithms(self):
        for algorithm, parameters, expected in [
            ("sha256", b"", None), ("sha384", NULL, None), ("sha512", b"", None),
            ("sha1", b"", "is 1.3.14.3.2.26, and only SHA-256"),
            ("md5", NULL, "is 1.2.840.113549.2.5, and only SHA-256"),
        ]:
            with self.subTest(algorithm=algorithm, parameters=parameters):
                der = tlv(0x30, algos.DigestAlgorithmId(algorithm).dump() + parameters)
                value = algos.DigestAlgorithm.load(der)
                found = refusal(schema.digest_algorithm, value, "digest", "S")
                if expected is None:
                    self.assertIsNone(found)
                    self.assertEqual(schema.digest_algorithm(value, "digest", "S"), (algorithm, der))
                else:
                    self.assertIn(expected, str(found))

    def test_signature_algorithms(self):
        for algorithm, parameters, hash_name, expected in [
            ("sha256_rsa", NULL, "sha256", None),
            ("rsassa_pkcs1v15", NULL, "sha512", None),
            ("sha384_ecdsa", None, "sha384", None),
            ("sha512_ecdsa", None, None, None),
            ("sha256_rsa", None, "sha256", "has parameters its algorithm does not allow"),
            ("sha256_ecdsa", NULL, "sha256", "has parameters its algorithm does not allow"),
            ("sha384_rsa", NULL, "sha256", "uses sha384, not its digest algorithm sha256"),
            ("sha1_rsa", NULL, None, "is 1.2.840.113549.1.1.5, which is not RSA PKCS#1 v1.5 or ECDSA with SHA-2"),
            ("rsassa_pss", None, None, "which is not RSA PKCS#1 v1.5"),
        ]:
            with self.subTest(algorithm=algorithm, parameters=parameters):
                der = tlv(0x30, algos.SignedDigestAlgorithmId(algorithm).dump()
                          + (parameters or b""))
                value = algos.SignedDigestAlgorithm.load(der)
                found = refusal(schema.signature_algorithm, value, hash_name, "signature", "S")
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(expected, str(found))


class CertificateTest(unittest.TestCase):
    def test_sha1_only_for_a_root_over_itself(self):
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        root = certificate("Old", key, authority=True, digest=hashes.SHA1)
        self.assertEqual(schema.certificate(root, "S"), root.dump())
        leaf = certificate("Leaf", ec.generate_private_key(ec.SECP256R1()), "Old", key, digest=hashes.SHA1)
        self.assertIn("is 1.2.840.113549.1.1.5", refusal(schema.certificate, leaf, "S"))

    def test_the_two_signature_algorithm_fields_agree(self):
        key = ec.generate_private_key(ec.SECP256R1())
        changed = certificate("C", key).copy()
        changed["signature_algorithm"] = {"algorithm": "sha384_ecdsa"}
        self.assertIn("two signature algorithm fields differ", refusal(schema.certificate, changed, "S"))


class SignedDataTest(unittest.TestCase):
    def test_certificates_exactly_those_checked_in_any_order(self):
        pki = Signing()
        content = indirect_data(bytes(32))
        for carried, checked, expected in [
            ([pki.signer, pki.root], [pki.signer, pki.root], None),
            ([pki.root, pki.signer], [pki.signer, pki.root], None),
            ([pki.signer, pki.root], [pki.signer], "whose certificates are not exactly those of its verified paths"),
            ([pki.signer], [pki.signer, pki.root], "whose certificates are not exactly those"),
        ]:
            with self.subTest(carried=len(carried), checked=len(checked)):
                blob = pki.sign(content, carried=carried)
                signed = cms.ContentInfo.load(blob)["content"]
                signer = signed["signer_infos"][0].dump()
                found = refusal(schema.signed_data, signed, 1, "1.3.6.1.4.1.311.2.1.4", content,
                                [c.dump() for c in checked], signer, "S")
                if expected is None:
                    self.assertIsNone(found)
                    self.assertEqual(schema.signed_data(signed, 1, "1.3.6.1.4.1.311.2.1.4", content,
                                                        [c.dump() for c in checked], signer, "S"), blob)
                else:
                    self.assertIn(expected, str(found))


if __name__ == "__main__":
    unittest.main()
