"""The parts of a PKCS#7 SignedData that a signature and a timestamp have in common: one signer's
digest, attributes and signature value, and nothing carried beside them that no signature covers."""
from asn1crypto import core

from . import algorithms, schema
from .certificates import find_certificate, quoted_name
from .errors import Refused
from .keys import verify_with
from .oids import CONTENT_TYPE, MESSAGE_DIGEST



def digest_name(algorithm, part, what):
    """The name of the digest the AlgorithmIdentifier ALGORITHM gives, once PART may use it."""
    return algorithms.digest(algorithm["algorithm"].dotted, part, what)


def signed_attribute(signer_info, oid, what):
    """The single value of the authenticated attribute OID, which must appear exactly once."""
    attributes = signer_info["signed_attrs"]
    found = [a for a in attributes if a["type"].dotted == oid]
    if len(found) != 1 or len(found[0]["values"]) != 1:
        raise Refused("has a %s without exactly one %s attribute" % (what, oid))
    return found[0]["values"][0]


def attributes_signed_over(signer_info):
    """The DER the signer signs: its authenticated attributes, tagged as a SET (RFC 5652 5.4)."""
    encoded = signer_info["signed_attrs"].dump()
    return b"\x31" + encoded[1:]


def check_signer_info(signer_info, certificates, content_type, content_digest_of, part, what):
    """Verifies one SignerInfo of PART (algorithms.SIGNER, TOKEN or LEGACY_TIMESTAMP): its content
    type (unless CONTENT_TYPE is None) and message digest attributes, and its signature over
    them. Returns the certificate that made it."""
    if len(signer_info["signed_attrs"]) == 0:
        raise Refused("has a %s without authenticated attributes" % what)
    hash_name = digest_name(signer_info["digest_algorithm"], part, what)
    if content_type is not None:
        declared = signed_attribute(signer_info, CONTENT_TYPE, what)
        if declared.dotted != content_type:
            raise Refused("has a %s whose content type attribute is %s, not %s"
                          % (what, declared.dotted, content_type))
    digest = signed_attribute(signer_info, MESSAGE_DIGEST, what).native
    if digest != algorithms.HASHES[hash_name](content_digest_of).digest():
        raise Refused("has a %s whose message digest does not match what it signs" % what)
    certificate = find_certificate(certificates, signer_info["sid"])
    if certificate is None:
        raise Refused("has a %s whose certificate is not in the signature" % what)
    algorithms.signature(signer_info["signature_algorithm"]["algorithm"].dotted, part, what)
    if not verify_with(certificate, signer_info["signature_algorithm"], hash_name,
                       signer_info["signature"].native, attributes_signed_over(signer_info)):
        raise Refused("has a %s that does not verify with its certificate %s: the signature value is forged or "
                      "damaged" % (what, quoted_name(certificate.subject)))
    return certificate


def check_outer_parts(signed, signer_info, part, what):
    """Refuses what a SignedData of PART lists beside its signer that its signer does not use:
    revocation lists, and digest algorithms other than the signer's, compared as algorithms (a
    SHA-2 digest with absent parameters is the one with NULL parameters). Returns the name of the
    signer's digest."""
    listed = signed["digest_algorithms"]
    if len(listed) != 1 or not algorithms.same_algorithm(listed[0], signer_info["digest_algorithm"]):
        raise Refused("has a %s whose list of digest algorithms (%s) is not exactly the one its signer uses (%s)"
                      % (what, ", ".join(encoding(a) for a in listed) or "none",
                         encoding(signer_info["digest_algorithm"])))
    crls = signed["crls"]
    if not isinstance(crls, core.Void):
        raise Refused("has a %s that carries revocation lists, which nothing here reads and the signature does "
                      "not cover" % what)
    name, _ = schema.digest_algorithm(signer_info["digest_algorithm"], part, what)
    return name


def encoding(algorithm):
    """An AlgorithmIdentifier as a message names it: its OID and its DER, so that two encodings of
    one OID are told apart."""
    return "%s, DER %s" % (algorithm["algorithm"].dotted, algorithm.dump().hex())
