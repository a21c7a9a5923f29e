"""Windows images: where the headers put the checksum, the certificate table and the imports; the
PE checksum; the Authenticode digest. The one reader of images for the verifier and the SBOM:
the launcher is a 64-bit image (x64, PE32+); check-signature reads an image of any machine and
either format (PE32 or PE32+)."""
import struct

from .errors import Malformed, Refused

CERTIFICATE_TABLE = 4
IMPORT_TABLE = 1
# The machine types by the names Windows gives them, for the answer of check-signature.
MACHINES = {0x14C: "x86", 0x8664: "x64", 0xAA64: "ARM64", 0x1C4: "ARM", 0xA641: "ARM64EC", 0x200: "Itanium"}
# The optional header's magic: (format, offset of NumberOfRvaAndSizes, offset of the directories).
FORMATS = {0x10B: ("PE32", 92, 96), 0x20B: ("PE32+", 108, 112)}


def pe_checksum(data, checksum_offset):
    """The PE checksum of DATA: the ones'-complement sum of its 16-bit words, without the
    checksum field, folded to 16 bits, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    total = sum(struct.unpack("<%dH" % (len(padded) // 2), padded))
    total -= struct.unpack_from("<H", data, checksum_offset)[0] + struct.unpack_from("<H", data, checksum_offset + 2)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


class Image:
    """A Windows image's layout: where the checksum, the certificate table's directory entry and
    the certificate table are. Refused when DATA is no such image (with ANY_MACHINE false, no
    64-bit image for x64 with a PE32+ header, as the launcher is), Malformed when its headers are
    cut short."""

    def __init__(self, data, what, any_machine=False, kind="a launcher or package"):
        self.data = data
        if len(data) < 64 or data[:2] != b"MZ":
            raise Refused("is not %s: %s is not a Windows image" % (kind, what))
        pe = struct.unpack_from("<I", data, 60)[0]
        if data[pe:pe + 4] != b"PE\0\0" or pe + 26 > len(data):
            raise Refused("is not %s: %s is not a Windows image" % (kind, what))
        self.machine = struct.unpack_from("<H", data, pe + 4)[0]
        if not any_machine and self.machine != 0x8664:
            raise Refused("is not %s: %s is not a 64-bit Windows image" % (kind, what))
        optional = pe + 24
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in FORMATS or not any_machine and magic != 0x20B:
            raise Refused("is not %s: %s has no PE32+ optional header" % (kind, what))
        self.format, count_at, directories_at = FORMATS[magic]
        # MajorLinkerVersion and MinorLinkerVersion: GNU ld writes its own version (2.40).
        self.linker = "%d.%d" % (data[optional + 2], data[optional + 3])
        # The headers up to the end of the certificate table's directory entry.
        if optional + directories_at + 5 * 8 > len(data):
            raise Malformed("%s is cut short inside its PE headers" % what)
        if optional_size < directories_at + 5 * 8:
            raise Refused("is not %s: %s has no %s optional header" % (kind, what, self.format))
        if struct.unpack_from("<I", data, optional + count_at)[0] < 5:
            raise Refused("is not %s: %s has no certificate table entry" % (kind, what))
        self.section_count = struct.unpack_from("<H", data, pe + 6)[0]
        self.sections_offset = optional + optional_size
        self.directories_offset = optional + directories_at
        self.checksum_offset = optional + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_offset)[0]
        self.directory_offset = self.directories_offset + 8 * CERTIFICATE_TABLE
        self.table_offset, self.table_size = struct.unpack_from("<II", data, self.directory_offset)

    def authenticode_digest(self, hash_constructor, end):
        """The Authenticode digest: the file up to END (the certificate table's start), without
        the checksum and the certificate table's directory entry."""
        digest = hash_constructor()
        data = memoryview(self.data)     # no copy of a large image
        digest.update(data[:self.checksum_offset])
        digest.update(data[self.checksum_offset + 4:self.directory_offset])
        digest.update(data[self.directory_offset + 8:end])
        return digest.digest()

    def file_offset(self, rva):
        """Where in the file the section that maps RVA holds it; Malformed when none does."""
        for i in range(self.section_count):
            size, address, raw = struct.unpack_from("<8xII4xI", self.data, self.sections_offset + 40 * i)
            if address <= rva < address + size:
                return rva - address + raw
        raise Malformed("no section holds the address 0x%x" % rva)

    def imports(self):
        """The names of the DLLs the image imports, from its import directory, in its order;
        Malformed when the directory cannot be read."""
        try:
            import_rva = struct.unpack_from("<I", self.data, self.directories_offset + 8 * IMPORT_TABLE)[0]
            names, entry = [], self.file_offset(import_rva)
            while True:
                descriptor = struct.unpack_from("<5I", self.data, entry)
                if not any(descriptor):
                    return names
                start = self.file_offset(descriptor[3])
                names.append(self.data[start:self.data.index(b"\0", start)].decode("ascii"))
                entry += 20
        except (ValueError, struct.error) as error:  # UnicodeDecodeError is a ValueError
            raise Malformed("its import directory cannot be read (%s)" % error)
