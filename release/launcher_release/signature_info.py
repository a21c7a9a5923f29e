"""signature-info: what signing needs to know of an Authenticode signature as `osslsigncode
extract-signature` writes it (DER PKCS#7): the certificate of its one signer, whether it carries
a timestamp, and, to explain a chain that does not lead to a root, the certificates it and its
timestamp carry. asn1crypto only: the signature's own checks are the verifier's."""
import argparse
import os
import sys

from asn1crypto import cms, pem

from .certificates import carried_certificates, find_certificate, write_pem
from .command import run
from .errors import Failure, Malformed
from .oids import COUNTERSIGNATURE, RFC3161_TIMESTAMP, TIMESTAMP_ATTRIBUTES

PROGRAM = "signature-info"


def signer_and_timestamp(data):
    """(the signer's certificate, whether a timestamp is carried) of the signature DATA;
    Malformed when DATA is no signature of one signer or lacks that signer's certificate."""
    try:
        info = cms.ContentInfo.load(data)
        if info["content_type"].native != "signed_data":
            raise Malformed("the signature is not PKCS#7 signed data")
        signed = info["content"]
        signers = signed["signer_infos"]
        if len(signers) != 1:
            raise Malformed(f"the signature has {len(signers)} signers, not one")
        signer = signers[0]
        found = find_certificate(carried_certificates(signed), signer["sid"])
        if found is None:
            raise Malformed("the signature does not hold its signer's certificate")
        unsigned = signer["unsigned_attrs"]
        attributes = [] if unsigned.native is None else [a["type"].dotted for a in unsigned]
    except (ValueError, TypeError, KeyError) as error:
        raise Malformed(f"cannot read the signature: {error}")
    return found, any(attribute in TIMESTAMP_ATTRIBUTES for attribute in attributes)


def timestamp_certificates(data):
    """(the certificate that signed the signature DATA's timestamp or None, the certificates
    that carry it: the token's own, or the signature's for a countersignature)."""
    try:
        signed = cms.ContentInfo.load(data)["content"]
        unsigned = signed["signer_infos"][0]["unsigned_attrs"]
        for attribute in [] if unsigned.native is None else unsigned:
            kind = attribute["type"].dotted
            if kind == RFC3161_TIMESTAMP:
                token = cms.ContentInfo.load(attribute["values"][0].dump())["content"]
                certificates = carried_certificates(token)
                return find_certificate(certificates, token["signer_infos"][0]["sid"]), certificates
            if kind == COUNTERSIGNATURE:
                certificates = carried_certificates(signed)
                return find_certificate(certificates, attribute["values"][0]["sid"]), certificates
    except (ValueError, TypeError, KeyError, IndexError) as error:
        raise Malformed(f"cannot read the signature's timestamp: {error}")
    return None, []


def write_carried(data, folder):
    """Writes FOLDER/signature.pem, the certificates the signature DATA carries, and when it is
    time-stamped FOLDER/authority.pem and FOLDER/timestamp.pem, the timestamp's signer and the
    certificates carried with it."""
    try:
        carried = carried_certificates(cms.ContentInfo.load(data)["content"])
    except (ValueError, TypeError, KeyError) as error:
        raise Malformed(f"cannot read the signature: {error}")
    write_pem(os.path.join(folder, "signature.pem"), [c.dump() for c in carried])
    authority, certificates = timestamp_certificates(data)
    if authority is not None:
        write_pem(os.path.join(folder, "authority.pem"), [authority.dump()])
        write_pem(os.path.join(folder, "timestamp.pem"), [c.dump() for c in certificates])


def parser():
    result = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Writes the certificate that made the Authenticode signature SIGNATURE (the one its signer "
                    "information names by issuer and serial number, or by subject key identifier) to "
                    "CERTIFICATE.pem, and prints \"timestamped\" when the signature carries a timestamp (an RFC "
                    "3161 token or an Authenticode countersignature), else \"not timestamped\". Status 1, with the "
                    "reason, when SIGNATURE is no signature or does not hold the certificate of its signer.")
    result.add_argument("signature", metavar="SIGNATURE",
                        help="the signature, DER PKCS#7, as osslsigncode extract-signature writes it")
    result.add_argument("certificate", metavar="CERTIFICATE.pem", help="where the signer's certificate is written")
    result.add_argument("--carried", metavar="FOLDER",
                        help="also write to FOLDER the certificates the signature carries (signature.pem) and, when "
                             "it is time-stamped, the timestamp's signer (authority.pem) and the certificates carried "
                             "with it (timestamp.pem)")
    return result


def main(arguments=None):
    options = parser().parse_args(sys.argv[1:] if arguments is None else arguments)
    return run(PROGRAM, lambda: extract(options), most=1)


def extract(options):
    with open(options.signature, "rb") as file:
        data = file.read()
    certificate, timestamped = signer_and_timestamp(data)
    if options.carried:
        write_carried(data, options.carried)
    try:
        with open(options.certificate, "wb") as file:
            file.write(pem.armor("CERTIFICATE", certificate.dump()))
    except OSError as error:
        raise Failure(f"cannot write {options.certificate}: {error.strerror}")
    print("timestamped" if timestamped else "not timestamped")
    return 0
