"""The one timestamp a signature may carry, an RFC 3161 token or a PKCS#9 countersignature:
verified, by an authority whose certificate allows time stamping and was valid at the time it
states."""
from asn1crypto import cms, core, tsp  # tsp teaches cms to read the TSTInfo in a time-stamp token

from .certificates import allows_signing, carried_certificates, extended_key_usages, slash_name
from .errors import Malformed, Refused
from .oids import COUNTERSIGNATURE, RFC3161_TIMESTAMP, SIGNING_TIME, TIME_STAMPING, TST_INFO
from .signed_data import HASHES, check_signed_data_parts, check_signer_info, digest_name, signed_attribute


def rfc3161_token(value, signature):
    """(authority's certificate, time, the certificates its chain may use) of the RFC 3161 token
    VALUE over SIGNATURE, once its signature and message imprint are verified."""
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
    tst_der = content["content"].contents
    tst = content["content"].parsed
    if not isinstance(tst, tsp.TSTInfo):
        raise Malformed("its timestamp holds no RFC 3161 time-stamp information")
    imprint = tst["message_imprint"]
    imprint_hash = digest_name(imprint["hash_algorithm"])
    if imprint["hashed_message"].native != HASHES[imprint_hash](signature).digest():
        raise Refused("has a timestamp for another signature: its message imprint is not the signature's digest")
    stamp_certificates = carried_certificates(signed)
    authority = check_signer_info(signed["signer_infos"][0], stamp_certificates, TST_INFO, tst_der,
                                  "timestamp signature")
    check_signed_data_parts(signed, signed["signer_infos"][0], [authority], "timestamp")
    return authority, tst["gen_time"].native, stamp_certificates


def countersignature(value, signature, certificates):
    """(authority's certificate, time, CERTIFICATES) of the countersignature VALUE over SIGNATURE,
    once verified."""
    counter = cms.SignerInfo.load(value.dump(), strict=True)
    authority = check_signer_info(counter, certificates, None, signature, "countersignature")
    when = signed_attribute(counter, SIGNING_TIME, "countersignature").native
    return authority, when, certificates


def check_timestamp(attribute, signer_info, certificates):
    """Verifies the one timestamp a signature may carry: its signature, and that its authority's
    certificate allows time stamping and was valid at the time it states. Returns (time,
    authority's certificate, the certificates its chain may be built from)."""
    signature = signer_info["signature"].native
    values = attribute["values"]
    if len(values) != 1:
        raise Refused("has a timestamp attribute with %d values, not one" % len(values))
    if attribute["type"].dotted == RFC3161_TIMESTAMP:
        authority, when, stamp_certificates = rfc3161_token(values[0], signature)
    elif attribute["type"].dotted == COUNTERSIGNATURE:
        authority, when, stamp_certificates = countersignature(values[0], signature, certificates)
    else:
        raise AssertionError(attribute["type"].dotted)
    if TIME_STAMPING not in extended_key_usages(authority) or not allows_signing(authority):
        raise Refused("has an untrusted timestamp: its authority's certificate %s does not allow time stamping "
                      "(extended key usage %s, key usage digitalSignature)"
                      % (slash_name(authority.subject), TIME_STAMPING))
    validity = authority["tbs_certificate"]["validity"]
    if not validity["not_before"].native <= when <= validity["not_after"].native:
        raise Refused("has an untrusted timestamp: it states the time %s, when its authority's certificate %s was "
                      "not valid (%s to %s)" % (when.strftime("%Y-%m-%d %H:%M:%S UTC"), slash_name(authority.subject),
                                                validity["not_before"].native.strftime("%Y-%m-%d %H:%M:%S UTC"),
                                                validity["not_after"].native.strftime("%Y-%m-%d %H:%M:%S UTC")))
    return when, authority, stamp_certificates
