"""The parts of a PKCS#7 SignedData that a signature and a timestamp have in common: one signer's
digest, attributes and signature value, and nothing carried beside them that no signature covers."""
import hashlib

from asn1crypto import core

from .certificates import carried_certificates, certificate_choices, find_certificate, slash_name
from .errors import Refused
from .keys import issued_by, verify_with
from .oids import CONTENT_TYPE, MESSAGE_DIGEST

HASHES = {"sha256": hashlib.sha256, "sha384": hashlib.sha384, "sha512": hashlib.sha512}


def digest_name(algorithm):
    name = algorithm["algorithm"].native
    if name not in HASHES:
        raise Refused("uses the digest algorithm %s, and only SHA-256, SHA-384 or SHA-512 is accepted"
                      % algorithm["algorithm"].dotted)
    return name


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


def check_signer_info(signer_info, certificates, content_type, content_digest_of, what):
    """Verifies one SignerInfo: its content type and message digest attributes, and its signature
    over them. Returns the certificate that made it."""
    if len(signer_info["signed_attrs"]) == 0:
        raise Refused("has a %s without authenticated attributes" % what)
    hash_name = digest_name(signer_info["digest_algorithm"])
    if content_type is not None:
        declared = signed_attribute(signer_info, CONTENT_TYPE, what)
        if declared.dotted != content_type:
            raise Refused("has a %s whose content type attribute is %s, not %s"
                          % (what, declared.dotted, content_type))
    digest = signed_attribute(signer_info, MESSAGE_DIGEST, what).native
    if digest != HASHES[hash_name](content_digest_of).digest():
        raise Refused("has a %s whose message digest does not match what it signs" % what)
    certificate = find_certificate(certificates, signer_info["sid"])
    if certificate is None:
        raise Refused("has a %s whose certificate is not in the signature" % what)
    if not verify_with(certificate, signer_info["signature_algorithm"], hash_name,
                       signer_info["signature"].native, attributes_signed_over(signer_info)):
        raise Refused("has a %s that does not verify with its certificate %s: the signature value is forged or "
                      "damaged" % (what, slash_name(certificate.subject)))
    return certificate


def check_signed_data_parts(signed, signer_info, leaves, what):
    """Refuses what a SignedData carries that no signature covers: certificates other than those
    of LEAVES (the certificates that signed) and of their chains, other certificate formats,
    revocation lists, and digest algorithms other than the one its signer uses."""
    if len(signed["digest_algorithms"]) != 1 or \
            signed["digest_algorithms"][0].dump() != signer_info["digest_algorithm"].dump():
        raise Refused("has a %s whose list of digest algorithms (%s) is not exactly the one its signer uses (%s)"
                      % (what, ", ".join(a["algorithm"].dotted for a in signed["digest_algorithms"]) or "none",
                         signer_info["digest_algorithm"]["algorithm"].dotted))
    crls = signed["crls"]
    if not isinstance(crls, core.Void) and len(crls):
        raise Refused("has a %s that carries revocation lists, which nothing here reads and the signature does "
                      "not cover" % what)
    for choice in certificate_choices(signed):
        if choice.name != "certificate":
            raise Refused("has a %s that carries a certificate of another format (%s), which the signature does "
                          "not cover" % (what, choice.name))
    certificates = carried_certificates(signed)
    # The chains: from each certificate that signed, up through the issuers the set holds.
    needed = {leaf.dump() for leaf in leaves}
    todo = list(leaves)
    while todo:
        certificate = todo.pop()
        if certificate.self_signed != "no":
            continue
        for candidate in certificates:
            if candidate.dump() not in needed and issued_by(certificate, candidate):
                needed.add(candidate.dump())
                todo.append(candidate)
    for certificate in certificates:
        if certificate.dump() not in needed:
            raise Refused("has a %s that carries the certificate %s, which is neither its signer's nor of its "
                          "signer's chain" % (what, slash_name(certificate.subject)))
