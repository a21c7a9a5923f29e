#!/usr/bin/python3
"""Reshapes an Authenticode signature (DER PKCS#7, as osslsigncode extract-signature writes it)
as the signers organisations use write theirs, or as anyone could change one without a key:

    reshape.py FORM SIGNATURE OUT [KEY CERTIFICATE]

  cloud             the signer's certificate carried twice, byte for byte, as Microsoft's cloud
                    signing carries it
  absent-null       the timestamp token's list of digest algorithms with the parameters absent,
                    its signer's with NULL, as Certum's authority writes them
  legacy            the timestamp replaced by a legacy Authenticode one: a PKCS#9 countersignature
                    over the signer's signature value, dated now, by the RSA key KEY, whose
                    certificate CERTIFICATE is carried beside the signer's (signtool /t's shape)
  signer-twin       beside the signer's certificate, a twin: its name and key, issued by a name
                    nobody carries under a throwaway key, with 4 KB of payload
  authority-twin    the same twin of the timestamp authority's certificate, in the token's set
  self-signed-twin  the signer's name and key, self-signed with its own key KEY
"""
import datetime
import hashlib
import sys

from asn1crypto import algos, cms, core, x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.x509.oid import NameOID

PAYLOAD = b"payload " * 512


def signer_certificate(signed):
    sid = signed["signer_infos"][0]["sid"].chosen
    return next(c.chosen for c in signed["certificates"] if c.name == "certificate"
                and c.chosen.serial_number == sid["serial_number"].native and c.chosen.issuer == sid["issuer"])


def token(signed):
    return signed["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]


def twin(certificate, key=None):
    """CERTIFICATE's name and key: self-signed with KEY, or issued by CN=Nobody under a throwaway key."""
    read = x509.load_der_x509_certificate(certificate.dump())
    issuer_key = key or ec.generate_private_key(ec.SECP256R1())
    issuer = read.subject if key else x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Nobody")])
    builder = (x509.CertificateBuilder().subject_name(read.subject).issuer_name(issuer).public_key(read.public_key())
               .serial_number(x509.random_serial_number()).not_valid_before(read.not_valid_before)
               .not_valid_after(read.not_valid_after)
               .add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.4"),
                                                         core.OctetString(PAYLOAD).dump()), critical=False))
    for extension in read.extensions:
        builder = builder.add_extension(extension.value, extension.critical)
    der = builder.sign(issuer_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    return cms.CertificateChoices(name="certificate", value=asn1_x509.Certificate.load(der))


def countersignature(value, key, certificate):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    attributes = cms.CMSAttributes([
        {"type": "content_type", "values": ["data"]},
        {"type": "signing_time", "values": [cms.Time({"utc_time": now})]},
        {"type": "message_digest", "values": [hashlib.sha256(value).digest()]},
    ])
    counter = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value=cms.IssuerAndSerialNumber(
            {"issuer": certificate.issuer, "serial_number": certificate.serial_number})),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": attributes,
        "signature_algorithm": {"algorithm": "rsassa_pkcs1v15"},
        "signature": key.sign(b"\x31" + attributes.dump()[1:], padding.PKCS1v15(), hashes.SHA256()),
    })
    return cms.CMSAttributes([{"type": "counter_signature", "values": [counter]}])


def main(form, source, out, *extra):
    with open(source, "rb") as file:
        info = cms.ContentInfo.load(file.read())
    signed = info["content"]
    certificates = list(signed["certificates"])
    key = None
    if extra:
        with open(extra[0], "rb") as file:
            key = serialization.load_pem_private_key(file.read(), None)
    if form == "cloud":
        signed["certificates"] = certificates + [cms.CertificateChoices(name="certificate",
                                                                        value=signer_certificate(signed))]
    elif form == "absent-null":
        stamp = token(signed)
        oid = stamp["digest_algorithms"][0]["algorithm"].dump()
        stamp["digest_algorithms"] = [algos.DigestAlgorithm.load(b"\x30" + bytes([len(oid)]) + oid)]
    elif form == "legacy":
        with open(extra[1], "rb") as file:
            authority = asn1_x509.Certificate.load(x509.load_pem_x509_certificate(file.read()).public_bytes(
                serialization.Encoding.DER))
        signer_info = signed["signer_infos"][0]
        signer_info["unsigned_attrs"] = countersignature(signer_info["signature"].native, key, authority)
        signed["certificates"] = certificates + [cms.CertificateChoices(name="certificate", value=authority)]
    elif form == "signer-twin":
        signed["certificates"] = certificates + [twin(signer_certificate(signed))]
    elif form == "authority-twin":
        stamp = token(signed)
        stamp["certificates"] = list(stamp["certificates"]) + [twin(signer_certificate(stamp))]
    elif form == "self-signed-twin":
        signed["certificates"] = certificates + [twin(signer_certificate(signed), key)]
    else:
        sys.exit("reshape.py: no form " + form)
    with open(out, "wb") as file:
        file.write(cms.ContentInfo({"content_type": "signed_data", "content": signed}).dump())


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
