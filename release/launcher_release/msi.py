"""MSI packages as compound files: read strictly and cross-checked with olefile (in a bounded child); their stream
names decoded; the Authenticode digest of a package."""
import json
import struct
import sys

from .compound_file import STREAM, CompoundFile
from .display import shown
from .errors import CannotCheck, Malformed, Refused, TimedOut
from .runner import CHILD_TIME_LIMIT

DIGITAL_SIGNATURE = "\x05DigitalSignature"
DIGITAL_SIGNATURE_EX = "\x05MsiDigitalSignatureEx"
SIGNATURE_STREAMS = (DIGITAL_SIGNATURE, DIGITAL_SIGNATURE_EX)
SUMMARY_INFORMATION = "\x05SummaryInformation"
MSI_CHARACTERS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"


def read_compound(data):
    """DATA as a CompoundFile; refused as malformed when it breaks any rule or cannot be read."""
    try:
        return CompoundFile(data)
    except Malformed as error:
        raise Refused("is malformed: %s" % error)
    except (struct.error, IndexError, ValueError, UnicodeDecodeError) as error:
        raise Refused("is malformed: its compound file cannot be read (%s)" % error)


# olefile's listing of a compound file, as {path: size} in JSON, or its error on the error stream.
OLEFILE_LISTING = """import json, sys
import olefile
try:
    ole = olefile.OleFileIO(sys.argv[1])
    listing = {"/".join(path): ole.get_size("/".join(path)) for path in ole.listdir(streams=True, storages=False)}
    ole.close()
except Exception as error:
    sys.exit(str(error) or type(error).__name__)
print(json.dumps(listing))
"""


def cross_check_with_olefile(compound, copy, runner):
    """olefile, an independent reader, must see the same streams in the file COPY: a
    disagreement means one of the two readers is misled, and the file is refused. olefile runs
    in a child under the children's time limit, since some of its work grows faster than the
    file: no file can hold the answer up longer than that."""
    try:
        result = runner.run([sys.executable, "-B", "-c", OLEFILE_LISTING, copy], time_limit=CHILD_TIME_LIMIT)
    except TimedOut:
        raise Refused("cannot be read in bounded time: olefile did not finish reading it within the %d seconds it "
                      "is given" % CHILD_TIME_LIMIT)
    except OSError as error:
        raise CannotCheck("cannot run olefile's reader: %s" % error)
    if result.returncode != 0:
        raise Refused("is malformed: olefile cannot read it (%s)"
                      % shown(result.stderr.decode(errors="replace").strip().splitlines()[-1:][0]
                              if result.stderr.strip() else "status %d" % result.returncode))
    theirs = json.loads(result.stdout)
    ours = {entry.path: entry.size for entry in compound.entries if entry.kind == STREAM}
    if theirs != ours:
        raise Refused("is malformed: olefile reads other streams in it than the compound file's directory holds")


def msi_digest(compound, hash_constructor):
    """The Authenticode digest of an MSI package: the contents of its streams, storage by
    storage, children in the order of their UTF-16 names' bytes (a name before the longer
    names it starts), each storage's class ID after its children; the root's signature
    streams left out."""
    digest = hash_constructor()

    def add(storage):
        for child in sorted(storage.children, key=lambda c: c.name.encode("utf-16-le")):
            if child.kind == STREAM:
                if storage is compound.root and child.name in SIGNATURE_STREAMS:
                    continue
                digest.update(child.data)
            else:
                add(child)
        digest.update(storage.clsid)

    add(compound.root)
    return digest.digest()


def msi_name(name):
    """(is a table, readable name) of an MSI stream name, decoded from its packed form."""
    out, table = [], False
    for at, ch in enumerate(name):
        code = ord(ch)
        if code == 0x4840 and at == 0:
            table = True
        elif 0x3800 <= code < 0x4800:
            code -= 0x3800
            out.append(MSI_CHARACTERS[code & 0x3F] + MSI_CHARACTERS[(code >> 6) & 0x3F])
        elif 0x4800 <= code < 0x4840:
            out.append(MSI_CHARACTERS[code - 0x4800])
        else:
            out.append(ch)
    return table, "".join(out)


def describe_entry(path):
    parts = path.split("/")
    table, name = msi_name(parts[-1])
    name = "/".join(shown(msi_name(p)[1]) for p in parts[:-1] + [name]) if len(parts) > 1 else shown(name)
    return ("the %s table" % name) if table else ("the stream %s" % name)


def entry_order(path):
    """Where a difference is looked for first: tables, then the string pool, other streams, and
    the summary information, whose package code follows from everything else, last."""
    table, name = msi_name(path.split("/")[-1])
    if table and name in ("_StringPool", "_StringData"):
        return (1, path)
    if path == SUMMARY_INFORMATION:
        return (3, path)
    return (0 if table else 2, path)
