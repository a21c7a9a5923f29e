"""Authenticode signatures: exactly one signer, whose signature over its authenticated attributes
checks with its certificate, which allows code signing; the digest it signs is the file's,
computed by the caller; no nested signature, and no unauthenticated attribute but one timestamp
that verifies (an RFC 3161 token or a legacy countersignature); the carried certificates exactly
those of verified paths, the signer's and a legacy timestamp's authority's; and the whole
signature the one DER encoding of what was checked, so that no byte of it goes unread."""
import datetime

from asn1crypto import algos, cms, core

from . import schema
from .algorithms import FILE_DIGEST, HASHES, SIGNER
from .certificates import (allows_signing, carried_certificates, extended_key_usages, find_certificate,
                           fingerprint, quoted_name)
from .chain import read_certificates, verified_paths
from .der import der_element, sequence as sequence_of
from .display import shown
from .errors import Malformed, Refused
from .keys import key_refusal
from .oids import CODE_SIGNING, NESTED_SIGNATURE, SPC_INDIRECT_DATA, SPC_SP_OPUS_INFO, TIMESTAMP_ATTRIBUTES
from .signed_data import check_outer_parts, check_signer_info, digest_name
from .timestamp import check_timestamp


class Signer:
    """Who signed, once the signature has been verified."""

    def __init__(self, certificate, chain, timestamp, program):
        self.certificate = certificate          # asn1crypto x509.Certificate
        self.certificates = chain               # its verified chain, signer first
        self.timestamp = timestamp              # a verified Timestamp, or None
        self.program = program                  # (program name, URL) the signature gives, each or None
        self.der = certificate.dump()
        self.subject = quoted_name(certificate.subject)
        self.fingerprint = fingerprint(self.der)

    def dated(self):
        """Who dated the signature, when, and how, or that nobody did."""
        stamp = self.timestamp
        if stamp is None:
            return "not timestamped"
        return "timestamped by the certificate SHA-256 %s, subject %s, at %s (%s)" % (
            fingerprint(stamp.authority.dump()), quoted_name(stamp.authority.subject),
            stamp.when.strftime("%Y-%m-%d %H:%M:%S UTC"), stamp.kind())

    def describe(self):
        """Who signed: the certificate's SHA-256 first, so that no name can pass for it, then its
        subject quoted; and the program name and URL the signature gives, which Windows shows."""
        text = "signed by the certificate SHA-256 %s, subject %s" % (self.fingerprint, self.subject)
        name, url = self.program
        if name is not None or url is not None:
            text += ", which gives the program name %s and the URL %s" % (
                "none" if name is None else '"%s"' % quoted_text(name), "none" if url is None else '"%s"' % quoted_text(url))
        return text


def quoted_text(text):
    return shown(text.replace("\\", "\\\\").replace('"', '\\"'), keep_backslashes=True)


def spc_text(data, link):
    """The text of an SpcString (a BMPString [0] or an IA5String [1]), or with LINK of an
    SpcLink (an IA5String URL [0] or a file [2] naming an SpcString); None for a moniker."""
    tag, start, end = der_element(data, 0)
    if end != len(data):
        raise Malformed("its program name attribute holds bytes after a name")
    if link and tag == 0x80 or not link and tag == 0x81:
        return data[start:end].decode("ascii", errors="replace")
    if not link and tag == 0x80:
        return data[start:end].decode("utf-16-be", errors="replace")
    if link and tag == 0xA2:
        return spc_text(data[start:end], False)
    return None


def program(signer_info):
    """(program name, URL) from the signer's SpcSpOpusInfo attribute, each None when not given."""
    found = [a for a in signer_info["signed_attrs"] if a["type"].dotted == SPC_SP_OPUS_INFO]
    if not found:
        return None, None
    if len(found) != 1 or len(found[0]["values"]) != 1:
        raise Refused("has a signature with more than one program name attribute")
    data = found[0]["values"][0].dump()
    tag, at, end = der_element(data, 0)
    if tag != 0x30 or end != len(data):
        raise Malformed("its program name attribute is not one SEQUENCE")
    found = {}
    while at < end:
        tag, start, stop = der_element(data, at, end)
        if tag in (0xA0, 0xA1):
            found[tag] = spc_text(data[start:stop], tag == 0xA1)
        at = stop
    return found.get(0xA0), found.get(0xA1)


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


def check_signer_certificate(certificate, timestamp):
    """The signer policy: code signing allowed, a key of an accepted kind, not a CA, and valid at
    the time TIMESTAMP states, or now without one."""
    when = datetime.datetime.now(datetime.timezone.utc) if timestamp is None else timestamp.when
    name = quoted_name(certificate.subject)
    if CODE_SIGNING not in extended_key_usages(certificate):
        raise Refused("is signed with a certificate that does not allow code signing: %s has no extended key "
                      "usage %s" % (name, CODE_SIGNING))
    if not allows_signing(certificate):
        raise Refused("is signed with a certificate whose key usage does not allow digital signatures: %s" % name)
    refusal = key_refusal(certificate)
    if refusal is not None:
        raise Refused("is signed with %s (%s), and only RSA of at least 2048 bits or EC on P-256, P-384 or P-521 is "
                      "accepted" % (refusal, name))
    if certificate.ca is True:
        raise Refused("is signed with a CA's certificate (%s), and a signer may not be a CA" % name)
    validity = certificate["tbs_certificate"]["validity"]
    if not validity["not_before"].native <= when <= validity["not_after"].native:
        raise Refused("is signed by %s, whose certificate was not valid at %s, %s (valid %s to %s)"
                      % (name, when.strftime("%Y-%m-%d %H:%M:%S UTC"),
                         "now" if timestamp is None else "the time its timestamp states",
                         validity["not_before"].native.strftime("%Y-%m-%d %H:%M:%S UTC"),
                         validity["not_after"].native.strftime("%Y-%m-%d %H:%M:%S UTC")))


def check_signature(blob, file_digest_of, data_type, what, bundle=None):
    """Verifies the Authenticode signature BLOB (a DER PKCS#7 ContentInfo, nothing more) of WHAT,
    whose Authenticode digest file_digest_of(hash constructor) computes, and that BLOB is the
    one encoding of what was checked; with BUNDLE (a chain.Bundle, from CA_FILE), certificates
    are looked up and roots known there too. Returns a Signer."""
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
        file_hash = digest_name(digest_info["digest_algorithm"], FILE_DIGEST, "signature")
        if digest_info["digest"].native != file_digest_of(HASHES[file_hash]):
            raise Refused("has a signature whose digest is not %s's: %s was changed after signing" % (what, what))
        signer_info = signer_infos[0]
        hash_name = check_outer_parts(signed, signer_info, SIGNER, "signature")
        certificates, _ = read_certificates(signed, "signature")
        certificate = check_signer_info(signer_info, certificates, SPC_INDIRECT_DATA, indirect_contents, SIGNER,
                                        "signature")
        attributes = unsigned_attributes(signer_info)
        timestamp = check_timestamp(attributes[0], signer_info, certificate, certificates, bundle) \
            if attributes else None
        check_signer_certificate(certificate, timestamp)
        # A legacy timestamp's authority is carried in the signature's own set, beside the signer.
        legacy = timestamp is not None and timestamp.legacy
        paths = verified_paths([certificate] + ([timestamp.authority] if legacy else []), certificates, "signature",
                               bundle)
        chain = paths[0]
        if legacy:
            timestamp.chain = paths[1]
        rebuilt_signer = schema.signer_info(signer_info, certificate, hash_name,
                                            None if timestamp is None else timestamp.attribute, SIGNER, "signature")
        schema.same(signer_info.dump(), rebuilt_signer, "signer", "signature")
        rebuilt = schema.signed_data(signed, 1, SPC_INDIRECT_DATA, sequence_of(indirect_contents),
                                     [c.dump() for c in certificates], rebuilt_signer, SIGNER, "signature")
        schema.same(blob, rebuilt, "signed data", "signature")
        return Signer(certificate, chain, timestamp, program(signer_info))
    except (ValueError, TypeError, KeyError, IndexError, OverflowError, AttributeError) as error:
        raise Malformed("its signature cannot be read: %s" % (error.args[0] if error.args else error))


def nested_signer(attribute):
    try:
        nested = cms.ContentInfo.load(attribute["values"][0].dump())["content"]
        certificates = carried_certificates(nested)
        certificate = find_certificate(certificates, nested["signer_infos"][0]["sid"])
        return " by %s" % quoted_name(certificate.subject)
    except Exception:  # only a name for the message; the refusal stands either way
        return ""
