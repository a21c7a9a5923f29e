"""The parts a signature and a timestamp share: one signer whose content type and message digest
attributes each appear once and match what it signs, whose signature value checks with its
carried certificate, and nothing beside it that it does not use (revocation lists, other digest
algorithms). Each row changes one part of a signature made here; the rows a whole signature
shows, end to end, are in signature_test."""
import hashlib
import unittest

from asn1crypto import algos, cms, core

from fixtures import Signing, contents_of, indirect_data
from launcher_release.algorithms import SIGNER
from launcher_release.errors import Refused
from launcher_release.signed_data import check_outer_parts, check_signer_info

INDIRECT = "1.3.6.1.4.1.311.2.1.4"
# SHA-256 with its parameters absent (the signer's are NULL).
ABSENT = bytes.fromhex("300b0609608648016503040201")


def attribute(kind, value):
    return {"type": kind, "values": [value]}


class SignedDataTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Signing()
        cls.content = indirect_data(bytes(32))
        cls.contents = contents_of(cls.content)

    def parts(self, **changes):
        """(SignedData, its SignerInfo) of a signature made with CHANGES."""
        signed = cms.ContentInfo.load(self.pki.sign(self.content, **changes))["content"]
        return signed, signed["signer_infos"][0]

    def test_signer_info(self):
        certificates = [self.pki.signer, self.pki.root]
        digest = hashlib.sha256(self.contents).digest()
        for name, changes, content_type, refusal in [
            ("as signed", {}, INDIRECT, None),
            ("as a timestamp's, no content type asked", {}, None, None),
            ("another content type", {}, "1.2.840.113549.1.7.1", "whose content type attribute is " + INDIRECT),
            ("a second message digest", {"extra_attributes": [attribute("message_digest", digest)]}, INDIRECT,
             "without exactly one 1.2.840.113549.1.9.4 attribute"),
            ("a second content type", {"extra_attributes": [attribute("content_type", INDIRECT)]}, INDIRECT,
             "without exactly one 1.2.840.113549.1.9.3 attribute"),
            ("a damaged signature value", {"signature": b"\x30\x06\x02\x01\x01\x02\x01\x01"}, INDIRECT,
             "does not verify with its certificate \"/CN=Test Signer\""),
        ]:
            with self.subTest(name):
                _, signer_info = self.parts(**changes)
                if refusal is None:
                    self.assertEqual(check_signer_info(signer_info, certificates, content_type, self.contents, SIGNER, "S")
                                     .dump(), self.pki.signer.dump())
                    continue
                with self.assertRaises(Refused) as caught:
                    check_signer_info(signer_info, certificates, content_type, self.contents, SIGNER, "S")
                self.assertIn(refusal, str(caught.exception))

    def test_what_it_signs_and_who(self):
        _, signer_info = self.parts()
        for name, certificates, contents, refusal in [
            ("other contents", [self.pki.signer], self.contents + b"\0", "whose message digest does not match"),
            ("the signer's certificate not carried", [self.pki.root], self.contents,
             "whose certificate is not in the signature"),
        ]:
            with self.subTest(name):
                with self.assertRaises(Refused) as caught:
                    check_signer_info(signer_info, certificates, INDIRECT, contents, SIGNER, "S")
                self.assertIn(refusal, str(caught.exception))

    def test_outer_parts(self):
        for name, algorithms, crls, refusal in [
            ("the signer's digest alone", None, False, None),
            # Certum's authority: NULL parameters in the list, absent in the signer: one algorithm.
            ("the signer's digest, parameters absent", [algos.DigestAlgorithm.load(ABSENT)], False, None),
            ("another digest beside it", [{"algorithm": "sha256"}, {"algorithm": "sha384"}], False,
             "whose list of digest algorithms (2.16.840.1.101.3.4.2.1, DER 300d06096086480165030402010500, "
             "2.16.840.1.101.3.4.2.2, DER 300d06096086480165030402020500) is not exactly"),
            ("another digest instead", [{"algorithm": "sha512"}], False,
             "(2.16.840.1.101.3.4.2.3, DER 300d06096086480165030402030500) is not exactly the one its signer uses "
             "(2.16.840.1.101.3.4.2.1, DER 300d06096086480165030402010500)"),
            ("a revocation list", None, True, "carries revocation lists"),
        ]:
            with self.subTest(name):
                signed, signer_info = self.parts(digest_algorithms=algorithms)
                if crls:
                    signed = signed.copy()
                    signed["crls"] = [cms.RevocationInfoChoice(name="other", value={
                        "other_rev_info_format": "1.2.3", "other_rev_info": core.Null()})]
                if refusal is None:
                    self.assertEqual(check_outer_parts(signed, signer_info, SIGNER, "S"), "sha256")
                    continue
                with self.assertRaises(Refused) as caught:
                    check_outer_parts(signed, signer_info, SIGNER, "S")
                self.assertIn(refusal, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
