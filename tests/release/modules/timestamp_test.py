"""The token's signing-certificate attribute (ESSCertID, v1 or v2) must name the certificate that
signed the token: an authority certificate whose ECDSA signature was re-valued (s to n - s) still
verifies under its issuer, and only this attribute tells it from the one the authority signs
with. The authority's certificate must allow time stamping and nothing else, whether or not that
usage is marked critical (Microsoft's time-stamping service does not mark it)."""
import datetime
import hashlib
import unittest

from asn1crypto import algos, cms, tsp, x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from launcher_release.errors import Refused
from launcher_release.timestamp import check_authority, check_signing_certificate

TIME_STAMPING = "1.3.6.1.5.5.7.3.8"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def authority_certificate(usages=None, critical=False, ca=None):
    """A self-signed certificate named Time Stamping; with USAGES, an extended key usage of those
    OIDs (CRITICAL or not); with CA, basic constraints saying so."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Time Stamping")])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(4711).not_valid_before(datetime.datetime(2020, 1, 1))
               .not_valid_after(datetime.datetime(2040, 1, 1)))
    if usages is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage([x509.ObjectIdentifier(u) for u in usages]), critical)
    if ca is not None:
        builder = builder.add_extension(x509.BasicConstraints(ca=ca, path_length=None), True)
    der = builder.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    return asn1_x509.Certificate.load(der)


def revalued(certificate):
    """CERTIFICATE with its ECDSA signature's s replaced by n - s: as valid, other bytes."""
    signature = algos.DSASignature.load(certificate["signature_value"].native)
    other = algos.DSASignature({"r": signature["r"].native, "s": P256_ORDER - signature["s"].native})
    changed = certificate.copy()
    changed["signature_value"] = other.dump()
    return asn1_x509.Certificate.load(changed.dump())


def attributes(*parts):
    """A signer's authenticated attributes: PARTS as (version, certificate hashed, hash name,
    serial number or None)."""
    out = []
    for version, certificate, hash_name, serial in parts:
        digest = hashlib.new(hash_name, certificate.dump()).digest()
        ess = {"cert_hash": digest}
        if serial is not None:
            ess["issuer_serial"] = {"issuer": [asn1_x509.GeneralName(name="directory_name", value=certificate.issuer)],
                                    "serial_number": serial}
        if version == 1:
            out.append({"type": "signing_certificate", "values": [tsp.SigningCertificate({"certs": [ess]})]})
        else:
            ess["hash_algorithm"] = {"algorithm": hash_name}
            out.append({"type": "signing_certificate_v2", "values": [tsp.SigningCertificateV2({"certs": [ess]})]})
    return {"signed_attrs": cms.CMSAttributes(out)}


class SigningCertificateTest(unittest.TestCase):
    def test_names_the_signer(self):
        authority = authority_certificate()
        forged = revalued(authority)
        self.assertNotEqual(forged.dump(), authority.dump())
        for parts, refusal in [
            ([(1, authority, "sha1", None)], None),
            ([(2, authority, "sha256", 4711)], None),
            ([(2, authority, "sha512", None), (1, authority, "sha1", 4711)], None),
            ([(2, forged, "sha256", None)], "does not name the certificate that signed it"),
            ([(1, forged, "sha1", None)], "does not name the certificate that signed it"),
            ([(2, authority, "sha384", 4712)], "names another issuer and serial number"),
            ([(2, authority, "sha256", None), (1, forged, "sha1", None)], "does not name the certificate"),
            ([], "without exactly one signing-certificate attribute"),
            ([(2, authority, "sha256", None), (2, authority, "sha256", None)], "without exactly one"),
        ]:
            with self.subTest(parts=[(v, c is forged, h, s) for v, c, h, s in parts]):
                if refusal is None:
                    check_signing_certificate(attributes(*parts), authority)
                    continue
                with self.assertRaises(Refused) as caught:
                    check_signing_certificate(attributes(*parts), authority)
                self.assertIn(refusal, str(caught.exception))


class AuthorityTest(unittest.TestCase):
    def test_time_stamping_alone(self):
        signer = authority_certificate()
        for usages, critical, ca, refusal in [
            ([TIME_STAMPING], True, None, None),
            ([TIME_STAMPING], False, None, None),
            ([TIME_STAMPING], False, False, None),
            ([TIME_STAMPING, CODE_SIGNING], False, None, "as its only extended key usage"),
            ([CODE_SIGNING], True, None, "as its only extended key usage"),
            (None, False, None, "as its only extended key usage"),
            ([TIME_STAMPING], True, True, "is a CA"),
        ]:
            with self.subTest(usages=usages, critical=critical, ca=ca):
                authority = authority_certificate(usages, critical, ca)
                if refusal is None:
                    check_authority(authority, signer)
                    continue
                with self.assertRaises(Refused) as caught:
                    check_authority(authority, signer)
                self.assertIn(refusal, str(caught.exception))

    def test_not_the_signers_own_key(self):
        authority = authority_certificate([TIME_STAMPING], True)
        with self.assertRaises(Refused) as caught:
            check_authority(authority, authority)
        self.assertIn("made with the signer's own key", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
