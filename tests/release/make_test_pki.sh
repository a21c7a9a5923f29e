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
set -eu
dir=$1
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
    faketime '2020-01-01 00:00:00' openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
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
    faketime '2020-05-01 00:00:00' openssl x509 -req -in expired.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out expired.pem -days 61 -extfile extensions.cnf -extensions code_signing
    certify intermediate "/CN=Launcher Test Intermediate" intermediate
    openssl req -newkey rsa:2048 -nodes -keyout chained.key -out chained.csr \
        -subj "/CN=Launcher Chained Signing/O=Example Organisation" -config extensions.cnf
    openssl x509 -req -in chained.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial \
        -out chained.pem -days 2 -extfile extensions.cnf -extensions code_signing
    cat intermediate.pem ca.pem >chained-chain.pem
    openssl req -newkey rsa:2048 -nodes -keyout dual.key -out dual.csr \
        -subj "/CN=Launcher Dual Use/O=Example Organisation" -config extensions.cnf
    faketime '2020-05-01 00:00:00' openssl x509 -req -in dual.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out dual.pem -days 61 -extfile extensions.cnf -extensions dual_use
    mkdir -p rogue-tsa
    faketime '2020-01-01 00:00:00' openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue-tsa/tsa.key \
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
