"""The deployment facts of a launcher and its two packages: the exact values with which an
administrator or a security team allows this launcher and nothing else (docs/operations.md).
Each is read from the files themselves, the way Windows reads or shows it: hashes from the
launcher's bytes, the signer from its signature, paths, codes and the version from the packages'
tables, the child's command line from what the image holds."""
import hashlib
import json
import os

from asn1crypto import cms

from .certificates import carried_certificates, find_certificate
from .display import shown
from .errors import Malformed, NoFacts, Refused, TimedOut, UnreadableTable
from .launcher import signature_in_table, support_page_url
from .msi import DIGITAL_SIGNATURE_EX, msi_digest, msi_name, read_compound
from .msi_tables import read_table
from .msitools import LAUNCHER_NAME
from .pe import Image

# What the launcher starts (launch/launch_command.h): the program, then its first argument, then
# the URL. The image must hold each, so that a launcher that starts something else has no facts.
CHILD_PROGRAM = b"rundll32.exe"
CHILD_VERB = b"url.dll,FileProtocolHandler"
# The image the child is on a Windows installed as it comes: the launcher takes the first
# rundll32.exe an absolute PATH entry leads to, and the system's PATH begins with System32.
CHILD_IMAGE = "C:\\Windows\\System32\\rundll32.exe"

# The folders the packages install under, as Windows writes them: the 64-bit Program Files (on the system
# drive, and the user's local application data, each as the variable that names it (Program Files
# can be moved, and the user's folder differs in each session).
FOLDERS = {"ProgramFiles64Folder": "%ProgramFiles%", "LocalAppDataFolder": "%LOCALAPPDATA%"}
# The Start menu's programs folder each scope's shortcut goes into: the common one for all users,
# and the user's own under the roaming application data.
START_MENUS = {"per-machine": "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
               "per-user": "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs"}
# The hash App Control's PcaCertificate rules name a certificate by (its TBS hash): the digest of
# its tbsCertificate with the hash of the certificate's own signature algorithm.
TBS_HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "sha384": hashlib.sha384, "sha512": hashlib.sha512}

# The attribute names Windows shows in a certificate's subject and issuer (CertNameToStr's X.500
# form, as in PowerShell and AppLocker); any other attribute is shown as OID.<dotted>.
WINDOWS_NAME_KEYS = {
    "2.5.4.3": "CN", "2.5.4.4": "SN", "2.5.4.5": "SERIALNUMBER", "2.5.4.6": "C", "2.5.4.7": "L", "2.5.4.8": "S",
    "2.5.4.9": "STREET", "2.5.4.10": "O", "2.5.4.11": "OU", "2.5.4.12": "T", "2.5.4.42": "G", "2.5.4.43": "I",
    "1.2.840.113549.1.9.1": "E", "0.9.2342.19200300.100.1.25": "DC",
}
# Characters that make Windows put a name's value in double quotes.
QUOTED_CHARACTERS = set(',+="\n<>#;')

NAMES = ("version", "launcher-sha256", "launcher-sha1", "launcher-authenticode-sha256", "launcher-authenticode-sha1",
         "signer-subject", "signer-cn", "applocker-publisher", "signer-issuer",
         "signer-sha1-thumbprint", "signer-sha256", "signer-pca-subject", "signer-pca-tbs-hash",
         "per-machine-path", "per-user-path", "per-machine-shortcut", "per-user-shortcut", "child-image",
         "child-command-line", "arp-display-name", "arp-publisher", "icon-sha256",
         "per-machine-package-sha256", "per-machine-package-authenticode-sha256",
         "per-machine-package-authenticode-sha1", "per-machine-package-code", "per-machine-product-code",
         "per-machine-upgrade-code",
         "per-user-package-sha256", "per-user-package-authenticode-sha256", "per-user-package-authenticode-sha1",
         "per-user-package-code", "per-user-product-code", "per-user-upgrade-code", "check-release-sha256")
SIGNER_NAMES = ("signer-subject", "signer-cn", "applocker-publisher", "signer-issuer", "signer-sha1-thumbprint",
                "signer-sha256", "signer-pca-subject", "signer-pca-tbs-hash")
# The release's checking script, published as it stands in this checkout (it is not signed: its
# hash among the facts names it).
CHECK_RELEASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows", "check-release.ps1")
# The subject's parts AppLocker's publisher condition names the publisher by, in its order and
# upper-case, as Get-AppLockerFileInformation shows it: the organisation, locality, state and
# country, never the common name.
APPLOCKER_PUBLISHER_KEYS = ("2.5.4.10", "2.5.4.7", "2.5.4.8", "2.5.4.6")


def windows_value(value):
    value = value if isinstance(value, str) else str(value)
    if not value or value[0] == " " or value[-1] == " " or QUOTED_CHARACTERS & set(value):
        return '"%s"' % value.replace('"', '""')
    return value


def windows_name(name):
    """An X.509 name as Windows shows it: the relative names from the last to the first, joined by
    ", ", the attributes of one joined by " + "."""
    parts = []
    for rdn in reversed(list(name.chosen)):
        parts.append(" + ".join("%s=%s" % (WINDOWS_NAME_KEYS.get(pair["type"].dotted, "OID." + pair["type"].dotted),
                                           windows_value(pair["value"].native)) for pair in rdn))
    return ", ".join(parts)


def name_values(name, dotted):
    """The values of NAME's attributes of the type DOTTED, from its first part to its last."""
    return [pair["value"].native for rdn in name.chosen for pair in rdn if pair["type"].dotted == dotted]


def common_name(certificate, what):
    """The leaf's one common name: what App Control's Publisher level and Elastic's subject_name match."""
    names = name_values(certificate.subject, "2.5.4.3")
    if len(names) != 1:
        raise NoFacts("the signing certificate of %s has %d common names, and the facts name one" % (what, len(names)))
    return names[0]


def applocker_publisher(certificate):
    """The publisher AppLocker reads from the signing certificate (O=…, L=…, S=…, C=…)."""
    parts = []
    for dotted in APPLOCKER_PUBLISHER_KEYS:
        for value in name_values(certificate.subject, dotted):
            parts.append("%s=%s" % (WINDOWS_NAME_KEYS[dotted], windows_value(value).upper()))
    return ", ".join(parts)


def pca_certificate(leaf, certificates):
    """The certificate App Control's PcaCertificate and Publisher levels name: the highest one of
    LEAF's chain that CERTIFICATES provide, below the root. The chain is followed by name from the
    leaf up; a self-issued certificate at its top is the root and is left out, unless it is the
    leaf itself."""
    chain = [leaf]
    while not chain[-1].self_issued:
        issuers = [certificate for certificate in certificates
                   if certificate.subject == chain[-1].issuer and all(certificate.dump() != seen.dump()
                                                                       for seen in chain)]
        if not issuers:
            break
        chain.append(issuers[0])
    if len(chain) > 1 and chain[-1].self_issued:
        chain.pop()
    return chain[-1]


def tbs_hash(certificate, what):
    algorithm = certificate.hash_algo
    if algorithm not in TBS_HASHES:
        raise NoFacts("the certificate %s in the signature of %s is signed with %s, for which no TBS hash is known"
                      % (windows_name(certificate.subject), what, algorithm))
    return TBS_HASHES[algorithm](certificate["tbs_certificate"].dump()).hexdigest().upper()


def signer_facts(data, image, what):
    """The signer lines of a signed launcher: its signing certificate's subject and issuer as
    Windows shows them, its SHA-1 thumbprint and its SHA-256, upper-case as Windows shows them."""
    try:
        signed = cms.ContentInfo.load(signature_in_table(data, image, what))["content"]
        signers = list(signed["signer_infos"])
        if len(signers) != 1:
            raise NoFacts("%s has %d signers, and the facts name one" % (what, len(signers)))
        carried = carried_certificates(signed)
        certificate = find_certificate(carried, signers[0]["sid"])
        if certificate is None:
            raise NoFacts("the signature of %s does not carry its signer's certificate" % what)
        pca = pca_certificate(certificate, carried)
        der = certificate.dump()
        return {
            "signer-subject": windows_name(certificate.subject),
            "signer-cn": common_name(certificate, what),
            "applocker-publisher": applocker_publisher(certificate),
            "signer-issuer": windows_name(certificate.issuer),
            "signer-sha1-thumbprint": hashlib.sha1(der).hexdigest().upper(),
            "signer-sha256": hashlib.sha256(der).hexdigest().upper(),
            "signer-pca-subject": windows_name(pca.subject),
            "signer-pca-tbs-hash": tbs_hash(pca, what),
        }
    except (ValueError, TypeError, KeyError) as error:
        raise NoFacts("the signature of %s cannot be read: %s" % (what, error))


def launcher_facts(path):
    """The launcher's hashes, its signer when it is signed, and the command line its child gets."""
    with open(path, "rb") as file:
        data = file.read()
    what = shown(path)
    try:
        image = Image(data, what)
    except (Refused, Malformed) as error:
        raise NoFacts("%s %s" % (what, error))
    signed = image.table_size > 0
    end = image.table_offset if signed else len(data)
    facts = {
        "launcher-sha256": hashlib.sha256(data).hexdigest(),
        "launcher-sha1": hashlib.sha1(data).hexdigest(),
        "launcher-authenticode-sha256": image.authenticode_digest(hashlib.sha256, end).hex(),
        "launcher-authenticode-sha1": image.authenticode_digest(hashlib.sha1, end).hex(),
    }
    if signed:
        try:
            facts.update(signer_facts(data, image, what))
        except (Refused, Malformed) as error:
            raise NoFacts("the signature of %s %s" % (what, error))
    url = support_page_url(data)
    if url is None or CHILD_PROGRAM not in data or CHILD_VERB not in data:
        raise NoFacts("%s holds no %s, %s and support page URL: it is not this project's launcher"
                      % (what, CHILD_PROGRAM.decode(), CHILD_VERB.decode()))
    facts["child-image"] = CHILD_IMAGE
    facts["child-command-line"] = b" ".join((CHILD_PROGRAM, CHILD_VERB, url)).decode("ascii")
    return facts


def table(runner, package, name):
    """The rows of one of PACKAGE's tables, each a list of its columns, read within the children's
    time limit."""
    try:
        return read_table(runner, package, name).rows
    except (UnreadableTable, TimedOut) as error:
        raise NoFacts("%s: %s" % (shown(package), error))


def long_name(name):
    """Windows Installer's "short|long" names are installed under the long one."""
    return name.split("|")[-1]


def launcher_path(runner, package):
    """Where PACKAGE installs the launcher, as Windows writes it: the launcher's component's
    folder, from the Directory table up to a folder that FOLDERS names."""
    components = {row[0]: row[2] for row in table(runner, package, "Component")}
    files = [row for row in table(runner, package, "File") if long_name(row[2]) == LAUNCHER_NAME]
    if len(files) != 1 or files[0][1] not in components:
        raise NoFacts("%s does not install one %s" % (shown(package), LAUNCHER_NAME))
    directories = {row[0]: (row[1], long_name(row[2])) for row in table(runner, package, "Directory")}
    parts, directory = [LAUNCHER_NAME], components[files[0][1]]
    while directory not in FOLDERS:
        if directory not in directories or len(parts) > len(directories):
            raise NoFacts("%s installs %s under %s, not under Program Files or %%LOCALAPPDATA%%"
                          % (shown(package), LAUNCHER_NAME, shown(directory)))
        parent, name = directories[directory]
        if name != ".":
            parts.insert(0, name)
        directory = parent
    return "\\".join([FOLDERS[directory]] + parts)


def shortcut_path(runner, package, scope):
    """Where PACKAGE puts its one Start-menu shortcut, as Windows writes it."""
    shortcuts = table(runner, package, "Shortcut")
    if len(shortcuts) != 1 or shortcuts[0][1] != "ProgramMenuFolder":
        raise NoFacts("%s does not install one shortcut into the Start menu's programs folder" % shown(package))
    return "%s\\%s.lnk" % (START_MENUS[scope], long_name(shortcuts[0][2]))


def package_code(runner, package):
    """PACKAGE's package code: its summary information's revision number."""
    result = runner.run(["msiinfo", "suminfo", package])
    text = result.stdout.decode("utf-8", "replace")
    codes = [line.split(":", 1)[1].strip() for line in text.splitlines() if line.startswith("Revision number")]
    if result.returncode != 0 or len(codes) != 1 or not codes[0].startswith("{"):
        raise NoFacts("msiinfo finds no package code in the summary information of %s" % shown(package))
    return codes[0]


def package_streams(package):
    """PACKAGE's Authenticode digests, SHA-256 and SHA-1, and its streams by their decoded names."""
    with open(package, "rb") as file:
        data = file.read()
    try:
        compound = read_compound(data)
    except Refused as error:
        raise NoFacts("%s %s" % (shown(package), error))
    streams = {msi_name(entry.name)[1]: entry.data for entry in compound.entries if entry.data is not None}
    if DIGITAL_SIGNATURE_EX in streams:
        raise NoFacts("%s carries an MsiDigitalSignatureEx, whose Authenticode digest the facts do not compute"
                      % shown(package))
    return data, {name: msi_digest(compound, algorithm).hex() for name, algorithm in
                  (("sha256", hashlib.sha256), ("sha1", hashlib.sha1))}, streams


def package_facts(runner, package, scope):
    """PACKAGE's own facts, named with SCOPE's prefix, and the version, name and publisher it
    registers."""
    properties = {row[0]: row[1] for row in table(runner, package, "Property") if len(row) > 1}
    missing = [name for name in ("ProductVersion", "ProductCode", "UpgradeCode", "ProductName", "Manufacturer")
               if not properties.get(name)]
    if missing:
        raise NoFacts("%s has no %s in its Property table" % (shown(package), ", ".join(missing)))
    data, digests, streams = package_streams(package)
    icon = streams.get("Icon.%s" % properties.get("ARPPRODUCTICON", ""))
    if icon is None:
        raise NoFacts("%s holds no icon named by its ARPPRODUCTICON" % shown(package))
    own = {"path": launcher_path(runner, package), "shortcut": shortcut_path(runner, package, scope),
           "package-sha256": hashlib.sha256(data).hexdigest(), "package-authenticode-sha256": digests["sha256"],
           "package-authenticode-sha1": digests["sha1"], "package-code": package_code(runner, package),
           "product-code": properties["ProductCode"], "upgrade-code": properties["UpgradeCode"]}
    shared = {"version": properties["ProductVersion"], "arp-display-name": properties["ProductName"],
              "arp-publisher": properties["Manufacturer"], "icon-sha256": hashlib.sha256(icon).hexdigest()}
    return {"%s-%s" % (scope, name): value for name, value in own.items()}, shared


def facts(runner, launcher, per_machine, per_user):
    """{name: value} in NAMES' order; without the signer lines for an unsigned launcher."""
    found = launcher_facts(launcher)
    shared = []
    for scope, package in (("per-machine", per_machine), ("per-user", per_user)):
        own, registered = package_facts(runner, package, scope)
        found.update(own)
        shared.append(registered)
    for name in shared[0]:
        if shared[0][name] != shared[1][name]:
            raise NoFacts("the packages differ in their %s: %s and %s" % (name, shared[0][name], shared[1][name]))
    found.update(shared[0])
    with open(CHECK_RELEASE, "rb") as file:
        found["check-release-sha256"] = hashlib.sha256(file.read()).hexdigest()
    return {name: found[name] for name in NAMES if name in found}


def lines(found):
    return "".join("%s: %s\n" % (name, value) for name, value in found.items())


def json_text(found):
    """The same facts as one JSON object, the names as keys, in the same order."""
    return json.dumps(found, indent=2, ensure_ascii=False) + "\n"
