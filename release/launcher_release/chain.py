"""The certificates a SignedData carries: each one read, an identical copy counted once (cloud
signing carries the signer's certificate twice), each verified once against its issuer's key,
found among the carried certificates or in the bundle given as CA_FILE, and together exactly the
certificates of verified paths: the signer's (and a legacy timestamp's authority's), up to a root
or to a certificate whose issuer is not known, and beside them the cross-certificates of
certificates on them (the same name and key, issued by another CA, which must be carried or in
the bundle and verify it) with their own paths. No certificate that no check reads passes: a
twin of a certificate on a path, self-signed or under an issuer nobody carries, is refused. The
work is one signature check per certificate, and there are at most MOST_CERTIFICATES of them."""
from . import schema
from .certificates import certificate_choices, fingerprint, quoted_name
from .display import shown
from .errors import Refused
from .keys import issued_by, readable_certificate

# A signer, its intermediates, a root and its cross-certificate, or an authority's chain and an
# attribute certificate.
MOST_CERTIFICATES = 8


def is_authority(certificate):
    """Whether CERTIFICATE is a CA whose key usage allows signing certificates."""
    usage = certificate.key_usage_value
    return certificate.ca is True and usage is not None and "key_cert_sign" in usage.native


def self_issued(certificate):
    return certificate.issuer.dump() == certificate.subject.dump()


def read_certificates(signed, what, attribute_certificates=False):
    """(the X.509 certificates SIGNED carries, each in its one encoding and readable, an identical
    copy counted once; the DER of the attribute certificates it carries beside them, which only a
    timestamp may, with ATTRIBUTE_CERTIFICATES)."""
    choices = certificate_choices(signed)
    distinct = len({choice.dump() for choice in choices})
    if distinct > MOST_CERTIFICATES or len(choices) > 2 * MOST_CERTIFICATES:
        raise Refused("has a %s that carries %d certificates, and at most %d are accepted"
                      % (what, distinct if distinct > MOST_CERTIFICATES else len(choices),
                         MOST_CERTIFICATES if distinct > MOST_CERTIFICATES else 2 * MOST_CERTIFICATES))
    certificates, others = [], []
    seen = set()
    for choice in choices:
        if choice.dump() in seen:
            continue        # the same bytes again: nothing more to read
        seen.add(choice.dump())
        if attribute_certificates and choice.name in ("v1_attr_cert", "v2_attr_cert") and not others:
            others.append(choice.dump())
            continue
        if choice.name != "certificate":
            raise Refused("has a %s that carries a certificate of another format (%s), which the signature does "
                          "not cover" % (what, choice.name))
        certificate = choice.chosen
        schema.same(choice.dump(), schema.certificate(certificate, what), "certificate %s" % describe(certificate),
                    what)
        readable_certificate(certificate)
        certificates.append(certificate)
    return certificates, others


def describe(certificate):
    return "SHA-256 %s %s" % (fingerprint(certificate.dump()), quoted_name(certificate.subject))


class Bundle:
    """The certificates of CA_FILE: its self-signed ones are the roots, trusted by their bytes
    alone; the others are intermediates that signatures need not carry."""

    def __init__(self, certificates, name):
        self.certificates = certificates
        self.name = name
        self.ders = {c.dump() for c in certificates}

    def holds(self, certificate):
        return certificate.dump() in self.ders

    def root_like(self, certificate):
        """A root of the bundle with CERTIFICATE's name and key, when CERTIFICATE is not it."""
        for root in self.certificates:
            if self_issued(root) and root.subject.dump() == certificate.subject.dump() \
                    and root.public_key.dump() == certificate.public_key.dump() and root.dump() != certificate.dump():
                return root
        return None


def same_key(a, b):
    return a.subject.dump() == b.subject.dump() and a.public_key.dump() == b.public_key.dump()


def pick_issuer(current, candidates, bundle, what):
    """The one issuer of CURRENT among CANDIDATES (all named as its issuer), or None. Several are
    one CA only when they share its key (a root and its cross-certificate): then the bundle's
    own copy, else the self-signed one, else the first that verifies, is the path's."""
    if not candidates:
        return None
    if any(not same_key(candidates[0], other) for other in candidates[1:]):
        raise Refused("has a %s that carries %d certificates named as the issuer of %s with different keys, and "
                      "one is accepted" % (what, len(candidates), describe(current)))
    for rank in (lambda c: bundle is not None and bundle.holds(c), self_issued, lambda c: True):
        for candidate in candidates:
            if rank(candidate):
                return candidate
    return None


def verified_chain(leaf, certificates, what, bundle=None):
    """LEAF's verified path, leaf first, when the carried CERTIFICATES are exactly those of its
    paths (verified_paths)."""
    return verified_paths([leaf], certificates, what, bundle)[0]


def verified_paths(leaves, certificates, what, bundle=None):
    """Each of LEAVES's paths, leaf first, through CERTIFICATES (those carried) and the BUNDLE (a
    Bundle, or None without CA_FILE): each certificate's issuer, found by its name, verifies its
    signature and is a CA allowed to sign certificates. A root the bundle holds byte for byte
    ends the path unchecked (nothing relies on an anchor's signature over itself); a carried root
    with a bundle root's name and key but other bytes is a look-alike; any other self-signed
    certificate must verify with its own key. Refuses, naming it: a carried certificate that is
    on no verified path; a look-alike of one that is; a twin of a leaf (the same name and key);
    a cross-certificate that is self-signed, whose issuer is neither carried nor in the bundle,
    or, with a bundle, whose path ends at no root the bundle holds; and, with a bundle, a
    carried certificate whose issuer is neither carried nor in the bundle, naming what is
    missing."""
    used, paths = set(), []
    for leaf in leaves:         # each path whole, even where two share an issuer
        own = {leaf.dump()}
        paths.append(walk(leaf, certificates, bundle, own, what)[0])
        used |= own
    on_paths = [c for path in paths for c in path]
    # Cross-certificates of certificates on the paths, each with its own path.
    progress = True
    while progress:
        progress = False
        for certificate in certificates:
            if certificate.dump() not in used and any(same_key(certificate, c) for c in on_paths):
                twin = next(c for c in on_paths if same_key(certificate, c))
                if not is_authority(certificate) or not is_authority(twin):
                    raise Refused("has a %s that carries the certificate %s, a twin of %s on its path (the same name "
                                  "and key): cross-certificates are between CAs, and a signer's or an authority's "
                                  "certificate is carried once" % (what, describe(certificate), describe(twin)))
                if self_issued(certificate):
                    raise Refused("has a %s that carries the certificate %s, a self-signed twin of %s on its path "
                                  "(the same name and key): no path leads through it, and it is accepted as neither "
                                  "a root nor a cross-certificate" % (what, describe(certificate), describe(twin)))
                used.add(certificate.dump())
                path, joined = walk(certificate, certificates, bundle, used, what)
                if len(path) == 1:
                    raise Refused("has a %s that carries the certificate %s, a twin of %s on its path (the same name "
                                  "and key) issued by %s, which is neither carried nor in %s: a cross-certificate "
                                  "that no check can verify" % (what, describe(certificate), describe(twin),
                                                                quoted_name(certificate.issuer),
                                                                "CA_FILE" if bundle is None else shown(bundle.name)))
                top = path[-1]
                if bundle is not None and not joined and not (self_issued(top) and bundle.holds(top)):
                    raise Refused("has a %s that carries the cross-certificate %s, whose path ends at %s, a root that "
                                  "%s does not hold" % (what, describe(certificate), describe(top), shown(bundle.name)))
                on_paths += path
                progress = True
    for certificate in certificates:
        if certificate.dump() not in used:
            raise Refused("has a %s that carries the certificate %s, which is neither its signer's nor of its "
                          "signer's chain: it is on no verified path" % (what, describe(certificate)))
    return paths


def walk(start, certificates, bundle, used, what):
    """(START's path upwards, each carried certificate on it added to USED; whether it ends by
    joining a path already verified)."""
    chain = [start]
    current = start
    while True:
        if self_issued(current):
            check_root(current, bundle, what)
            break
        candidates = [c for c in certificates if c.subject.dump() == current.issuer.dump() and c is not current]
        issuer = pick_issuer(current, candidates, bundle, what)
        from_bundle = False
        if issuer is None and bundle is not None:
            issuer = pick_issuer(current, [c for c in bundle.certificates if c.subject.dump() == current.issuer.dump()],
                                 bundle, what)
            from_bundle = True
        if issuer is None:
            if bundle is not None:
                raise Refused("has a %s whose chain does not lead to a root in %s: its certificate %s is issued by "
                              "%s, which is neither carried nor in %s (a missing intermediate: give it in CA_FILE; "
                              "or a root CA_FILE does not pin)"
                              % (what, shown(bundle.name), describe(current), quoted_name(current.issuer),
                                 shown(bundle.name)))
            break
        if any(c.dump() == issuer.dump() for c in chain):
            raise Refused("has a %s whose certificates issue each other in a loop" % what)
        if not issued_by(current, issuer):
            raise Refused("has a %s that carries the certificate %s, whose key does not verify the certificate %s it "
                          "names as its issuer's: a look-alike" % (what, describe(issuer), describe(current)))
        if not is_authority(issuer):
            raise Refused("has a %s whose certificate %s is issued by %s, which is not a CA allowed to sign "
                          "certificates (basic constraints CA, key usage keyCertSign)"
                          % (what, describe(current), describe(issuer)))
        chain.append(issuer)
        if issuer.dump() in used:
            return chain, True      # a cross-certificate's path joins a path already verified
        if not from_bundle:
            used.add(issuer.dump())
        current = issuer
    return chain, False


def check_root(root, bundle, what):
    """A self-signed certificate ending a path: a bundle's root by its bytes, else never a
    look-alike of one, and verified under its own key."""
    if bundle is not None and bundle.holds(root):
        return
    if not issued_by(root, root):
        raise Refused("has a %s that carries the certificate %s, which names itself as its issuer but whose "
                      "own key does not verify it: a look-alike" % (what, describe(root)))
    pinned = None if bundle is None else bundle.root_like(root)
    if pinned is not None:
        raise Refused("has a %s that carries the certificate %s, which has the name and key of the root %s in %s "
                      "but other bytes: a look-alike (a re-valued or re-issued copy)"
                      % (what, describe(root), describe(pinned), shown(bundle.name)))
