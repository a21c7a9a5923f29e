"""The one lookup of a signer's certificate, shared by the verifier and signature-info: exact,
so that a name that another reader would call equal (another case, another string type) names
no certificate, and a key identifier names only the certificate whose extension holds it."""
import datetime
import unittest

from asn1crypto import cms
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from launcher_release.certificates import find_certificate


def certificate(serial, with_key_identifier):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Test Issuer")])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(serial).not_valid_before(datetime.datetime(2020, 1, 1))
               .not_valid_after(datetime.datetime(2040, 1, 1)))
    if with_key_identifier:
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    der = builder.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    return asn1_x509.Certificate.load(der)


def by_issuer(issuer, serial):
    return cms.SignerIdentifier(name="issuer_and_serial_number",
                                value=cms.IssuerAndSerialNumber({"issuer": issuer, "serial_number": serial}))


def by_key(identifier):
    return cms.SignerIdentifier(name="subject_key_identifier", value=identifier)


class FindCertificateTest(unittest.TestCase):
    def test_names_exactly_one_certificate(self):
        plain, keyed = certificate(7, False), certificate(8, True)
        certificates = [plain, keyed]
        # Equal to the issuer by RFC 5280's comparison (case folded), but not the same DER.
        look_alike = asn1_x509.Name.build({"common_name": "test issuer"})
        self.assertEqual(look_alike, plain.issuer)
        for identifier, expected in [
            (by_issuer(plain.issuer, 7), plain),
            (by_issuer(keyed.issuer, 8), keyed),
            (by_issuer(plain.issuer, 9), None),
            (by_issuer(look_alike, 7), None),
            (by_key(keyed.key_identifier), keyed),
            (by_key(b"\x01" * 20), None),
        ]:
            with self.subTest(identifier=identifier.native):
                self.assertIs(find_certificate(certificates, identifier), expected)


if __name__ == "__main__":
    unittest.main()
