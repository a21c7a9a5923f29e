"""Compound files (MS-CFB), read strictly: every header field, directory entry, allocation chain
and sector accounted for, and nothing after the last sector. Any deviation raises Malformed, so
that the streams read here are all the file holds and the same as any other reader sees."""
import collections
import struct

from .display import shown
from .errors import Malformed

SIGNATURE = bytes.fromhex("d0cf11e0a1b11ae1")
FREESECT, ENDOFCHAIN, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
NOSTREAM = 0xFFFFFFFF
MAXREGSECT = 0xFFFFFFFA
# Directory entry types.
UNUSED, STORAGE, STREAM, ROOT = 0, 1, 2, 5
MINI_SECTOR = 64
MINI_STREAM_CUTOFF = 4096

Header = collections.namedtuple("Header", "major directory_sectors fat_sectors directory_start minifat_start "
                                          "minifat_sectors difat_start difat_sectors")


def cfb_upper(name):
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def cfb_order(name):
    """The order of siblings in a storage's tree: shorter names first, then by upper case."""
    return (len(name.encode("utf-16-le")), [ord(c) for c in cfb_upper(name)])


class Entry:
    def __init__(self, index, name, kind, left, right, child, clsid, start, size):
        self.index, self.name, self.kind = index, name, kind
        self.left, self.right, self.child = left, right, child
        self.clsid, self.start, self.size = clsid, start, size
        self.children = []   # for storages: Entry objects
        self.path = name
        self.data = None     # for streams: the bytes


class CompoundFile:
    """A compound file, read with every rule checked: any deviation raises Malformed."""

    def __init__(self, data):
        self.data = data
        header = self.read_header()
        self.owner = {}          # sector: what holds it
        used = self.read_allocation_table(header)
        self.read_directory(header)
        self.read_mini_stream(header)
        for entry in self.entries:
            if entry.kind == STREAM:
                entry.data = self.stream_data(entry, big=entry.size >= MINI_STREAM_CUTOFF,
                                              what="stream " + shown(entry.path))
        self.check_unowned(used)

    def read_header(self):
        data = self.data
        if len(data) < 512 or data[:8] != SIGNATURE:
            raise Malformed("it has no compound file header")
        (minor, major, order, shift, mini_shift) = struct.unpack_from("<HHHHH", data, 24)
        if data[8:24] != bytes(16) or minor != 0x3E or order != 0xFFFE or (major, shift) not in ((3, 9), (4, 12)) \
                or mini_shift != 6:
            raise Malformed("its header is not that of a version 3 or 4 compound file")
        if data[34:40] != bytes(6):
            raise Malformed("its header's reserved bytes are not zero")
        (directory_sectors, fat_sectors, directory_start, transaction, cutoff, minifat_start, minifat_sectors,
         difat_start, difat_sectors) = struct.unpack_from("<IIIIIIIII", data, 40)
        if transaction != 0:
            raise Malformed("its header holds a transaction number, which no reader uses")
        if cutoff != MINI_STREAM_CUTOFF:
            raise Malformed("its mini stream cutoff is %d, not 4096" % cutoff)
        if major == 3 and directory_sectors != 0:
            raise Malformed("its header counts directory sectors, which version 3 does not")
        self.sector_size = ss = 1 << shift
        if len(data) < ss:
            raise Malformed("it is cut short inside its header")
        if major == 4 and data[512:4096] != bytes(4096 - 512):
            raise Malformed("its header sector is not zero after the header")
        self.sectors = -(-(len(data) - ss) // ss)
        # Every count the header gives is held to what a file of this size can use before any
        # table is built, so that the work done on a file is bounded by its size.
        per_sector = ss // 4
        most_fat = -(-self.sectors // per_sector)
        if fat_sectors > most_fat:
            raise Malformed("its header counts %d allocation table sectors, and a file of %d bytes needs at most %d"
                            % (fat_sectors, len(data), most_fat))
        most_difat = -(-max(0, fat_sectors - 109) // (per_sector - 1))
        if difat_sectors > most_difat:
            raise Malformed("its header counts %d DIFAT sectors, and its %d allocation table sectors need at most %d"
                            % (difat_sectors, fat_sectors, most_difat))
        if max(directory_sectors, minifat_sectors) > self.sectors:
            raise Malformed("its header counts more directory or mini allocation sectors than the file holds")
        return Header(major, directory_sectors, fat_sectors, directory_start, minifat_start, minifat_sectors,
                      difat_start, difat_sectors)

    def read_difat(self, header):
        """The sectors of the allocation table: 109 in the header, then a chain of DIFAT sectors."""
        ss = self.sector_size
        difat = list(struct.unpack_from("<109I", self.data, 76))
        per_sector = ss // 4 - 1
        sector, seen = header.difat_start, 0
        while seen < header.difat_sectors:
            self.claim(sector, "the DIFAT")
            values = struct.unpack_from("<%dI" % (per_sector + 1), self.data, ss * (sector + 1))
            difat.extend(values[:per_sector])
            sector = values[per_sector]
            seen += 1
        if sector not in (ENDOFCHAIN, FREESECT) \
                or header.difat_sectors == 0 and header.difat_start not in (ENDOFCHAIN, FREESECT):
            raise Malformed("its DIFAT chain does not end where the header says")
        if any(value != FREESECT for value in difat[header.fat_sectors:]):
            raise Malformed("its DIFAT lists more allocation sectors than the header counts")
        return difat[:header.fat_sectors]

    def read_allocation_table(self, header):
        """Reads the allocation table, each of its sectors and the DIFAT's marked so, and the file
        exactly as long as the sectors it uses. Returns those sectors."""
        ss = self.sector_size
        fat_list = self.read_difat(header)
        for sector in fat_list:
            self.claim(sector, "the allocation table")
        self.fat = []
        for sector in fat_list:
            self.fat.extend(struct.unpack_from("<%dI" % (ss // 4), self.data, ss * (sector + 1)))
        for sector in fat_list:
            if self.fat[sector] != FATSECT:
                raise Malformed("sector %d holds the allocation table but is not marked so" % sector)
        for sector, kind in self.owner.items():
            if kind == "the DIFAT" and self.fat[sector] != DIFSECT:
                raise Malformed("sector %d holds the DIFAT but is not marked so" % sector)
        for index, value in enumerate(self.fat):
            if value in (FATSECT, DIFSECT) and self.owner.get(index) is None:
                raise Malformed("sector %d is marked as allocation or DIFAT sector, and is none" % index)
            if index >= self.sectors and value != FREESECT:
                raise Malformed("its allocation table uses sector %d, beyond the end of the file" % index)
        used = [index for index, value in enumerate(self.fat) if value != FREESECT and index < self.sectors]
        last = used[-1] if used else -1
        if len(self.data) > ss * (last + 2):
            raise Malformed("it holds %d bytes after the last sector its allocation table uses"
                            % (len(self.data) - ss * (last + 2)))
        if len(self.data) < ss * (last + 2):
            raise Malformed("it is cut short: its last sector is incomplete")
        return used

    def read_directory(self, header):
        directory = self.chain(header.directory_start, None, "the directory")
        if header.major == 4 and len(directory) != header.directory_sectors:
            raise Malformed("its header counts %d directory sectors, and the chain has %d"
                            % (header.directory_sectors, len(directory)))
        raw = b"".join(self.sector(s) for s in directory)
        self.entries = [self.read_entry(i, raw[i * 128:(i + 1) * 128], header.major) for i in range(len(raw) // 128)]
        root = self.entries[0] if self.entries else None
        if root is None or root.kind != ROOT:
            raise Malformed("its first directory entry is not the root storage")
        if any(entry.kind == ROOT for entry in self.entries[1:]):
            raise Malformed("it has more than one root storage")
        self.root = root
        root.path = ""
        self.build_tree()

    def read_mini_stream(self, header):
        """The mini allocation table and the mini stream, which the root entry holds."""
        ss = self.sector_size
        self.minifat = []
        minifat_chain = self.chain(header.minifat_start, None, "the mini allocation table") \
            if header.minifat_start != ENDOFCHAIN else []
        if len(minifat_chain) != header.minifat_sectors:
            raise Malformed("its header counts %d mini allocation sectors, and the chain has %d"
                            % (header.minifat_sectors, len(minifat_chain)))
        for sector in minifat_chain:
            self.minifat.extend(struct.unpack_from("<%dI" % (ss // 4), self.data, ss * (sector + 1)))
        if self.root.size % MINI_SECTOR:
            raise Malformed("its mini stream is %d bytes, not a whole number of 64-byte sectors" % self.root.size)
        self.ministream = self.stream_data(self.root, big=True, what="the mini stream")
        self.mini_sectors = self.root.size // MINI_SECTOR
        self.mini_owner = {}

    def check_unowned(self, used):
        """Every allocated sector and mini sector belongs to something, and every free one is zero."""
        # osslsigncode marks the mini sector just past the mini stream's end as a chain's end: it
        # holds no byte of the mini stream, so it is let through; any other is refused.
        for index, value in enumerate(self.minifat):
            if value == FREESECT or index == self.mini_sectors and value == ENDOFCHAIN:
                continue
            if index not in self.mini_owner:
                raise Malformed("mini sector %d is allocated but belongs to no stream" % index)
        for index in used:
            if index not in self.owner:
                raise Malformed("sector %d is allocated but belongs to no stream" % index)
        for index in range(self.sectors):
            if index not in self.owner and self.sector(index).strip(b"\0"):
                raise Malformed("free sector %d holds data" % index)
        for index in range(self.mini_sectors):
            if index not in self.mini_owner and self.mini_sector(index).strip(b"\0"):
                raise Malformed("free mini sector %d holds data" % index)

    def claim(self, sector, what, mini=False):
        owner, count = (self.mini_owner, self.mini_sectors) if mini else (self.owner, self.sectors)
        kind = "mini sector" if mini else "sector"
        if sector > MAXREGSECT or sector >= count:
            raise Malformed("%s points at %s %d, beyond the end of %s" % (what, kind, sector,
                                                                        "the mini stream" if mini else "the file"))
        if sector in owner:
            raise Malformed("%s %d belongs both to %s and to %s" % (kind, sector, owner[sector], what))
        owner[sector] = what

    def sector(self, index):
        return self.data[self.sector_size * (index + 1):self.sector_size * (index + 2)]

    def mini_sector(self, index):
        return self.ministream[MINI_SECTOR * index:MINI_SECTOR * (index + 1)]

    def chain(self, start, count, what, mini=False):
        """The sectors of a chain from START, each claimed for WHAT; COUNT of them if given. A
        chain that loops claims a sector twice, and is refused."""
        table = self.minifat if mini else self.fat
        sectors = []
        sector = start
        while sector != ENDOFCHAIN:
            self.claim(sector, what, mini)
            if sector >= len(table):
                raise Malformed("%s runs past the allocation table" % what)
            sectors.append(sector)
            sector = table[sector]
            if sector != ENDOFCHAIN and sector > MAXREGSECT:
                raise Malformed("%s's chain holds a sector marked free or reserved" % what)
        if not sectors:
            raise Malformed("%s has an empty chain" % what)
        if count is not None and len(sectors) != count:
            raise Malformed("%s has %d sectors, and its size needs %d" % (what, len(sectors), count))
        return sectors

    def stream_data(self, entry, big, what):
        if entry.size == 0:
            if entry.start not in (ENDOFCHAIN, 0) or entry.kind == ROOT and entry.start != ENDOFCHAIN:
                raise Malformed("the empty %s starts at sector %d" % (what, entry.start))
            return b""
        if big:
            sectors = self.chain(entry.start, -(-entry.size // self.sector_size), what)
            data = b"".join(self.sector(s) for s in sectors)
        else:
            sectors = self.chain(entry.start, -(-entry.size // MINI_SECTOR), what, mini=True)
            data = b"".join(self.mini_sector(s) for s in sectors)
        # What follows the end in the last sector is no stream's: it must be zero, so that
        # nothing is carried along unread.
        if data[entry.size:].strip(b"\0"):
            raise Malformed("%s holds data after its end, in its last sector" % what)
        return data[:entry.size]

    def read_entry(self, index, raw, major):
        (length, kind, colour, left, right, child) = struct.unpack_from("<HBBIII", raw, 64)
        clsid = raw[80:96]
        start, size = struct.unpack_from("<IQ", raw, 116)
        where = "directory entry %d" % index
        if kind == UNUSED:
            # Empty: all zero, or (as MS-CFB has it) all zero but for the tree links.
            if raw[:64] != bytes(64) or length or colour or (left, right, child) not in ((0, 0, 0), (NOSTREAM,) * 3) \
                    or raw[80:] != bytes(48):
                raise Malformed("%s is unused but not empty" % where)
            return Entry(index, None, UNUSED, left, right, child, clsid, start, size)
        if kind not in (STORAGE, STREAM, ROOT) or colour not in (0, 1):
            raise Malformed("%s has the unknown object type %d or colour %d" % (where, kind, colour))
        units = [struct.unpack_from("<H", raw, 2 * i)[0] for i in range(32)]
        chars = units.index(0) if 0 in units else 32
        name = raw[:2 * chars].decode("utf-16-le", errors="surrogatepass")
        if chars == 0 or chars > 31 or length != (chars + 1) * 2:
            raise Malformed("%s has the name length %d, and its name %s needs %d"
                            % (where, length, shown(name), (chars + 1) * 2))
        if raw[2 * chars:64] != bytes(64 - 2 * chars):
            raise Malformed("%s has bytes after its name" % where)
        if kind != ROOT and any(c in name for c in "/\\:!"):
            raise Malformed("%s's name %s holds a character names may not hold" % (where, shown(name)))
        if major == 3 and size >> 32:
            raise Malformed("%s's size does not fit version 3" % where)
        if kind == STORAGE and (start, size) != (0, 0):
            raise Malformed("%s is a storage with a stream's start or size" % where)
        if kind == STREAM and (child != NOSTREAM or raw[80:116] != bytes(36)):
            raise Malformed("%s is a stream with a child, class, state or time" % where)
        if kind == ROOT and (name != "Root Entry" or raw[96:116] != bytes(20)):
            raise Malformed("the root storage is not named Root Entry, or has state bits or times")
        if kind == ROOT and (left, right) != (NOSTREAM, NOSTREAM):
            raise Malformed("the root storage has siblings")
        return Entry(index, name, kind, left, right, child, clsid, start, size)

    def build_tree(self):
        """Each storage's children from its red-black tree: every allocated entry reached once,
        the tree in its order, no two names alike."""
        reached = {0}

        def walk(storage):
            stack = [(storage.child, None, None)]
            children = []
            while stack:
                index, low, high = stack.pop()
                if index == NOSTREAM:
                    continue
                if index >= len(self.entries) or self.entries[index].kind in (UNUSED, ROOT):
                    raise Malformed("storage %s points at directory entry %d, which is no entry"
                                    % (shown(storage.path or "root"), index))
                if index in reached:
                    raise Malformed("directory entry %d is reached twice" % index)
                reached.add(index)
                entry = self.entries[index]
                key = cfb_order(entry.name)
                if low is not None and key <= low or high is not None and key >= high:
                    raise Malformed("directory entry %d (%s) is out of its storage's order, or its name is "
                                    "there twice" % (index, shown(entry.name)))
                entry.path = entry.name if not storage.path else storage.path + "/" + entry.name
                children.append(entry)
                stack.append((entry.left, low, key))
                stack.append((entry.right, key, high))
            upper = [cfb_upper(c.name) for c in children]
            if len(set(upper)) != len(upper):
                raise Malformed("storage %s holds two entries of one name" % shown(storage.path or "root"))
            storage.children = children
            for child in children:
                if child.kind == STORAGE:
                    walk(child)

        walk(self.entries[0])
        for entry in self.entries:
            if entry.kind != UNUSED and entry.index not in reached:
                raise Malformed("directory entry %d (%s) is in no storage" % (entry.index, shown(entry.name)))

    def streams(self):
        """{path: bytes} for every stream, and {path: class ID} for every storage."""
        streams, storages = {}, {}
        for entry in self.entries:
            if entry.kind == STREAM:
                streams[entry.path] = entry.data
            elif entry.kind in (STORAGE, ROOT):
                storages[entry.path] = entry.clsid
        return streams, storages
