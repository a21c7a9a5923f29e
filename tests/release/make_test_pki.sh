#!/bin/sh
# Makes a throwaway certificate authority for the release tests, valid since 2020 (so that a
# certificate that expired in 2020 chains to it at a time it was valid); what it issues now is
# valid for two days:
#   make_test_pki.sh DIR
#   DIR/ca.pem             the authority's certificate, to verify against
#   DIR/signing.pfx        a code-signing certificate it issued, with its key, as PKCS#12
#   DIR/signing.pem        that certificate alone
#   DIR/other.pfx          a code-signing certificate of another publisher, same authority
#   DIR/tls.pfx            a TLS server certificate (no code signing), same authority
#   DIR/expired.pfx        a code-signing certificate it issued, valid May and June 2020 only
#   DIR/no-signing.pfx     a code-signing certificate whose key usage lacks digitalSignature
#   DIR/other-root.pem     an unrelated authority's certificate, that issued none of these
#   DIR/chained.pfx        a code-signing certificate issued by DIR/intermediate.pem, which the
#                          authority issued: the chain a commercial authority gives
#   DIR/dual.pfx           a certificate it issued that allows both code signing and time
#                          stamping, valid May and June 2020 (also dual.pem, dual.key)
#   DIR/password           the PKCS#12 files' password, alone in its file
#   DIR/tsa/               an RFC 3161 time-stamping authority it certified, for tsa_server.py
#   DIR/rogue-tsa/         a time-stamping authority no one certified: its certificate is
#                          self-signed, valid 2020 to 2030, with the time stamping usage
#   DIR/public/            a second family, shaped as public authorities issue: see below
set -eu
dir=$1
# at TIME COMMAND...: COMMAND with its clock starting at TIME, through libfaketime preloaded, as
# faketime(1) would run it but without faketime's shared memory: a faketime ended by a signal
# leaves that behind in /dev/shm, and a later faketime that gets the same process id fails.
libfaketime=""
for library in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
    [ -n "$libfaketime" ] || [ ! -f "$library" ] || libfaketime=$library
done
[ -n "$libfaketime" ] || { echo "make_test_pki.sh: libfaketime is missing (Debian's faketime package brings it)" >&2; exit 1; }
at() {
    at_time=$1
    shift
    LD_PRELOAD=$libfaketime FAKETIME="@$at_time" "$@"
}
mkdir -p "$dir/tsa"
cd "$dir"
cat >extensions.cnf <<'CONFIG'
[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[no_signing]
basicConstraints = critical,CA:false
keyUsage = critical,keyEncipherment
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[rogue_time_stamping]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[dual_use]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tls_server]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONFIG
certify() { # name, subject, extensions
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -config extensions.cnf
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
        -extfile extensions.cnf -extensions "$3"
}
{
    at '2020-01-01 00:00:00' openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
        -subj "/CN=Launcher Test Root" -days 3653 -config extensions.cnf -extensions authority
    certify signing "/CN=Launcher Test Signing/O=Example Organisation" code_signing
    certify other "/CN=Other Publisher/O=Other Organisation" code_signing
    certify tls "/CN=tls.example.org" tls_server
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-root.key -out other-root.pem -subj "/CN=Other Test Root" \
        -days 2 -config extensions.cnf -extensions authority
    certify tsa/tsa "/CN=Launcher Test Time Stamping" time_stamping
    certify no-signing "/CN=Launcher Test Encipherment/O=Example Organisation" no_signing
    openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr \
        -subj "/CN=Launcher Expired Signing/O=Example Organisation" -config extensions.cnf
    at '2020-05-01 00:00:00' openssl x509 -req -in expired.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out expired.pem -days 61 -extfile extensions.cnf -extensions code_signing
    certify intermediate "/CN=Launcher Test Intermediate" intermediate
    openssl req -newkey rsa:2048 -nodes -keyout chained.key -out chained.csr \
        -subj "/CN=Launcher Chained Signing/O=Example Organisation" -config extensions.cnf
    openssl x509 -req -in chained.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial \
        -out chained.pem -days 2 -extfile extensions.cnf -extensions code_signing
    cat intermediate.pem ca.pem >chained-chain.pem
    openssl req -newkey rsa:2048 -nodes -keyout dual.key -out dual.csr \
        -subj "/CN=Launcher Dual Use/O=Example Organisation" -config extensions.cnf
    at '2020-05-01 00:00:00' openssl x509 -req -in dual.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out dual.pem -days 61 -extfile extensions.cnf -extensions dual_use
    mkdir -p rogue-tsa
    at '2020-01-01 00:00:00' openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue-tsa/tsa.key \
        -out rogue-tsa/tsa.pem -subj "/CN=Rogue Time Stamping" -days 3653 -config extensions.cnf \
        -extensions rogue_time_stamping
} >openssl.log 2>&1
printf 'throwaway password %s\n' "$$" >password
for name in signing other tls expired no-signing dual; do
    openssl pkcs12 -export -inkey $name.key -in $name.pem -certfile ca.pem -out $name.pfx -passout file:password
done
openssl pkcs12 -export -inkey chained.key -in chained.pem -certfile chained-chain.pem -out chained.pfx \
    -passout file:password
cp ca.pem tsa/ca.pem
echo 01 >tsa/serial
cat >tsa/tsa.cnf <<'CONFIG'
[tsa]
default_tsa = authority
[authority]
serial = ./serial
signer_cert = ./tsa.pem
certs = ./ca.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CONFIG
cp tsa/tsa.cnf rogue-tsa/tsa.cnf
sed -i '/^certs = /d' rogue-tsa/tsa.cnf
echo 01 >rogue-tsa/serial

# The second family, DIR/public/: certificates shaped as public code-signing and time-stamping
# authorities issue them, with the same password file. Their URLs (revocation lists, issuers)
# name .invalid hosts or PKI_FETCH_URL (default http://127.0.0.1:9), where a test can count
# whether anything tried to fetch them.
#   roots.pem        the three roots below, to verify against
#   root.pem         RSA-4096 root, self-signed with SHA-384, valid 2020 to 2045
#   old-root.pem     RSA-2048 root self-signed with SHA-1, valid 2010 to 2035
#   cross.pem        root.pem's name and key, certified by old-root.pem (a cross-certificate)
#   ec-root.pem      ECDSA P-384 root, valid 2020 to 2045
#   code-ca.pem      root.pem -> intermediate for code signing (pathlen 0, certificatePolicies,
#                    CRL distribution point, authorityInfoAccess, extended key usage codeSigning)
#   ec-code-ca.pem   ec-root.pem -> the same, ECDSA P-384
#   cloud-ca.pem     root.pem -> intermediate of a cloud signing service, for three-day leaves
#   time-ca.pem      root.pem -> intermediate for time stamping, with its CRL point
#   LEAF.pem, LEAF.key, LEAF.pfx (with its intermediate), LEAF-chain.pem (LEAF then intermediate):
#     ev        code-ca.pem: EV code signing, RSA-3072; subject with jurisdictionC
#               (1.3.6.1.4.1.311.60.2.1.3), businessCategory (2.5.4.15), serialNumber and UTF-8
#               names beyond ASCII; critical CA:FALSE, critical digitalSignature, codeSigning
#               beside Microsoft's individual and commercial code-signing usages
#     ov        ec-code-ca.pem: OV code signing, RSA-3072, a non-ASCII organisation name,
#               codeSigning beside emailProtection
#     short     cloud-ca.pem: valid three days, as cloud signing services issue
#     p521      ec-code-ca.pem: an ECDSA P-521 key
#   ev-alone.pfx     ev's key and certificate without its intermediate
#   tsa.pem, tsa.key  time-ca.pem -> a time-stamping authority: critical timeStamping only, CRL
#                    point and authorityInfoAccess; tsa-chain.pem is it, time-ca.pem, root.pem,
#                    cross.pem: what its tokens may carry
#   tsa-NAME/        that authority, configured for tsa_server.py: its tokens carry the
#                    certificates of tsa-chain.pem numbered below (1 is the authority's own, which
#                    always comes), in that order (tsa-NAME/carried.pem), are signed with
#                    SHA-256, -384 or -512 and name the authority's certificate by ESSCertID v1
#                    (SHA-1) or v2; with a file tsa-NAME/no-nonce, the token holds no nonce:
#       one       1          SHA-256, ESSCertID v1
#       two       1 2        SHA-384, ESSCertID v2 SHA-256
#       reversed  1 3 2      SHA-512, ESSCertID v2 SHA-512, no nonce (authority, root, intermediate)
#       four      4 2 1 3    SHA-256, ESSCertID v2 SHA-384
mkdir -p public
cd public
cat >public.cnf <<'CONFIG'
[req]
distinguished_name = name
string_mask = utf8only
[name]
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[cross]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
crlDistributionPoints = URI:http://127.0.0.1:9/old-root.crl
authorityInfoAccess = caIssuers;URI:http://127.0.0.1:9/old-root.crt
[code_ca]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.23.140.1.3,2.23.140.1.4.1
crlDistributionPoints = URI:http://127.0.0.1:9/root.crl,URI:http://crl.example-ca.invalid/root.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example-ca.invalid,caIssuers;URI:http://127.0.0.1:9/root.crt
[time_ca]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.23.140.1.4.2
crlDistributionPoints = URI:http://127.0.0.1:9/root.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example-ca.invalid,caIssuers;URI:http://127.0.0.1:9/root.crt
[ev]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,1.3.6.1.4.1.311.2.1.21,1.3.6.1.4.1.311.2.1.22
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.23.140.1.3,@cps
crlDistributionPoints = URI:http://127.0.0.1:9/code-ca.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example-ca.invalid,caIssuers;URI:http://127.0.0.1:9/code-ca.crt
[ov]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.23.140.1.4.1,@cps
crlDistributionPoints = URI:http://crl.example-ca.invalid/ec-code-ca.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example-ca.invalid,caIssuers;URI:http://127.0.0.1:9/ec-code-ca.crt
[tsa]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.23.140.1.4.2
crlDistributionPoints = URI:http://127.0.0.1:9/time-ca.crl
authorityInfoAccess = caIssuers;URI:http://127.0.0.1:9/time-ca.crt
[cps]
policyIdentifier = 2.23.140.1.4.1
CPS.1 = "http://127.0.0.1:9/cps"
CONFIG
sed -i "s|http://127\.0\.0\.1:9/|${PKI_FETCH_URL:-http://127.0.0.1:9}/|g" public.cnf
# new_key NAME KIND: NAME.key, an RSA key of that many bits (rsa:BITS) or an EC key on that curve.
new_key() {
    case $2 in
    rsa:*) openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${2#rsa:}" -out "$1.key" ;;
    *) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.key" ;;
    esac
}
# issue NAME ISSUER KEY-KIND SUBJECT EXTENSIONS DAYS [DIGEST]: a certificate for a new key.
issue() {
    new_key "$1" "$3"
    openssl req -new -utf8 -key "$1.key" -out "$1.csr" -subj "$4" -config public.cnf
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days "$6" \
        "-${7:-sha256}" -extfile public.cnf -extensions "$5"
}
root_subject="/C=DE/O=Example Trust Services/CN=Example Public Root R46"
{
    at '2020-01-01 00:00:00' openssl req -x509 -utf8 -newkey rsa:4096 -nodes -keyout root.key -out root.pem \
        -sha384 -subj "$root_subject" -days 9131 -config public.cnf -extensions root
    at '2010-01-01 00:00:00' openssl req -x509 -utf8 -newkey rsa:2048 -nodes -keyout old-root.key \
        -out old-root.pem -sha1 -subj "/C=DE/O=Example Trust Services/CN=Example Legacy Root CA" -days 9131 \
        -config public.cnf -extensions root
    openssl req -new -utf8 -key root.key -subj "$root_subject" -out cross.csr -config public.cnf
    at '2020-01-01 00:00:00' openssl x509 -req -in cross.csr -CA old-root.pem -CAkey old-root.key \
        -CAcreateserial -out cross.pem -days 5479 -sha256 -extfile public.cnf -extensions cross
    new_key ec-root P-384
    at '2020-01-01 00:00:00' openssl req -x509 -utf8 -key ec-root.key \
        -out ec-root.pem -sha384 -subj "/C=DE/O=Example Trust Services/CN=Example Public ECC Root E46" -days 9131 \
        -config public.cnf -extensions root
    issue code-ca root rsa:3072 "/C=DE/O=Example Trust Services/CN=Example Public Code Signing CA R36" code_ca 30 sha384
    issue ec-code-ca ec-root P-384 "/C=DE/O=Example Trust Services/CN=Example Public Code Signing CA E36" \
        code_ca 30 sha384
    issue cloud-ca root rsa:3072 "/C=US/O=Example Cloud/CN=Example Cloud Signing PCA 2026" code_ca 30 sha384
    issue time-ca root rsa:3072 "/C=DE/O=Example Trust Services/CN=Example Public Time Stamping CA R36" time_ca 30 \
        sha384
    issue ev code-ca rsa:3072 "/jurisdictionC=DE/jurisdictionST=Bayern/businessCategory=Private Organization/serialNumber=HRB 123456/C=DE/ST=Bayern/L=München/O=Grüße & Söhne GmbH/CN=Grüße & Söhne GmbH" ev 2
    issue ov ec-code-ca rsa:3072 "/C=FR/L=Orléans/O=Société Exemple/CN=Société Exemple" ov 2 sha384
    issue short cloud-ca rsa:3072 "/C=SE/L=Göteborg/O=Exempel AB/CN=Exempel AB" ov 3 sha384
    issue p521 ec-code-ca P-521 "/C=DE/O=Example Organisation/CN=Example P-521 Signing" \
        ov 2 sha384
    issue tsa time-ca rsa:3072 "/C=DE/O=Example Trust Services/CN=Example Public Time Stamping R36 Signer 1" tsa 30
} >openssl.log 2>&1
for leaf in ev:code-ca ov:ec-code-ca short:cloud-ca p521:ec-code-ca; do
    name=${leaf%%:*}
    cat "$name.pem" "${leaf#*:}.pem" >"$name-chain.pem"
    openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -certfile "${leaf#*:}.pem" -out "$name.pfx" \
        -passout file:../password
done
openssl pkcs12 -export -inkey ev.key -in ev.pem -out ev-alone.pfx -passout file:../password
cat root.pem old-root.pem ec-root.pem >roots.pem
cat tsa.pem time-ca.pem root.pem cross.pem >tsa-chain.pem
while read -r name order digest ess nonce; do
    mkdir "tsa-$name"
    cp tsa.pem tsa.key "tsa-$name/"
    echo 01 >"tsa-$name/serial"
    [ "$nonce" = yes ] || : >"tsa-$name/no-nonce"
    # carried.pem: what the tokens carry, in order; certs.pem: the same but the authority's own,
    # which comes from signer_cert.
    : >"tsa-$name/carried.pem"
    : >"tsa-$name/certs.pem"
    for number in $(echo "$order" | tr , ' '); do
        awk -v n="$number" '/BEGIN CERTIFICATE/ { seen++ } seen == n' tsa-chain.pem >>"tsa-$name/carried.pem"
        [ "$number" = 1 ] ||
            awk -v n="$number" '/BEGIN CERTIFICATE/ { seen++ } seen == n' tsa-chain.pem >>"tsa-$name/certs.pem"
    done
    certs="certs = ./certs.pem"
    [ -s "tsa-$name/certs.pem" ] || certs=""
    cat >"tsa-$name/tsa.cnf" <<CONFIG
[tsa]
default_tsa = authority
[authority]
serial = ./serial
signer_cert = ./tsa.pem
$certs
signer_key = ./tsa.key
signer_digest = $digest
default_policy = 2.23.140.1.4.2
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = $ess
CONFIG
done <<'AUTHORITIES'
one 1 sha256 sha1 yes
two 1,2 sha384 sha256 yes
reversed 1,3,2 sha512 sha512 no
four 4,2,1,3 sha256 sha384 yes
AUTHORITIES
