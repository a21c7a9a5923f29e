#!/bin/sh
# Signing by digest, end to end: a release whose three files are signed through a digest-signing
# command (digest_signer.sh) and a stand-in key service on 127.0.0.1 (key_service.py), for an
# RSA key and for EC keys on P-256 and P-384, each time-stamped by the test's authority and
# verified Yes by the release's own checks and by check-signature; and refused, naming the
# certificate, when the service signs with another key than SIGN_CERTS' certificate's, or when
# the command returns bytes that are no signature. Refusals leave no release behind.
# Usage: digest_signing_test.sh SOURCE_DIR SETTINGS
set -u
[ $# -eq 2 ] || { echo "usage: digest_signing_test.sh SOURCE_DIR SETTINGS" >&2; exit 2; }
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test digest-signing
need_signing_command "$source_dir"
pki=$work/pki
make_pki "$pki"
mkdir "$work/tmp" "$work/dist"
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 900

# A code-signing certificate of the test's authority for a key of each kind, and a service
# holding each key; "other" holds a key that no certificate here is for.
issue() { # name, openssl genpkey arguments
    name=$1
    shift
    if ! { openssl genpkey "$@" -out "$pki/$name.key" 2>/dev/null &&
        openssl req -new -key "$pki/$name.key" -subj "/CN=Digest Signing $name/O=Example Organisation" \
            -out "$pki/$name.csr" 2>/dev/null &&
        openssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
            -extfile "$pki/extensions.cnf" -extensions code_signing -out "$pki/$name.pem" 2>/dev/null; }; then
        echo "cannot make the $name certificate"
        exit 1
    fi
}
issue rsa -algorithm RSA -pkeyopt rsa_keygen_bits:2048
issue p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
issue p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
issue other -algorithm RSA -pkeyopt rsa_keygen_bits:2048
for key in rsa p256 p384 other; do
    mkdir "$work/service-$key"
    start_server "$work/service-$key" "$tests/key_service.py" "$work/service-$key" "$pki/$key.key" 900
done

release=$work/dist/release
# digest_release CASE CERTIFICATE SERVICE [NAME=VALUE...]: make-release signing by digest with
# the certificate of CERTIFICATE through the service holding the key SERVICE.
digest_release() {
    name=$1 certificate=$2 service=$3
    shift 3
    setsid -w env TMPDIR="$work/tmp" SIGN_DIGEST_COMMAND="$tests/digest_signer.sh" SIGN_CERTS="$pki/$certificate.pem" \
        SIGN_CA_FILE="$pki/ca.pem" TIMESTAMP_URL="$(address "$pki/tsa")" KEY_SERVICE="$(address "$work/service-$service")" \
        SIGN_COMMAND_ENV="KEY_SERVICE KEY_SERVICE_GARBAGE" "$@" "$source_dir/release/make-release" "$settings" "$release" \
        </dev/null >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
shown() { sed 's/^/    /' "$work/$1.out"; }

for key in rsa p256 p384; do
    started=$(date +%s%N)
    digest_release "$key" "$key" "$key"
    ended=$(date +%s%N)
    status=$(cat "$work/$key.status")
    check "$status" "$key: the release signed by digest failed:
$(shown "$key")"
    [ "$status" -eq 0 ] || continue
    echo "$key: released in $(((ended - started) / 1000000)) ms"
    grep -q -F "Digest Signing $key" "$work/$key.out"
    check $? "$key: the release does not name the signer: $(shown "$key")"
    for file in support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi; do
        answer=$("$source_dir/release/check-signature" --signer "$pki/$key.pem" --ca-file "$pki/ca.pem" -- "$release/$file")
        check $? "$key: check-signature does not answer Yes for $file: $answer"
        echo "$key: $answer"
    done
done

# refused CASE TEXT: the release failed, saying TEXT, and left no release behind.
refused() {
    if [ "$(cat "$work/$1.status")" -ne 0 ] && grep -q -F "$2" "$work/$1.out" && [ ! -e "$release" ]; then
        holds=0
    else
        holds=1
    fi
    [ "$holds" -ne 0 ] || echo "$1: $(grep -F "$2" "$work/$1.out" | head -n 1)"
    check "$holds" "$1: the release did not fail saying \"$2\", leaving no release:
$(shown "$1")"
}
rm -rf "$release"
digest_release other_key rsa other
refused other_key "was not made by the key of the signing certificate"
digest_release garbage p256 p256 KEY_SERVICE_GARBAGE=yes
refused garbage "neither a DER ECDSA signature nor r||s"
digest_release garbage_rsa rsa rsa KEY_SERVICE_GARBAGE=yes
refused garbage_rsa "was not made by the key of the signing certificate"
finish
