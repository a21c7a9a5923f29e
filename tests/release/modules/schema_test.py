"""The one encoding a signature is accepted in: the closed lists of digest and signature
algorithms with the parameters their RFCs give, SHA-1 only for a root's signature over itself, a
certificate's two signature algorithm fields the same, and a SignedData's certificates exactly
those that were checked. (A byte that no check reads, end to end: signature_test.)"""
import unittest

from asn1crypto import algos, cms, core
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from fixtures import Signing, certificate, indirect_data, tlv
from launcher_release import algorithms, schema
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
    """The one digest policy (algorithms.ALLOWED): each part with the digests it allows, each
    refusal naming the part and the algorithm."""

    def test_digest_algorithms(self):
        sha2_only = "and only SHA-256, SHA-384 or SHA-512 is accepted for a "
        for part, algorithm, parameters, expected in [
            (algorithms.FILE_DIGEST, "sha256", b"", None),
            (algorithms.SIGNER, "sha384", NULL, None),
            (algorithms.TOKEN, "sha512", b"", None),
            (algorithms.LEGACY_TIMESTAMP, "sha1", NULL, None),
            (algorithms.CERTIFICATE_ID, "sha1", b"", None),
            (algorithms.FILE_DIGEST, "sha1", NULL, "whose file digest uses the digest SHA-1 (1.3.14.3.2.26), "
             + sha2_only + "file digest"),
            (algorithms.SIGNER, "sha1", NULL, "whose signer uses the digest SHA-1 (1.3.14.3.2.26), " + sha2_only
             + "signer"),
            (algorithms.TOKEN, "sha1", b"", "whose RFC 3161 timestamp uses the digest SHA-1 (1.3.14.3.2.26), "
             + sha2_only + "RFC 3161 timestamp"),
            (algorithms.LEGACY_TIMESTAMP, "md5", NULL, "whose legacy timestamp uses the digest 1.2.840.113549.2.5, and "
             "only SHA-1, SHA-256, SHA-384 or SHA-512 is accepted for a legacy timestamp"),
        ]:
            with self.subTest(part=part, algorithm=algorithm, parameters=parameters):
                der = tlv(0x30, algos.DigestAlgorithmId(algorithm).dump() + parameters)
                value = algos.DigestAlgorithm.load(der)
                found = refusal(schema.digest_algorithm, value, part, "S")
                if expected is None:
                    self.assertIsNone(found)
                    self.assertEqual(schema.digest_algorithm(value, part, "S"), (algorithm, der))
                else:
                    self.assertIn(expected, str(found))

    def test_signature_algorithms(self):
        signer, certificate, root = algorithms.SIGNER, algorithms.CERTIFICATE, algorithms.ROOT
        for part, algorithm, parameters, hash_name, expected in [
            (signer, "sha256_rsa", NULL, "sha256", None),
            (signer, "rsassa_pkcs1v15", NULL, "sha512", None),
            (signer, "sha384_ecdsa", None, "sha384", None),
            (certificate, "sha512_ecdsa", None, None, None),
            (root, "sha1_rsa", NULL, None, None),
            (algorithms.LEGACY_TIMESTAMP, "sha1_rsa", NULL, "sha1", None),
            (signer, "sha256_rsa", None, "sha256", "has parameters its algorithm does not allow"),
            (signer, "sha256_ecdsa", NULL, "sha256", "has parameters its algorithm does not allow"),
            (signer, "sha384_rsa", NULL, "sha256", "uses sha384, not its digest algorithm sha256"),
            (certificate, "sha1_rsa", NULL, None, "whose certificate uses the signature algorithm 1.2.840.113549.1.1.5 "
             "with SHA-1, and only SHA-256, SHA-384 or SHA-512 is accepted for a certificate"),
            (signer, "sha1_ecdsa", None, None, "whose signer uses the signature algorithm 1.2.840.10045.4.1 with SHA-1"),
            (signer, "rsassa_pss", None, None, "which is not RSA PKCS#1 v1.5 or ECDSA"),
        ]:
            with self.subTest(part=part, algorithm=algorithm, parameters=parameters):
                der = tlv(0x30, algos.SignedDigestAlgorithmId(algorithm).dump()
                          + (parameters or b""))
                value = algos.SignedDigestAlgorithm.load(der)
                found = refusal(schema.signature_algorithm, value, hash_name, part, "S")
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
        self.assertIn("uses the signature algorithm 1.2.840.113549.1.1.5 with SHA-1", refusal(schema.certificate, leaf, "S"))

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
            # The signer's certificate twice, byte for byte, as cloud signing carries it.
            ([pki.signer, pki.signer, pki.root], [pki.signer, pki.root], None),
            ([pki.root, pki.signer], [pki.signer, pki.root], None),
            ([pki.signer, pki.root], [pki.signer], "whose certificates are not exactly those of its verified paths"),
            ([pki.signer], [pki.signer, pki.root], "whose certificates are not exactly those"),
        ]:
            with self.subTest(carried=len(carried), checked=len(checked)):
                blob = pki.sign(content, carried=carried)
                signed = cms.ContentInfo.load(blob)["content"]
                signer = signed["signer_infos"][0].dump()
                found = refusal(schema.signed_data, signed, 1, "1.3.6.1.4.1.311.2.1.4", content,
                                [c.dump() for c in checked], signer, algorithms.SIGNER, "S")
                if expected is None:
                    self.assertIsNone(found)
                    self.assertEqual(schema.signed_data(signed, 1, "1.3.6.1.4.1.311.2.1.4", content,
                                                        [c.dump() for c in checked], signer, algorithms.SIGNER, "S"),
                                     blob)
                else:
                    self.assertIn(expected, str(found))


if __name__ == "__main__":
    unittest.main()
