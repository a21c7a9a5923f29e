"""Authenticode signatures: exactly one signer, whose signature over its authenticated attributes
checks with its certificate, which allows code signing; the digest it signs is the file's,
computed by the caller; no nested signature, and no unauthenticated attribute but one timestamp
that verifies; nothing carried that no signature covers."""
from asn1crypto import algos, cms, core

from .certificates import (allows_signing, carried_certificates, extended_key_usages, find_certificate,
                           fingerprint, slash_name)
from .der import der_element
from .errors import Malformed, Refused
from .oids import CODE_SIGNING, COUNTERSIGNATURE, NESTED_SIGNATURE, SPC_INDIRECT_DATA, TIMESTAMP_ATTRIBUTES
from .signed_data import HASHES, check_signed_data_parts, check_signer_info, digest_name
from .timestamp import check_timestamp


class Signer:
    """Who signed, once the signature has been verified."""

    def __init__(self, certificate, certificates, timestamp):
        self.certificate = certificate          # asn1crypto x509.Certificate
        self.certificates = certificates        # every certificate the signature carries
        # (time, authority's certificate, certificates its chain may use) of a verified
        # timestamp, or None
        self.timestamp = timestamp
        self.der = certificate.dump()
        self.subject = slash_name(certificate.subject)
        self.fingerprint = fingerprint(self.der)

    def describe(self):
        return "signed by %s (certificate SHA-256 %s)" % (self.subject, self.fingerprint)


def indirect_data(content, data_type):
    """The SpcIndirectDataContent's DER contents (what the signer's message digest covers) and
    its DigestInfo, read from its DER: the digest covers the contents without the SEQUENCE's own
    tag and length."""
    wrapped = content["content"].dump()
    tag, start, end = der_element(wrapped, 0)
    if tag != 0xA0 or end != len(wrapped):
        raise Malformed("its content is not one explicitly tagged value")
    indirect = wrapped[start:]
    tag, start, end = der_element(indirect, 0)
    if tag != 0x30 or end != len(indirect):
        raise Malformed("its indirect data is not one SEQUENCE")
    indirect_contents = indirect[start:end]
    tag, start, end = der_element(indirect, start)
    if tag != 0x30:
        raise Malformed("its indirect data does not start with the data's type")
    tag, oid_start, oid_end = der_element(indirect, start, end)
    declared_type = core.ObjectIdentifier.load(indirect[start:oid_end]).dotted
    if declared_type != data_type:
        raise Refused("has a signature for another kind of file: its data type is %s, not %s"
                      % (declared_type, data_type))
    tag, digest_start, digest_end = der_element(indirect, end)
    if tag != 0x30 or digest_end != len(indirect):
        raise Malformed("its indirect data does not end with one digest")
    return indirect_contents, algos.DigestInfo.load(indirect[end:digest_end], strict=True)


def unsigned_attributes(signer_info):
    """The signer's unauthenticated attributes: none, or one timestamp."""
    unsigned = signer_info["unsigned_attrs"]
    # Read lazily: asn1crypto cannot read a nested Authenticode signature in full.
    attributes = [] if isinstance(unsigned, core.Void) else list(unsigned)
    for attribute in attributes:
        if attribute["type"].dotted == NESTED_SIGNATURE:
            raise Refused("holds a nested second signature%s, and exactly one signature is accepted"
                          % nested_signer(attribute))
    for attribute in attributes:
        if attribute["type"].dotted not in TIMESTAMP_ATTRIBUTES:
            raise Refused("has an unauthenticated attribute %s in its signature, and only one timestamp is accepted"
                          % attribute["type"].dotted)
    if len(attributes) > 1:
        raise Refused("has %d unauthenticated attributes in its signature, and only one timestamp is accepted"
                      % len(attributes))
    return attributes


def check_signature(blob, file_digest_of, data_type, what):
    """Verifies the Authenticode signature BLOB (a DER PKCS#7 ContentInfo, nothing more) of WHAT,
    whose Authenticode digest file_digest_of(hash constructor) computes. Returns a Signer."""
    try:
        info = cms.ContentInfo.load(blob, strict=True)
        if info["content_type"].native != "signed_data":
            raise Refused("has a signature that is not PKCS#7 signed data")
        signed = info["content"]
        signer_infos = signed["signer_infos"]
        if len(signer_infos) != 1:
            raise Refused("has a signature with %d signers, and exactly one is accepted" % len(signer_infos))
        content = signed["encap_content_info"]
        if content["content_type"].dotted != SPC_INDIRECT_DATA or content["content"] is None:
            raise Refused("has a signature that is not Authenticode: its content type is %s"
                          % content["content_type"].dotted)
        indirect_contents, digest_info = indirect_data(content, data_type)
        file_hash = digest_name(digest_info["digest_algorithm"])
        if digest_info["digest"].native != file_digest_of(HASHES[file_hash]):
            raise Refused("has a signature whose digest is not %s's: %s was changed after signing" % (what, what))
        certificates = carried_certificates(signed)
        signer_info = signer_infos[0]
        certificate = check_signer_info(signer_info, certificates, SPC_INDIRECT_DATA, indirect_contents,
                                        "signature")
        if CODE_SIGNING not in extended_key_usages(certificate):
            raise Refused("is signed with a certificate that does not allow code signing: %s has no extended key "
                          "usage %s" % (slash_name(certificate.subject), CODE_SIGNING))
        if not allows_signing(certificate):
            raise Refused("is signed with a certificate whose key usage does not allow digital signatures: %s"
                          % slash_name(certificate.subject))
        attributes = unsigned_attributes(signer_info)
        timestamp = None
        leaves = [certificate]
        if attributes:
            timestamp = check_timestamp(attributes[0], signer_info, certificates)
            if attributes[0]["type"].dotted == COUNTERSIGNATURE:
                leaves.append(timestamp[1])
        check_signed_data_parts(signed, signer_info, leaves, "signature")
        return Signer(certificate, certificates, timestamp)
    except (ValueError, TypeError, KeyError, IndexError, OverflowError, AttributeError) as error:
        raise Malformed("its signature cannot be read: %s" % (error.args[0] if error.args else error))


def nested_signer(attribute):
    try:
        nested = cms.ContentInfo.load(attribute["values"][0].dump())["content"]
        certificates = carried_certificates(nested)
        certificate = find_certificate(certificates, nested["signer_infos"][0]["sid"])
        return " by %s" % slash_name(certificate.subject)
    except Exception:  # only a name for the message; the refusal stands either way
        return ""
