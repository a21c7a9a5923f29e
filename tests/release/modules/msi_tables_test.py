"""The packages' tables without wixl: tables read and written back byte for byte, short names
(their form, the same for the same long name, collisions in a folder), the component searches'
rows and secure properties, and the summary information."""
import struct
import unittest

from launcher_release.errors import UnreadableTable
from launcher_release.msi_tables import (
    Table, search_statements, secure_properties, short_name, summary_bytes, summary_values,
    take_component_searches, with_short_names)


def table(name, columns, rows):
    header = ["\t".join(columns), "\t".join("s72" for _ in columns), "%s\t%s" % (name, columns[0])]
    return Table(name, header, [list(row) for row in rows])


def tables(directories=(), files=(), shortcuts=()):
    return {
        "Component": table("Component", ["Component", "ComponentId", "Directory_"], [("Main", "{X}", "APPDIR")]),
        "Directory": table("Directory", ["Directory", "Directory_Parent", "DefaultDir"],
                           [("TARGETDIR", "", "SourceDir"), ("ProgramMenuFolder", "TARGETDIR", ".")]
                           + list(directories)),
        "File": table("File", ["File", "Component_", "FileName"], files),
        "Shortcut": table("Shortcut", ["Shortcut", "Directory_", "Name"], shortcuts),
    }


class TableTest(unittest.TestCase):
    def test_reads_and_writes_back_every_byte(self):
        exported = ("Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\nManufacturer\tS\xf8n; [x]\r\n"
                    "Odd\t").encode("utf-8") + b"\xff\xfe\r\n"
        read = Table.parse("Property", exported)
        self.assertEqual(read.values(), {"Manufacturer": "S\xf8n; [x]", "Odd": "\udcff\udcfe"})
        self.assertEqual(read.idt(), exported.replace(b"\r", b""))
        self.assertEqual(read.column("Value"), ["S\xf8n; [x]", "\udcff\udcfe"])
        with self.assertRaises(UnreadableTable):
            read.column("Missing")
        with self.assertRaises(UnreadableTable):
            Table.parse("Property", b"Property\tValue\r\n")


class ShortNameTest(unittest.TestCase):
    def test_form(self):
        cases = [
            ("support-page-launcher.exe", r"SUPP[0-9A-F]{4}\.EXE"),
            ("THIRD-PARTY-NOTICES.txt", r"THIR[0-9A-F]{4}\.TXT"),
            ("Zakład [Łódź] Sp. z o.o", r"ZAKA[0-9A-F]{4}\.O"),
            ("支持中心", r"[0-9A-F]{8}"),
            (".hidden", r"HIDD[0-9A-F]{4}"),
            ("a.b.c.longer", r"ABC[0-9A-F]{5}\.LON"),
        ]
        for long, form in cases:
            with self.subTest(long=long):
                self.assertRegex(short_name(long, set()), r"\A%s\Z" % form)

    def test_collisions_in_a_folder(self):
        # "Remote Support 70310" hashes to the same digits as "Remote Support"; the later of the
        # two in the order of long names hashes its name followed by 1.
        named = with_short_names(tables(shortcuts=[("A", "ProgramMenuFolder", "Remote Support 70310"),
                                                   ("B", "ProgramMenuFolder", "Remote Support"),
                                                   ("C", "APPDIR", "Remote Support")]))
        self.assertEqual([row[2] for row in named["Shortcut"].rows],
                         ["REMO3616|Remote Support 70310", "REMOC9E6|Remote Support", "REMOC9E6|Remote Support"])
        # A valid short name is its own, and takes its name in its folder.
        self.assertNotEqual(short_name("Remote Support", {"REMOC9E6"}), "REMOC9E6")

    def test_rows(self):
        named = with_short_names(tables(
            directories=[("APPDIR", "ProgramFiles64Folder", "O'Brien; S\xf8n & Co"), ("ProgramFiles64Folder", "TARGETDIR", ".")],
            files=[("Launcher", "Main", "support-page-launcher.exe"), ("Licence", "Main", "LICENSE")]))
        directories = {row[0]: row[2] for row in named["Directory"].rows}
        self.assertEqual(directories["TARGETDIR"], "SourceDir")
        self.assertEqual(directories["ProgramFiles64Folder"], ".")
        self.assertRegex(directories["APPDIR"], r"\AOBRI[0-9A-F]{4}\|O'Brien; S\xf8n & Co\Z")
        files = {row[0]: row[2] for row in named["File"].rows}
        self.assertEqual(files["Licence"], "LICENSE")
        self.assertEqual(files["Launcher"].split("|")[0], short_name("support-page-launcher.exe", set()))
        with self.assertRaisesRegex(UnreadableTable, "without short names"):
            with_short_names(tables(files=[("Launcher", "Main", "SUPP1234.EXE|support-page-launcher.exe")]))


class SearchTest(unittest.TestCase):
    SOURCE = ('<Product>\n  <Property Id="PER_MACHINE_LAUNCHER">\n    <ComponentSearch Id="Found.Launcher" '
              'Guid="1b2c-ab" Type="file"/>\n  </Property>\n</Product>\n')

    def test_searches_leave_the_source_and_become_rows(self):
        rest, searches = take_component_searches(self.SOURCE)
        self.assertEqual(rest, "<Product>\n  \n</Product>\n")
        self.assertEqual(searches, [("PER_MACHINE_LAUNCHER", "Found.Launcher", "{1B2C-AB}", 1)])
        sequences = {"InstallUISequence": table("InstallUISequence", ["Action", "Condition", "Sequence"], []),
                     "InstallExecuteSequence": table("InstallExecuteSequence", ["Action", "Condition", "Sequence"],
                                                     [("AppSearch", "", "50")])}
        self.assertEqual(search_statements(searches, sequences), [
            "CREATE TABLE `CompLocator` (`Signature_` CHAR(72) NOT NULL, `ComponentId` CHAR(38) NOT NULL, "
            "`Type` SHORT PRIMARY KEY `Signature_`)",
            "INSERT INTO `CompLocator` (`Signature_`, `ComponentId`, `Type`) VALUES ('Found.Launcher', '{1B2C-AB}', 1)",
            "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('PER_MACHINE_LAUNCHER', 'Found.Launcher')",
            "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)"])
        self.assertEqual(search_statements([], sequences), [])

    def test_other_forms_are_refused(self):
        for source in ('<Property Id="P"><ComponentSearch Id="S" Guid="G" Type="registry"/></Property>',
                       '<Property Id="P"><ComponentSearch Guid="1" Id="S" Type="file"/></Property>'):
            with self.subTest(source=source), self.assertRaises(UnreadableTable):
                take_component_searches(source)

    def test_secure_properties(self):
        properties = table("Property", ["Property", "Value"], [("SecureCustomProperties", "WIX_UPGRADE_DETECTED")])
        searches = table("AppSearch", ["Property", "Signature_"],
                         [("PER_MACHINE_LAUNCHER", "S"), ("WIX_UPGRADE_DETECTED", "T"), ("lower", "U")])
        self.assertEqual(secure_properties(searches, properties), "WIX_UPGRADE_DETECTED;PER_MACHINE_LAUNCHER")
        empty = table("Property", ["Property", "Value"], [])
        self.assertEqual(secure_properties(searches, empty), "PER_MACHINE_LAUNCHER;WIX_UPGRADE_DETECTED")


class SummaryTest(unittest.TestCase):
    @staticmethod
    def stream(code_page, author):
        """A summary information stream of one section: the code page (1) and the author (4)."""
        entries = [(1, struct.pack("<Ih", 2, code_page) + b"\0\0"),
                   (4, struct.pack("<II", 30, len(author) + 1) + author + b"\0" * (4 - len(author) % 4))]
        offset, index, body = 8 + 8 * len(entries), b"", b""
        for pid, value in entries:
            index += struct.pack("<II", pid, offset + len(body))
            body += value
        section = struct.pack("<II", 8 + len(index) + len(body), len(entries)) + index + body
        return b"\xfe\xff" + b"\0" * 42 + struct.pack("<I", 48) + section

    def test_written_in_the_code_page_and_read_back(self):
        written = summary_bytes({"Subject": "Remote Support", "Author": "Sp. z o.o. Łódź", "Template": "x64;1033"}, 1250)
        self.assertEqual(written, [b"Remote Support", "Sp. z o.o. Łódź".encode("cp1250"), b"x64;1033"])
        values = summary_values(self.stream(1250, written[1]))
        self.assertEqual(values, {1: 1250, 4: "Sp. z o.o. Łódź".encode("cp1250")})
        with self.assertRaises(UnreadableTable):
            summary_bytes({"Author": "支持中心"}, 1252)
        with self.assertRaises(UnreadableTable):
            summary_values(self.stream(1250, written[1])[:60])


if __name__ == "__main__":
    unittest.main()
