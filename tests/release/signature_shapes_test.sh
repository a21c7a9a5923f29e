#!/bin/sh
# The signatures organisations get from their signing services, released through the signing
# command and made with the throwaway certificate authority: the signer's certificate carried
# twice, as Microsoft's cloud signing carries it; the token's list of digest algorithms with the
# parameters absent and its signer's NULL, as Certum's authority writes them; and a legacy
# Authenticode timestamp (a PKCS#9 countersignature, signtool /t's shape) the command makes
# itself. Each gives a release, which verify-release and check-signature answer yes, naming the
# timestamp's kind. The twins anyone can add to a signature without a key (the signer's under an
# issuer nobody carries, the authority's in the token, the signer's self-signed with its own
# key) are refused by both, with and without the roots, naming the certificate.
# Usage: signature_shapes_test.sh SOURCE_DIR SETTINGS
set -u
[ $# -eq 2 ] || { echo "usage: signature_shapes_test.sh SOURCE_DIR SETTINGS" >&2; exit 2; }
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test signature-shapes
need_signing_command "$source_dir"
release_tools=$source_dir/release

pki=$work/pki
make_pki "$pki"
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 1800
mkdir "$work/tmp" "$work/dist"
# What the signing command gets: how to sign (test_signer.sh), and what each shape needs.
set -- TEST_SIGNER_PFX="$pki/signing.pfx" TEST_SIGNER_PASS_FILE="$pki/password" \
    TEST_SIGNER_TSA="$(address "$pki/tsa")" TEST_SIGNER_RESHAPE="$tests/reshape.py" \
    TEST_SIGNER_TWIN_KEY="$pki/signing.key" TEST_SIGNER_LEGACY_KEY="$pki/tsa/tsa.key" \
    TEST_SIGNER_LEGACY_CERT="$pki/tsa/tsa.pem"
# What it reads, bound into its sandbox and readable by the user it runs as.
command_files="$pki/signing.pfx:$pki/password:$tests/reshape.py:$pki/signing.key:$pki/tsa/tsa.key:$pki/tsa/tsa.pem"
# shellcheck disable=SC2086  # split at the colons on purpose
(IFS=:; set -f; chmod a+r $command_files)
set -- "$@" SIGN_COMMAND_BIND="$command_files"
signer_settings="$*"
signer_environment="TEST_SIGNER TEST_SIGNER_PFX TEST_SIGNER_PASS_FILE TEST_SIGNER_TSA TEST_SIGNER_RESHAPE
    TEST_SIGNER_TWIN_KEY TEST_SIGNER_LEGACY_KEY TEST_SIGNER_LEGACY_CERT"
signer_print=$(openssl x509 -in "$pki/signing.pem" -outform DER | sha256sum | cut -d ' ' -f 1)

# answers NAME FILE STATUS TEXT [ROOTS]: verify-release and check-signature each exit STATUS
# for FILE, their answer saying TEXT; with ROOTS, checked against them.
answers() {
    name=$1 file=$2 expected=$3 text=$4 roots=${5-}
    set --
    [ -z "$roots" ] || set -- --ca-file "$roots"
    for program in verify-release check-signature; do
        if [ $program = verify-release ]; then
            "$release_tools/$program" "$@" -- "$settings" "$file" >"$work/answer" 2>&1
        else
            "$release_tools/$program" "$@" -- "$file" >"$work/answer" 2>&1
        fi
        status=$?
        sed 's/^/  | /' "$work/answer"
        [ $status -eq "$expected" ] && grep -q -F -- "$text" "$work/answer"
        check $? "$name: $program $* exits $status, not $expected, or does not say '$text'"
    done
}

# The three shapes, each released through the signing command in its sandbox.
for shape in cloud absent-null legacy; do
    # shellcheck disable=SC2086  # the settings, each one word
    env TMPDIR="$work/tmp" SIGN_COMMAND="$tests/test_signer.sh" SIGN_CA_FILE="$pki/ca.pem" TEST_SIGNER=$shape \
        SIGN_COMMAND_ENV="$signer_environment" $signer_settings \
        "$release_tools/make-release" "$settings" "$work/dist/release" </dev/null >"$work/$shape.out" 2>&1
    status=$?
    sed 's/^/  | /' "$work/$shape.out"
    [ $status -eq 0 ]; check $? "$shape: the release failed"
    kind="an RFC 3161 timestamp"
    [ $shape != legacy ] || kind="a legacy Authenticode timestamp"
    for released in support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi; do
        file=$work/dist/release/$released
        if [ -f "$file" ]; then holds=0; else holds=1; fi
        check "$holds" "$shape: the release has no $released"
        answers "$shape $released" "$file" 0 "chain checked against $pki/ca.pem" "$pki/ca.pem"
        "$release_tools/check-signature" -- "$file" >"$work/answer" 2>&1
        grep -q -F "signed by the certificate SHA-256 $signer_print" "$work/answer" && grep -q -F "($kind)." "$work/answer"
        check $? "$shape $released: check-signature does not name the signer and $kind: $(cat "$work/answer")"
    done
    cp "$work/dist/release/support-page-launcher.exe" "$work/$shape.exe"
done
# The signature list's and the token's digest algorithms, and the carried certificates, are
# those of the shapes (osslsigncode kept what the command returned).
/usr/bin/python3 - "$work/cloud.exe" "$work/absent-null.exe" "$work/legacy.exe" <<'PYTHON'
import struct, sys
from asn1crypto import cms
def signed(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 60)[0]
    offset, size = struct.unpack_from("<II", data, pe + 24 + 112 + 32)
    return cms.ContentInfo.load(data[offset + 8:offset + size])["content"]
cloud, mixed, legacy = (signed(path) for path in sys.argv[1:])
ders = [c.dump() for c in cloud["certificates"]]
token = mixed["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
assert len(ders) != len(set(ders)), "cloud: no certificate carried twice"
assert token["digest_algorithms"][0].dump() != token["signer_infos"][0]["digest_algorithm"].dump(), "absent-null"
assert legacy["signer_infos"][0]["unsigned_attrs"][0]["type"].native == "counter_signature", "legacy"
PYTHON
check $? "the released signatures do not have the shapes asked for"

# The twins, on the launcher signed by the signing command as a release would run it.
while IFS='|' read -r twin reason; do
    # shellcheck disable=SC2086  # the settings, each one word
    env TEST_SIGNER="$twin" $signer_settings "$tests/test_signer.sh" "$LAUNCHER_IMAGE" "$work/$twin.exe"
    check $? "$twin: the signing command failed"
    answers "$twin" "$work/$twin.exe" 1 "$reason"
    answers "$twin" "$work/$twin.exe" 1 "$reason" "$pki/ca.pem"
done <<TWINS
signer-twin|"/CN=Launcher Test Signing/O=Example Organisation", a twin of SHA-256 $signer_print
authority-twin|"/CN=Launcher Test Time Stamping", a twin of SHA-256
self-signed-twin|"/CN=Launcher Test Signing/O=Example Organisation", a twin of SHA-256 $signer_print
TWINS
finish
