"""package-tables' command line: what packaging/build-package does to a package's tables before
and after wixl (build_package.py calls take_searches and finish), and the reading of a package's
tables for the tests.

    package-tables take-searches SOURCE.wxs SEARCHES
    package-tables finish FOLDER CODE_PAGE ORGANISATION_NAME SEARCHES PACKAGE_CODE
    package-tables rows PACKAGE TABLE
    package-tables cell PACKAGE TABLE KEY COLUMN
    package-tables names PACKAGE
    package-tables summary PACKAGE

Each step that wixl cannot do is explained where msi_tables.py makes it. Exit status 0 done, 1
refused with the reason, 2 a wrong command line."""
import argparse
import os
import sys

from . import msi_tables
from .errors import UnreadableTable
from .msi_tables import decoded, encoded, read_summary, read_table
from .runner import Runner

PROGRAM = "package-tables"
PACKAGE = "package.msi"


def msibuild(runner, folder, *arguments):
    result = runner.run(["msibuild", PACKAGE] + list(arguments), cwd=folder)
    if result.returncode != 0:
        shown = " ".join(decoded(a) if isinstance(a, bytes) else a for a in arguments)
        raise UnreadableTable("msibuild could not run %s: %s" % (shown, decoded(result.stderr).strip()))


def import_table(runner, folder, name, data):
    """Replaces table NAME with DATA, written as FOLDER/NAME.idt."""
    with open(os.path.join(folder, name + ".idt"), "wb") as file:
        file.write(data)
    msibuild(runner, folder, "-i", name + ".idt")


def take_searches(source, searches_file):
    """Takes the component searches out of SOURCE, for wixl, into SEARCHES_FILE, one a line."""
    with open(source, "rb") as file:
        rest, searches = msi_tables.take_component_searches(decoded(file.read()))
    with open(source, "wb") as file:
        file.write(encoded(rest))
    with open(searches_file, "w", encoding="utf-8") as file:
        file.writelines("%s\t%s\t%s\t%d\n" % search for search in searches)


def mark_upgrade(upgrade):
    """wixl cannot mark the upgrade's maximum version as included (WiX's AllowSameVersionUpgrades):
    its row gets that attribute (msidbUpgradeAttributesVersionMaxInclusive, 512), so that a
    package of other settings and the same version replaces the installed one."""
    marked = 0
    for row in upgrade.rows:
        if row[-3:] == ["1", "", "WIX_UPGRADE_DETECTED"]:
            row[-3] = "513"
            marked += 1
    if not marked:
        raise UnreadableTable("it has no upgrade row of the expected form (MajorUpgrade)")
    return upgrade


def check_sequence(sequence):
    """RemoveExistingProducts goes right after InstallInitialize (wixl puts it after
    InstallValidate), so that removing the installed product and installing this one are one
    transaction: a failed upgrade is rolled back to the installed product. It stays ahead of the
    new files, because installing over the old product first would leave the replacing to the
    file rules, and an unversioned launcher that looks changed since it was installed is kept."""
    rows = [row[:3] for row in sequence.rows]
    if (["InstallInitialize", "", "1500"] not in rows or ["RemoveExistingProducts", "", "1401"] not in rows
            or any(row[-1] == "1501" for row in sequence.rows)):
        raise UnreadableTable("wixl wrote another InstallExecuteSequence than the build expects: "
                              "RemoveExistingProducts at 1401, InstallInitialize at 1500 and nothing at 1501")


def finish(runner, folder, code_page, organisation, searches_file, package_code):
    """The steps after wixl on FOLDER/package.msi, in this order: the code page, the upgrade row,
    the sequence, the searches and their secure properties, the short names, the summary, and the
    publisher read back in the code page to prove it survived."""
    def table(name):
        return read_table(runner, PACKAGE, name, folder)

    upgrade = mark_upgrade(table("Upgrade"))
    # A table of the name _ForceCodepage sets the code page; the rest is written after it, in it.
    import_table(runner, folder, "_ForceCodepage", b"\r\n\r\n%s\t_ForceCodepage\r\n" % code_page.encode())
    import_table(runner, folder, "Upgrade", upgrade.idt())
    check_sequence(table("InstallExecuteSequence"))
    msibuild(runner, folder, "-q", "UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 "
                                   "WHERE `Action` = 'RemoveExistingProducts'")
    with open(searches_file, encoding="utf-8") as file:
        searches = [tuple(line.rstrip("\n").split("\t")) for line in file if line.strip()]
    searches = [(property, signature, component, int(kind)) for property, signature, component, kind in searches]
    sequences = {}
    for name in ("InstallUISequence", "InstallExecuteSequence"):
        sequences[name] = table(name)
    for statement in msi_tables.search_statements(searches, sequences):
        msibuild(runner, folder, "-q", statement)
    secure = msi_tables.secure_properties(table("AppSearch"), table("Property"))
    msibuild(runner, folder, "-q", "UPDATE `Property` SET `Value` = '%s' WHERE `Property` = 'SecureCustomProperties'"
             % secure)
    named = msi_tables.with_short_names({name: table(name) for name in ("Component", "Directory", "File", "Shortcut")})
    for name in ("Directory", "File", "Shortcut"):
        import_table(runner, folder, name, named[name].idt())
    # msibuild -s rewrites the subject, author and template with the package code: wixl's, in CODE_PAGE.
    fields = msi_tables.summary_bytes(read_summary(runner, PACKAGE, folder), code_page)
    msibuild(runner, folder, "-s", *fields, "{%s}" % package_code)
    if table("Property").values().get("Manufacturer") != organisation:
        raise UnreadableTable("the publisher does not read back as \"%s\" in code page %s" % (organisation, code_page))


def names(runner, package):
    """Each file, folder and shortcut name as `TABLE KEY SHORT LONG`, tab-separated, and a line
    `FAULT: ...` for each that is not SHORT|long with a valid upper-case short name, unique in its
    folder, or a valid short name alone."""
    tables = {name: read_table(runner, package, name) for name in ("Component", "Directory", "File", "Shortcut")}
    folder_of = {row[0]: row[2] for row in tables["Component"].rows}
    taken, lines = {}, []
    for table in ("Directory", "File", "Shortcut"):
        for row in tables[table].rows:
            folder = folder_of.get(row[1], "") if table == "File" else row[1]
            if table == "Directory" and (not folder or row[2] == "."):
                continue
            short, _, long = row[2].rpartition("|")
            if not msi_tables.SHORT_NAME.match(short or long) or short != msi_tables.ascii_upper(short) \
                    or not (short or long).isascii():
                lines.append("FAULT: %s %s: %s has no valid short name" % (table, row[0], row[2]))
            short = msi_tables.ascii_upper(short or long)
            if short in taken.setdefault(folder, set()):
                lines.append("FAULT: %s %s: %s is taken in its folder" % (table, row[0], short))
            taken[folder].add(short)
            lines.append("%s\t%s\t%s\t%s" % (table, row[0], short, long))
    return lines


def parser():
    result = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    commands = result.add_subparsers(dest="command", required=True)
    for name, operands in (("take-searches", ("source", "searches")),
                           ("finish", ("folder", "code_page", "organisation", "searches", "package_code")),
                           ("rows", ("package", "table")), ("cell", ("package", "table", "key", "column")),
                           ("names", ("package",)), ("summary", ("package",))):
        command = commands.add_parser(name)
        for operand in operands:
            command.add_argument(operand)
    return result


def main(arguments=None):
    options = parser().parse_args(sys.argv[1:] if arguments is None else arguments)
    runner = Runner()
    try:
        if options.command == "take-searches":
            take_searches(options.source, options.searches)
        elif options.command == "finish":
            finish(runner, options.folder, options.code_page, options.organisation, options.searches,
                   options.package_code)
        elif options.command == "rows":
            for row in read_table(runner, options.package, options.table).rows:
                print("\t".join(row))
        elif options.command == "cell":
            table = read_table(runner, options.package, options.table)
            rows = [row for row in table.rows if row[0] == options.key]
            column = int(options.column) - 1
            if rows and column < len(rows[0]):
                print(rows[0][column])
        elif options.command == "names":
            print("\n".join(names(runner, options.package)))
        else:
            code_page, author = msi_tables.stored_summary(runner, options.package)
            print(code_page)
            print(author)
    except (UnreadableTable, OSError) as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    return 0

