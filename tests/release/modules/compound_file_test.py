"""The strict compound-file reader on small hand-made files, each broken in one way that a
reader must refuse rather than follow: chains that loop or cross, names that disagree with
their length fields, directory trees that loop or are out of order, bytes no stream accounts
for. The end-to-end tables cannot make these deterministically: wixl and osslsigncode only
write well-formed files."""
import struct
import unittest

from launcher_release.compound_file import ENDOFCHAIN, FATSECT, FREESECT, NOSTREAM, CompoundFile
from launcher_release.errors import Malformed

SECTOR = 512


def entry(name, kind, left=NOSTREAM, right=NOSTREAM, child=NOSTREAM, start=ENDOFCHAIN, size=0):
    raw = bytearray(128)
    encoded = name.encode("utf-16-le")
    raw[:len(encoded)] = encoded
    struct.pack_into("<HBBIII", raw, 64, len(encoded) + 2, kind, 1, left, right, child)
    struct.pack_into("<IQ", raw, 116, start, size)
    return raw


class Fixture:
    """A version 3 compound file: the allocation table in sector 0, the directory (the root,
    streams A and B, one unused entry) in sector 1, then A's 9 sectors and B's 8. Tests change
    its parts, then take its bytes."""

    def __init__(self):
        self.a = bytes(range(256)) * 16 + b"tail"      # 4100 bytes: 9 sectors, the last mostly padding
        self.b = b"B" * 4096                            # 8 sectors
        self.fat = [FATSECT, ENDOFCHAIN] + list(range(3, 11)) + [ENDOFCHAIN] + list(range(12, 19)) + [ENDOFCHAIN]
        self.fat += [FREESECT] * (SECTOR // 4 - len(self.fat))
        unused = bytearray(64) + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM) + bytes(48)
        self.entries = [entry("Root Entry", 5, child=1), entry("A", 2, right=2, start=2, size=len(self.a)),
                        entry("B", 2, start=11, size=len(self.b)), unused]
        self.difat = [0] + [FREESECT] * 108
        self.extra = b""
        self.fat_sectors = 1

    def bytes(self):
        header = bytearray(SECTOR)
        header[:8] = bytes.fromhex("d0cf11e0a1b11ae1")
        struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
        struct.pack_into("<IIIIIIIII", header, 40, 0, self.fat_sectors, 1, 0, 4096, ENDOFCHAIN, 0, ENDOFCHAIN, 0)
        struct.pack_into("<109I", header, 76, *self.difat)
        streams = self.a.ljust(9 * SECTOR, b"\0") + self.b
        return bytes(header) + struct.pack("<128I", *self.fat) + b"".join(self.entries) + streams + self.extra


class CompoundFileTest(unittest.TestCase):
    def test_reads_the_fixture(self):
        fixture = Fixture()
        streams, storages = CompoundFile(fixture.bytes()).streams()
        self.assertEqual(streams, {"A": fixture.a, "B": fixture.b})
        self.assertEqual(storages, {"": bytes(16)})

    def test_refuses_each_fault(self):
        def loop(f):
            f.fat[10] = 2                   # A's last sector leads back to its first

        def crossed(f):
            struct.pack_into("<I", f.entries[2], 116, 6)   # B starts inside A's chain

        def past_the_end(f):
            struct.pack_into("<I", f.entries[2], 116, 40)

        def short_name(f):
            struct.pack_into("<H", f.entries[1], 64, 10)   # "A" needs 4 bytes with its terminator

        def bytes_after_name(f):
            f.entries[1][6] = 0x41          # after the terminator of "A"

        def tree_loop(f):
            struct.pack_into("<I", f.entries[2], 68, 1)    # B's left sibling is A, whose right is B

        def out_of_order(f):
            f.entries[1][:2], f.entries[2][:2] = b"B\0", b"A\0"

        def same_name(f):
            f.entries[2][:2] = b"a\0"

        def orphan(f):
            f.entries[3] = entry("C", 2)

        def unowned_sector(f):
            f.fat[19] = ENDOFCHAIN
            f.extra = bytes(SECTOR)

        def data_after_end(f):
            f.a = f.a + b"x"                # in the padding: the stream still says 4100 bytes

        def trailing(f):
            f.extra = b"appended"

        def fat_unmarked(f):
            f.fat[0] = ENDOFCHAIN

        def difat_too_long(f):
            f.difat[1] = 5

        def free_in_chain(f):
            f.fat[5] = FREESECT

        def huge_table(f):
            # 32 MiB of sectors whose header counts 65,000 allocation sectors, 512 at most being
            # of use: refused from the header, before a table is built.
            f.fat_sectors = 65000
            f.extra = bytes(32 * 1024 * 1024 - 20 * SECTOR)

        cases = [
            (loop, "sector 2 belongs both to stream A and to stream A"),
            (crossed, "sector 6 belongs both to stream A and to stream B"),
            (past_the_end, "stream B points at sector 40, beyond the end of the file"),
            (short_name, "directory entry 1 has the name length 10, and its name A needs 4"),
            (bytes_after_name, "directory entry 1 has bytes after its name"),
            (tree_loop, "directory entry 1 is reached twice"),
            (out_of_order, "directory entry 2 (A) is out of its storage's order"),
            (same_name, "directory entry 2 (a) is out of its storage's order, or its name is there twice"),
            (orphan, "directory entry 3 (C) is in no storage"),
            (unowned_sector, "sector 19 is allocated but belongs to no stream"),
            (data_after_end, "stream A holds data after its end, in its last sector"),
            (trailing, "it holds 8 bytes after the last sector its allocation table uses"),
            (fat_unmarked, "sector 0 holds the allocation table but is not marked so"),
            (huge_table, "its header counts 65000 allocation table sectors, and a file of 33554432 bytes needs at "
                         "most 512"),
            (difat_too_long, "its DIFAT lists more allocation sectors than the header counts"),
            (free_in_chain, "stream A's chain holds a sector marked free or reserved"),
        ]
        for change, message in cases:
            with self.subTest(change.__name__):
                fixture = Fixture()
                change(fixture)
                with self.assertRaises(Malformed) as caught:
                    CompoundFile(fixture.bytes())
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
