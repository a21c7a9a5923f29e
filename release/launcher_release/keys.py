"""Signature values checked with a certificate's public key (RSA PKCS#1 v1.5 or ECDSA), through
cryptography: a certificate's issuer's signature, and a signer's over its attributes."""
from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from .algorithms import KEY_HASHES
from .certificates import quoted_name
from .errors import Malformed


def readable_certificate(certificate):
    """CERTIFICATE (asn1crypto) as cryptography reads it; Malformed when it cannot be read (an
    unknown X.509 version, a key it does not know)."""
    try:
        read = x509.load_der_x509_certificate(certificate.dump())
        read.public_key()
        return read
    except (ValueError, TypeError, x509.InvalidVersion) as error:
        raise Malformed("the certificate %s cannot be read: %s"
                        % (quoted_name(certificate.subject), error.args[0] if error.args else error))
    except UnsupportedAlgorithm as error:
        raise Malformed("the certificate %s has a key that cannot be loaded: %s"
                        % (quoted_name(certificate.subject), error))


def key_refusal(certificate):
    """None when CERTIFICATE's key is RSA of at least 2048 bits or EC on P-256, P-384 or P-521, else
    what it is."""
    key = readable_certificate(certificate).public_key()
    if isinstance(key, rsa.RSAPublicKey):
        return None if key.key_size >= 2048 else "an RSA key of %d bits" % key.key_size
    if isinstance(key, ec.EllipticCurvePublicKey):
        return None if key.curve.name in ("secp256r1", "secp384r1", "secp521r1") else "an EC key on %s" % key.curve.name
    # Named as the certificate names it: the class cryptography loads it into is its own affair.
    return "a key of the algorithm %s" % certificate.public_key["algorithm"]["algorithm"].native


def issued_by(certificate, issuer):
    """Whether ISSUER's name is CERTIFICATE's issuer and its key verifies CERTIFICATE's signature."""
    if certificate.issuer.dump() != issuer.subject.dump():
        return False
    child = readable_certificate(certificate)
    key = readable_certificate(issuer).public_key()
    kind = certificate["signature_algorithm"].signature_algo
    try:
        if isinstance(key, rsa.RSAPublicKey) and kind == "rsassa_pkcs1v15":
            key.verify(child.signature, child.tbs_certificate_bytes, padding.PKCS1v15(),
                       child.signature_hash_algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey) and kind == "ecdsa":
            key.verify(child.signature, child.tbs_certificate_bytes, ec.ECDSA(child.signature_hash_algorithm))
        else:
            return False
        return True
    except (ValueError, TypeError, InvalidSignature, UnsupportedAlgorithm):
        return False


def verify_with(certificate, signature_algorithm, hash_name, signature, data):
    """Whether SIGNATURE over DATA checks with CERTIFICATE's public key."""
    key = readable_certificate(certificate).public_key()
    algorithm = KEY_HASHES[hash_name]()
    kind = signature_algorithm["algorithm"].native
    try:
        if isinstance(key, rsa.RSAPublicKey) and kind in ("rsassa_pkcs1v15", "%s_rsa" % hash_name):
            key.verify(signature, data, padding.PKCS1v15(), algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey) and kind in ("ecdsa", "%s_ecdsa" % hash_name):
            key.verify(signature, data, ec.ECDSA(algorithm))
        else:
            return False
    except InvalidSignature:
        return False
    return True
