"""The one reader of 64-bit Windows images: what is no such image is refused with what it is
instead, a header cut short is malformed; the PE checksum is the folded sum of the 16-bit words
without the checksum field, plus the length; the Authenticode digest leaves out exactly the
checksum and the certificate table's directory entry; the imports are read through the sections."""
import hashlib
import struct
import unittest

from fixtures import OPTIONAL, pe_image
from launcher_release.errors import Malformed, Refused
from launcher_release.pe import Image, pe_checksum


class ImageTest(unittest.TestCase):
    def test_refuses_what_is_no_64_bit_image(self):
        for name, data, error, reason in [
            ("no MZ", b"ZM" + pe_image()[2:], Refused, "F is not a Windows image"),
            ("shorter than a DOS header", b"MZ" + bytes(60), Refused, "F is not a Windows image"),
            ("a 32-bit machine", pe_image(machine=0x14C), Refused, "F is not a 64-bit Windows image"),
            ("cut short in its headers", pe_image()[:OPTIONAL + 100], Malformed, "F is cut short inside its PE headers"),
            ("a PE32 optional header", pe_image(magic=0x10B), Refused, "F has no PE32+ optional header"),
            ("no certificate table entry", pe_image(directories=4), Refused, "F has no certificate table entry"),
        ]:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    Image(data, "F")
                self.assertIn(reason, str(caught.exception))

    def test_imports(self):
        self.assertEqual(Image(pe_image(), "F").imports(), ["KERNEL32.dll", "SHELL32.dll"])
        self.assertEqual(Image(pe_image(imports=()), "F").imports(), [])
        # The import directory's address mapped by no section.
        data = bytearray(pe_image())
        struct.pack_into("<I", data, OPTIONAL + 120, 0x9000)
        with self.assertRaisesRegex(Malformed, "no section holds the address 0x9000"):
            Image(bytes(data), "F").imports()

    def test_authenticode_digest_leaves_out_exactly_the_checksum_and_the_table_entry(self):
        data = pe_image()
        image = Image(data, "F")
        digest = image.authenticode_digest(hashlib.sha256, len(data))
        self.assertEqual(digest, hashlib.sha256(data[:image.checksum_offset] + data[image.checksum_offset + 4:
                         image.directory_offset] + data[image.directory_offset + 8:]).digest())
        for at, same in [(image.checksum_offset, True), (image.checksum_offset + 3, True),
                         (image.directory_offset, True), (image.directory_offset + 7, True),
                         (image.checksum_offset - 1, False), (image.checksum_offset + 4, False),
                         (image.directory_offset - 1, False), (image.directory_offset + 8, False),
                         (len(data) - 1, False)]:
            with self.subTest(at=at):
                changed = bytearray(data)
                changed[at] ^= 0xFF
                other = Image(bytes(changed), "F").authenticode_digest(hashlib.sha256, len(data))
                self.assertEqual(other == digest, same)
        # Bytes from END on (the certificate table) are not digested.
        self.assertEqual(Image(data + b"table", "F").authenticode_digest(hashlib.sha256, len(data)), digest)


class ChecksumTest(unittest.TestCase):
    def test_sums(self):
        for data, offset, expected in [
            # The checksum field (the two words at OFFSET) is left out; the length is added.
            (b"\x01\x00\x02\x00" + b"\x03\x00", 0, 3 + 6),
            (b"\x03\x00" + b"\xff\xff\xff\xff", 2, 3 + 6),
            # Carries are folded back into 16 bits, more than once if need be.
            (b"\0\0\0\0" + b"\xff\xff" * 3, 0, 0xFFFF + 10),
            (b"\0\0\0\0" + b"\xff\xff\x01\x00", 0, 0x0001 + 8),
            # An odd length is padded with a zero byte, and the length added is the file's.
            (b"\0\0\0\0" + b"\x01\x02\x03", 0, 0x0201 + 0x0003 + 7),
        ]:
            with self.subTest(data=data):
                self.assertEqual(pe_checksum(data, offset), expected)


if __name__ == "__main__":
    unittest.main()
