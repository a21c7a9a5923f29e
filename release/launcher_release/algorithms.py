"""The digest and signature algorithms the verifier allows, and for which part of a signature:
the one table every check reads (ALLOWED), and the one place a refusal of an algorithm is
worded, naming the part and the algorithm. An algorithm is compared as an algorithm: the SHA-2
digests mean the same with their parameters absent or NULL (RFC 5754 2), which signing tools and
authorities write both ways."""
import hashlib

from cryptography.hazmat.primitives import hashes

from .der import NULL
from .errors import Refused

# The parts of a signature, as the refusals name them.
FILE_DIGEST = "file digest"                 # the SpcIndirectData's digest of the file
SIGNER = "signer"                           # the Authenticode signer: its digest, its signature value
TOKEN = "RFC 3161 timestamp"                # the token's signer and its message imprint
LEGACY_TIMESTAMP = "legacy timestamp"       # an Authenticode (PKCS#9) countersignature
CERTIFICATE = "certificate"                 # an issuer's signature on a certificate
ROOT = "root's signature over itself"
CERTIFICATE_ID = "signing-certificate attribute (ESSCertID)"

SHA2 = ("sha256", "sha384", "sha512")
# Which digests each part may use. SHA-1 only where no collision forges anything: a root's
# signature over itself (which no check relies on but to tell a root from a look-alike), an
# ESSCertID (v1 is SHA-1 by definition; the certificate it names is carried and checked in full),
# and a legacy timestamp, which Windows accepts with SHA-1, and whose digest covers the signer's
# signature value, made before the authority saw it: a collision would need the authority to date
# a value the forger chose, which the forger could then sign again anyway.
ALLOWED = {
    FILE_DIGEST: SHA2,
    SIGNER: SHA2,
    TOKEN: SHA2,
    LEGACY_TIMESTAMP: ("sha1",) + SHA2,
    CERTIFICATE: SHA2,
    ROOT: ("sha1",) + SHA2,
    CERTIFICATE_ID: ("sha1",) + SHA2,
}

DIGESTS = {"1.3.14.3.2.26": "sha1", "2.16.840.1.101.3.4.2.1": "sha256", "2.16.840.1.101.3.4.2.2": "sha384",
           "2.16.840.1.101.3.4.2.3": "sha512"}
NAMES = {"sha1": "SHA-1", "sha256": "SHA-256", "sha384": "SHA-384", "sha512": "SHA-512"}
HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "sha384": hashlib.sha384, "sha512": hashlib.sha512}
# The same digests as cryptography names them, to verify signature values with.
KEY_HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}
DIGEST_PARAMETERS = (b"", NULL)
# Signature algorithms: (its digest, None for rsaEncryption, which names the key alone and takes
# the signer's digest; the key's kind; the parameters its RFC gives: NULL for RSA (RFC 4055),
# absent for ECDSA (RFC 5758)).
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
SIGNATURES = {RSA_ENCRYPTION: (None, "rsa", (NULL,)),
              "1.2.840.113549.1.1.5": ("sha1", "rsa", (NULL,)),
              "1.2.840.113549.1.1.11": ("sha256", "rsa", (NULL,)),
              "1.2.840.113549.1.1.12": ("sha384", "rsa", (NULL,)),
              "1.2.840.113549.1.1.13": ("sha512", "rsa", (NULL,)),
              "1.2.840.10045.4.1": ("sha1", "ec", (b"",)),
              "1.2.840.10045.4.3.2": ("sha256", "ec", (b"",)),
              "1.2.840.10045.4.3.3": ("sha384", "ec", (b"",)),
              "1.2.840.10045.4.3.4": ("sha512", "ec", (b"",))}


def listed(part):
    """The digests PART may use, in words."""
    names = [NAMES[name] for name in ALLOWED[part]]
    return ", ".join(names[:-1]) + " or " + names[-1]


def digest(dotted, part, what):
    """The name of the digest DOTTED once PART of WHAT may use it; Refused, naming both, when not."""
    name = DIGESTS.get(dotted)
    if name not in ALLOWED[part]:
        raise Refused("has a %s whose %s uses the digest %s, and only %s is accepted for a %s"
                      % (what, part, "%s (%s)" % (NAMES[name], dotted) if name else dotted, listed(part), part))
    return name


def signature(dotted, part, what):
    """(digest or None, key kind, allowed parameters) of the signature algorithm DOTTED once PART
    of WHAT may use it; Refused, naming both, when not."""
    if dotted not in SIGNATURES:
        raise Refused("has a %s whose %s uses the signature algorithm %s, which is not RSA PKCS#1 v1.5 or ECDSA"
                      % (what, part, dotted))
    entry = SIGNATURES[dotted]
    if entry[0] is not None and entry[0] not in ALLOWED[part]:
        raise Refused("has a %s whose %s uses the signature algorithm %s with %s, and only %s is accepted for a %s"
                      % (what, part, dotted, NAMES[entry[0]], listed(part), part))
    return entry


def same_algorithm(a, b):
    """Whether the AlgorithmIdentifiers A and B name one algorithm: the same OID, and the same
    parameters, absent and NULL being one for a digest."""
    if a["algorithm"].dotted != b["algorithm"].dotted:
        return False
    given = {a["parameters"].dump(), b["parameters"].dump()}
    return len(given) == 1 or a["algorithm"].dotted in DIGESTS and given == set(DIGEST_PARAMETERS)
