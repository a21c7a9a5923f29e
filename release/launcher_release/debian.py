"""What Debian records of the packages that made the launcher: which package owns a file, its
exact version and purl, the .deb's SHA-256 as apt records it, and the licence its copyright file
states for what it contributes to the image."""
import os
import re
import shutil
import urllib.parse

from .errors import CannotDescribe

GCC_RUNTIME_LICENCE = "GPL-3.0-or-later WITH GCC-exception-3.1"
# Debian's short licence names (copyright format 1.0) and their SPDX identifiers. Names not
# listed here are written as LicenseRef-Debian-NAME, which keeps the expression valid and
# points the reader to the package's copyright file for the text.
SPDX_NAMES = {
    "apache-2.0": "Apache-2.0",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-2-clause-netbsd": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "expat": "MIT",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-3+": "GPL-3.0-or-later",
    "isc": "ISC",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "mit": "MIT",
    "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1",
}


def query(runner, command, check=True):
    """COMMAND's CompletedProcess in the C locale, its output as text; CannotDescribe when CHECK
    and it fails."""
    result = runner.run(command, env=dict(os.environ, LC_ALL="C"))
    result.stdout, result.stderr = (text.decode().replace("\r\n", "\n").replace("\r", "\n")
                                    for text in (result.stdout, result.stderr))
    if check and result.returncode != 0:
        raise CannotDescribe(f"{' '.join(command[:2])} failed: {result.stderr.strip()}")
    return result


def owners(runner, paths, tree_dirs):
    """{package: [paths]} for the files outside the source and build trees (which hold the
    launcher's own objects); refuses a file no package owns."""
    outside = sorted(path for path in paths
                     if not any(path.startswith(directory + os.sep) for directory in tree_dirs))
    owned = {}
    if outside:
        result = query(runner, ["dpkg-query", "-S"] + outside, check=False)
        for line in result.stdout.splitlines():
            if line.startswith("diversion "):
                continue
            names, _, path = line.partition(": ")
            if path in outside:
                for name in names.split(", "):
                    owned.setdefault(name.split(":")[0], []).append(path)
    claimed = {path for paths_of in owned.values() for path in paths_of}
    unowned = [path for path in outside if path not in claimed]
    if unowned:
        raise CannotDescribe("the image links in files that no Debian package owns, so the SBOM cannot "
                             f"name their source: {', '.join(unowned)}")
    return {name: sorted(set(paths_of)) for name, paths_of in owned.items()}


def package_fields(runner, names):
    fields = ("Package", "Version", "Architecture", "Homepage", "source:Package")
    form = "\\t".join("${" + field + "}" for field in fields) + "\\n"
    output = query(runner, ["dpkg-query", "-W", "-f=" + form] + sorted(names)).stdout
    return {row[0]: dict(zip(fields, row)) for row in
            (line.split("\t") for line in output.splitlines())}


def distro():
    release = {}
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            name, _, value = line.strip().partition("=")
            release[name] = value.strip('"')
    return f"{release.get('ID', 'debian')}-{release.get('VERSION_ID', '')}".rstrip("-")


def purl_quote(text):
    return urllib.parse.quote(text, safe=".-_~")


def deb_purl(info, distribution):
    return (f"pkg:deb/debian/{purl_quote(info['Package'])}@{purl_quote(info['Version'])}"
            f"?arch={purl_quote(info['Architecture'])}&distro={purl_quote(distribution)}")


def deb_sha256s(runner, infos):
    """{package: the .deb's SHA-256 as apt records it}, for the packages apt has a record of
    at exactly the installed version and architecture."""
    wanted = {(info["Package"], info["Version"], info["Architecture"]) for info in infos}
    result = query(runner, ["apt-cache", "show"] + sorted(f"{info['Package']}={info['Version']}" for info in infos),
                   check=False)
    found = {}
    for record in result.stdout.split("\n\n"):
        fields = dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", record, re.M))
        key = (fields.get("Package"), fields.get("Version"), fields.get("Architecture"))
        if key in wanted and re.fullmatch(r"[0-9a-f]{64}", fields.get("SHA256", "")):
            found.setdefault(key[0], fields["SHA256"])
    return found


def copyright_stanzas(text):
    """The stanzas of a machine-readable Debian copyright file, as {field: value} with
    continuation lines joined."""
    stanzas = []
    for block in re.split(r"\n\s*\n", text):
        fields, last = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and last:
                fields[last] += "\n" + line.strip()
            elif ":" in line:
                last, _, value = line.partition(":")
                fields[last] = value.strip()
        stanzas.append(fields)
    return stanzas


def spdx_name(name):
    known = SPDX_NAMES.get(name.lower())
    return known or "LicenseRef-Debian-" + re.sub(r"[^A-Za-z0-9.-]", "-", name.replace("+", "-or-later"))


def licence_and_upstream(info):
    """The licence expression of what the package contributes to the image, and the upstream
    project's name, both from the package's copyright file."""
    source = info["source:Package"]
    path = f"/usr/share/doc/{info['Package']}/copyright"
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        raise CannotDescribe(f"cannot read {path} for the licence of {info['Package']}: {error.strerror}")
    if source == "gcc-mingw-w64":
        # Not machine-readable: it reproduces GCC's copyright file, whose runtime libraries carry
        # the GCC Runtime Library Exception.
        if "GCC RUNTIME LIBRARY EXCEPTION" not in text.upper():
            raise CannotDescribe(f"{path} no longer names the GCC Runtime Library Exception: check the licence "
                                 f"of {info['Package']} and update make-sbom")
        return GCC_RUNTIME_LICENCE, "GCC"
    if source == "mingw-w64":
        # The runtime (mingw-w64-crt): the stanzas for its files and the default one.
        stanzas = copyright_stanzas(text)
        upstream = stanzas[0].get("Upstream-Name", source)
        names = []
        for stanza in stanzas:
            patterns = stanza.get("Files", "").split()
            if "License" in stanza and any(p == "*" or p.startswith("mingw-w64-crt/") for p in patterns):
                first_line = stanza["License"].split("\n")[0]
                for name in re.split(r"\s+(?:and|or)\s+|\s*,\s*", first_line):
                    if name and spdx_name(name) not in names:
                        names.append(spdx_name(name))
        if not names:
            raise CannotDescribe(f"{path} has no licence for the mingw-w64 runtime's files")
        return " AND ".join(names), upstream
    raise CannotDescribe(f"the image links in files of {info['Package']} (Debian source {source}), whose licence "
                         "make-sbom cannot yet tell: add a rule for it")


def tool(runner, program, role, distribution):
    """A tool that made the files, as the Debian package that installed it."""
    found = shutil.which(program) if os.sep not in program else program
    if not found:
        raise CannotDescribe(f"cannot find {program}, the {role}, to name its version")
    try:
        name = sorted(owners(runner, [os.path.realpath(found)], []))[0]
    except CannotDescribe:
        # A tool of the operator's own (a wrapper or a build of their own, first on PATH) is
        # named by what it says of itself: no package vouches for it.
        result = query(runner, [found, "--version"], check=False)
        words = (result.stdout or "").split()
        version = words[1] if len(words) > 1 else "unknown"
        return {"type": "application", "name": os.path.basename(program), "version": version,
                "description": f"The {role}, {found}, which no Debian package installed"}
    info = package_fields(runner, [name])[name]
    return {"type": "application", "name": os.path.basename(program), "version": info["Version"],
            "description": f"The {role}, from Debian's {name}",
            "supplier": {"name": "Debian"}, "purl": deb_purl(info, distribution)}
