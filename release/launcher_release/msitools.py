"""What msitools read from a package, always from the private copy whose layout the strict
reader has accepted, so that they see the streams it saw: the Property table, the launcher
extracted (only when the package's files take at most EXTRACTION_LIMIT bytes), and the first
table whose rows differ from another package's."""
import os
import resource
import signal
import struct
import tempfile

from .display import shown
from .errors import Refused, UnreadableTable
from .msi_tables import read_table
from .runner import CHILD_TIME_LIMIT

# The most a package's files may take when extracted for the check: the launcher and its few
# small files take well under a megabyte.
EXTRACTION_LIMIT = 64 * 1024 * 1024
LAUNCHER_NAME = "support-page-launcher.exe"


def properties(runner, work, copy):
    """The Property table as {name: value}."""
    try:
        return read_table(runner, copy, "Property", work).values()
    except UnreadableTable:
        raise Refused("is not a launcher or package: it is not an MSI package")


def cabinet_sizes(content):
    """The sizes a cabinet (MSCF) declares for its files, added up."""
    try:
        total = 0
        files_at, = struct.unpack_from("<I", content, 16)
        count, = struct.unpack_from("<H", content, 28)
        at = files_at
        for _ in range(count):
            total += struct.unpack_from("<I", content, at)[0]
            end = content.index(b"\0", at + 16)
            at = end + 1
        return total
    except (struct.error, ValueError):
        raise Refused("is malformed: a cabinet in it has a file list that ends short")


def extracted_size(runner, work, copy, streams):
    """The most bytes extracting the package may write, by its File table and by the sizes
    its cabinets declare for their files."""
    table = 0
    try:
        sizes = read_table(runner, copy, "File", work).column("FileSize")
    except UnreadableTable:
        sizes = []
    for size in sizes:
        try:
            table += max(0, int(size))
        except ValueError:
            raise Refused("is malformed: its File table gives the size '%s'" % shown(size))
    cabinets = sum(cabinet_sizes(content) for content in streams.values() if content[:4] == b"MSCF")
    return max(table, cabinets)


def limit_file_size():
    """In the child, before msiextract starts: whatever the package declares, no file it writes
    grows past EXTRACTION_LIMIT, and one that would ends it with SIGXFSZ."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (EXTRACTION_LIMIT, EXTRACTION_LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def extract_launcher(runner, work, copy, streams):
    """The path of the one launcher the package holds, extracted into WORK."""
    size = extracted_size(runner, work, copy, streams)
    if size > EXTRACTION_LIMIT:
        raise Refused("is not a package of this launcher: its files would take %d bytes, and no more than %d are "
                      "extracted to check it" % (size, EXTRACTION_LIMIT))
    contents = os.path.join(work, "contents")
    os.mkdir(contents)
    result = runner.run(["msiextract", "-C", contents, copy], cwd=work, preexec_fn=limit_file_size,
                        time_limit=CHILD_TIME_LIMIT)
    if result.returncode == -signal.SIGXFSZ:
        raise Refused("is not a package of this launcher: its files take more than the %d bytes extracted to check "
                      "it" % EXTRACTION_LIMIT)
    if result.returncode != 0:
        raise Refused("is not a package of this launcher: its files cannot be extracted")
    found = []
    for folder, _, names in os.walk(contents):
        found += [os.path.join(folder, n) for n in names if n == LAUNCHER_NAME]
    if len(found) != 1:
        raise Refused("is not a package of this launcher: it holds %d %s, not one" % (len(found), LAUNCHER_NAME))
    return found[0]


def table_names(runner, work, package):
    result = runner.run(["msiinfo", "tables", package], cwd=work, time_limit=CHILD_TIME_LIMIT)
    return set(result.stdout.decode("utf-8", "replace").split())


def exported_table(runner, work, package, table):
    """TABLE as msiinfo exports it: its rows, and the files it writes a table's binary cells
    into, in folders of their own."""
    folder = tempfile.mkdtemp(dir=work)
    result = runner.run(["msiinfo", "export", package, table], cwd=folder, time_limit=CHILD_TIME_LIMIT)
    files = {}
    for directory, folders, names in os.walk(folder):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(directory, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, folder)] = file.read()
    return result.stdout, files


def first_table_difference(runner, work, package, other):
    """The first table whose rows differ between PACKAGE and OTHER, as msiinfo exports them, or
    None."""
    for table in sorted((table_names(runner, work, package) | table_names(runner, work, other))
                        - {"_SummaryInformation"}):
        if exported_table(runner, work, package, table) != exported_table(runner, work, other, table):
            return table
    return None


def creating_application(runner, package):
    """The creating application the package's summary information names ("msitools 0.101"), or
    "" where msiinfo cannot say."""
    result = runner.run(["msiinfo", "suminfo", package], time_limit=CHILD_TIME_LIMIT)
    if result.returncode != 0:
        return ""
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("Application: "):
            return line[len("Application: "):].strip()
    return ""
