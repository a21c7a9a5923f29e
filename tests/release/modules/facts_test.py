"""The signer's names as Windows shows them in deployment-facts.txt: the relative names from the
last encoded to the first, Windows' own attribute keys (S, not ST; E for the e-mail address;
OID.<dotted> for one it has no key for), the attributes of one relative name in their encoded
(DER set) order joined by " + ",
and a value in double quotes, its own quotes doubled, where a comma, a plus, a quote or another
separator would otherwise split it."""
import unittest

from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier

from launcher_release.facts import windows_name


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


if __name__ == "__main__":
    unittest.main()
