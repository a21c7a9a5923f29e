"""Small fixtures for the module tests: certificates and Authenticode signatures made with
cryptography and asn1crypto as a signing tool makes them, and a 64-bit Windows image of a few
hundred bytes, so that a test can change one part and see which rule refuses it. The encoder here
is asn1crypto's, not the verifier's own, so that the verifier's rebuilt encoding is compared with
an independent one."""
import datetime
import hashlib
import struct

from asn1crypto import algos, cms, core, x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
CODE_SIGNING = ExtendedKeyUsageOID.CODE_SIGNING
START, END = datetime.datetime(2020, 1, 1), datetime.datetime(2040, 1, 1)


# The DER of a DigestInfo for SHA-1 up to the digest itself (RFC 8017, section 9.2, note 1).
SHA1_DIGEST_INFO = bytes.fromhex("3021300906052b0e03021a05000414")


def signed_with_sha1(certificate, issuer_key):
    """CERTIFICATE signed again by the RSA key ISSUER_KEY as sha1WithRSAEncryption, as an old root
    is. The signature is made with the RSA primitive itself (PKCS#1 v1.5, RFC 8017 section 8.2.1),
    because a current cryptography refuses SHA-1 for signatures outright; the verifier reads it
    as it reads any other."""
    algorithm = {"algorithm": "sha1_rsa", "parameters": core.Null()}
    tbs = certificate["tbs_certificate"].copy()
    tbs["signature"] = algorithm
    signed_over = tbs.dump(force=True)
    private, public = issuer_key.private_numbers(), issuer_key.public_key().public_numbers()
    size = (public.n.bit_length() + 7) // 8
    digest_info = SHA1_DIGEST_INFO + hashlib.sha1(signed_over).digest()
    encoded = b"\x00\x01" + b"\xff" * (size - len(digest_info) - 3) + b"\x00" + digest_info
    value = pow(int.from_bytes(encoded, "big"), private.d, public.n).to_bytes(size, "big")
    rebuilt = asn1_x509.Certificate({"tbs_certificate": tbs, "signature_algorithm": algorithm, "signature_value": value})
    return asn1_x509.Certificate.load(rebuilt.dump())


def certificate(subject, key, issuer=None, issuer_key=None, authority=False, usages=(CODE_SIGNING,),
                digital_signature=True, not_after=END, usages_critical=False, digest=hashes.SHA256, not_before=START):
    """An asn1crypto certificate of SUBJECT for KEY, issued by ISSUER with ISSUER_KEY (default:
    self-issued), with the extensions a code-signing leaf or a CA carries; USAGES None leaves out
    the extended key usage. DIGEST hashes.SHA1 needs an RSA ISSUER_KEY (signed_with_sha1)."""
    issuer, issuer_key = issuer or subject, issuer_key or key
    builder = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(digital_signature, False, False, False, False,
                                            authority, authority, False, False), critical=True))
    if usages is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage(list(usages)), critical=usages_critical)
    signed = builder.sign(issuer_key, hashes.SHA256() if digest is hashes.SHA1 else digest())
    made = asn1_x509.Certificate.load(signed.public_bytes(serialization.Encoding.DER))
    return signed_with_sha1(made, issuer_key) if digest is hashes.SHA1 else made


def tlv(tag, contents):
    assert len(contents) < 0x10000
    length = bytes([len(contents)]) if len(contents) < 0x80 else \
        bytes([0x82]) + len(contents).to_bytes(2, "big") if len(contents) > 0xFF else bytes([0x81, len(contents)])
    return bytes([tag]) + length + contents


def indirect_data(digest, data_type=SPC_PE_IMAGE_DATA, algorithm="sha256"):
    """The DER of an SpcIndirectDataContent that gives DIGEST (by ALGORITHM) of a file of DATA_TYPE."""
    kind = tlv(0x30, core.ObjectIdentifier(data_type).dump() + tlv(0x30, b""))
    digest_info = algos.DigestInfo({"digest_algorithm": {"algorithm": algorithm}, "digest": digest})
    return tlv(0x30, kind + digest_info.dump())


def contents_of(der):
    """The contents of the DER element DER, without its tag and length."""
    return core.Asn1Value.load(der).contents


class Signing:
    """A root and a code-signing leaf under it, both EC P-256, and signatures by the leaf."""

    def __init__(self):
        self.root_key = ec.generate_private_key(ec.SECP256R1())
        self.root = certificate("Test Root", self.root_key, authority=True, usages=None, digital_signature=False)
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.signer = self.leaf()

    def leaf(self, key=None, **changes):
        """A leaf under the root: the signer, or one with CHANGES to its certificate."""
        return certificate("Test Signer", key or self.key, "Test Root", self.root_key, **changes)

    def sign(self, content, signer=None, key=None, carried=None, content_type=SPC_INDIRECT_DATA, unsigned=None,
             extra_attributes=(), digest_algorithms=None, signature=None, signers=1):
        """A DER ContentInfo whose SignedData encapsulates CONTENT (the DER of the indirect data)
        and carries CARRIED (default: the signer and the root), signed by SIGNER with KEY; each
        other argument changes one part of what a signing tool writes."""
        signer, key = signer or self.signer, key or self.key
        attributes = cms.CMSAttributes([
            {"type": "content_type", "values": [content_type]},
            {"type": "message_digest", "values": [hashlib.sha256(contents_of(content)).digest()]},
        ] + list(extra_attributes))
        signed_over = b"\x31" + attributes.dump()[1:]
        if isinstance(key, rsa.RSAPrivateKey):
            value, algorithm = key.sign(signed_over, padding.PKCS1v15(), hashes.SHA256()), "sha256_rsa"
        else:
            value, algorithm = key.sign(signed_over, ec.ECDSA(hashes.SHA256())), "sha256_ecdsa"
        info = {
            "version": "v1",
            "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value=cms.IssuerAndSerialNumber(
                {"issuer": signer.issuer, "serial_number": signer.serial_number})),
            "digest_algorithm": {"algorithm": "sha256"},
            "signed_attrs": attributes,
            "signature_algorithm": {"algorithm": algorithm},
            "signature": value if signature is None else signature,
        }
        if unsigned is not None:
            info["unsigned_attrs"] = cms.CMSAttributes(unsigned)
        encapsulated = cms.ContentInfo.load(
            tlv(0x30, core.ObjectIdentifier(SPC_INDIRECT_DATA).dump() + tlv(0xA0, content)))
        signed = cms.SignedData({
            "version": "v1",
            "digest_algorithms": digest_algorithms or [{"algorithm": "sha256"}],
            "encap_content_info": encapsulated,
            "certificates": [signer, self.root] if carried is None else carried,
            "signer_infos": [cms.SignerInfo(info)] * signers,
        })
        return cms.ContentInfo({"content_type": "signed_data", "content": signed}).dump()


# The image's layout: the PE header at 0x40, one section of 0x100 bytes at 0x200 mapped at 0x1000.
PE_OFFSET = 0x40
OPTIONAL = PE_OFFSET + 24
SECTION_RVA, SECTION_AT, SECTION_SIZE = 0x1000, 0x200, 0x100


def pe_image(machine=0x8664, magic=0x20B, directories=16, imports=("KERNEL32.dll", "SHELL32.dll"), checksum=0):
    """A 64-bit Windows image of 0x300 bytes: headers and one section that holds an import
    directory naming IMPORTS; the other arguments change one header field."""
    data = bytearray(SECTION_AT + SECTION_SIZE)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, 60, PE_OFFSET)
    struct.pack_into("<4sHHIIIHH", data, PE_OFFSET, b"PE\0\0", machine, 1, 0, 0, 0, 240, 0x22)
    struct.pack_into("<H", data, OPTIONAL, magic)
    struct.pack_into("<I", data, OPTIONAL + 64, checksum)
    struct.pack_into("<I", data, OPTIONAL + 108, directories)
    descriptors = SECTION_RVA
    names = SECTION_RVA + 20 * (len(imports) + 1)
    struct.pack_into("<II", data, OPTIONAL + 112 + 8, descriptors, 20 * (len(imports) + 1))
    struct.pack_into("<8sIIII", data, OPTIONAL + 240, b".idata", SECTION_SIZE, SECTION_RVA, SECTION_SIZE, SECTION_AT)
    for i, name in enumerate(imports):
        struct.pack_into("<5I", data, SECTION_AT + 20 * i, 0, 0, 0, names, 0)
        at = SECTION_AT + names - SECTION_RVA
        data[at:at + len(name) + 1] = name.encode() + b"\0"
        names += len(name) + 1
    return bytes(data)
