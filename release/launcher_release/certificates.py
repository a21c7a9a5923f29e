"""Certificates as a signature carries them: which one a signer names, how they are shown, what
they allow, and reading and writing them as files. asn1crypto only, so that signature-info,
which signing needs, needs nothing more."""
import base64
import hashlib

from asn1crypto import core, pem, x509

from .display import shown
from .errors import CannotCheck

NAME_KEYS = {"2.5.4.3": "CN", "2.5.4.10": "O", "2.5.4.11": "OU", "2.5.4.6": "C", "2.5.4.7": "L",
             "2.5.4.8": "ST", "2.5.4.9": "street", "2.5.4.5": "serialNumber",
             "1.2.840.113549.1.9.1": "emailAddress"}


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


def slash_name(name):
    """An X.509 name as /CN=.../O=..., in the certificate's order, as OpenSSL prints it."""
    parts = []
    for rdn in name.chosen:
        for pair in rdn:
            key = NAME_KEYS.get(pair["type"].dotted, pair["type"].dotted)
            value = pair["value"].native
            parts.append("/%s=%s" % (key, shown(value if isinstance(value, str) else repr(value))))
    return "".join(parts) or "/(empty subject)"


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
    """The DER of the certificate DATA, read from PATH, PEM or DER; CannotCheck when it is none."""
    try:
        if pem.detect(data):
            kind, _, data = pem.unarmor(data)
            if kind != "CERTIFICATE":
                raise ValueError("it holds a %s, not a certificate" % kind)
        x509.Certificate.load(data, strict=True).native
        return data
    except ValueError as error:
        raise CannotCheck("%s is not a certificate: %s" % (shown(path), error))


def write_pem(path, ders):
    with open(path, "w") as file:
        for der in ders:
            text = base64.b64encode(der).decode()
            file.write("-----BEGIN CERTIFICATE-----\n")
            file.write("".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64)))
            file.write("-----END CERTIFICATE-----\n")
