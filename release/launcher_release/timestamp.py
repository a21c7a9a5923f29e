"""The one timestamp a signature may carry, over the signer's signature value, verified, by an
authority as RFC 3161 2.3 defines one (time stamping its only extended key usage; so never a
certificate that may also sign code, nor the signer's own), whose certificate was valid at the
time it states, in the one encoding that carries nothing else. Two kinds, as Windows accepts
them: an RFC 3161 token, whose signing-certificate attribute (ESSCertID) names its authority's
certificate and which carries that certificate's chain; and Authenticode's legacy timestamp, a
PKCS#9 countersignature whose signing time is the time, whose authority's chain the signature's
own certificate set carries beside the signer's (so the caller verifies both paths together),
and whose authority may also be an old one marked with Microsoft's own time-stamping usage.

Two rules are relaxed for the shapes Microsoft's time-stamping service emits, which Windows
accepts: the authority's extended key usage need not be marked critical (it must still be time
stamping alone), and the token may carry one attribute certificate beside the X.509 ones, which
no check reads and no decision rests on."""
from asn1crypto import cms, core, tsp  # tsp teaches cms to read the TSTInfo in a time-stamp token

from . import algorithms, schema
from .algorithms import CERTIFICATE_ID, HASHES, LEGACY_TIMESTAMP, TOKEN
from .certificates import allows_signing, extended_key_usages, quoted_name
from .chain import read_certificates, verified_chain
from .der import octet_string
from .errors import Malformed, Refused
from .oids import (CONTENT_TYPE, COUNTERSIGNATURE, DATA, MESSAGE_DIGEST, MICROSOFT_TIME_STAMPING, RFC3161_TIMESTAMP,
                   SIGNING_CERTIFICATE, SIGNING_CERTIFICATE_V2, SIGNING_TIME, TIME_STAMPING, TST_INFO)
from .signed_data import check_outer_parts, check_signer_info, digest_name, signed_attribute


class Timestamp:
    def __init__(self, when, authority, chain, attribute, legacy=False):
        self.when = when                # the time it states, a datetime
        self.authority = authority      # the certificate that signed it
        self.chain = chain              # the authority's verified chain, authority first
        self.attribute = attribute      # its unauthenticated attribute's DER, as checked
        self.legacy = legacy            # an Authenticode countersignature, not an RFC 3161 token

    def kind(self):
        return "a legacy Authenticode timestamp" if self.legacy else "an RFC 3161 timestamp"


# The usages a legacy timestamp's authority may have: time stamping, or Microsoft's own
# time-stamping usage, which the old authorities' certificates carry and Windows accepts.
LEGACY_USAGES = ({TIME_STAMPING}, {MICROSOFT_TIME_STAMPING}, {TIME_STAMPING, MICROSOFT_TIME_STAMPING})


def check_authority(authority, signer_certificate, usages=({TIME_STAMPING},)):
    """Refuses an authority's certificate that RFC 3161 2.3 does not allow, or that may sign code;
    USAGES, the sets of extended key usages it may have."""
    name = quoted_name(authority.subject)
    if authority.public_key.dump() == signer_certificate.public_key.dump():
        raise Refused("has a timestamp made with the signer's own key (%s): a signer cannot date its own signature"
                      % name)
    if extended_key_usages(authority) not in usages:
        raise Refused("has an untrusted timestamp: its authority's certificate %s does not have time stamping (%s) "
                      "as its only extended key usage, so it may also sign other things, code among them"
                      % (name, TIME_STAMPING))
    if not allows_signing(authority) or authority.ca is True:
        raise Refused("has an untrusted timestamp: its authority's certificate %s is a CA or its key usage does not "
                      "allow digital signatures" % name)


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
            hash_name = algorithms.digest(first["hash_algorithm"]["algorithm"].dotted, CERTIFICATE_ID, "timestamp")
        if first["cert_hash"].native != HASHES[hash_name](authority.dump()).digest():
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
    imprint_hash = digest_name(imprint["hash_algorithm"], TOKEN, "timestamp")
    if imprint["hashed_message"].native != HASHES[imprint_hash](signature).digest():
        raise Refused("has a timestamp for another signature: its message imprint is not the signature's digest")
    hash_name = check_outer_parts(signed, signer_info, TOKEN, "timestamp")
    certificates, attribute_certificates = read_certificates(signed, "timestamp", attribute_certificates=True)
    authority = check_signer_info(signer_info, certificates, TST_INFO, tst_der, TOKEN, "timestamp signature")
    if not isinstance(signer_info["unsigned_attrs"], core.Void):
        raise Refused("has a timestamp whose signer carries unauthenticated attributes, which no signature covers, "
                      "and none are accepted")
    check_authority(authority, signer_certificate)
    check_signing_certificate(signer_info, authority)
    chain = verified_chain(authority, certificates, "timestamp", bundle)
    rebuilt_signer = schema.signer_info(signer_info, authority, hash_name, None, TOKEN, "timestamp")
    schema.same(signer_info.dump(), rebuilt_signer, "signer", "timestamp")
    rebuilt = schema.signed_data(signed, 3, TST_INFO, octet_string(tst_der),
                                 [c.dump() for c in certificates] + attribute_certificates, rebuilt_signer, TOKEN,
                                 "timestamp")
    schema.same(value.dump(), rebuilt, "signed data", "timestamp")
    return authority, tst["gen_time"].native, chain


def legacy_countersignature(value, signature, signer_certificate, certificates):
    """(authority, time, rebuilt DER) of the legacy timestamp VALUE, a PKCS#9 countersignature
    (RFC 5652 11.4) over SIGNATURE by a certificate among CERTIFICATES, those the signature
    carries, once its digest of SIGNATURE, its signing time, its signature and its authority are
    verified; its authority's path is verified with the signer's."""
    counter = cms.SignerInfo.load(value.dump(), strict=True)
    authority = check_signer_info(counter, certificates, None, signature, LEGACY_TIMESTAMP, "timestamp")
    found = [a for a in counter["signed_attrs"] if a["type"].dotted == CONTENT_TYPE]
    if found and (len(found) != 1 or len(found[0]["values"]) != 1 or found[0]["values"][0].dotted != DATA):
        raise Refused("has a legacy timestamp whose content type attribute is not one, of plain data (%s)" % DATA)
    others = {a["type"].dotted for a in counter["signed_attrs"]} - {CONTENT_TYPE, MESSAGE_DIGEST, SIGNING_TIME}
    if others:
        raise Refused("has a legacy timestamp with the authenticated attribute %s, and only its content type, signing "
                      "time and message digest are read" % ", ".join(sorted(others)))
    when = signed_attribute(counter, SIGNING_TIME, "legacy timestamp").native
    if not isinstance(counter["unsigned_attrs"], core.Void):
        raise Refused("has a timestamp whose signer carries unauthenticated attributes, which no signature covers, "
                      "and none are accepted")
    check_authority(authority, signer_certificate, LEGACY_USAGES)
    hash_name = digest_name(counter["digest_algorithm"], LEGACY_TIMESTAMP, "timestamp")
    rebuilt = schema.signer_info(counter, authority, hash_name, None, LEGACY_TIMESTAMP, "timestamp")
    schema.same(value.dump(), rebuilt, "signer", "legacy timestamp")
    return authority, when, rebuilt


def check_timestamp(attribute, signer_info, signer_certificate, certificates=(), bundle=None):
    """Verifies the one timestamp a signature may carry: an RFC 3161 token, its signature and
    encoding, and its authority's path; or a legacy countersignature by one of CERTIFICATES, the
    signature's (whose path the caller verifies with the signer's: Timestamp.chain is None
    until then); and that its authority's certificate is one and was valid at the time it
    states. Returns a Timestamp."""
    if attribute["type"].dotted not in (RFC3161_TIMESTAMP, COUNTERSIGNATURE):
        raise AssertionError(attribute["type"].dotted)
    values = attribute["values"]
    if len(values) != 1:
        raise Refused("has a timestamp attribute with %d values, not one" % len(values))
    if attribute["type"].dotted == COUNTERSIGNATURE:
        authority, when, value = legacy_countersignature(values[0], signer_info["signature"].native,
                                                         signer_certificate, certificates)
        chain = None
    else:
        authority, when, chain = rfc3161_token(values[0], signer_info["signature"].native, signer_certificate,
                                              bundle)
        value = values[0].dump()
    validity = authority["tbs_certificate"]["validity"]
    if not validity["not_before"].native <= when <= validity["not_after"].native:
        raise Refused("has an untrusted timestamp: it states the time %s, when its authority's certificate %s was "
                      "not valid (%s to %s)" % (when.strftime("%Y-%m-%d %H:%M:%S UTC"), quoted_name(authority.subject),
                                                validity["not_before"].native.strftime("%Y-%m-%d %H:%M:%S UTC"),
                                                validity["not_after"].native.strftime("%Y-%m-%d %H:%M:%S UTC")))
    stored = attribute.dump()
    rebuilt = schema.attribute(attribute["type"].dotted, value)
    schema.same(stored, rebuilt, "timestamp attribute", "signature")
    return Timestamp(when, authority, chain, rebuilt, legacy=chain is None)
