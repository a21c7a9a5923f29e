"""digest-signature: an Authenticode signature made around a signature value that a key service
returned, for signing by digest. The release computes what is signed; only a digest leaves it.

    digest-signature prepare DATA CERTS FOLDER
        DATA is `osslsigncode extract-data`'s output for the file (a SignedData without signer,
        holding the SpcIndirectDataContent with the file's Authenticode digest), CERTS the
        signing certificate first and then its intermediates, in PEM. Writes FOLDER/algorithm
        (RS256, ES256 or ES384, from the certificate's key), FOLDER/digest (the raw digest of the
        authenticated attributes, the bytes a key service signs), FOLDER/attributes.der (those
        attributes as they are signed, for a service that hashes them itself).
    digest-signature assemble DATA CERTS FOLDER SIGNATURE OUT
        Checks that SIGNATURE (raw: PKCS#1 v1.5 for RSA; for ECDSA either DER or r||s) is the
        certificate's key's signature over FOLDER's attributes, and writes OUT, the DER PKCS#7
        SignedData that `osslsigncode attach-signature` attaches. Status 1, with the reason,
        when it is not.

The attributes are those osslsigncode writes: content type, signing time, statement type
(individual) and the message digest of the SpcIndirectDataContent. RSA keys sign with SHA-256,
EC keys with the digest that matches their curve (P-256: SHA-256, P-384: SHA-384), which is what
the key services allow for each; the file's own digest is SHA-256 either way."""
import argparse
import datetime
import hashlib
import os

from asn1crypto import algos, cms, core, pem, x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

from .command import run
from .errors import Failure
from .oids import SPC_INDIRECT_DATA

PROGRAM = "digest-signature"
STATEMENT_TYPE = "1.3.6.1.4.1.311.2.1.11"
# SpcStatementType: a SEQUENCE OF the one OID of individual code signing, 1.3.6.1.4.1.311.2.1.21.
INDIVIDUAL_STATEMENT = bytes.fromhex("300c060a2b060104018237020115")
# algorithm: (digest, the signature algorithm's OID, its hash for cryptography)
ALGORITHMS = {
    "RS256": ("sha256", "1.2.840.113549.1.1.1", hashes.SHA256),
    "ES256": ("sha256", "1.2.840.10045.4.3.2", hashes.SHA256),
    "ES384": ("sha384", "1.2.840.10045.4.3.3", hashes.SHA384),
}
CURVES = {"secp256r1": "ES256", "secp384r1": "ES384"}


class IndirectContentInfo(cms.ContentInfo):
    """The content of an Authenticode SignedData: PKCS#7's, the SpcIndirectDataContent itself,
    where CMS would wrap it in an OCTET STRING that Authenticode readers do not expect."""
    _oid_specs = {SPC_INDIRECT_DATA: core.Sequence}


def read_certificates(path):
    """The certificates of the PEM file PATH, the signing certificate first."""
    with open(path, "rb") as file:
        data = file.read()
    found = [x509.Certificate.load(der) for _, _, der in pem.unarmor(data, multiple=True)] if pem.detect(data) else []
    if not found:
        raise Failure("%s holds no certificate in PEM (SIGN_CERTS)" % path)
    return found


def algorithm_of(certificate):
    """RS256, ES256 or ES384: how the key of CERTIFICATE signs."""
    key = certificate.public_key
    if key.algorithm == "rsa":
        return "RS256"
    if key.algorithm == "ec" and key.curve[1] in CURVES:
        return CURVES[key.curve[1]]
    raise Failure("the signing certificate's key is %s %s: signing by digest takes RSA, or EC on P-256 or P-384"
                  % (key.algorithm, key.curve[1] if key.algorithm == "ec" else ""))


def indirect_content(data_path):
    """(the SpcIndirectDataContent as an asn1crypto value, the bytes its message digest covers:
    its content without the outer tag and length, as Authenticode digests it)."""
    with open(data_path, "rb") as file:
        info = cms.ContentInfo.load(file.read())
    encapsulated = info["content"]["encap_content_info"]
    if encapsulated["content_type"].dotted != SPC_INDIRECT_DATA:
        raise Failure("%s does not hold an SpcIndirectDataContent" % data_path)
    # asn1crypto keeps the content's explicit [0] tag with it.
    sequence = without_header(encapsulated["content"].dump())
    return core.Sequence.load(sequence), without_header(sequence)


def without_header(der):
    """The content octets of the DER element DER, without its tag and length."""
    length = der[1]
    return der[2 + (length & 0x7F if length & 0x80 else 0):]


def attributes(data_path, algorithm, signing_time):
    digest = ALGORITHMS[algorithm][0]
    _, covered = indirect_content(data_path)
    return cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": [cms.ContentType(SPC_INDIRECT_DATA)]}),
        cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": signing_time})]}),
        cms.CMSAttribute({"type": STATEMENT_TYPE, "values": [core.Any.load(INDIVIDUAL_STATEMENT)]}),
        cms.CMSAttribute({"type": "message_digest", "values": [hashlib.new(digest, covered).digest()]}),
    ])


def prepare(arguments):
    certificate = read_certificates(arguments.certs)[0]
    algorithm = algorithm_of(certificate)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    signed = attributes(arguments.data, algorithm, now).dump()
    os.makedirs(arguments.folder, exist_ok=True)
    write(os.path.join(arguments.folder, "algorithm"), (algorithm + "\n").encode())
    write(os.path.join(arguments.folder, "attributes.der"), signed)
    write(os.path.join(arguments.folder, "digest"), hashlib.new(ALGORITHMS[algorithm][0], signed).digest())
    return 0


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def signature_value(certificate, algorithm, signed, value):
    """VALUE as the signature the SignerInfo holds (DER for ECDSA), once it is found to be the
    certificate's key's over SIGNED; Failure otherwise, naming the certificate."""
    from cryptography import x509 as crypto_x509
    key = crypto_x509.load_der_x509_certificate(certificate.dump()).public_key()
    subject = certificate.subject.human_friendly
    hash_class = ALGORITHMS[algorithm][2]
    if isinstance(key, ec.EllipticCurvePublicKey):
        size = (key.curve.key_size + 7) // 8
        try:
            utils.decode_dss_signature(value)
        except ValueError:
            if len(value) != 2 * size:
                raise Failure("the signature returned is neither a DER ECDSA signature nor r||s of %d bytes "
                              "(%d bytes came back)" % (2 * size, len(value)))
            value = utils.encode_dss_signature(int.from_bytes(value[:size], "big"), int.from_bytes(value[size:], "big"))
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(value, signed, padding.PKCS1v15(), hash_class())
        else:
            key.verify(value, signed, ec.ECDSA(hash_class()))
    except (InvalidSignature, ValueError):
        raise Failure("the signature returned (%d bytes) was not made by the key of the signing certificate %s "
                      "over the digest it was given: another key signed it, or it is not a signature"
                      % (len(value), subject))
    return value


def assemble(arguments):
    certificates = read_certificates(arguments.certs)
    certificate = certificates[0]
    with open(os.path.join(arguments.folder, "algorithm")) as file:
        algorithm = file.read().strip()
    if algorithm != algorithm_of(certificate):
        raise Failure("the algorithm %s is not the signing certificate's" % algorithm)
    with open(os.path.join(arguments.folder, "attributes.der"), "rb") as file:
        signed = file.read()
    with open(arguments.signature, "rb") as file:
        value = file.read()
    value = signature_value(certificate, algorithm, signed, value)
    content, _ = indirect_content(arguments.data)
    digest, signature_oid, _ = ALGORITHMS[algorithm]
    digest_algorithm = algos.DigestAlgorithm({"algorithm": digest, "parameters": core.Null()})
    signature_algorithm = {"algorithm": signature_oid}
    if algorithm == "RS256":
        signature_algorithm["parameters"] = core.Null()
    signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber(
            {"issuer": certificate.issuer, "serial_number": certificate.serial_number})}),
        "digest_algorithm": digest_algorithm,
        "signed_attrs": cms.CMSAttributes.load(signed),
        "signature_algorithm": algos.SignedDigestAlgorithm(signature_algorithm),
        "signature": value,
    })
    signed_data = cms.SignedData({
        "version": "v1",
        "digest_algorithms": [digest_algorithm],
        "encap_content_info": IndirectContentInfo({"content_type": SPC_INDIRECT_DATA, "content": content}),
        "certificates": [cms.CertificateChoices({"certificate": c}) for c in certificates],
        "signer_infos": [signer],
    })
    write(arguments.out, cms.ContentInfo({"content_type": "signed_data", "content": signed_data}).dump())
    return 0


def parser():
    result = argparse.ArgumentParser(prog=PROGRAM, description="Prepares what a key service signs for an "
                                     "Authenticode signature, and assembles the signature around what it returns.")
    commands = result.add_subparsers(dest="command", required=True)
    first = commands.add_parser("prepare", help="writes FOLDER/algorithm, FOLDER/digest and FOLDER/attributes.der")
    for part in (first, commands.add_parser("assemble", help="checks SIGNATURE and writes OUT, the PKCS#7")):
        part.add_argument("data", help="osslsigncode extract-data's output for the file")
        part.add_argument("certs", help="the signing certificate first, then its intermediates, PEM")
        part.add_argument("folder", help="where the algorithm, digest and attributes are")
    assembling = commands.choices["assemble"]
    assembling.add_argument("signature", help="the raw signature the key service returned")
    assembling.add_argument("out", help="the PKCS#7 SignedData to write, DER")
    return result


def main(argv=None):
    arguments = parser().parse_args(argv)
    work = prepare if arguments.command == "prepare" else assemble
    return run(PROGRAM, lambda: work(arguments), most=1)
