"""The carried chain: each certificate checked once against its issuer's key, a root against its
own, an issuer only a CA that may sign certificates, and nothing carried beside the chain. The
forms here are the ones a signed file in the end-to-end table cannot show apart: an issuer that
is no CA, two certificates under the issuer's name, an intermediate signed by another key."""
import datetime
import unittest

from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from launcher_release.chain import verified_chain
from launcher_release.errors import Refused


def issue(subject, key, issuer_name, issuer_key, authority):
    builder = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer_name)]))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2040, 1, 1))
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(not authority, False, False, False, False, authority, authority, False,
                                            False), critical=True))
    der = builder.sign(issuer_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    return asn1_x509.Certificate.load(der)


class ChainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        keys = [ec.generate_private_key(ec.SECP256R1()) for _ in range(4)]
        cls.root = issue("Root", keys[0], "Root", keys[0], True)
        cls.middle = issue("Middle", keys[1], "Root", keys[0], True)
        cls.leaf = issue("Leaf", keys[2], "Middle", keys[1], False)
        # The intermediate's name and key, signed by another key: a look-alike.
        cls.forged_middle = issue("Middle", keys[1], "Root", keys[3], True)
        # A leaf that issues: not a CA.
        cls.under_leaf = issue("Under", keys[3], "Leaf", keys[2], False)
        cls.other_root = issue("Other", keys[3], "Other", keys[3], True)

    def test_accepts_exactly_the_chain(self):
        for carried, chain in [
            ([self.leaf, self.middle, self.root], [self.leaf, self.middle, self.root]),
            ([self.root, self.leaf, self.middle], [self.leaf, self.middle, self.root]),
            ([self.leaf, self.middle], [self.leaf, self.middle]),
            ([self.leaf], [self.leaf]),
        ]:
            with self.subTest(carried=[c.subject.native["common_name"] for c in carried]):
                self.assertEqual(verified_chain(self.leaf, carried, "signature"), chain)

    def test_refuses(self):
        for leaf, carried, reason in [
            (self.leaf, [self.leaf, self.forged_middle, self.root], "whose key does not verify"),
            (self.leaf, [self.leaf, self.middle, self.forged_middle, self.root], "2 certificates named as the issuer"),
            (self.under_leaf, [self.under_leaf, self.leaf, self.middle, self.root], "which is not a CA"),
            (self.leaf, [self.leaf, self.middle, self.root, self.other_root], "neither its signer's nor"),
        ]:
            with self.subTest(reason=reason):
                with self.assertRaises(Refused) as caught:
                    verified_chain(leaf, carried, "signature")
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
