"""Certificates as a signature carries them: which one a signer names, how they are shown, what
they allow, and reading and writing them as files. asn1crypto only, so that signature-info,
which signing needs, needs nothing more."""
import base64
import hashlib

from asn1crypto import core, pem, x509

from .display import shown
from .errors import CannotCheck

# Attribute types by the keys Windows shows them with (CertNameToStr's X.500 keys, as in the
# Subject that Get-AuthenticodeSignature gives); a type without one is shown as OID.<number>,
# as Windows shows the extended-validation ones (jurisdiction, business category).
NAME_KEYS = {"2.5.4.3": "CN", "2.5.4.10": "O", "2.5.4.11": "OU", "2.5.4.6": "C", "2.5.4.7": "L",
             "2.5.4.8": "S", "2.5.4.9": "STREET", "2.5.4.5": "SERIALNUMBER", "2.5.4.17": "PostalCode",
             "2.5.4.12": "T", "2.5.4.42": "G", "2.5.4.4": "SN", "2.5.4.43": "I",
             "0.9.2342.19200300.100.1.25": "DC", "1.2.840.113549.1.9.1": "E"}


def certificate_choices(signed):
    """The entries of a SignedData's certificate set, none when it has no set."""
    choices = signed["certificates"]
    return [] if isinstance(choices, core.Void) else list(choices)


def carried_certificates(signed):
    """The X.509 certificates a SignedData carries."""
    return [choice.chosen for choice in certificate_choices(signed) if choice.name == "certificate"]


def find_certificate(certificates, sid):
    """The first of CERTIFICATES that the SignerIdentifier SID names, or None. Compared exactly:
    by issuer and serial number, the issuer's DER byte for byte (no name matching that two
    spellings of a name could pass); or by subject key identifier, the certificate's own
    extension's bytes. An identifier of any other kind names no certificate."""
    for certificate in certificates:
        if sid.name == "issuer_and_serial_number":
            wanted = sid.chosen
            if (certificate.serial_number == wanted["serial_number"].native
                    and certificate.issuer.dump() == wanted["issuer"].dump()):
                return certificate
        elif sid.name == "subject_key_identifier":
            if certificate.key_identifier == sid.chosen.native:
                return certificate
    return None


def quoted_name(name):
    """An X.509 name in double quotes, as /CN=.../O=... in the certificate's order, with every
    quote, backslash, slash and equals sign inside a value escaped by a backslash and every
    character that does not print escaped too: the name can neither end early nor show a
    separator that is not one."""
    parts = []
    for rdn in name.chosen:
        for pair in rdn:
            key = NAME_KEYS.get(pair["type"].dotted, "OID." + pair["type"].dotted)
            value = pair["value"].native
            value = value if isinstance(value, str) else repr(value)
            escaped = "".join("\\" + ch if ch in '"/=' else ch for ch in value.replace("\\", "\\\\"))
            parts.append("/%s=%s" % (key, shown(escaped, keep_backslashes=True)))
    return '"%s"' % "".join(parts)


def fingerprint(der):
    return hashlib.sha256(der).hexdigest()


def extended_key_usages(certificate):
    value = certificate.extended_key_usage_value
    return set() if value is None else {usage.dotted for usage in value}


def allows_signing(certificate):
    """Whether CERTIFICATE's key usage, when it has one, includes digitalSignature."""
    value = certificate.key_usage_value
    return value is None or "digital_signature" in value.native


def read_certificate(data, path):
    """The DER of the one certificate DATA holds, read from PATH: one PEM block and nothing else
    but white space, or DER and nothing after it; CannotCheck, naming PATH, otherwise."""
    try:
        if pem.detect(data):
            blocks = list(pem.unarmor(data, multiple=True))
            if len(blocks) != 1:
                raise ValueError("it holds %d PEM blocks, and exactly one certificate is asked for" % len(blocks))
            kind, _, der = blocks[0]
            if kind != "CERTIFICATE":
                raise ValueError("it holds a %s, not a certificate" % kind)
            begin, end = data.find(b"-----BEGIN"), data.rfind(b"-----")
            if data[:begin].strip() or data[end + 5:].strip():
                raise ValueError("it holds text around its PEM block")
            data = der
        x509.Certificate.load(data, strict=True).native
        return data
    except ValueError as error:
        raise CannotCheck("%s is not one certificate: %s" % (shown(path), error))


def read_bundle(data, path):
    """The certificates of the PEM bundle DATA, read from PATH (text between the blocks is let
    through, as in the system's bundles); CannotCheck, naming PATH, when it holds none or a block
    that is not a certificate."""
    try:
        if not pem.detect(data):
            raise ValueError("it holds no PEM certificate")
        certificates = []
        for kind, _, der in pem.unarmor(data, multiple=True):
            if kind != "CERTIFICATE":
                raise ValueError("it holds a %s, not only certificates" % kind)
            certificate = x509.Certificate.load(der, strict=True)
            certificate.native
            certificates.append(certificate)
        return certificates
    except ValueError as error:
        raise CannotCheck("cannot read the certificate bundle %s: %s" % (shown(path), error))


def write_pem(path, ders):
    with open(path, "w") as file:
        for der in ders:
            text = base64.b64encode(der).decode()
            file.write("-----BEGIN CERTIFICATE-----\n")
            file.write("".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64)))
            file.write("-----END CERTIFICATE-----\n")
