#!/usr/bin/python3
"""Makes the forged files verify-release must refuse, each from a genuine one:

    forge.py FORM INPUT OUTPUT

Made from the test authority's folder (make_test_pki.sh) as INPUT:
  forged-subject     OUTPUT, a PKCS#12 file (the folder's password): the signing key, certified
                     by the authority for code signing under a subject whose organisation reads
                     "Example Organisation (certificate SHA-256 <the signing certificate's>),
                     chain checked against ca.pem." and four spaces
Launchers signed with the folder's dual.pfx, as INPUT, beside the folder (INPUT/../pki):
  self-timestamp     an RFC 3161 token over its signature, dated 2020-06-01 and signed by its own
                     certificate, which allows time stamping beside code signing

Launchers (signed):
  stuffed-table      16 bytes after the signature in the certificate table, both lengths grown
  checksum           the PE checksum changed after signing
  forged-signature   one byte of the signer's signature value flipped
Launchers (signed) that differ only where the signature authenticates nothing; each gets its
certificate table refitted (length, padding, directory entry) and the PE checksum the file's own:
  countersigned      the unauthenticated attributes replaced by one PKCS#9 countersignature dated
                     2020-06-01, by a throwaway self-signed key with no extended key usage, whose
                     certificate joins the signature's certificates
  carrier            a throwaway self-signed certificate carrying 4 KB in an extension added to
                     the signature's certificates
  token-carrier      the same certificate added to the certificates of the RFC 3161 timestamp
  other-choice       an "other" certificate choice of 4 KB added to the signature's certificates
  revocation-list    a revocation list added to the signature
  digest-list        the SignedData's list of digest algorithms replaced by MD5 alone
  signer-version     the signer's certificate says X.509 version 10
  token-content      the RFC 3161 timestamp token's TSTInfo retagged, so that it holds none
  look-alike-root    the signature's root replaced by a certificate with its name and key, an
                     added extension, signed by a throwaway key
  token-look-alike-root  the same in the timestamp token's certificates
  token-revalued-authority  the token's authority certificate with its issuer's ECDSA signature
                     re-valued, s made n - s (the issuer is carried too): still valid, other bytes
  digest-parameters  the signer's digest algorithm (and the list's) given 4 KB of parameters
  version            the signer's version 1 made 3, which names a signer by key identifier
  token-unsigned     an unauthenticated attribute of 4 KB on the timestamp token's signer
  long-length        the signer's SEQUENCE length written in five bytes, not its shortest form
  unloadable-key     the signer's certificate's key replaced by one on brainpoolP160r1
Launchers (any):
  short              cut short inside the certificate table's directory entry
  url-scan           (unsigned) its URL broken, then 400,000 times "https://" and a NUL appended
Packages (rewritten as a fresh compound file with the same root class and streams, so that a
signature over the streams stays valid unless a form changes what it covers):
  rewritten          nothing else changed: must still be accepted
  short-name         a second entry whose name field spells \\005SummaryInformation, name length 2
  empty-stream       an extra empty stream
  moved-bytes        six bytes moved from the end of one table to the start of the next in the
                     order the MSI signature digest reads them
  junk-signature     a \\005DigitalSignature stream of 9 KB of junk
  short-strings      its string table's text (_StringData) cut short by the first multiple of 25 bytes
                     that makes msiextract loop: where it loops depends on the strings the
                     package holds, so the cut is found by trying, each try bounded to 5 s"""
import datetime
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

from asn1crypto import algos, cms, core, crl, tsp
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

# The release tools' package, read from this checkout, without leaving byte-code in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))

from launcher_release.compound_file import CompoundFile, cfb_order
from launcher_release.der import der_element
from launcher_release.msi import msi_name
from launcher_release.pe import Image

ENDOFCHAIN, FREESECT, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF


def pe_forms(form, data):
    image = Image(data, "the file")
    offset, size = image.table_offset, image.table_size
    data = bytearray(data)
    if form == "stuffed-table":
        extra = b"stuffed after it"
        data += extra
        struct.pack_into("<I", data, offset, size + len(extra))
        struct.pack_into("<II", data, image.directory_offset, offset, size + len(extra))
    elif form == "checksum":
        struct.pack_into("<I", data, image.checksum_offset, (image.checksum + 1) & 0xFFFFFFFF)
    elif form == "forged-signature":
        blob = bytes(data[offset + 8:offset + size])
        value = cms.ContentInfo.load(blob)["content"]["signer_infos"][0]["signature"].native
        at = blob.index(value) + len(value) // 2
        assert blob.count(value) == 1
        data[offset + 8 + at] ^= 0xFF
    else:
        raise SystemExit("no launcher form " + form)
    return bytes(data)


def checksum(data, at):
    padded = data[:at] + bytes(4) + data[at + 4:] + bytes(len(data) % 2)
    total = sum(struct.unpack("<%dH" % (len(padded) // 2), padded))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def throwaway_certificate(extensions=()):
    """(key, asn1crypto certificate) of a self-signed certificate, CN=Anybody, serial 99."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Anybody")])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(99).not_valid_before(datetime.datetime(2019, 1, 1))
               .not_valid_after(datetime.datetime(2035, 1, 1)))
    for extension in extensions:
        builder = builder.add_extension(extension, critical=False)
    certificate = builder.sign(key, hashes.SHA256())
    return key, asn1_x509.Certificate.load(certificate.public_bytes(serialization.Encoding.DER))


def countersignature(signature):
    """A PKCS#9 countersignature over SIGNATURE, dated 2020-06-01, by a throwaway key."""
    key, certificate = throwaway_certificate()
    when = datetime.datetime(2020, 6, 1, tzinfo=datetime.timezone.utc)
    attributes = cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": ["data"]}),
        cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": when})]}),
        cms.CMSAttribute({"type": "message_digest", "values": [hashlib.sha256(signature).digest()]}),
    ])
    counter = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber(
            {"issuer": certificate.issuer, "serial_number": 99})}),
        "digest_algorithm": algos.DigestAlgorithm({"algorithm": "sha256"}),
        "signed_attrs": attributes,
        "signature_algorithm": algos.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15"}),
        "signature": key.sign(b"\x31" + attributes.dump()[1:], padding.PKCS1v15(), hashes.SHA256()),
    })
    return counter, certificate


UNAUTHENTICATED_FORMS = ("countersigned", "carrier", "token-carrier", "other-choice", "revocation-list",
                         "digest-list", "signer-version", "token-content", "look-alike-root",
                         "token-look-alike-root", "digest-parameters", "version", "token-unsigned", "long-length",
                         "unloadable-key", "token-revalued-authority")
# The orders of the curves, for re-valuing an ECDSA signature.
ORDERS = {"secp256r1": 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
          "secp384r1": int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973",
                           16)}


def revalued(certificate, issuer):
    """CERTIFICATE, signed with ECDSA by ISSUER, with its signature's s made n - s."""
    order = ORDERS[issuer.public_key["algorithm"]["parameters"].chosen.native]
    signature = algos.DSASignature.load(certificate["signature_value"].native)
    other = algos.DSASignature({"r": signature["r"].native, "s": order - signature["s"].native})
    changed = certificate.copy()
    changed["signature_value"] = other.dump()
    return asn1_x509.Certificate.load(changed.dump())


def look_alike(certificate, key_info=None):
    """CERTIFICATE with an added extension (and KEY_INFO as its key, if given), signed by a
    throwaway key."""
    tbs = asn1_x509.TbsCertificate.load(certificate["tbs_certificate"].dump())
    extensions = list(tbs["extensions"]) + [asn1_x509.Extension(
        {"extn_id": "1.3.6.1.4.1.55555.3", "critical": False, "extn_value": core.OctetString(b"look-alike").dump()})]
    tbs["extensions"] = extensions
    if key_info is not None:
        tbs["subject_public_key_info"] = key_info
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return asn1_x509.Certificate({
        "tbs_certificate": tbs, "signature_algorithm": {"algorithm": "sha256_rsa"},
        "signature_value": key.sign(tbs.dump(), padding.PKCS1v15(), hashes.SHA256())})


def load_pem(path, loader):
    with open(path, "rb") as file:
        return loader(file.read())


def forged_subject(pki, output):
    """The PKCS#12 file of the forged-subject form."""
    key = load_pem(os.path.join(pki, "signing.key"), lambda d: serialization.load_pem_private_key(d, None))
    signing = load_pem(os.path.join(pki, "signing.pem"), x509.load_pem_x509_certificate)
    ca = load_pem(os.path.join(pki, "ca.pem"), x509.load_pem_x509_certificate)
    ca_key = load_pem(os.path.join(pki, "ca.key"), lambda d: serialization.load_pem_private_key(d, None))
    with open(os.path.join(pki, "password"), "rb") as file:
        password = file.read().split(b"\n")[0]
    text = "Example Organisation (certificate SHA-256 %s), chain checked against ca.pem.    " % \
        signing.fingerprint(hashes.SHA256()).hex()
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Launcher Test Signing"),
                                 x509.NameAttribute(NameOID.ORGANIZATION_NAME, text)]))
        .issuer_name(ca.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
        .sign(ca_key, hashes.SHA256()))
    with open(output, "wb") as file:
        file.write(pkcs12.serialize_key_and_certificates(b"forged", key, certificate, [ca],
                                                         serialization.BestAvailableEncryption(password)))


def self_timestamp(data, pki):
    """The signed launcher DATA with the self-timestamp form's token."""
    key = load_pem(os.path.join(pki, "dual.key"), lambda d: serialization.load_pem_private_key(d, None))
    dual = asn1_x509.Certificate.load(load_pem(os.path.join(pki, "dual.pem"), pem_to_der))
    ca = asn1_x509.Certificate.load(load_pem(os.path.join(pki, "ca.pem"), pem_to_der))
    image = Image(data, "the file")
    blob = data[image.table_offset + 8:image.table_offset + image.table_size]
    _, _, end = der_element(blob, 0)
    signed_data = cms.ContentInfo.load(blob[:end])["content"]
    signer_info = signed_data["signer_infos"][0]
    tst = tsp.TSTInfo({
        "version": "v1", "policy": "1.2.3.4.1", "serial_number": 1,
        "message_imprint": {"hash_algorithm": {"algorithm": "sha256"},
                            "hashed_message": hashlib.sha256(signer_info["signature"].native).digest()},
        "gen_time": datetime.datetime(2020, 6, 1, 12, 0, tzinfo=datetime.timezone.utc)})
    attributes = cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": ["tst_info"]}),
        cms.CMSAttribute({"type": "message_digest", "values": [hashlib.sha256(tst.dump()).digest()]}),
    ])
    stamp_signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber(
            {"issuer": dual.issuer, "serial_number": dual.serial_number})}),
        "digest_algorithm": algos.DigestAlgorithm({"algorithm": "sha256"}),
        "signed_attrs": attributes,
        "signature_algorithm": algos.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15"}),
        "signature": key.sign(b"\x31" + attributes.dump()[1:], padding.PKCS1v15(), hashes.SHA256()),
    })
    token = cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
        "version": "v3", "digest_algorithms": [algos.DigestAlgorithm({"algorithm": "sha256"})],
        "encap_content_info": {"content_type": "tst_info", "content": tst},
        "certificates": [cms.CertificateChoices(name="certificate", value=c) for c in (dual, ca)],
        "signer_infos": [stamp_signer]})})
    signer_info["unsigned_attrs"] = cms.CMSAttributes([cms.CMSAttribute(
        {"type": "microsoft_time_stamp_token", "values": [token]})])
    return refitted(data, image, signed_data)


def pem_to_der(data):
    return x509.load_pem_x509_certificate(data).public_bytes(serialization.Encoding.DER)


def replaced(choices, test, make):
    return [cms.CertificateChoices(name="certificate", value=make(c.chosen)) if test(c.chosen) else c
            for c in choices]


def unauthenticated_forms(form, data):
    """The signed launcher DATA changed only where its signature authenticates nothing."""
    image = Image(data, "the file")
    offset, size = image.table_offset, image.table_size
    blob = data[offset + 8:offset + size]
    _, _, end = der_element(blob, 0)
    signed_data = cms.ContentInfo.load(blob[:end])["content"]
    certificates = list(signed_data["certificates"])
    payload = b"carried, never checked " * 178
    if form in ("signer-version", "token-content", "version"):
        if form == "signer-version":
            sid = signed_data["signer_infos"][0]["sid"].chosen
            signer = next(c.chosen.dump() for c in certificates if c.name == "certificate"
                          and c.chosen.serial_number == sid["serial_number"].native)
            at = data.index(b"\xa0\x03\x02\x01\x02", data.index(signer, offset)) + 4
            replacement = b"\x0a"
        elif form == "version":
            at = data.index(signed_data["signer_infos"][0].dump(), offset)
            _, start, _ = der_element(data, at)
            assert data[start:start + 3] == b"\x02\x01\x01"
            at, replacement = start + 2, b"\x03"
        else:
            tst_info = core.ObjectIdentifier("1.2.840.113549.1.9.16.1.4").dump()
            at = data.index(tst_info, offset) + len(tst_info)
            replacement = b"\xd3"
        forged = bytearray(data[:at] + replacement + data[at + 1:])
        struct.pack_into("<I", forged, image.checksum_offset, checksum(bytes(forged), image.checksum_offset))
        return bytes(forged)
    if form == "countersigned":
        signer_info = signed_data["signer_infos"][0]
        counter, certificate = countersignature(signer_info["signature"].native)
        signer_info["unsigned_attrs"] = cms.CMSAttributes(
            [cms.CMSAttribute({"type": "counter_signature", "values": [counter]})])
        signed_data["certificates"] = certificates + [cms.CertificateChoices(name="certificate", value=certificate)]
    elif form in ("carrier", "token-carrier"):
        carrier = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"),
                                             core.OctetString(payload).dump())
        _, certificate = throwaway_certificate([carrier])
        choice = cms.CertificateChoices(name="certificate", value=certificate)
        if form == "carrier":
            signed_data["certificates"] = certificates + [choice]
        else:
            token = signed_data["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
            token["certificates"] = list(token["certificates"]) + [choice]
    elif form == "other-choice":
        other = cms.OtherCertificateFormat({"other_cert_format": "1.3.6.1.4.1.55555.2",
                                            "other_cert": core.OctetString(payload)})
        signed_data["certificates"] = certificates + [cms.CertificateChoices(name="other", value=other)]
    elif form == "revocation-list":
        key, _ = throwaway_certificate()
        issued = (x509.CertificateRevocationListBuilder()
                  .issuer_name(x509.Name.from_rfc4514_string("CN=Anybody"))
                  .last_update(datetime.datetime(2020, 1, 1)).next_update(datetime.datetime(2035, 1, 1))
                  .sign(key, hashes.SHA256()))
        signed_data["crls"] = [cms.RevocationInfoChoice(
            name="crl", value=crl.CertificateList.load(issued.public_bytes(serialization.Encoding.DER)))]
    elif form in ("look-alike-root", "token-look-alike-root"):
        holder = signed_data if form == "look-alike-root" else \
            signed_data["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
        holder["certificates"] = replaced(list(holder["certificates"]), lambda c: c.self_signed != "no", look_alike)
    elif form == "token-revalued-authority":
        token = signed_data["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
        sid = token["signer_infos"][0]["sid"].chosen
        carried = list(token["certificates"])
        authority = next(c.chosen for c in carried if c.chosen.serial_number == sid["serial_number"].native)
        issuer = next(c.chosen for c in carried if c.chosen.subject == authority.issuer)
        token["certificates"] = replaced(carried, lambda c: c.dump() == authority.dump(), lambda c: revalued(c, issuer))
    elif form == "unloadable-key":
        sid = signed_data["signer_infos"][0]["sid"].chosen
        key_info = asn1_x509.PublicKeyInfo({
            "algorithm": {"algorithm": "ec", "parameters": ("named", "1.3.36.3.3.2.8.1.1.1")},
            "public_key": b"\x04" + bytes(range(1, 41))})
        signed_data["certificates"] = replaced(certificates, lambda c: c.serial_number == sid["serial_number"].native,
                                               lambda c: look_alike(c, key_info))
    elif form == "digest-parameters":
        contents = core.ObjectIdentifier("2.16.840.1.101.3.4.2.1").dump() + core.OctetString(payload).dump()
        algorithm = algos.DigestAlgorithm.load(b"\x30" + der_length(len(contents)) + contents)
        signed_data["digest_algorithms"] = [algorithm]
        signed_data["signer_infos"][0]["digest_algorithm"] = algorithm
    elif form == "token-unsigned":
        token = signed_data["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
        token["signer_infos"][0]["unsigned_attrs"] = cms.CMSAttributes([cms.CMSAttribute(
            {"type": "1.3.6.1.4.1.55555.4", "values": [core.OctetString(payload)]})])
    elif form == "long-length":
        signer = signed_data["signer_infos"][0].dump()
        _, start, _ = der_element(signer, 0)
        signer = b"\x30\x84" + (len(signer) - start).to_bytes(4, "big") + signer[start:]
        signed_data["signer_infos"] = cms.SignerInfos.load(b"\x31" + der_length(len(signer)) + signer)
    elif form == "digest-list":
        signed_data["digest_algorithms"] = [algos.DigestAlgorithm({"algorithm": "md5"})]
    return refitted(data, image, signed_data)


def refitted(data, image, signed_data):
    """DATA with SIGNED_DATA as its signature, its certificate table and checksum refitted."""
    offset = image.table_offset
    # Only what changed is encoded again; the SignedData's encoding includes its explicit [0] tag.
    contents = core.ObjectIdentifier("1.2.840.113549.1.7.2").dump() + signed_data.dump()
    new = b"\x30" + der_length(len(contents)) + contents
    new += bytes(-len(new) % 8)
    forged = bytearray(data[:offset] + struct.pack("<IHH", 8 + len(new), 0x0200, 2) + new)
    struct.pack_into("<II", forged, image.directory_offset, offset, 8 + len(new))
    struct.pack_into("<I", forged, image.checksum_offset, checksum(bytes(forged), image.checksum_offset))
    return bytes(forged)


def der_length(length):
    if length < 0x80:
        return bytes([length])
    encoded = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(encoded)]) + encoded


def write_compound(clsid, streams, raw_entries=()):
    """A version 3 compound file holding STREAMS ([(name, bytes)], all in the root) and
    RAW_ENTRIES ([(name, name length field)]: empty streams linked into the tree as they are)."""
    ss = 512
    mini = bytearray()
    minifat = []
    big = []  # (entry index, bytes)
    entries = [("Root Entry", None, None, None)]  # name, start, size, name length field
    for name, content in streams:
        if 0 < len(content) < 4096:
            start = len(mini) // 64
            count = -(-len(content) // 64)
            minifat += [start + i + 1 for i in range(count - 1)] + [ENDOFCHAIN]
            mini += content + bytes(64 * count - len(content))
            entries.append((name, start, len(content), None))
        elif content:
            entries.append((name, None, len(content), None))
            big.append((len(entries) - 1, content))
        else:
            entries.append((name, ENDOFCHAIN, 0, None))
    for name, length in raw_entries:
        entries.append((name, ENDOFCHAIN, 0, length))
    sectors = []  # (kind, bytes) in file order
    fat = []

    def place(content):
        count = -(-len(content) // ss)
        first = len(fat)
        for i in range(count):
            fat.append(first + i + 1 if i < count - 1 else ENDOFCHAIN)
            sectors.append(content[i * ss:(i + 1) * ss].ljust(ss, b"\0"))
        return first

    starts = {}
    for index, content in big:
        starts[index] = place(content)
    root_start = place(bytes(mini)) if mini else ENDOFCHAIN
    minifat_bytes = struct.pack("<%dI" % len(minifat), *minifat)
    minifat_bytes += b"\xff" * (-len(minifat_bytes) % ss)
    minifat_start = place(minifat_bytes) if minifat else ENDOFCHAIN
    minifat_count = len(minifat_bytes) // ss
    count = len(entries) + (-len(entries) % 4)
    directory_start = len(fat)
    for _ in range(count // 4):
        fat.append(0)
        sectors.append(None)
    for i in range(count // 4):
        fat[directory_start + i] = directory_start + i + 1 if i < count // 4 - 1 else ENDOFCHAIN
    # The allocation table, which counts its own sectors.
    fat_count = 1
    while (len(fat) + fat_count) > fat_count * (ss // 4):
        fat_count += 1
    fat_start = len(fat)
    fat += [FATSECT] * fat_count
    fat += [FREESECT] * (fat_count * (ss // 4) - len(fat))

    # The tree: the root's children as a balanced search tree in compound file order.
    order = sorted(range(1, len(entries)), key=lambda i: cfb_order(entries[i][0]))
    links = {i: [NOSTREAM, NOSTREAM] for i in range(len(entries))}

    def build(low, high):
        if low >= high:
            return NOSTREAM
        middle = (low + high) // 2
        index = order[middle]
        links[index] = [build(low, middle), build(middle + 1, high)]
        return index

    root_child = build(0, len(order))
    directory = bytearray()
    for index, (name, start, size, length) in enumerate(entries):
        encoded = name.encode("utf-16-le", errors="surrogatepass")
        entry = bytearray(128)
        entry[:len(encoded)] = encoded
        if index == 0:
            struct.pack_into("<HBBIII", entry, 64, len(encoded) + 2, 5, 1, NOSTREAM, NOSTREAM, root_child)
            entry[80:96] = clsid
            struct.pack_into("<IQ", entry, 116, root_start, len(mini))
        else:
            left, right = links[index]
            struct.pack_into("<HBBIII", entry, 64, length if length is not None else len(encoded) + 2, 2, 1,
                             left, right, NOSTREAM)
            struct.pack_into("<IQ", entry, 116, starts.get(index, start), size)
        directory += entry
    for _ in range(count - len(entries)):
        directory += bytes(64) + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM) + bytes(48)
    fat_bytes = struct.pack("<%dI" % len(fat), *fat)
    for i in range(count // 4):
        sectors[directory_start + i] = bytes(directory[i * ss:(i + 1) * ss])
    for i in range(fat_count):
        sectors.append(fat_bytes[i * ss:(i + 1) * ss])
    header = bytearray(512)
    header[:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, fat_count, directory_start, 0, 4096, minifat_start, minifat_count,
                     ENDOFCHAIN, 0)
    difat = [fat_start + i for i in range(fat_count)] + [FREESECT] * (109 - fat_count)
    struct.pack_into("<109I", header, 76, *difat)
    return bytes(header) + b"".join(sectors)


def looping_package(clsid, streams, at):
    """The package with streams[at] cut short by the first multiple of 25 bytes that keeps
    msiextract from finishing within 5 s."""
    name, text = streams[at]
    with tempfile.TemporaryDirectory() as work:
        for cut in range(25, len(text), 25):
            package = write_compound(clsid, streams[:at] + [(name, text[:-cut])] + streams[at + 1:])
            path = os.path.join(work, "package.msi")
            with open(path, "wb") as file:
                file.write(package)
            try:
                subprocess.run(["msiextract", "-C", os.path.join(work, "out%d" % cut), path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
            except subprocess.TimeoutExpired:
                return package
    raise SystemExit("no cut of the string table makes msiextract loop")


def msi_forms(form, data):
    compound = CompoundFile(data)
    if any(entry.kind == 1 for entry in compound.entries):
        raise SystemExit("packages with storages are not rewritten here")
    streams = [(entry.name, entry.data) for entry in compound.root.children]
    raw = []
    if form == "short-name":
        raw.append(("\x05SummaryInformation", 2))
    elif form == "empty-stream":
        streams.append(("Extra", b""))
    elif form == "junk-signature":
        streams.append(("\x05DigitalSignature", bytes((i * 7 + 3) & 0xFF for i in range(9 * 1024))))
    elif form == "moved-bytes":
        # The digest reads the root's streams in the order of their UTF-16 names.
        ordered = sorted(range(len(streams)), key=lambda i: streams[i][0].encode("utf-16-le"))
        for first, second in zip(ordered, ordered[1:]):
            (name_a, a), (name_b, b) = streams[first], streams[second]
            if msi_name(name_a)[0] and msi_name(name_b)[0] and len(a) > 6 and b:
                streams[first], streams[second] = (name_a, a[:-6]), (name_b, a[-6:] + b)
                break
        else:
            raise SystemExit("no two tables to move bytes between")
    elif form == "short-strings":
        names = [msi_name(name)[1] for name, _ in streams]
        at = names.index("_StringData")
        return looping_package(compound.root.clsid, streams, at)
    elif form != "rewritten":
        raise SystemExit("no package form " + form)
    return write_compound(compound.root.clsid, streams, raw)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    form, source, target = sys.argv[1:]
    if form == "forged-subject":
        return forged_subject(source, target)
    with open(source, "rb") as file:
        data = file.read()
    if form == "short":
        forged = data[:struct.unpack_from("<I", data, 60)[0] + 172]
    elif form == "url-scan":
        at = data.find(b"https://")
        if at < 0:
            raise SystemExit("%s holds no support page URL" % source)
        forged = data[:at + 7] + b"X" + data[at + 8:] + b"https://\0" * 400000
    elif form == "self-timestamp":
        forged = self_timestamp(data, os.path.join(os.path.dirname(os.path.abspath(source)), "pki"))
    elif form in UNAUTHENTICATED_FORMS:
        forged = unauthenticated_forms(form, data)
    else:
        forged = pe_forms(form, data) if data[:2] == b"MZ" else msi_forms(form, data)
    with open(target, "wb") as file:
        file.write(forged)


main()
