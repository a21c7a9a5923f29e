"""Signature values checked with a certificate's key: the kinds and sizes of key accepted (RSA of
at least 2048 bits, EC on P-256, P-384 or P-521), a signature that checks only with its own key,
data and algorithm, and an issuer known by its name and its key together."""
import unittest

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa

from asn1crypto import algos
from fixtures import certificate
from launcher_release.keys import issued_by, key_refusal, verify_with

RSA = {size: rsa.generate_private_key(public_exponent=65537, key_size=size) for size in (1024, 2047, 2048)}


class KeyTest(unittest.TestCase):
    def test_kinds_and_sizes(self):
        for key, refusal in [
            (RSA[2048], None),
            (RSA[2047], "an RSA key of 2047 bits"),
            (RSA[1024], "an RSA key of 1024 bits"),
            (ec.generate_private_key(ec.SECP256R1()), None),
            (ec.generate_private_key(ec.SECP384R1()), None),
            (ec.generate_private_key(ec.SECP521R1()), None),
            (ec.generate_private_key(ec.SECP224R1()), "an EC key on secp224r1"),
            (ec.generate_private_key(ec.SECP256K1()), "an EC key on secp256k1"),
            (ed25519.Ed25519PrivateKey.generate(), "a key of the algorithm ed25519"),
        ]:
            with self.subTest(refusal=refusal):
                issuer_key = ec.generate_private_key(ec.SECP256R1())
                self.assertEqual(key_refusal(certificate("K", key, "I", issuer_key)), refusal)

    def test_a_signature_checks_with_its_key_data_and_algorithm_only(self):
        ec_key, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
        ec_certificate = certificate("E", ec_key)
        rsa_certificate = certificate("R", RSA[2048])
        ecdsa = ec_key.sign(b"data", ec.ECDSA(hashes.SHA256()))
        pkcs1 = RSA[2048].sign(b"data", padding.PKCS1v15(), hashes.SHA384())
        for name, cert, algorithm, hash_name, signature, data, expected in [
            ("ECDSA", ec_certificate, "sha256_ecdsa", "sha256", ecdsa, b"data", True),
            ("ECDSA by the key alone", ec_certificate, "ecdsa", "sha256", ecdsa, b"data", True),
            ("RSA", rsa_certificate, "sha384_rsa", "sha384", pkcs1, b"data", True),
            ("RSA by the key alone", rsa_certificate, "rsassa_pkcs1v15", "sha384", pkcs1, b"data", True),
            ("other data", ec_certificate, "sha256_ecdsa", "sha256", ecdsa, b"datA", False),
            ("another key", certificate("O", other), "sha256_ecdsa", "sha256", ecdsa, b"data", False),
            ("another digest", rsa_certificate, "sha256_rsa", "sha256", pkcs1, b"data", False),
            ("RSA named for an EC key", ec_certificate, "sha256_rsa", "sha256", ecdsa, b"data", False),
            ("a digest the algorithm does not name", ec_certificate, "sha384_ecdsa", "sha256", ecdsa, b"data", False),
        ]:
            with self.subTest(name):
                algorithm = algos.SignedDigestAlgorithm({"algorithm": algorithm})
                self.assertEqual(verify_with(cert, algorithm, hash_name, signature, data), expected)

    def test_issued_by_name_and_key(self):
        root_key, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
        root = certificate("Root", root_key, authority=True)
        leaf = certificate("Leaf", other, "Root", root_key)
        self.assertTrue(issued_by(leaf, root))
        self.assertTrue(issued_by(root, root))
        self.assertFalse(issued_by(leaf, certificate("Root", other, authority=True)))
        self.assertFalse(issued_by(leaf, certificate("Other", root_key, authority=True)))
        self.assertFalse(issued_by(certificate("Leaf", other, "Root", other), root))


if __name__ == "__main__":
    unittest.main()
