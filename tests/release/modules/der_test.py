"""DER lengths read strictly: an element is known to end where it says, in the one encoding DER
allows. asn1crypto reads some of these leniently, so the verifier's own reader must not."""
import unittest

from launcher_release.der import der_element
from launcher_release.errors import Malformed


class DerElementTest(unittest.TestCase):
    def test_reads_short_and_long_forms(self):
        self.assertEqual(der_element(b"\x04\x02ab", 0), (0x04, 2, 4))
        long_form = b"\x30\x81\x80" + bytes(0x80)
        self.assertEqual(der_element(long_form, 0), (0x30, 3, 0x83))

    def test_refuses_what_der_does_not_allow(self):
        for data, end, message in [
            (b"\x30", None, "cut short"),
            (b"\x1f\x01\x00", None, "multi-byte tag"),
            (b"\x30\x80\x00\x00", None, "indefinite or impossible length"),
            (b"\x30\x85" + bytes(5), None, "indefinite or impossible length"),
            (b"\x30\x81\x05" + bytes(5), None, "not in its shortest form"),
            (b"\x30\x82\x00\x80" + bytes(0x80), None, "not in its shortest form"),
            (b"\x30\x03ab", None, "longer than what holds it"),
            # Bounded by what holds it (END), not by the data that follows.
            (b"\x04\x03abc", 4, "longer than what holds it"),
        ]:
            with self.subTest(data=data[:4], end=end):
                with self.assertRaises(Malformed) as caught:
                    der_element(data, 0, end)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
