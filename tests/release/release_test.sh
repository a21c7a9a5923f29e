#!/bin/sh
# The release chain end to end, with a throwaway certificate authority and a time-stamping
# authority on 127.0.0.1: the release folder holds the signed, time-stamped launcher and
# packages, the licence files, the SBOM (with the signed files' hashes) and SHA256SUMS; each
# package holds the signed launcher byte for byte; verify-release says yes to each file. The
# settings reach the scripts as they are: paths with spaces, quotes, `$` and backquotes, an
# authority's URL with `?` and `*`. A dead authority or a wrong password stops the release with
# a message and leaves the release folder as it was; the password shows nowhere.
# Usage: release_test.sh SOURCE_DIR SETTINGS
set -u
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
release_tools=$source_dir/release
tests=$source_dir/tests/release
work=$(mktemp -d "${TMPDIR:-/tmp}/release.XXXXXX")
servers=""
# shellcheck disable=SC2154  # $server is the trap's own loop variable
trap 'for server in $servers; do kill "$server" 2>/dev/null; done; rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
reason=$("$source_dir/tools/need-osslsigncode" 2>&1) || { echo "SKIPPED: $reason"; exit 77; }

pki=$work/pki
make_pki "$pki"
# Stops by itself after two minutes, whatever happens here.
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 120
authority=$(address "$pki/tsa")
dead="http://127.0.0.1:1"
dist=$work/dist
release=$dist/release

# The certificate and its password at paths that a shell would read otherwise.
odd="$work/odd dir/it's \$HOME \`id\`"
mkdir -p "$odd"
cp "$pki/signing.pfx" "$odd/signing.pfx"
cp "$pki/password" "$odd/password"

# release CASE PASSWORD_FILE AUTHORITIES: status and output go to $work/CASE.*
make_release() {
    env SIGN_PFX="$odd/signing.pfx" SIGN_PASS_FILE="$2" TIMESTAMP_URL="$3" \
        "$release_tools/make-release" "$settings" "$release" >"$work/$1.out" 2>&1
    echo $? >"$work/$1.status"
}

# A dead authority first: the next one is tried.
make_release good "$odd/password" "$dead $authority/tsa?query=*"
check "$(cat "$work/good.status")" "the release failed: $(cat "$work/good.out")"
# shellcheck disable=SC2012  # the release's names are plain ASCII, compared as one line
names=$(cd "$release" 2>/dev/null && ls | tr '\n' ' ')
expected="LICENSE SHA256SUMS THIRD-PARTY-NOTICES.txt deployment-facts.txt support-page-launcher-per-user.msi support-page-launcher.cdx.json support-page-launcher.exe support-page-launcher.msi "
[ "$names" = "$expected" ]; check $? "the release holds '$names', not '$expected'"
(cd "$release" && sha256sum --quiet -c SHA256SUMS); check $? "SHA256SUMS does not match the files"
listed=$(cut -c 67- "$release/SHA256SUMS" | sort | tr '\n' ' ')
[ "$listed" = "$(echo "$expected" | sed 's/SHA256SUMS //')" ]; check $? "SHA256SUMS lists '$listed', not every other file"
cmp -s "$release/LICENSE" "$source_dir/LICENSE" && cmp -s "$release/THIRD-PARTY-NOTICES.txt" "$NOTICES"
check $? "the licence files are not the project's"
python3 - "$release" "$LAUNCHER_IMAGE" <<'PYTHON'
import hashlib, json, sys
release, unsigned = sys.argv[1], sys.argv[2]
sha256 = lambda path: hashlib.sha256(open(path, "rb").read()).hexdigest()
bom = json.load(open(f"{release}/support-page-launcher.cdx.json"))
launcher = bom["metadata"]["component"]
listed = {c["name"]: c["hashes"][0]["content"] for c in bom["components"] if c["type"] == "file"}
listed[launcher["name"] + ".exe"] = launcher["hashes"][0]["content"]
assert all(listed[name] == sha256(f"{release}/{name}") for name in
           ("support-page-launcher.exe", "support-page-launcher.msi", "support-page-launcher-per-user.msi")), listed
assert {"name": "support-page-launcher:unsigned-image:sha256", "value": sha256(unsigned)} in launcher["properties"]
assert "osslsigncode" in [tool["name"] for tool in bom["metadata"]["tools"]["components"]]
PYTHON
check $? "the release's SBOM does not give the signed files' hashes, the unsigned image's and the signing tool"
[ "$(cat "$pki/tsa/requests" 2>/dev/null)" = 3 ]; check $? "the authority was asked $(cat "$pki/tsa/requests" 2>/dev/null) times, not 3"

for name in support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi; do
    osslsigncode verify -in "$release/$name" -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" >"$work/verify.out" 2>&1 &&
        grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out" &&
        grep -q '^Signature verification: ok' "$work/verify.out"
    check $? "$name does not verify with its timestamp: $(grep -i -e verification -e error "$work/verify.out")"
    "$release_tools/verify-release" "$settings" "$release/$name" >"$work/answer" 2>&1
    check $? "verify-release does not say yes to $name: $(cat "$work/answer")"
    grep -q "signed by /CN=Launcher Test Signing" "$work/answer"; check $? "the answer names no signer: $(cat "$work/answer")"
done
for name in support-page-launcher.msi support-page-launcher-per-user.msi; do
    rm -rf "$work/contents"
    msiextract -C "$work/contents" "$release/$name" >/dev/null
    find "$work/contents" -name support-page-launcher.exe -exec cmp -s "$release/support-page-launcher.exe" {} \; -print |
        grep -q .
    check $? "$name does not hold the signed launcher"
done

# Failures leave the release folder as it was: here, the complete release above.
sha256sum "$release"/* >"$work/before"
refused() { # case, password file, authorities, expected fragment of the message
    make_release "$1" "$2" "$3"
    sed 's/^/  | /' "$work/$1.out"
    [ "$(cat "$work/$1.status")" -ne 0 ]; check $? "$1: the release succeeded"
    grep -q -F -- "$4" "$work/$1.out"; check $? "$1: no message saying '$4': $(cat "$work/$1.out")"
    sha256sum "$release"/* | cmp -s - "$work/before"; check $? "$1: the release folder changed"
    # shellcheck disable=SC2010  # names other than release, for the message too
    [ "$(ls -A "$dist" | grep -c -v -x release)" -eq 0 ]; check $? "$1: left in $dist: $(ls -A "$dist")"
}
refused dead_authority "$odd/password" "$dead" "no time-stamping authority answered"
printf 'not the password\n' >"$work/wrong-password"
refused wrong_password "$work/wrong-password" "$authority" "is the password right"
# With no release before, a failure leaves none; the older form of the command, with the
# certificate, password file and authorities as arguments, is still taken.
rm -rf "$release"
! "$release_tools/make-release" "$settings" "$release" "$pki/signing.pfx" "$pki/password" "$dead" >"$work/dead_first.out" 2>&1 &&
    grep -q "no time-stamping authority answered" "$work/dead_first.out" && [ ! -e "$release" ]
check $? "a failed first release left $release, or did not say why: $(cat "$work/dead_first.out")"

# make release names the settings it lacks, before it builds or signs anything.
! make -s -C "$source_dir" release SIGN_PFX= SIGN_PASS_FILE= >"$work/unset.out" 2>&1 &&
    grep -q -F 'SIGN_PFX=path/to/cert.pfx SIGN_PASS_FILE=path/to/password-file' "$work/unset.out"
check $? "make release without its settings: $(cat "$work/unset.out")"

password=$(cat "$pki/password")
! grep -l -F -- "$password" "$work"/*.out >/dev/null; check $? "the password shows in the output"

finish
