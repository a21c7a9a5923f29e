"""The launcher's software bill of materials as CycloneDX 1.6 JSON. What the image links in
statically is read from the link map, never from a list, and each package it comes from named
with its exact version, purl, licence and .deb hash; the DLLs it imports are read from the image
and listed as parts of Windows it uses and does not ship. The same inputs give the same bytes:
the timestamp is the sources' time, every list is sorted, no path of the build tree is written,
and the serial number is derived from the rest of the document."""
import datetime
import hashlib
import json
import os
import re
import sys
import urllib.parse
import uuid

from .debian import (deb_purl, deb_sha256s, distro, licence_and_upstream, owners, package_fields, purl_quote,
                     tool)
from .commit_time import commit_time
from .errors import CannotDescribe, Failure, Malformed, Refused
from .link_map import linked_files
from .pe import Image
from .settings import read_settings

# Derives the serial number from the document's content; fixed so that it never changes.
SERIAL_NAMESPACE = uuid.UUID("5a1c3c9e-2f0b-4c55-9d0e-6f3b1a7d2e41")
SETTING_NAMES = ("SOURCE_DIR", "BUILD_DIR", "ORGANISATION_NAME", "SUPPORT_PAGE_URL", "LAUNCHER_VERSION",
                 "CXX_COMPILER", "LINKER")
LAUNCHER_REF = "support-page-launcher.exe"


def source_time(runner, source_dir):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = str(commit_time(runner, source_dir)[0])
        except Failure as failure:
            raise CannotDescribe(f"the SBOM's time is that of the commit its sources come from: {failure}")
    if not re.fullmatch(r"[0-9]+", epoch):
        raise CannotDescribe(f"SOURCE_DATE_EPOCH is \"{epoch}\": it must be the sources' time in whole seconds "
                             "since 1970")
    moment = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def digests(path):
    sha256, sha512 = hashlib.sha256(), hashlib.sha512()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            sha256.update(block)
            sha512.update(block)
    return [{"alg": "SHA-256", "content": sha256.hexdigest()},
            {"alg": "SHA-512", "content": sha512.hexdigest()}]


def imported_dlls(path):
    """The names of the DLLs the image at PATH imports."""
    with open(path, "rb") as file:
        data = file.read()
    try:
        return Image(data, path).imports()
    except (Refused, Malformed):
        raise CannotDescribe(f"{path} is not a Windows image whose imports can be read")


def launcher_component(settings, organisation, launcher, unsigned_digest):
    version = settings["LAUNCHER_VERSION"]
    return {
        "type": "application", "bom-ref": LAUNCHER_REF,
        "supplier": organisation, "manufacturer": organisation,
        "name": "support-page-launcher", "version": version,
        "description": f"Opens {settings['SUPPORT_PAGE_URL']} in the default browser",
        "hashes": digests(launcher),
        "licenses": [{"license": {"id": "MIT"}}],
        "purl": f"pkg:generic/support-page-launcher@{purl_quote(version)}",
        "properties": [
            {"name": "bsi:component:filename", "value": LAUNCHER_REF},
            {"name": "support-page-launcher:unsigned-image:sha256", "value": unsigned_digest},
        ],
    }


def library_components(runner, settings, map_path, distribution):
    """The Debian packages whose files the link pulled in."""
    tree_dirs = [os.path.realpath(settings["SOURCE_DIR"]), os.path.realpath(settings["BUILD_DIR"])]
    linked = linked_files(map_path)
    owned = owners(runner, linked, tree_dirs)
    fields = package_fields(runner, owned)
    debs = deb_sha256s(runner, fields.values())
    libraries = []
    for name in sorted(owned):
        info = fields[name]
        licence, upstream = licence_and_upstream(info)
        library = {
            "type": "library", "bom-ref": deb_purl(info, distribution),
            "supplier": {"name": "Debian"},
            "name": name, "version": info["Version"],
            "description": "Linked statically into the launcher",
            "scope": "required",
        }
        deb = debs.get(name)
        if deb:
            library["hashes"] = [{"alg": "SHA-256", "content": deb}]
        else:
            print(f"make-sbom: apt has no record of {name} {info['Version']}, so its .deb's hash is "
                  "left out: run apt-get update", file=sys.stderr)
        library["licenses"] = [{"expression": licence}]
        library["purl"] = deb_purl(info, distribution)
        ancestor = {"type": "library", "name": upstream, "version": re.sub(r"^[0-9]+:|-[^-]*$", "", info["Version"])}
        if info["Homepage"]:
            ancestor["externalReferences"] = [{"type": "website", "url": info["Homepage"]}]
        library["pedigree"] = {"ancestors": [ancestor]}
        library["evidence"] = {"occurrences": [
            {"location": path, **({"additionalContext": "archive members linked in: " + ", ".join(linked[path])}
                                  if linked[path] else {})}
            for path in owned[name]]}
        libraries.append(library)
    return libraries


def windows_component(launcher):
    dlls = sorted(imported_dlls(launcher), key=str.lower)
    return {
        "type": "operating-system", "bom-ref": "windows", "supplier": {"name": "Microsoft Corporation"},
        "name": "Windows", "description": "Provides the DLLs the launcher imports; not shipped with it",
        "scope": "required",
        "components": [{"type": "library", "bom-ref": f"windows/{dll}", "name": dll,
                        "description": "Imported by the launcher from Windows; not shipped with it",
                        "scope": "required"} for dll in dlls],
    }


def package_component(path, organisation, version):
    name = os.path.basename(path)
    return {
        "type": "file", "bom-ref": name, "supplier": organisation, "name": name, "version": version,
        "description": "Windows Installer package that installs support-page-launcher.exe",
        "hashes": digests(path),
        "licenses": [{"license": {"id": "MIT"}}],
        "purl": f"pkg:generic/{purl_quote(name)}@{purl_quote(version)}",
        "properties": [{"name": "bsi:component:filename", "value": name}],
    }


def sbom(runner, settings_path, map_path, launcher, unsigned, packages):
    """The SBOM's text, ready to be written."""
    settings = read_settings(settings_path, SETTING_NAMES)
    host = urllib.parse.urlsplit(settings["SUPPORT_PAGE_URL"]).hostname
    organisation = {"name": settings["ORGANISATION_NAME"], "url": [f"https://{host}/"]}
    version = settings["LAUNCHER_VERSION"]
    distribution = distro()

    unsigned_digest = digests(unsigned)[0]["content"]
    component = launcher_component(settings, organisation, launcher, unsigned_digest)
    libraries = library_components(runner, settings, map_path, distribution)
    windows = windows_component(launcher)
    msis = [package_component(path, organisation, version) for path in packages]

    tools = [tool(runner, settings["CXX_COMPILER"], "compiler", distribution),
             tool(runner, settings["LINKER"], "linker", distribution)]
    if packages:
        tools += [tool(runner, "wixl", "package builder", distribution),
                  tool(runner, "msibuild", "package code writer", distribution),
                  tool(runner, "faketime", "clock for the packages' dates", distribution)]
    if component["hashes"][0]["content"] != unsigned_digest:
        tools.append(tool(runner, "osslsigncode", "signing tool", distribution))

    library_refs = [library["bom-ref"] for library in libraries]
    dll_refs = [dll["bom-ref"] for dll in windows["components"]]
    dependencies = ([{"ref": LAUNCHER_REF, "dependsOn": library_refs + dll_refs}]
                    + [{"ref": msi["bom-ref"], "dependsOn": [LAUNCHER_REF]} for msi in msis]
                    + [{"ref": ref, "dependsOn": []} for ref in library_refs + ["windows"] + dll_refs])
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": "", "version": 1,
        "metadata": {
            "timestamp": source_time(runner, settings["SOURCE_DIR"]),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": tools},
            "manufacturer": organisation,
            "component": component,
        },
        "components": msis + libraries + [windows],
        "dependencies": dependencies,
        "compositions": [{"aggregate": "complete",
                          "dependencies": [entry["ref"] for entry in dependencies]}],
    }
    text = json.dumps(document, indent=2, ensure_ascii=False)
    document["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(SERIAL_NAMESPACE, text))
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"
