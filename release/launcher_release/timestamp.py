"""The one timestamp a signature may carry: an RFC 3161 token over the signer's signature value,
verified, by an authority as RFC 3161 2.3 defines one (time stamping its only extended key
usage; so never a certificate that may also sign code, nor the signer's own), named by the
token's signing-certificate attribute (ESSCertID), whose certificate was valid at the time it
states, in the one encoding that carries nothing else.

Two rules are relaxed for the shapes Microsoft's time-stamping service emits, which Windows
accepts: the authority's extended key usage need not be marked critical (it must still be time
stamping alone), and the token may carry one attribute certificate beside the X.509 ones, which
no check reads and no decision rests on."""
import hashlib

from asn1crypto import cms, core, tsp  # tsp teaches cms to read the TSTInfo in a time-stamp token

from . import schema
from .certificates import allows_signing, extended_key_usages, quoted_name
from .chain import read_certificates, verified_chain
from .der import octet_string
from .errors import Malformed, Refused
from .oids import (COUNTERSIGNATURE, RFC3161_TIMESTAMP, SIGNING_CERTIFICATE, SIGNING_CERTIFICATE_V2, TIME_STAMPING,
                   TST_INFO)
from .signed_data import HASHES, check_outer_parts, check_signer_info, digest_name


class Timestamp:
    def __init__(self, when, authority, chain, attribute):
        self.when = when                # the time it states, a datetime
        self.authority = authority      # the certificate that signed it
        self.chain = chain              # the authority's verified chain, authority first
        self.attribute = attribute      # its unauthenticated attribute's DER, as checked


def check_authority(authority, signer_certificate):
    """Refuses an authority's certificate that RFC 3161 2.3 does not allow, or that may sign code."""
    name = quoted_name(authority.subject)
    if authority.public_key.dump() == signer_certificate.public_key.dump():
        raise Refused("has a timestamp made with the signer's own key (%s): a signer cannot date its own signature"
                      % name)
    if extended_key_usages(authority) != {TIME_STAMPING}:
        raise Refused("has an untrusted timestamp: its authority's certificate %s does not have time stamping (%s) "
                      "as its only extended key usage, so it may also sign other things, code among them"
                      % (name, TIME_STAMPING))
    if not allows_signing(authority) or authority.ca is True:
        raise Refused("has an untrusted timestamp: its authority's certificate %s is a CA or its key usage does not "
                      "allow digital signatures" % name)


ESS_HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "sha384": hashlib.sha384, "sha512": hashlib.sha512}


def check_signing_certificate(signer_info, authority):
    """The token's signing-certificate attributes (ESSCertID, v1 and v2, one of each at most, at
    least one) must each name AUTHORITY, the certificate that signed it: by its hash, and by its
    issuer and serial number where they are given."""
    found = [a for a in signer_info["signed_attrs"] if a["type"].dotted in (SIGNING_CERTIFICATE, SIGNING_CERTIFICATE_V2)]
    kinds = [a["type"].dotted for a in found]
    if not found or len(set(kinds)) != len(kinds) or any(len(a["values"]) != 1 for a in found):
        raise Refused("has a timestamp without exactly one signing-certificate attribute (ESSCertID) of each kind it "
                      "gives, so nothing names the certificate that signed it")
    name = quoted_name(authority.subject)
    for attribute in found:
        first = attribute["values"][0]["certs"][0]
        if attribute["type"].dotted == SIGNING_CERTIFICATE:
            hash_name = "sha1"
        else:
            hash_name = first["hash_algorithm"]["algorithm"].native
            if hash_name not in ESS_HASHES:
                raise Refused("has a timestamp whose signing-certificate attribute uses the digest %s"
                              % first["hash_algorithm"]["algorithm"].dotted)
        if first["cert_hash"].native != ESS_HASHES[hash_name](authority.dump()).digest():
            raise Refused("has a timestamp whose signing-certificate attribute (ESSCertID) does not name the "
                          "certificate that signed it, %s: the certificate was changed or replaced" % name)
        issuer_serial = first["issuer_serial"]
        if not isinstance(issuer_serial, core.Void) and issuer_serial.native is not None:
            names = [n.chosen.untag().dump() for n in issuer_serial["issuer"] if n.name == "directory_name"]
            if issuer_serial["serial_number"].native != authority.serial_number or \
                    names != [authority.issuer.dump()]:
                raise Refused("has a timestamp whose signing-certificate attribute (ESSCertID) names another issuer "
                              "and serial number than its certificate %s's" % name)


def rfc3161_token(value, signature, signer_certificate, bundle=None):
    """A Timestamp from the RFC 3161 token VALUE over SIGNATURE (its DER as stored is returned
    as the attribute's value), once its signature, message imprint, authority and encoding are
    verified."""
    token = cms.ContentInfo.load(value.dump(), strict=True)
    if token["content_type"].native != "signed_data":
        raise Refused("has a timestamp that is not signed data")
    signed = token["content"]
    content = signed["encap_content_info"]
    if content["content_type"].native != "tst_info" or isinstance(content["content"], core.Void) \
            or content["content"] is None:
        raise Malformed("its timestamp holds no RFC 3161 time-stamp information")
    if len(signed["signer_infos"]) != 1:
        raise Refused("has a timestamp with %d signers, not one" % len(signed["signer_infos"]))
    signer_info = signed["signer_infos"][0]
    tst_der = content["content"].contents
    tst = content["content"].parsed
    if not isinstance(tst, tsp.TSTInfo):
        raise Malformed("its timestamp holds no RFC 3161 time-stamp information")
    imprint = tst["message_imprint"]
    imprint_hash = digest_name(imprint["hash_algorithm"])
    if imprint["hashed_message"].native != HASHES[imprint_hash](signature).digest():
        raise Refused("has a timestamp for another signature: its message imprint is not the signature's digest")
    hash_name = check_outer_parts(signed, signer_info, "timestamp")
    certificates, attribute_certificates = read_certificates(signed, "timestamp", attribute_certificates=True)
    authority = check_signer_info(signer_info, certificates, TST_INFO, tst_der, "timestamp signature")
    if not isinstance(signer_info["unsigned_attrs"], core.Void):
        raise Refused("has a timestamp whose signer carries unauthenticated attributes, which no signature covers, "
                      "and none are accepted")
    check_authority(authority, signer_certificate)
    check_signing_certificate(signer_info, authority)
    chain = verified_chain(authority, certificates, "timestamp", bundle)
    rebuilt_signer = schema.signer_info(signer_info, authority, hash_name, None, "timestamp")
    schema.same(signer_info.dump(), rebuilt_signer, "signer", "timestamp")
    rebuilt = schema.signed_data(signed, 3, TST_INFO, octet_string(tst_der),
                                 [c.dump() for c in certificates] + attribute_certificates, rebuilt_signer, "timestamp")
    schema.same(value.dump(), rebuilt, "signed data", "timestamp")
    return authority, tst["gen_time"].native, chain


def check_timestamp(attribute, signer_info, signer_certificate, bundle=None):
    """Verifies the one timestamp a signature may carry: an RFC 3161 token, its signature and
    encoding, and that its authority's certificate is one and was valid at the time it states.
    Returns a Timestamp."""
    if attribute["type"].dotted == COUNTERSIGNATURE:
        raise Refused("has a PKCS#9 countersignature as its timestamp, and only an RFC 3161 time-stamp token is "
                      "accepted")
    if attribute["type"].dotted != RFC3161_TIMESTAMP:
        raise AssertionError(attribute["type"].dotted)
    values = attribute["values"]
    if len(values) != 1:
        raise Refused("has a timestamp attribute with %d values, not one" % len(values))
    authority, when, chain = rfc3161_token(values[0], signer_info["signature"].native, signer_certificate,
                                          bundle)
    validity = authority["tbs_certificate"]["validity"]
    if not validity["not_before"].native <= when <= validity["not_after"].native:
        raise Refused("has an untrusted timestamp: it states the time %s, when its authority's certificate %s was "
                      "not valid (%s to %s)" % (when.strftime("%Y-%m-%d %H:%M:%S UTC"), quoted_name(authority.subject),
                                                validity["not_before"].native.strftime("%Y-%m-%d %H:%M:%S UTC"),
                                                validity["not_after"].native.strftime("%Y-%m-%d %H:%M:%S UTC")))
    stored = attribute.dump()
    rebuilt = schema.attribute(RFC3161_TIMESTAMP, values[0].dump())
    schema.same(stored, rebuilt, "timestamp attribute", "signature")
    return Timestamp(when, authority, chain, rebuilt)
