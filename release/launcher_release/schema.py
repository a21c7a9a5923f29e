"""The one encoding a signature is accepted in. Each part that no signature covers is encoded
again, in DER, from the values the checks read, and must give the stored bytes exactly: any
byte the checks did not read (an algorithm's parameters, a version, a long or indefinite
length, an attribute, a certificate) makes it differ, and the answer names the part."""
from .der import NULL, integer, object_identifier, octet_string, sequence, set_of, tlv
from .errors import Refused

# Digest algorithms: SHA-2, whose parameters real signatures give both absent and NULL.
DIGESTS = {"2.16.840.1.101.3.4.2.1": "sha256", "2.16.840.1.101.3.4.2.2": "sha384",
           "2.16.840.1.101.3.4.2.3": "sha512"}
DIGEST_PARAMETERS = (b"", NULL)
# Signature algorithms, with the parameters their RFCs give: NULL for RSA (RFC 4055), absent
# for ECDSA (RFC 5758). rsaEncryption names the key alone, the digest being the signer's.
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
SIGNATURES = {RSA_ENCRYPTION: (None, "rsa", (NULL,)),
              "1.2.840.113549.1.1.11": ("sha256", "rsa", (NULL,)),
              "1.2.840.113549.1.1.12": ("sha384", "rsa", (NULL,)),
              "1.2.840.113549.1.1.13": ("sha512", "rsa", (NULL,)),
              "1.2.840.10045.4.3.2": ("sha256", "ec", (b"",)),
              "1.2.840.10045.4.3.3": ("sha384", "ec", (b"",)),
              "1.2.840.10045.4.3.4": ("sha512", "ec", (b"",))}
# SHA-1, for a root's signature over itself only: no check relies on a self-signature but to
# tell a root from a look-alike when no bundle pins it, and old roots still in use carry one.
SELF_SIGNATURES = dict(SIGNATURES, **{"1.2.840.113549.1.1.5": ("sha1", "rsa", (NULL,)),
                                      "1.2.840.10045.4.1": ("sha1", "ec", (b"",))})
SIGNED_DATA = "1.2.840.113549.1.7.2"


def same(stored, rebuilt, part, what):
    """Refuses when STORED, the bytes of PART of WHAT, differ from REBUILT, their encoding from
    what was checked."""
    if stored != rebuilt:
        raise Refused("has a %s whose %s holds bytes that no check reads (%d stored, %d from what was checked)"
                      % (what, part, len(stored), len(rebuilt)))


def parameters(algorithm):
    """The encoding of an AlgorithmIdentifier's parameters, empty when absent."""
    return algorithm["parameters"].dump()


def digest_algorithm(algorithm, part, what):
    """(name, DER) of a digest AlgorithmIdentifier from the closed list."""
    dotted = algorithm["algorithm"].dotted
    if dotted not in DIGESTS:
        raise Refused("has a %s whose %s is %s, and only SHA-256, SHA-384 or SHA-512 is accepted"
                      % (what, part, dotted))
    given = parameters(algorithm)
    if given not in DIGEST_PARAMETERS:
        raise Refused("has a %s whose %s (%s) has parameters, and only none or NULL is accepted"
                      % (what, part, DIGESTS[dotted]))
    return DIGESTS[dotted], sequence(object_identifier(dotted), given)


def signature_algorithm(algorithm, hash_name, part, what, listed=SIGNATURES):
    """(key kind, DER) of a signature AlgorithmIdentifier from the closed list LISTED, whose
    digest, when it names one, is HASH_NAME (None: any of the list's)."""
    dotted = algorithm["algorithm"].dotted
    if dotted not in listed:
        raise Refused("has a %s whose %s is %s, which is not RSA PKCS#1 v1.5 or ECDSA with SHA-2"
                      % (what, part, dotted))
    digest, kind, allowed = listed[dotted]
    if digest is not None and hash_name is not None and digest != hash_name:
        raise Refused("has a %s whose %s uses %s, not its digest algorithm %s" % (what, part, digest, hash_name))
    given = parameters(algorithm)
    if given not in allowed:
        raise Refused("has a %s whose %s has parameters its algorithm does not allow" % (what, part))
    return kind, sequence(object_identifier(dotted), given)


def certificate(certificate, what):
    """The DER of a certificate from what is checked of it: its signed part (its issuer's
    signature covers it), its signature algorithm from the closed list, and the signature."""
    tbs = certificate["tbs_certificate"]
    listed = SELF_SIGNATURES if certificate.issuer.dump() == certificate.subject.dump() else SIGNATURES
    _, algorithm = signature_algorithm(certificate["signature_algorithm"], None, "certificate's signature algorithm",
                                       what, listed)
    if tbs["signature"].dump() != algorithm:
        raise Refused("has a %s with a certificate whose two signature algorithm fields differ" % what)
    signature = certificate["signature_value"]
    return sequence(tbs.dump(), algorithm, tlv(0x03, b"\x00" + signature.native))


def signer_identifier(signer_info, signer_certificate):
    """(version, DER) of a SignerIdentifier naming SIGNER_CERTIFICATE: issuer and serial number
    (version 1) or its subject key identifier (version 3), as RFC 5652 5.3 pins them."""
    sid = signer_info["sid"]
    if sid.name == "issuer_and_serial_number":
        return 1, sequence(signer_certificate.issuer.dump(), integer(signer_certificate.serial_number))
    return 3, tlv(0x80, signer_certificate.key_identifier)


def signer_info(info, signer_certificate, hash_name, unsigned, what):
    """The DER of a SignerInfo from what is checked: its authenticated attributes as they are
    (its signature covers them), and UNSIGNED, the encoding of its one unauthenticated
    attribute (None: it has none)."""
    version, sid = signer_identifier(info, signer_certificate)
    _, digest = digest_algorithm(info["digest_algorithm"], "signer's digest algorithm", what)
    _, algorithm = signature_algorithm(info["signature_algorithm"], hash_name, "signer's signature algorithm", what)
    attributes = info["signed_attrs"]
    parts = [integer(version), sid, digest, tlv(0xA0, attributes.contents), algorithm,
             octet_string(info["signature"].native)]
    if unsigned is not None:
        parts.append(tlv(0xA1, unsigned))
    return sequence(*parts)


def signed_data(signed, version, content_type, content, certificates, signer, what):
    """The DER of a ContentInfo holding SignedData of VERSION from what is checked: its one
    digest algorithm (the signer's), CONTENT (the DER of its encapsulated content, which the
    signer's digest covers), CERTIFICATES (the DER of each carried certificate that was checked) and SIGNER, the
    DER of its one SignerInfo."""
    # The certificate set is covered by no signature and its order means nothing: authorities
    # and signing tools list it in any order, so the carried order is kept, once the carried
    # certificates are known to be exactly CERTIFICATES, each once.
    carried = [choice.dump() for choice in signed["certificates"]] if len(certificates) else []
    if sorted(carried) != sorted(certificates):
        raise Refused("has a %s whose certificates are not exactly those of its verified paths" % what)
    order = carried
    _, digest = digest_algorithm(signed["digest_algorithms"][0], "list of digest algorithms", what)
    encapsulated = sequence(object_identifier(content_type), tlv(0xA0, content))
    body = sequence(integer(version), set_of([digest]), encapsulated, tlv(0xA0, b"".join(order)),
                    set_of([signer]))
    return sequence(object_identifier(SIGNED_DATA), tlv(0xA0, body))


def attribute(oid, value):
    return sequence(object_identifier(oid), set_of([value]))
