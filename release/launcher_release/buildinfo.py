"""The release's BUILDINFO: the environment that made it, in the form of Debian's .buildinfo
(deb822 fields), so that anyone can tell, years later, which commit, settings, time and Debian
packages rebuild the same bytes. Every package is found from what the build reads: the programs
it runs and the libraries they load that shape the files, the files the link map names, the
copyright files the notices are made from, and the Python modules of the tools; each is named
with the exact version dpkg records. The same environment gives the same bytes: every list is
sorted and no path of the build tree is written.

    make-buildinfo SETTINGS OUTPUT UNSIGNED_IMAGE UNSIGNED_PER_MACHINE.msi UNSIGNED_PER_USER.msi"""
import argparse
import glob
import hashlib
import os
import re
import shutil
import sys

from .build_package import source_epoch
from .commit_time import commit_time
from .debian import deb_sha256s, owners, package_fields, query
from .display import shown
from .errors import CannotCheck, CannotDescribe, Failure
from .link_map import linked_files
from .requirements import DEBIAN_PACKAGES
from .runner import Runner
from .settings import origins, parse_file, read_settings, table

PROGRAM = "make-buildinfo"
FORMAT = "1.0"
SOURCE = "support-page-launcher"
PIN = "build-environment.lock"
# The programs the release build runs besides the compiler and linker its settings name.
PROGRAMS = ("wixl", "msibuild", "msiinfo", "msiextract", "faketime", "osslsigncode", "cmake", "ninja",
            "rsvg-convert", "icotool")
# The python3 the build's own scripts run on (not one first on PATH): Debian's.
PYTHON = "/usr/bin/python3"
# The shared libraries of those programs that shape the files (the package tables, the cabinet,
# the icons drawn).
LIBRARIES = re.compile(r"lib(?:msi|gcab-1\.0|rsvg-2)\.so")
# The stopped clock the packages are built under.
PRELOADED = "/usr/lib/*/faketime/libfaketime.so.1"
# The copyright files packaging/CMakeLists.txt makes the notices from.
NOTICE_SOURCE = re.compile(r"\|(/usr/share/doc/[^|\"]+/copyright)\"")
UNSIGNED_NAMES = ("support-page-launcher.exe", "support-page-launcher.msi", "support-page-launcher-per-user.msi")


def loaded_libraries(runner, program):
    result = query(runner, ["ldd", program], check=False)
    return [os.path.realpath(path) for path in re.findall(r"=> (/\S+)", result.stdout) if LIBRARIES.search(path)]


def tool_files(runner, settings):
    """The programs the build runs, and the libraries of them that shape the files."""
    paths = []
    for program in [settings["CXX_COMPILER"], settings["LINKER"]] + list(PROGRAMS) + [PYTHON]:
        found = shutil.which(program) if os.sep not in program else program
        if found:
            paths.append(os.path.realpath(found))
            if os.path.basename(program) in ("wixl", "rsvg-convert"):
                paths += loaded_libraries(runner, found)
    return paths + [os.path.realpath(path) for path in glob.glob(PRELOADED)]


def read_files(settings):
    """The files the link and the notices read, which a Debian package must own."""
    paths = list(linked_files(settings["LINK_MAP"]))
    try:
        with open(os.path.join(settings["SOURCE_DIR"], "packaging", "CMakeLists.txt"), encoding="utf-8") as file:
            for path in NOTICE_SOURCE.findall(file.read()):
                # Debian links a binary package's doc folder to its source's: both are named.
                paths += sorted({os.path.dirname(path), os.path.realpath(path)})
    except OSError as error:
        raise CannotDescribe(f"cannot read the notices' sources in packaging/CMakeLists.txt: {error.strerror}")
    return paths


def found_packages(runner, settings):
    """([dpkg's fields of each package the build reads], sorted by name; [the names of the
    programs no package installed]): a tool of the operator's own (a wrapper first on PATH) is
    named, since no package version vouches for it; a file the link or the notices read must
    be a package's."""
    tree_dirs = [os.path.realpath(settings["SOURCE_DIR"]), os.path.realpath(settings["BUILD_DIR"])]
    names = set(owners(runner, read_files(settings), tree_dirs))
    unpackaged = []
    for path in tool_files(runner, settings):
        try:
            names |= set(owners(runner, [path], []))
        except CannotDescribe:
            unpackaged.append(os.path.basename(path))
    names |= {"python3"} | set(DEBIAN_PACKAGES.values())
    fields = package_fields(runner, names)
    return [fields[name] for name in sorted(fields)], sorted(set(unpackaged))


def packages_of(runner, programs):
    """The names of the packages that install PROGRAMS here (those found and owned)."""
    names = set()
    for program in programs:
        found = shutil.which(program)
        if found:
            try:
                names |= set(owners(runner, [os.path.realpath(found)], []))
            except CannotDescribe:
                pass
    return names


def installed_packages(runner, settings):
    """[dpkg's fields of each package], sorted by name: every package the build reads."""
    return found_packages(runner, settings)[0]


def installed_versions(runner, names):
    """{name: version} of those of NAMES that are installed (a package not installed is left out)."""
    result = query(runner, ["dpkg-query", "-W", "-f=${Package}\\t${Version}\\t${db:Status-Abbrev}\\n"]
                   + sorted(names), check=False)
    versions = {}
    for line in result.stdout.splitlines():
        name, _, rest = line.partition("\t")
        version, _, status = rest.partition("\t")
        if status.startswith("ii") and version:
            versions[name] = version
    return versions


def os_release():
    release = {}
    try:
        with open("/etc/os-release", encoding="utf-8") as file:
            for line in file:
                name, _, value = line.strip().partition("=")
                release[name] = value.strip('"')
    except OSError:
        pass
    try:
        with open("/etc/debian_version", encoding="utf-8") as file:
            release["POINT_RELEASE"] = file.read().strip()
    except OSError:
        pass
    return release


def pin_snapshot(source_dir, packages):
    """The snapshot time the checkout's pin names, where the pin names exactly PACKAGES (a list
    of dpkg's fields); else None: the pin's time says nothing of other versions."""
    try:
        with open(os.path.join(source_dir, PIN), encoding="utf-8") as file:
            fields = parse(file.read())
        pinned = depends(fields.get("Packages", ""))
    except (OSError, ValueError):
        return None
    return fields.get("Snapshot") if pinned == {info["Package"]: info["Version"] for info in packages} else None


def digest(path):
    with open(path, "rb") as file:
        data = file.read()
    return hashlib.sha256(data).hexdigest(), len(data)


def setting_lines(settings_path):
    """NAME=value of every kept setting; a file setting is named by its file's name only (the
    icon's bytes are in Icon-Sha256), so that no path of the machine is written."""
    values = parse_file(settings_path)
    table_types = {}
    for row in table(values["SOURCE_DIR"]):
        table_types[row["name"]] = row["type"]
    result = []
    for name, value, _origin in origins(settings_path, None):
        if table_types.get(name) == "FILEPATH" and value:
            value = os.path.basename(value)
        result.append(f"{name}={value}")
    return result


def field(name, lines):
    return f"{name}:\n" + "".join(f" {line}\n" for line in lines)


def buildinfo(runner, settings_path, unsigned):
    """The BUILDINFO text of the release whose unsigned launcher and packages are UNSIGNED."""
    settings = read_settings(settings_path, ("SOURCE_DIR", "BUILD_DIR", "LAUNCHER_VERSION", "CXX_COMPILER",
                                             "LINKER", "LINK_MAP", "ICON"))
    epoch = source_epoch(runner, settings["SOURCE_DIR"])
    commit = commit_time(runner, settings["SOURCE_DIR"])[1]
    release = os_release()
    architecture = query(runner, ["dpkg", "--print-architecture"]).stdout.strip()
    packages, unpackaged = found_packages(runner, settings)
    debs = deb_sha256s(runner, packages)
    icon = digest(settings["ICON"])[0]
    text = (f"Format: {FORMAT}\nSource: {SOURCE}\nVersion: {settings['LAUNCHER_VERSION']}\nCommit: {commit}\n"
            f"Source-Date-Epoch: {epoch}\n"
            f"Build-Origin: {release.get('NAME', 'unknown').split()[0]}\n"
            f"Build-Os-Release: {release.get('ID', '')} {release.get('VERSION_ID', '')} "
            f"{release.get('VERSION_CODENAME', '')} {release.get('POINT_RELEASE', '')}".rstrip() + "\n"
            f"Build-Architecture: {architecture}\n")
    snapshot = pin_snapshot(settings["SOURCE_DIR"], packages)
    if snapshot:
        text += f"Build-Snapshot: {snapshot}\n"
    text += field("Settings", setting_lines(settings_path))
    text += f"Icon-Sha256: {icon}\n"
    text += field("Installed-Build-Depends",
                  [f"{info['Package']} (= {info['Version']})" + ("," if at < len(packages) - 1 else "")
                   for at, info in enumerate(packages)])
    if unpackaged:
        text += field("Unpackaged-Tools", unpackaged)
    known = [info for info in packages if info["Package"] in debs]
    if known:
        text += field("Deb-Checksums-Sha256",
                      [f"{debs[info['Package']]} {info['Package']}_{re.sub(r'^[0-9]+:', '', info['Version'])}"
                       f"_{info['Architecture']}.deb" for info in known])
    text += field("Unsigned-Checksums-Sha256",
                  ["%s %d %s" % (*digest(path), name) for name, path in zip(UNSIGNED_NAMES, unsigned)])
    return text


def parse(text):
    """{field: value} of a deb822 paragraph; a multi-line value keeps its lines, each stripped.
    ValueError at a line in another form."""
    fields, last = {}, None
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        if line[:1] in (" ", "\t") and last:
            fields[last] += ("\n" if fields[last] else "") + line.strip()
        elif re.match(r"[A-Za-z0-9][A-Za-z0-9-]*:", line):
            last, _, value = line.partition(":")
            fields[last] = value.strip()
        elif not line.startswith("#"):
            raise ValueError(f"line {number} is not a field")
    return fields


def depends(value):
    """{name: version} of an Installed-Build-Depends value; ValueError at an entry in another form."""
    result = {}
    for entry in filter(None, (part.strip() for part in value.replace("\n", " ").split(","))):
        matched = re.fullmatch(r"([a-z0-9][a-z0-9+.-]*)(?::[a-z0-9-]+)? \(= ([^ ()]+)\)", entry)
        if not matched:
            raise ValueError(f"the entry \"{entry}\" is not name (= version)")
        result[matched.group(1)] = matched.group(2)
    return result


def main(arguments=None):
    from .command import run
    arguments = sys.argv[1:] if arguments is None else arguments
    options = argparse.ArgumentParser(
        prog=PROGRAM, usage="%(prog)s SETTINGS OUTPUT UNSIGNED_IMAGE UNSIGNED_PER_MACHINE.msi UNSIGNED_PER_USER.msi",
        description="Writes the release's BUILDINFO: the commit, the sources' time, the settings, the Debian "
                    "release and every Debian package the build reads with its exact version, and the unsigned "
                    "files' SHA-256s.")
    options.add_argument("settings", metavar="SETTINGS", help="the build tree's package-settings.sh")
    options.add_argument("output", metavar="OUTPUT", help="where BUILDINFO is written")
    options.add_argument("unsigned", metavar="UNSIGNED", nargs=3, help="the unsigned launcher and two packages")
    parsed = options.parse_args(arguments if arguments[:1] in (["-h"], ["--help"]) else ["--"] + arguments)

    def write():
        runner = Runner()
        with runner.stopping_on_signals():
            text = buildinfo(runner, parsed.settings, parsed.unsigned)
        temporary = f"{parsed.output}.{os.getpid()}.tmp"
        try:
            with open(temporary, "w", encoding="utf-8") as file:
                file.write(text)
            os.replace(temporary, parsed.output)
        except OSError as error:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise Failure(f"cannot write {shown(parsed.output)}: {error.strerror}")
        return 0
    return run(PROGRAM, write, stopped="; no BUILDINFO written", most=1)


def read_record(path):
    """The fields of the BUILDINFO at PATH; CannotCheck where it cannot be read as one."""
    try:
        with open(path, encoding="utf-8") as file:
            fields = parse(file.read())
        recorded = depends(fields.get("Installed-Build-Depends", ""))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise CannotCheck("cannot check: %s cannot be read as a BUILDINFO: %s"
                          % (shown(path), getattr(error, "strerror", None) or error))
    missing = [name for name in ("Commit", "Source-Date-Epoch", "Settings", "Icon-Sha256") if name not in fields]
    if missing or not recorded:
        raise CannotCheck("cannot check: %s is no BUILDINFO of a release: it lacks %s"
                          % (shown(path), ", ".join(missing or ["Installed-Build-Depends"])))
    return fields, recorded


def differences(runner, settings_path, fields, recorded):
    """What differs between the release the BUILDINFO FIELDS (with RECORDED, its packages)
    describes and what this checkout would build with here, each naming both values."""
    settings = read_settings(settings_path, ("SOURCE_DIR", "BUILD_DIR", "CXX_COMPILER", "LINKER", "LINK_MAP", "ICON"))
    found = []
    try:
        commit = commit_time(runner, settings["SOURCE_DIR"])[1]
    except Failure as failure:
        commit = "unknown (%s)" % failure
    if commit != fields["Commit"]:
        found.append("the commit is %s in BUILDINFO and %s here" % (fields["Commit"], commit))
    try:
        epoch = str(source_epoch(runner, settings["SOURCE_DIR"]))
    except Failure as failure:
        epoch = "unknown (%s)" % failure
    if epoch != fields["Source-Date-Epoch"]:
        found.append("the sources' time (SOURCE_DATE_EPOCH) is %s in BUILDINFO and %s here"
                     % (fields["Source-Date-Epoch"], epoch))
    theirs = dict(line.partition("=")[::2] for line in fields["Settings"].split("\n") if line)
    ours = dict(line.partition("=")[::2] for line in setting_lines(settings_path))
    for name in [name for name in ours if name in theirs] + [name for name in theirs if name not in ours]:
        if ours.get(name) != theirs.get(name):
            found.append("the setting %s is '%s' in BUILDINFO and '%s' here"
                         % (name, shown(theirs.get(name, "(none)")), shown(ours.get(name, "(none)"))))
    for name in ours:
        if name not in theirs:
            found.append("the setting %s is '%s' here and not in BUILDINFO" % (name, shown(ours[name])))
    icon = digest(settings["ICON"])[0]
    if icon != fields["Icon-Sha256"]:
        found.append("the icon's SHA-256 is %s in BUILDINFO and %s here" % (fields["Icon-Sha256"], icon))
    installed = installed_versions(runner, recorded)
    for name in sorted(recorded):
        if installed.get(name) != recorded[name]:
            found.append("%s is %s in BUILDINFO and %s here"
                         % (name, recorded[name], installed[name] if name in installed else "not installed"))
    # A tool the release ran from no package (the operator's own) is named in BUILDINFO by name:
    # the package that installs it here is no difference.
    theirs_unpackaged = packages_of(runner, fields.get("Unpackaged-Tools", "").split())
    for info in installed_packages(runner, settings):
        if info["Package"] not in recorded and info["Package"] not in theirs_unpackaged:
            found.append("%s %s is read by the build here and not in BUILDINFO" % (info["Package"], info["Version"]))
    return found


def check_environment(runner, settings_path, path):
    """CannotCheck, naming each difference and how to check instead, unless the BUILDINFO at
    PATH records the commit, the sources' time, the settings and the packages this checkout
    builds with here."""
    fields, recorded = read_record(path)
    found = differences(runner, settings_path, fields, recorded)
    if found:
        installed = installed_versions(runner, recorded)
        packages = " ".join("%s=%s" % item for item in sorted(recorded.items()) if installed.get(item[0]) != item[1])
        raise CannotCheck("cannot check: %s records another build than this one: %s. Check it where they are equal: "
                          "check out the release's commit (git checkout %s) with the same settings and "
                          "SOURCE_DATE_EPOCH=%s%s (docs/verifying.md, \"Years later\")"
                          % (shown(path), "; ".join(found), fields["Commit"], fields["Source-Date-Epoch"],
                             ", and run make verify PINNED_ROOT=yes there, in the environment its pin names, or "
                             "install the same Debian packages: apt-get install " + packages if packages else ""))
