#!/bin/sh
# Signing with a throwaway self-signed certificate, which SIGN_CA_FILE names as the root: the
# signed image verifies and differs from the image only by its certificate table; without that
# root the signature is refused; a wrong password, a missing certificate or a missing password
# file fail with a clear message and leave no file behind, neither beside the signed image nor in
# TMPDIR; the password never shows in any output, nor in osslsigncode's arguments or environment.
# Usage: signing_test.sh SIGN_IMAGE CHECK_SIGNATURE IMAGE
set -u
sign_image=$1
check_signature=$2
image=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
reason=$("$(dirname "$sign_image")/../steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }
failures=0
fail() {
    printf '%s\n' "FAIL: $*"
    failures=$((failures + 1))
}

password="throwaway password $$"
printf '%s\n' "$password" >"$work/password"
printf 'not the password\n' >"$work/wrong-password"
{
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/certificate.pem" \
        -subj "/CN=Support page launcher test signing" -days 2 2>/dev/null &&
        openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -out "$work/certificate.pfx" \
            -passout "file:$work/password"
} || { echo "cannot make the test certificate"; exit 1; }
mkdir "$work/dist" "$work/tmp"

# osslsigncode is run through a wrapper that records its arguments and environment, so that
# the test sees what the signing command itself was given.
real_osslsigncode=$(command -v osslsigncode)
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<WRAPPER
#!/bin/sh
{ printf '%s\n' "\$@"; env; } >>"$work/osslsigncode.record"
exec "$real_osslsigncode" "\$@"
WRAPPER
chmod +x "$work/bin/osslsigncode"

# Signs into dist/, with the certificate as the root unless the settings say otherwise; the exit
# status, then the output, go to $work/<case>.
sign() { # case, certificate, password file[, NAME=VALUE...]
    name=$1 certificate=$2 password_file=$3
    shift 3
    env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" SIGN_PFX="$certificate" SIGN_PASS_FILE="$password_file" \
        SIGN_CA_FILE="$work/certificate.pem" SIGN_PKCS11_MODULE= SIGN_KEY= SIGN_CERTS= SIGN_PIN_FILE= SIGN_COMMAND= \
        TIMESTAMP_URL= "$@" "$sign_image" "$image" "$work/dist/signed.exe" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}

sign good "$work/certificate.pfx" "$work/password"
if [ "$(cat "$work/good.status")" -ne 0 ]; then
    fail "signing failed: $(cat "$work/good.out")"
else
    osslsigncode verify -in "$work/dist/signed.exe" -CAfile "$work/certificate.pem" >"$work/verify.out" 2>&1 ||
        fail "osslsigncode verify refused the signed image: $(cat "$work/verify.out")"
    "$check_signature" "$image" "$work/dist/signed.exe" || fail "signing changed more than the certificate table"
fi
rm -f "$work/dist/signed.exe"

check_refused() { # case, certificate, password file, expected fragment of the message[, NAME=VALUE...]
    case=$1 expected=$4
    sign "$1" "$2" "$3" ${5:+"$5"}
    [ "$(cat "$work/$case.status")" -ne 0 ] || fail "$case: signing succeeded"
    grep -q -F -- "$expected" "$work/$case.out" || fail "$case: no message saying '$expected': $(cat "$work/$case.out")"
    leftovers=$(ls -A "$work/dist"; ls -A "$work/tmp")
    [ -z "$leftovers" ] || fail "$case: left in dist/ or TMPDIR: $leftovers"
}
check_refused wrong_password "$work/certificate.pfx" "$work/wrong-password" "is the password right"
check_refused missing_certificate "$work/missing.pfx" "$work/password" "cannot read the certificate"
check_refused missing_password_file "$work/certificate.pfx" "$work/missing-password" "cannot read the password file"
check_refused not_a_certificate "$work/certificate.pem" "$work/password" "is it a PKCS#12 file"
check_refused unknown_root "$work/certificate.pfx" "$work/password" \
    "does not lead to a root in the system's certificate bundle /etc/ssl/certs/ca-certificates.crt (self-signed certificate): give SIGN_CA_FILE=" \
    SIGN_CA_FILE=

[ -s "$work/osslsigncode.record" ] || fail "osslsigncode was not run through the recording wrapper"
if grep -l -F -- "$password" "$work"/*.out "$work/osslsigncode.record" >/dev/null 2>&1; then
    fail "the password shows in: $(grep -l -F -- "$password" "$work"/*.out "$work/osslsigncode.record")"
fi
echo "$failures failed"
[ $failures -eq 0 ]
