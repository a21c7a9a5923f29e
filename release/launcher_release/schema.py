"""The one encoding a signature is accepted in. Each part that no signature covers is encoded
again, in DER, from the values the checks read, and must give the stored bytes exactly: any
byte the checks did not read (an algorithm's parameters, a version, a long or indefinite
length, an attribute, a certificate) makes it differ, and the answer names the part."""
from . import algorithms
from .der import integer, object_identifier, octet_string, sequence, set_of, tlv
from .errors import Refused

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
    """(name, DER) of a digest AlgorithmIdentifier that PART of WHAT may use (algorithms.ALLOWED),
    with its parameters absent or NULL, as given."""
    dotted = algorithm["algorithm"].dotted
    name = algorithms.digest(dotted, part, what)
    given = parameters(algorithm)
    if given not in algorithms.DIGEST_PARAMETERS:
        raise Refused("has a %s whose %s's digest (%s) has parameters, and only none or NULL is accepted"
                      % (what, part, algorithms.NAMES[name]))
    return name, sequence(object_identifier(dotted), given)


def signature_algorithm(algorithm, hash_name, part, what):
    """(key kind, DER) of a signature AlgorithmIdentifier that PART of WHAT may use, whose digest,
    when it names one, is HASH_NAME (None: any that PART may use)."""
    dotted = algorithm["algorithm"].dotted
    digest, kind, allowed = algorithms.signature(dotted, part, what)
    if digest is not None and hash_name is not None and digest != hash_name:
        raise Refused("has a %s whose %s's signature algorithm uses %s, not its digest algorithm %s"
                      % (what, part, digest, hash_name))
    given = parameters(algorithm)
    if given not in allowed:
        raise Refused("has a %s whose %s's signature algorithm has parameters its algorithm does not allow" % (what, part))
    return kind, sequence(object_identifier(dotted), given)


def certificate(certificate, what):
    """The DER of a certificate from what is checked of it: its signed part (its issuer's
    signature covers it), its signature algorithm from the closed list, and the signature."""
    tbs = certificate["tbs_certificate"]
    part = algorithms.ROOT if certificate.issuer.dump() == certificate.subject.dump() else algorithms.CERTIFICATE
    _, algorithm = signature_algorithm(certificate["signature_algorithm"], None, part, what)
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


def signer_info(info, signer_certificate, hash_name, unsigned, part, what):
    """The DER of a SignerInfo of PART (algorithms.SIGNER, TOKEN or LEGACY_TIMESTAMP) from what
    is checked: its authenticated attributes as they are (its signature covers them), and
    UNSIGNED, the encoding of its one unauthenticated attribute (None: it has none)."""
    version, sid = signer_identifier(info, signer_certificate)
    _, digest = digest_algorithm(info["digest_algorithm"], part, what)
    _, algorithm = signature_algorithm(info["signature_algorithm"], hash_name, part, what)
    attributes = info["signed_attrs"]
    parts = [integer(version), sid, digest, tlv(0xA0, attributes.contents), algorithm,
             octet_string(info["signature"].native)]
    if unsigned is not None:
        parts.append(tlv(0xA1, unsigned))
    return sequence(*parts)


def signed_data(signed, version, content_type, content, certificates, signer, part, what):
    """The DER of a ContentInfo holding SignedData of VERSION from what is checked: its one
    digest algorithm (the signer's), CONTENT (the DER of its encapsulated content, which the
    signer's digest covers), CERTIFICATES (the DER of each carried certificate that was checked) and SIGNER, the
    DER of its one SignerInfo."""
    # The certificate set is covered by no signature and its order means nothing: authorities
    # and signing tools list it in any order, and cloud signing lists the signer's certificate
    # twice, so the carried order and copies are kept, once the carried certificates are known to
    # be exactly CERTIFICATES, each an identical copy of one of them.
    carried = [choice.dump() for choice in signed["certificates"]] if len(certificates) else []
    if set(carried) != set(certificates) or len(set(certificates)) != len(certificates):
        raise Refused("has a %s whose certificates are not exactly those of its verified paths" % what)
    order = carried
    _, digest = digest_algorithm(signed["digest_algorithms"][0], part, what)
    encapsulated = sequence(object_identifier(content_type), tlv(0xA0, content))
    body = sequence(integer(version), set_of([digest]), encapsulated, tlv(0xA0, b"".join(order)),
                    set_of([signer]))
    return sequence(object_identifier(SIGNED_DATA), tlv(0xA0, body))


def attribute(oid, value):
    return sequence(object_identifier(oid), set_of([value]))
