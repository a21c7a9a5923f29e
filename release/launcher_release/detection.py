"""The detection scripts of a release: release/windows/detect.ps1.in filled in with one package's
upgrade code, the publisher and the version from the release's facts, for an Intune Win32 app's
or a Configuration Manager deployment type's script detection (docs/operations.md)."""
import os

from .errors import NoFacts

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows", "detect.ps1.in")
SCOPES = ("per-machine", "per-user")
# The characters PowerShell ends a single-quoted string at: the apostrophe and the typographic
# single quotes; each is written twice inside one.
SINGLE_QUOTES = "'\u2018\u2019\u201a\u201b"


def quoted(value):
    """VALUE's text inside a PowerShell single-quoted string: nothing in it is expanded, and each
    quote that would end the string is doubled."""
    if any(ord(character) < 0x20 for character in value):
        raise NoFacts("the value %r holds a control character, which a detection script cannot name" % value)
    return "".join(character * 2 if character in SINGLE_QUOTES else character for character in value)


def detection_script(found, scope):
    """The detection script for SCOPE's package, from the facts FOUND."""
    with open(TEMPLATE, encoding="utf-8") as file:
        text = file.read()
    for placeholder, value in (("@SCOPE@", scope), ("@UPGRADE_CODE@", found["%s-upgrade-code" % scope]),
                               ("@PUBLISHER@", found["arp-publisher"]), ("@VERSION@", found["version"])):
        text = text.replace(placeholder, quoted(value))
    return text
