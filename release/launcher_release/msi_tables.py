"""Windows Installer tables as msiinfo exports them and msibuild imports them (three header lines:
the column names, their types, the table's name and key columns; then a row a line, cells split
by tabs), and the rules the packages' build applies after wixl: a short name for every file,
folder and shortcut, the rows of a search for an installed component, the search properties made
secure, and the summary information in the database's code page. Cells are text decoded from
UTF-8 with surrogate escapes, so that any bytes are written back as they were read."""
import hashlib
import re
import struct

from .errors import UnreadableTable
from .runner import CHILD_TIME_LIMIT

HEADER_LINES = 3
# Windows Installer's Filename type: up to eight of these characters, then up to three after a dot.
SHORT_CHARACTER = r"[A-Za-z0-9_^$~!#%&'(){}@`-]"
SHORT_NAME = re.compile(r"%s{1,8}(\.%s{1,3})?\Z" % (SHORT_CHARACTER, SHORT_CHARACTER))
# WiX's search for an installed component by its GUID, in the one form the build takes out of a
# package source for wixl, which knows no ComponentSearch.
SPACE = r"[ \t\r\n]*"
COMPONENT_SEARCH = re.compile(
    r'<Property Id="([A-Z][A-Z0-9_]*)">%s<ComponentSearch Id="([A-Za-z_][A-Za-z0-9_.]*)" '
    r'Guid="([0-9A-Fa-f-]+)" Type="(file|directory)"/>%s</Property>' % (SPACE, SPACE))
# msidbLocatorTypeDirectory 0, msidbLocatorTypeFileName 1: what the component's key path is.
LOCATOR_TYPES = {"file": 1, "directory": 0}
SUMMARY_FIELDS = ("Subject", "Author", "Template")


def decoded(data):
    return data.decode("utf-8", "surrogateescape")


def encoded(text):
    return text.encode("utf-8", "surrogateescape")


class Table:
    """One table: its name, its three header lines as exported, and its rows, lists of cells."""

    def __init__(self, name, header, rows):
        self.name, self.header, self.rows = name, header, rows

    @classmethod
    def parse(cls, name, data):
        lines = decoded(data).replace("\r", "").split("\n")
        if len(lines) < HEADER_LINES + 1:
            raise UnreadableTable("the %s table has no header" % name)
        return cls(name, lines[:HEADER_LINES], [line.split("\t") for line in lines[HEADER_LINES:] if line])

    @property
    def columns(self):
        return self.header[0].split("\t")

    def column(self, name):
        """The cells of column NAME, of the rows that reach it."""
        if name not in self.columns:
            raise UnreadableTable("the %s table has no column %s" % (self.name, name))
        at = self.columns.index(name)
        return [row[at] for row in self.rows if at < len(row)]

    def values(self):
        """{first cell: the rest}, the first row of each key kept: the Property table's values,
        each whole, whatever it holds."""
        found = {}
        for row in self.rows:
            if len(row) > 1:
                found.setdefault(row[0], "\t".join(row[1:]))
        return found

    def idt(self):
        """The table as msibuild imports it: lines ended by a line feed."""
        return encoded("".join(line + "\n" for line in self.header + ["\t".join(row) for row in self.rows]))


def read_table(runner, package, name, cwd=None):
    """NAME of PACKAGE, read by msiinfo within the children's time limit."""
    result = runner.run(["msiinfo", "export", package, name], cwd=cwd, time_limit=CHILD_TIME_LIMIT)
    if result.returncode != 0:
        raise UnreadableTable("msiinfo cannot read the %s table: %s" % (name, decoded(result.stderr).strip()))
    return Table.parse(name, result.stdout)


def read_summary(runner, package, cwd=None):
    """The summary information as msiinfo shows it: {field: value}."""
    result = runner.run(["msiinfo", "suminfo", package], cwd=cwd, time_limit=CHILD_TIME_LIMIT)
    if result.returncode != 0:
        raise UnreadableTable("msiinfo cannot read the summary information: %s" % decoded(result.stderr).strip())
    fields = {}
    for line in decoded(result.stdout).split("\n"):
        field, colon, value = line.partition(": ")
        if colon:
            fields.setdefault(field, value)
    return fields


def summary_values(data):
    """{property id: value} of a summary information stream's first section, as Windows reads
    it: the numbers (VT_I2) as int, the strings (VT_LPSTR) as the bytes stored, without their
    terminating zero."""
    try:
        section = struct.unpack_from("<I", data, 44)[0]
        count = struct.unpack_from("<I", data, section + 4)[0]
        values = {}
        for index in range(count):
            pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * index)
            kind = struct.unpack_from("<I", data, section + offset)[0]
            if kind == 2:
                values[pid] = struct.unpack_from("<h", data, section + offset + 4)[0]
            elif kind == 30:
                size = struct.unpack_from("<I", data, section + offset + 4)[0]
                values[pid] = data[section + offset + 8:section + offset + 8 + size].rstrip(b"\0")
        return values
    except struct.error:
        raise UnreadableTable("the summary information ends short")


def stored_summary(runner, package):
    """The code page the summary information declares, and its author decoded from it."""
    result = runner.run(["msiinfo", "extract", package, "\x05SummaryInformation"], time_limit=CHILD_TIME_LIMIT)
    if result.returncode != 0:
        raise UnreadableTable("msiinfo cannot extract the summary information: %s" % decoded(result.stderr).strip())
    values = summary_values(result.stdout)
    code_page = values.get(1)
    try:
        return code_page, values.get(4, b"").decode("cp%s" % code_page, "replace")
    except LookupError:
        raise UnreadableTable("the summary information declares the code page %s" % code_page)


def summary_bytes(fields, code_page):
    """The summary's SUMMARY_FIELDS written in CODE_PAGE, the database's."""
    written = []
    for field in SUMMARY_FIELDS:
        try:
            written.append(fields.get(field, "").encode("cp%s" % code_page))
        except (LookupError, UnicodeError):
            raise UnreadableTable("the %s cannot be written in code page %s" % (field, code_page))
    return written


def take_component_searches(source):
    """SOURCE without its component searches, and the searches, each (property, signature,
    component GUID in braces and upper case, locator type)."""
    searches = [(property, signature, "{%s}" % guid.upper(), LOCATOR_TYPES[kind])
                for property, signature, guid, kind in COMPONENT_SEARCH.findall(source)]
    rest = COMPONENT_SEARCH.sub("", source)
    if "<ComponentSearch" in rest:
        raise UnreadableTable("it has a ComponentSearch in another form than <Property Id=\"P\"><ComponentSearch "
                              "Id=\"S\" Guid=\"G\" Type=\"file\"/></Property>, the one the build takes out for wixl")
    return rest, searches


def search_statements(searches, sequences):
    """The SQL that adds SEARCHES: a CompLocator row each and its AppSearch row, and the
    AppSearch action in each of SEQUENCES (name: Table) that lacks it, where wixl, having no
    search of its own to run, left it out."""
    if not searches:
        return []
    statements = ["CREATE TABLE `CompLocator` (`Signature_` CHAR(72) NOT NULL, `ComponentId` CHAR(38) NOT NULL, "
                  "`Type` SHORT PRIMARY KEY `Signature_`)"]
    for property, signature, component, kind in searches:
        statements.append("INSERT INTO `CompLocator` (`Signature_`, `ComponentId`, `Type`) VALUES ('%s', '%s', %d)"
                          % (signature, component, kind))
        statements.append("INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('%s', '%s')"
                          % (property, signature))
    for name, sequence in sequences.items():
        if "AppSearch" not in [row[0] for row in sequence.rows]:
            statements.append("INSERT INTO `%s` (`Action`, `Sequence`) VALUES ('AppSearch', 50)" % name)
    return statements


def secure_properties(app_search, properties):
    """SecureCustomProperties with every property a search sets added, in the search's order:
    what the user's interface sequence found then reaches an installation that runs elevated."""
    secure = [name for name in properties.values().get("SecureCustomProperties", "").split(";") if name]
    for row in app_search.rows:
        if re.match(r"[A-Z][A-Z0-9_]*\Z", row[0]) and row[0] not in secure:
            secure.append(row[0])
    return ";".join(secure)


def short_name(long, taken):
    """LONG's short name, free among TAKEN: up to four letters and digits of its stem, upper
    case, then hexadecimal digits of the SHA-1 of LONG (its UTF-8 bytes, followed by 1, 2, ...
    until the name is free) up to eight characters, and up to three letters and digits of its
    extension. It depends on the name alone, so the same name has the same short name in every
    package."""
    stem, extension = long, ""
    split = re.match(r"(.+)\.([^.]+)\Z", long, re.S)
    if split:
        stem, extension = split.groups()
    stem = re.sub(r"[^A-Z0-9]", "", ascii_upper(stem))[:4]
    extension = re.sub(r"[^A-Z0-9]", "", ascii_upper(extension))[:3]
    extension = "." + extension if extension else ""
    salt = ""
    while True:
        digits = hashlib.sha1(encoded(long) + salt.encode()).hexdigest().upper()[:8 - len(stem)]
        short = stem + digits + extension
        if short not in taken:
            return short
        salt = str(int(salt or 0) + 1)


def ascii_upper(text):
    """TEXT with a-z in upper case and every other character as it is."""
    return text.translate({code: code - 32 for code in range(ord("a"), ord("z") + 1)})


def sort_key(entry):
    """The order in which names get their short names: their cells joined, as bytes, with ; [ ]
    before any other character (the order the packages have always been built in)."""
    joined = "\x04".join(entry[:4]).translate({ord(";"): 1, ord("["): 2, ord("]"): 3})
    return encoded(joined)


def with_short_names(tables):
    """The Directory, File and Shortcut tables of TABLES (name: Table, with Component) with a
    short name before each long name that is not one itself, as SHORT|long, unique in its
    folder. The root (no parent) and the folders Windows Installer names itself (".") have none;
    a name that already holds | or : is refused."""
    folder_of = {row[0]: row[2] for row in tables["Component"].rows}
    taken, named = {}, []
    for table in ("Directory", "File", "Shortcut"):
        for row in tables[table].rows:
            key, folder, name = row[0], row[1], row[2]
            if table == "File":
                folder = folder_of.get(folder, "")
            if table == "Directory" and (folder == "" or name == "."):
                continue
            if re.search(r"[|:]", name):
                raise UnreadableTable("it gives the %s %s the name \"%s\": names are written without short names or "
                                      "source names, which the build adds" % (table, key, name))
            if SHORT_NAME.match(name):
                taken.setdefault(folder, set()).add(ascii_upper(name))
            else:
                named.append((name, table, key, folder))
    short_of = {}
    for name, table, key, folder in sorted(named, key=sort_key):
        short = short_name(name, taken.setdefault(folder, set()))
        taken[folder].add(short)
        short_of[table, key] = short
    result = {}
    for table in ("Directory", "File", "Shortcut"):
        rows = [row[:2] + ["%s|%s" % (short_of[table, row[0]], row[2])] + row[3:] if (table, row[0]) in short_of
                else row for row in tables[table].rows]
        result[table] = Table(table, tables[table].header, rows)
    return result
