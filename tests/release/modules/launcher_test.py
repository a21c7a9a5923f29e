"""The page a launcher opens, read from its bytes: this checkout's page passes wherever it stands,
and any other is refused with what differs, the host or the page on the same host. A launcher
compared with the image: unsigned, the image's bytes exactly; signed, the image's bytes but the
checksum and the certificate table's entry, then one signature and at most its zero padding; a
file linked by another linker says so, with both versions."""
import hashlib
import struct
import unittest

from fixtures import Signing, indirect_data, pe_image
from launcher_release.errors import Refused
from launcher_release.launcher import check_image, check_page, page_urls, support_page_url
from launcher_release.pe import Image, pe_checksum

URL = "https://www.example.com/help/desk"


class CheckPageTest(unittest.TestCase):
    def test_answers(self):
        cases = [
            (b"\0rundll32.exe\0https://www.example.com/help/desk\0", None),
            (b"https://other.example/\0https://www.example.com/help/desk\0", None),
            (b"\0https://www.example.com/help/other\0", "opens another page: F opens https://www.example.com/help/other"),
            (b"\0https://www.example.com/help/desk2\0", "opens another page: F opens https://www.example.com/help/desk2"),
            (b"\0https://www.example.org/help/desk\0", "is built for another host: F opens https://www.example.org/help"),
            (b"\0http://www.example.com/help/desk\0", "is not this launcher: F holds no support page URL"),
            (b"https://\0" * 5, "is not this launcher: F holds no support page URL"),
            (b"https://H\x8b\0https://www.example.com\0", "is not this launcher: F holds no support page URL"),
            (b"https://\0" * 5 + b"https://www.example.com/help/desk\0", None),
            # A URL inside a runtime's message is no page of its own.
            (b"\0(Please submit full bug report at https://gcc.gnu.org/bugs/):\0",
             "is not this launcher: F holds no support page URL"),
            (b"\0see https://gcc.gnu.org/bugs/\0https://www.example.com/help/desk\0", None),
        ]
        for data, refusal in cases:
            with self.subTest(data=data):
                if refusal is None:
                    check_page(data, "F", URL)
                    continue
                with self.assertRaises(Refused) as caught:
                    check_page(data, "F", URL)
                self.assertTrue(str(caught.exception).startswith(refusal), caught.exception)

    def test_reads_the_first_url_for_the_facts(self):
        self.assertEqual(support_page_url(b"https://H\0x\0https://a.example/p\0https://b.example/q\0"),
                         b"https://a.example/p")
        self.assertIsNone(support_page_url(b"no url"))

    def test_each_byte_is_read_in_one_run(self):
        # A run holding "https://" again is one URL, not one per start, and a run longer than any
        # URL is read in parts: the search goes on where the run ended, so its time follows the
        # file's size whatever the file holds.
        self.assertEqual(list(page_urls(b"https://a/" * 100 + b"\0https://x/y\0")), [b"https://a/" * 100, b"https://x/y"])
        self.assertEqual([len(url) for url in page_urls(b"https://a/" * 1000)][:3], [2083] * 3)


def with_table(data, blob, padding=None, checksum=None, at=None):
    """DATA with BLOB as its one certificate table entry, padded with zeros (or PADDING) to a
    multiple of eight, the directory entry pointing at it (or at AT), and CHECKSUM if given."""
    image = Image(data, "F")
    padding = bytes(-len(blob) % 8) if padding is None else padding
    table = struct.pack("<IHH", 8 + len(blob) + len(padding), 0x0200, 0x0002) + blob + padding
    changed = bytearray(data + table)
    struct.pack_into("<II", changed, image.directory_offset, len(data) if at is None else at, len(table))
    if checksum is not None:
        struct.pack_into("<I", changed, image.checksum_offset, checksum)
    return bytes(changed)


class CheckImageTest(unittest.TestCase):
    def test_answers(self):
        reference = pe_image(checksum=0x1234) + (b"\0" + URL.encode()).ljust(40, b"\0")
        image = Image(reference, "F")
        pki = Signing()
        content = indirect_data(image.authenticode_digest(hashlib.sha256, len(reference)))
        blob = pki.sign(content)
        while len(blob) % 8 == 0:      # an ECDSA value's length varies: one that needs padding
            blob = pki.sign(content)
        # The byte just after the checksum: the comparison leaves out the checksum and no more.
        changed = bytearray(reference)
        changed[image.checksum_offset + 4] ^= 1
        signed = with_table(reference, blob)
        # Another linker's version in the optional header (MajorLinkerVersion, MinorLinkerVersion).
        relinked = bytearray(reference)
        linker_at = struct.unpack_from("<I", reference, 60)[0] + 24 + 2
        relinked[linker_at:linker_at + 2] = bytes([2, 44])
        for name, data, refusal in [
            ("the image", reference, None),
            ("signed", with_table(reference, blob), None),
            ("signed, with the signed file's own checksum",
             with_table(reference, blob, checksum=pe_checksum(signed, image.checksum_offset)), None),
            ("unsigned, another checksum", reference[:image.checksum_offset] + b"\0\0\0\0" + reference[image.checksum_offset + 4:],
             "only the PE checksum of F differs"),
            ("a byte changed", bytes(changed), "F first differs at offset 156 (0x9c)"),
            ("linked by another linker", bytes(relinked), "F first differs at offset %d (0x%x); the file was linked "
             "by linker 2.44 and this environment's is %s" % (linker_at, linker_at, image.linker)),
            ("a byte added", reference + b"\0", "F is 809 bytes without its signature, and this checkout's launcher is 808"),
            ("signed, a byte changed", with_table(bytes(changed), blob), "F was changed after signing"),
            ("signed, another checksum", with_table(reference, blob, checksum=7), "has the PE checksum 0x00000007"),
            ("signed, padding not zero", with_table(reference, blob, padding=b"\1" * (-len(blob) % 8)),
             "bytes after the signature in its certificate table"),
            ("signed, more than padding", with_table(reference, blob, padding=bytes(-len(blob) % 8 + 8)),
             "bytes after the signature in its certificate table"),
            ("a table that is not the file's end", with_table(reference, blob, at=len(reference) - 8),
             "has a certificate table that is not exactly the end of F"),
        ]:
            with self.subTest(name):
                if refusal is None:
                    signer = check_image(data, "F", reference, URL)
                    self.assertEqual(signer is None, data == reference)
                    continue
                with self.assertRaises(Refused) as caught:
                    check_image(data, "F", reference, URL)
                self.assertIn(refusal, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
