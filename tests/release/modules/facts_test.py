"""The signer's names as Windows shows them in deployment-facts.txt: the relative names from the
last encoded to the first, Windows' own attribute keys (S, not ST; E for the e-mail address;
OID.<dotted> for one it has no key for), the attributes of one relative name in their encoded
(DER set) order joined by " + ",
and a value in double quotes, its own quotes doubled, where a comma, a plus, a quote or another
separator would otherwise split it. And the PcaCertificate that App Control's Publisher level
names: the highest certificate of the signer's chain that the signature carries, below the root."""
import datetime
import hashlib
import unittest

from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ObjectIdentifier

from launcher_release.detection import detection_script
from launcher_release.errors import NoFacts
from launcher_release.facts import applocker_publisher, pca_certificate, tbs_hash, windows_name


def name(*rdns):
    """An asn1crypto Name encoded with these relative names in this order, each a list of
    (OID, value)."""
    built = x509.Name([x509.RelativeDistinguishedName([x509.NameAttribute(oid, value) for oid, value in rdn])
                       for rdn in rdns])
    return asn1_x509.Name.load(built.public_bytes())


class WindowsNameTest(unittest.TestCase):
    def test_names_as_windows_shows_them(self):
        for encoded, shown in [
            # The test authority's signing certificate: CN first, so Windows shows O first.
            (name([(NameOID.COMMON_NAME, "Launcher Test Signing")], [(NameOID.ORGANIZATION_NAME, "Example Organisation")]),
             "O=Example Organisation, CN=Launcher Test Signing"),
            # A publicly issued certificate's usual order, country first.
            (name([(NameOID.COUNTRY_NAME, "US")], [(NameOID.STATE_OR_PROVINCE_NAME, "Washington")],
                  [(NameOID.LOCALITY_NAME, "Redmond")], [(NameOID.ORGANIZATION_NAME, "Contoso Ltd")],
                  [(NameOID.COMMON_NAME, "Contoso Ltd")]),
             "CN=Contoso Ltd, O=Contoso Ltd, L=Redmond, S=Washington, C=US"),
            (name([(NameOID.EMAIL_ADDRESS, "it@example.org")], [(NameOID.STREET_ADDRESS, "1 Main St")],
                  [(NameOID.SERIAL_NUMBER, "12345")], [(ObjectIdentifier("2.5.4.15"), "Private Organization")]),
             "OID.2.5.4.15=Private Organization, SERIALNUMBER=12345, STREET=1 Main St, E=it@example.org"),
            (name([(NameOID.ORGANIZATION_NAME, "Example, Inc.")], [(NameOID.COMMON_NAME, 'The "Best" Signer')]),
             'CN="The ""Best"" Signer", O="Example, Inc."'),
            (name([(NameOID.ORGANIZATION_NAME, "A+B")], [(NameOID.COMMON_NAME, " padded ")]),
             'CN=" padded ", O="A+B"'),
            # DER sorts a set by its members' encodings: the shorter OU member first.
            (name([(NameOID.COMMON_NAME, "Signer"), (NameOID.ORGANIZATIONAL_UNIT_NAME, "Build")]),
             "OU=Build + CN=Signer"),
        ]:
            with self.subTest(shown=shown):
                self.assertEqual(windows_name(encoded), shown)


class AppLockerPublisherTest(unittest.TestCase):
    """AppLocker names the publisher by the subject's organisation, locality, state and country,
    upper-case and in that order whatever the encoding's, without the common name or any other part
    (as Get-AppLockerFileInformation shows "O=MICROSOFT CORPORATION, L=REDMOND, S=WASHINGTON, C=US")."""
    def test_publishers(self):
        class Certificate:
            def __init__(self, subject):
                self.subject = subject
        for encoded, publisher in [
            (name([(NameOID.COUNTRY_NAME, "US")], [(NameOID.STATE_OR_PROVINCE_NAME, "Washington")],
                  [(NameOID.LOCALITY_NAME, "Redmond")], [(NameOID.ORGANIZATION_NAME, "Contoso Ltd")],
                  [(NameOID.ORGANIZATIONAL_UNIT_NAME, "Build")], [(NameOID.COMMON_NAME, "Contoso Ltd")]),
             "O=CONTOSO LTD, L=REDMOND, S=WASHINGTON, C=US"),
            (name([(NameOID.COMMON_NAME, "Launcher Test Signing")], [(NameOID.ORGANIZATION_NAME, "Example Organisation")]),
             "O=EXAMPLE ORGANISATION"),
            (name([(NameOID.ORGANIZATION_NAME, "Example, Inc.")], [(NameOID.COMMON_NAME, "Signer")]),
             'O="EXAMPLE, INC."'),
        ]:
            with self.subTest(publisher=publisher):
                self.assertEqual(applocker_publisher(Certificate(encoded)), publisher)


class DetectionScriptTest(unittest.TestCase):
    """The detection script names the package's upgrade code, the publisher and the version in
    PowerShell single-quoted strings: every quote that would end one (the apostrophe and the
    typographic single quotes) doubled, and a control character, which could end the line the
    value is on, refused."""
    def facts(self, publisher):
        return {"per-machine-upgrade-code": "{88E04021-302A-4935-B609-BC70896B41B8}",
                "per-user-upgrade-code": "{F5FD0C86-3393-4975-A98E-48174DDBCABA}",
                "arp-publisher": publisher, "version": "1.2.3"}

    def test_values_as_powershell_reads_them(self):
        for scope, code in (("per-machine", "{88E04021-302A-4935-B609-BC70896B41B8}"),
                            ("per-user", "{F5FD0C86-3393-4975-A98E-48174DDBCABA}")):
            for publisher, written in [("Example Organisation", "Example Organisation"),
                                       ("O'Brien & Sons $(evil)", "O''Brien & Sons $(evil)"),
                                       ("Smart \u2018quotes\u2019 \u201a\u201b", "Smart \u2018\u2018quotes\u2019\u2019 \u201a\u201a\u201b\u201b")]:
                with self.subTest(scope=scope, publisher=publisher):
                    lines = detection_script(self.facts(publisher), scope).splitlines()
                    self.assertIn("$UpgradeCode = '%s'" % code, lines)
                    self.assertIn("$Publisher = '%s'" % written, lines)
                    self.assertIn("$Version = '1.2.3'", lines)
                    self.assertNotIn("@", "".join(line for line in lines if line.startswith("$")))

    def test_a_control_character_is_refused(self):
        with self.assertRaises(NoFacts):
            detection_script(self.facts("Example\nOrganisation"), "per-user")


def issued(subject, issuer=None, issuer_key=None):
    """A certificate for SUBJECT (a common name) and its key, issued by ISSUER with ISSUER_KEY, or
    self-issued without them; as an asn1crypto certificate."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    now = datetime.datetime(2026, 1, 1)
    built = (x509.CertificateBuilder().subject_name(subject_name).issuer_name(issuer.subject if issuer else subject_name)
             .public_key(key.public_key()).serial_number(x509.random_serial_number())
             .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
             .sign(issuer_key or key, hashes.SHA256()))
    return asn1_x509.Certificate.load(built.public_bytes(serialization.Encoding.DER)), built, key


class PcaCertificateTest(unittest.TestCase):
    def test_the_highest_carried_certificate_below_the_root(self):
        root, root_built, root_key = issued("Root")
        intermediate, intermediate_built, intermediate_key = issued("Intermediate", root_built, root_key)
        leaf, _, _ = issued("Leaf", intermediate_built, intermediate_key)
        direct, _, _ = issued("Direct leaf", root_built, root_key)
        stranger, _, _ = issued("Stranger")
        for what, signer, carried, expected in [
            ("leaf, intermediate and root", leaf, [leaf, intermediate, root], intermediate),
            ("the usual signature: no root carried", leaf, [leaf, intermediate], intermediate),
            ("in another order, beside an unrelated root", leaf, [stranger, root, intermediate, leaf], intermediate),
            ("the intermediate missing: the leaf is the highest available", leaf, [leaf, root], leaf),
            ("issued by the root itself", direct, [direct, root], direct),
            ("a self-issued signer", stranger, [stranger], stranger),
        ]:
            with self.subTest(what):
                self.assertEqual(pca_certificate(signer, carried).dump(), expected.dump())

    def test_the_tbs_hash_is_of_the_signed_part_only(self):
        certificate, built, _ = issued("Signer")
        self.assertEqual(tbs_hash(certificate, "test"), hashlib.sha256(built.tbs_certificate_bytes).hexdigest().upper())


if __name__ == "__main__":
    unittest.main()
