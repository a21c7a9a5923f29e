"""The certificates a SignedData carries: each one read, each one verified once against its
issuer's key (a root against its own), and together exactly one chain, from the certificate
that signed up to a root or to a certificate whose issuer is not carried. The work is one
signature check per certificate, and there are at most MOST_CERTIFICATES of them."""
from . import schema
from .certificates import certificate_choices, fingerprint, quoted_name
from .errors import Refused
from .keys import issued_by, readable_certificate

# A signer, its intermediates and a root, for the signature and for its timestamp's authority.
MOST_CERTIFICATES = 6


def is_authority(certificate):
    """Whether CERTIFICATE is a CA whose key usage allows signing certificates."""
    usage = certificate.key_usage_value
    return certificate.ca is True and usage is not None and "key_cert_sign" in usage.native


def read_certificates(signed, what):
    """The certificates SIGNED carries, each in its one encoding and readable, none twice."""
    choices = certificate_choices(signed)
    if len(choices) > MOST_CERTIFICATES:
        raise Refused("has a %s that carries %d certificates, and at most %d are accepted"
                      % (what, len(choices), MOST_CERTIFICATES))
    certificates = []
    seen = set()
    for choice in choices:
        if choice.name != "certificate":
            raise Refused("has a %s that carries a certificate of another format (%s), which the signature does "
                          "not cover" % (what, choice.name))
        certificate = choice.chosen
        schema.same(choice.dump(), schema.certificate(certificate, what), "certificate %s" % describe(certificate),
                    what)
        if certificate.dump() in seen:
            raise Refused("has a %s that carries the certificate %s twice" % (what, describe(certificate)))
        seen.add(certificate.dump())
        readable_certificate(certificate)
        certificates.append(certificate)
    return certificates


def describe(certificate):
    return "SHA-256 %s %s" % (fingerprint(certificate.dump()), quoted_name(certificate.subject))


def verified_chain(leaf, certificates, what):
    """LEAF's chain through CERTIFICATES, leaf first: each certificate's issuer, found by its
    name, verifies its signature and is a CA allowed to sign certificates; a certificate that
    names itself as issuer must verify with its own key. Refuses a certificate that is not in
    the chain, a look-alike of one that is (the same name, another signature) among them."""
    by_subject = {}
    for certificate in certificates:
        by_subject.setdefault(certificate.subject.dump(), []).append(certificate)
    chain = [leaf]
    used = {leaf.dump()}
    current = leaf
    while True:
        if current.issuer.dump() == current.subject.dump():
            if not issued_by(current, current):
                raise Refused("has a %s that carries the certificate %s, which names itself as its issuer but whose "
                              "own key does not verify it: a look-alike" % (what, describe(current)))
            break
        issuers = by_subject.get(current.issuer.dump(), [])
        if not issuers:
            break
        if len(issuers) > 1:
            raise Refused("has a %s that carries %d certificates named as the issuer of %s, and one is accepted"
                          % (what, len(issuers), describe(current)))
        issuer = issuers[0]
        if issuer.dump() in used:
            raise Refused("has a %s whose certificates issue each other in a loop" % what)
        if not issued_by(current, issuer):
            raise Refused("has a %s that carries the certificate %s, whose key does not verify the certificate %s it "
                          "names as its issuer's: a look-alike" % (what, describe(issuer), describe(current)))
        if not is_authority(issuer):
            raise Refused("has a %s whose certificate %s is issued by %s, which is not a CA allowed to sign "
                          "certificates (basic constraints CA, key usage keyCertSign)"
                          % (what, describe(current), describe(issuer)))
        chain.append(issuer)
        used.add(issuer.dump())
        current = issuer
    for certificate in certificates:
        if certificate.dump() not in used:
            raise Refused("has a %s that carries the certificate %s, which is neither its signer's nor of its "
                          "signer's chain" % (what, describe(certificate)))
    return chain
