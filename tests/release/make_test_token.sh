#!/bin/sh
# Makes a SoftHSM2 token of the test's own, never the system's, with an RSA key that cannot be
# taken out of it and a certificate for that key from the throwaway authority of make_test_pki.sh:
#   make_test_token.sh PKI_DIR DIR
#   DIR/softhsm2.conf   the configuration to name in SOFTHSM2_CONF; its tokens are in DIR/tokens
#   DIR/module          the path of SoftHSM2's PKCS#11 module
#   DIR/key             the key's pkcs11: URI
#   DIR/pin             the user PIN, alone in its file; DIR/pin-source the same without a newline
#   DIR/signing.pem     the key's code-signing certificate
#   DIR/public-ev-chain.pem  another certificate for the key, an EV one from the public family's
#                       intermediate (PKI_DIR/public), then that intermediate
set -eu
pki=$(realpath "$1")
mkdir -p "$2"
dir=$(realpath "$2")
mkdir -m 700 "$dir/tokens"
cat >"$dir/softhsm2.conf" <<CONFIG
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
CONFIG
SOFTHSM2_CONF=$dir/softhsm2.conf
export SOFTHSM2_CONF
module=/usr/lib/softhsm/libsofthsm2.so
[ -f "$module" ] || { printf '%s\n' "make_test_token.sh: SoftHSM2's module $module is not installed (softhsm2)" >&2; exit 1; }
printf '%s\n' "$module" >"$dir/module"
pin="token-pin-$$-4711"
(umask 077 && printf '%s\n' "$pin" >"$dir/pin" && printf '%s' "$pin" >"$dir/pin-source")
{
    softhsm2-util --init-token --free --label "Launcher Test Token" --so-pin "so-$pin" --pin "$pin"
    pkcs11-tool --module "$module" --token-label "Launcher Test Token" --login --pin "$pin" \
        --keypairgen --key-type rsa:3072 --id 01 --label "signing key"
    key="pkcs11:token=Launcher%20Test%20Token;object=signing%20key;type=private"
    printf '%s\n' "$key" >"$dir/key"
    openssl req -new -engine pkcs11 -keyform engine -key "$key" -passin "file:$dir/pin" \
        -subj "/CN=Launcher Test Token Signing/O=Example Organisation" -out "$dir/signing.csr"
    openssl x509 -req -in "$dir/signing.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
        -out "$dir/signing.pem" -days 2 -extfile "$pki/extensions.cnf" -extensions code_signing
    openssl req -new -utf8 -engine pkcs11 -keyform engine -key "$key" -passin "file:$dir/pin" \
        -subj "/jurisdictionC=AT/businessCategory=Private Organization/serialNumber=FN 654321a/C=AT/L=Wien/O=Österreichische Beispiel AG/CN=Österreichische Beispiel AG" \
        -config "$pki/public/public.cnf" -out "$dir/public-ev.csr"
    openssl x509 -req -in "$dir/public-ev.csr" -CA "$pki/public/code-ca.pem" -CAkey "$pki/public/code-ca.key" \
        -CAcreateserial -out "$dir/public-ev.pem" -days 2 -extfile "$pki/public/public.cnf" -extensions ev
    cat "$dir/public-ev.pem" "$pki/public/code-ca.pem" >"$dir/public-ev-chain.pem"
} >"$dir/token.log" 2>&1 || { cat "$dir/token.log" >&2; exit 1; }
