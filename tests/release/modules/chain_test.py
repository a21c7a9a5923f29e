"""The carried chain: each certificate checked once against its issuer's key (carried or in the
bundle), a root against its own unless the bundle holds it byte for byte, an issuer only a CA
that may sign certificates, nothing carried beside the verified paths, in any order; and the
rule that every certificate above a leaf allows the leaf's use. The forms here are the ones a
signed file in the end-to-end table cannot show apart: an issuer that is no CA, two
certificates under the issuer's name, an intermediate signed by another key, a root and its
cross-certificate, a root re-issued under the pinned one's name and key; and the twins that
anyone can add to a signature without a key: a leaf's or an intermediate's name and key under an
issuer nobody carries, a leaf's self-signed, a root's self-signed again."""
import datetime
import unittest
import warnings

from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from launcher_release.chain import Bundle, verified_chain
from launcher_release.errors import Refused
from launcher_release.oids import CODE_SIGNING, TIME_STAMPING
from launcher_release.policy import usage_refusal


def issue(subject, key, issuer_name, issuer_key, authority, digest=hashes.SHA256, usages=None):
    builder = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer_name)]))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2040, 1, 1))
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(not authority, False, False, False, False, authority, authority, False,
                                            False), critical=True))
    if usages is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage(usages), critical=False)
    der = builder.sign(issuer_key, digest()).public_bytes(serialization.Encoding.DER)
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
        # An old root, self-signed with SHA-1, and the new root's cross-certificate by it.
        old_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")     # cryptography's notice that SHA-1 is on its way out
            cls.old_root = issue("Old", old_key, "Old", old_key, True, digest=hashes.SHA1)
        cls.cross = issue("Root", keys[0], "Old", old_key, True)
        # The root's name and key, self-signed again: not the root the bundle pins.
        cls.reissued_root = issue("Root", keys[0], "Root", keys[0], True)
        # The root's name under another key.
        cls.other_named_root = issue("Root", keys[3], "Root", keys[3], True)
        # A root whose self-signature is made by another key: a bundle may pin it all the same.
        cls.odd_root = issue("Odd", keys[1], "Odd", keys[3], True)
        cls.under_odd = issue("Leaf", keys[2], "Odd", keys[1], False)
        # Twins that anyone can add without the signer's key (the same name and key as a
        # certificate on the path): the leaf's under an issuer nobody carries, the leaf's signed
        # by the leaf's own key, the intermediate's under an issuer nobody carries.
        stranger = ec.generate_private_key(ec.SECP256R1())
        cls.leaf_twin = issue("Leaf", keys[2], "Nobody", stranger, False)
        cls.self_signed_leaf_twin = issue("Leaf", keys[2], "Leaf", keys[2], False)
        cls.middle_twin = issue("Middle", keys[1], "Nobody", stranger, True)

    def test_accepts_exactly_the_chain(self):
        for carried, chain in [
            ([self.leaf, self.middle, self.root], [self.leaf, self.middle, self.root]),
            ([self.root, self.leaf, self.middle], [self.leaf, self.middle, self.root]),
            ([self.leaf, self.middle], [self.leaf, self.middle]),
            ([self.leaf], [self.leaf]),
            # A root's cross-certificate and its issuer, carried beside the path.
            ([self.leaf, self.middle, self.root, self.cross, self.old_root], [self.leaf, self.middle, self.root]),
        ]:
            with self.subTest(carried=[c.subject.native["common_name"] for c in carried]):
                self.assertEqual(verified_chain(self.leaf, carried, "signature"), chain)

    def test_with_a_bundle(self):
        for carried, pinned, chain in [
            # Any order, a root and its cross-certificate beside it, the old root carried too.
            ([self.root, self.leaf, self.middle], [self.root], [self.leaf, self.middle, self.root]),
            ([self.old_root, self.middle, self.cross, self.root, self.leaf], [self.root, self.old_root],
             [self.leaf, self.middle, self.root]),
            # Only the cross-certificate: the path goes through it to the pinned old root.
            ([self.leaf, self.middle, self.cross], [self.old_root], [self.leaf, self.middle, self.cross,
                                                                     self.old_root]),
            # The intermediate from the bundle.
            ([self.leaf], [self.root, self.middle], [self.leaf, self.middle, self.root]),
            # An anchor pinned by its bytes, its self-signature not relied on.
            ([self.under_odd, self.odd_root], [self.odd_root], [self.under_odd, self.odd_root]),
        ]:
            with self.subTest(carried=[c.subject.native["common_name"] for c in carried]):
                self.assertEqual(verified_chain(carried[carried.index(self.leaf) if self.leaf in carried else 0],
                                                carried, "signature", Bundle(pinned, "roots.pem")), chain)

    def test_refuses(self):
        for leaf, carried, pinned, reason in [
            (self.leaf, [self.leaf, self.forged_middle, self.root], None, "whose key does not verify"),
            (self.leaf, [self.leaf, self.middle, self.forged_middle, self.root], None, "whose key does not verify"),
            (self.leaf, [self.leaf, self.middle, self.root, self.other_named_root], None,
             "2 certificates named as the issuer of SHA-256 "),
            (self.under_leaf, [self.under_leaf, self.leaf, self.middle, self.root], None, "which is not a CA"),
            (self.leaf, [self.leaf, self.middle, self.root, self.other_root], None, "neither its signer's nor"),
            (self.under_odd, [self.under_odd, self.odd_root], None, "whose own key does not verify it: a look-alike"),
            (self.leaf, [self.leaf, self.middle, self.reissued_root], [self.root],
             "has the name and key of the root SHA-256 "),
            # A cross-certificate is verified too: its issuer must be carried or pinned.
            (self.leaf, [self.cross, self.leaf, self.root, self.middle], [self.root],
             'is issued by "/CN=Old", which is neither carried nor in roots.pem'),
            (self.leaf, [self.leaf], [self.root], 'is issued by "/CN=Middle", which is neither carried nor in '
                                                  'roots.pem (a missing intermediate: give it in CA_FILE'),
            # With a bundle, a cross-certificate's path ends at one of its roots, not at any carried one.
            (self.leaf, [self.old_root, self.middle, self.cross, self.root, self.leaf], [self.root],
             'whose path ends at SHA-256 '),
            # The twins: refused with and without a bundle, naming the certificate.
            (self.leaf, [self.leaf, self.middle, self.root, self.leaf_twin], None,
             'a twin of SHA-256 '),
            (self.leaf, [self.leaf, self.middle, self.root, self.leaf_twin], [self.root], 'a twin of SHA-256 '),
            (self.leaf, [self.leaf, self.middle, self.root, self.self_signed_leaf_twin], [self.root],
             'cross-certificates are between CAs, and a signer\'s or an authority\'s certificate is carried once'),
            (self.leaf, [self.leaf, self.middle, self.root, self.middle_twin], None,
             'issued by "/CN=Nobody", which is neither carried nor in CA_FILE: a cross-certificate that no check can '
             'verify'),
            (self.leaf, [self.leaf, self.middle, self.root, self.reissued_root], None,
             'a self-signed twin of SHA-256 '),
        ]:
            with self.subTest(reason=reason):
                with self.assertRaises(Refused) as caught:
                    verified_chain(leaf, carried, "signature", pinned and Bundle(pinned, "roots.pem"))
                self.assertIn(reason, str(caught.exception))

    def test_every_certificate_allows_the_use(self):
        key = ec.generate_private_key(ec.SECP256R1())
        code, stamp, server = (ExtendedKeyUsageOID.CODE_SIGNING, ExtendedKeyUsageOID.TIME_STAMPING,
                               ExtendedKeyUsageOID.SERVER_AUTH)
        for usages, usage, refused in [
            (None, CODE_SIGNING, False),                    # no extension in a CA: any use
            ([code, server], CODE_SIGNING, False),
            ([server], CODE_SIGNING, True),
            ([code], TIME_STAMPING, True),
            ([stamp], TIME_STAMPING, False),
        ]:
            with self.subTest(usages=usages, usage=usage):
                middle = issue("Middle", key, "Root", key, True, usages=usages)
                refusal = usage_refusal([self.leaf, middle, self.root], usage)
                self.assertEqual(refusal is not None, refused, refusal)


if __name__ == "__main__":
    unittest.main()
