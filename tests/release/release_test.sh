#!/bin/sh
# The release chain end to end, with a throwaway certificate authority and a time-stamping
# authority on 127.0.0.1: the release folder holds the signed, time-stamped launcher and
# packages, the licence files, the SBOM (with the signed files' hashes) and SHA256SUMS; each
# package holds the signed launcher byte for byte; verify-release says yes to each file. The
# settings reach the scripts as they are: paths with spaces, quotes, `$` and backquotes, an
# authority's URL with `?` and `*`. A dead authority, a wrong password, an authority that no root
# in SIGN_CA_FILE vouches for, and no SIGN_CA_FILE for the test's own root stop the release with
# a message and leave the release folder as it was; the password shows nowhere. A release folder
# that is a file, a symbolic link or a folder of other files, and a read-only folder to make it
# in, are refused and left as they are. The release folder is 0755 and its files 0444 whatever
# the umask.
# Usage: release_test.sh SOURCE_DIR SETTINGS
set -u
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
release_tools=$source_dir/release
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test release
reason=$("$source_dir/steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }

pki=$work/pki
make_pki "$pki"
# Stop by themselves after three minutes, whatever happens here; the second answers with a
# certificate of its own that no one vouches for.
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 900
start_server "$pki/rogue-tsa" "$tests/tsa_server.py" "$pki/rogue-tsa" 900
authority=$(address "$pki/tsa")
rogue=$(address "$pki/rogue-tsa")
dead="http://127.0.0.1:1"
dist=$work/dist
release=$dist/release

# The certificate and its password at paths that a shell would read otherwise.
odd="$work/odd dir/it's \$HOME \`id\`"
mkdir -p "$odd"
cp "$pki/signing.pfx" "$odd/signing.pfx"
cp "$pki/password" "$odd/password"

# make_release CASE PASSWORD_FILE AUTHORITIES [NAME=VALUE...]: the roots are the test's own
# unless the settings say otherwise; status and output go to $work/CASE.*
make_release() {
    name=$1 password_file=$2 authorities=$3
    shift 3
    env SIGN_PFX="$odd/signing.pfx" SIGN_PASS_FILE="$password_file" TIMESTAMP_URL="$authorities" SIGN_CA_FILE="$pki/ca.pem" \
        "$@" "$release_tools/make-release" "$settings" "$release" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}

# A dead authority first: the next one is tried. With umask 000 the release is still 0755, its
# files 0444.
(umask 000 && make_release good "$odd/password" "$dead $authority/tsa?query=*")
check "$(cat "$work/good.status")" "the release failed: $(cat "$work/good.out")"
# The distinct modes of the release's files, then the folder's own: files 0444, the folder 0755.
modes=$(stat -c %a "$release"/* | sort -u | tr '\n' ' ')$(stat -c %a "$release")
if [ "$modes" = "444 755" ]; then holds=0; else holds=1; fi
check "$holds" "with umask 000 the release's modes are '$modes' (its files', then its own), not 0444 and 0755"
# shellcheck disable=SC2012  # the release's names are plain ASCII, compared as one line
names=$(cd "$release" 2>/dev/null && ls | tr '\n' ' ')
expected="BUILDINFO LICENSE SHA256SUMS THIRD-PARTY-NOTICES.txt check-release.ps1 deployment-facts.json deployment-facts.txt detect-per-machine.ps1 detect-per-user.ps1 support-page-launcher-checks.zip support-page-launcher-per-user.msi support-page-launcher.cdx.json support-page-launcher.exe support-page-launcher.msi "
if [ "$names" = "$expected" ]; then holds=0; else holds=1; fi
check "$holds" "the release holds '$names', not '$expected'"
(cd "$release" && sha256sum --quiet -c SHA256SUMS); check $? "SHA256SUMS does not match the files"
listed=$(cut -c 67- "$release/SHA256SUMS" | sort | tr '\n' ' ')
if [ "$listed" = "$(printf '%s\n' "$expected" | sed 's/SHA256SUMS //')" ]; then holds=0; else holds=1; fi
check "$holds" "SHA256SUMS lists '$listed', not every other file"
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
# BUILDINFO: the unsigned image's SHA-256 and every Debian package the SBOM names at the same version.
sed 's/^/  /' "$release/BUILDINFO"
PYTHONPATH=$release_tools python3 - "$release" "$LAUNCHER_IMAGE" <<'PYTHON'
import hashlib, json, re, sys, urllib.parse
from launcher_release.buildinfo import depends, parse
release, unsigned = sys.argv[1], sys.argv[2]
fields = parse(open(f"{release}/BUILDINFO").read())
recorded = depends(fields["Installed-Build-Depends"])
assert re.fullmatch(r"[0-9]+", fields["Source-Date-Epoch"]) and re.fullmatch(r"[0-9a-f]{40}", fields["Commit"]), fields
assert fields["Unsigned-Checksums-Sha256"].split("\n")[0].split(" ")[::2] == [
    hashlib.sha256(open(unsigned, "rb").read()).hexdigest(), "support-page-launcher.exe"], fields
bom = json.load(open(f"{release}/support-page-launcher.cdx.json"))
named = [urllib.parse.unquote(c["purl"]).split("?")[0][len("pkg:deb/debian/"):].split("@")
         for c in bom["metadata"]["tools"]["components"] + bom["components"] if c.get("purl", "").startswith("pkg:deb/")]
assert named and all(recorded.get(name) == version for name, version in named), (named, recorded)
PYTHON
check $? "the release's BUILDINFO does not give the unsigned image's hash, the commit, the time and the SBOM's package versions"
if [ "$(cat "$pki/tsa/requests" 2>/dev/null)" = 5 ]; then holds=0; else holds=1; fi
check "$holds" "the authority was asked $(cat "$pki/tsa/requests" 2>/dev/null) times, not 5 (the launcher, two packages, the kit's two programs)"

for name in support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi; do
    osslsigncode verify -in "$release/$name" -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" >"$work/verify.out" 2>&1 &&
        grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out" &&
        grep -q '^Signature verification: ok' "$work/verify.out"
    check $? "$name does not verify with its timestamp: $(grep -i -e verification -e error "$work/verify.out")"
    "$release_tools/verify-release" "$settings" "$release/$name" >"$work/answer" 2>&1
    check $? "verify-release does not say yes to $name: $(cat "$work/answer")"
    grep -q -F 'subject "/CN=Launcher Test Signing' "$work/answer"; check $? "the answer names no signer: $(cat "$work/answer")"
done
for name in support-page-launcher.msi support-page-launcher-per-user.msi; do
    rm -rf "$work/contents"
    msiextract -C "$work/contents" "$release/$name" >/dev/null
    find "$work/contents" -name support-page-launcher.exe -exec cmp -s "$release/support-page-launcher.exe" {} \; -print |
        grep -q .
    check $? "$name does not hold the signed launcher"
done

# The check kit: exactly its files; the release's own launcher; its two other programs signed
# by the release's signer, chains to the test's roots; the same zip again from the same files.
kit_names=$(unzip -Z1 "$release/support-page-launcher-checks.zip" 2>&1 | tr '\n' ' ')
kit_expected="support-page-launcher-checks/README.txt support-page-launcher-checks/run-checks.cmd support-page-launcher-checks/standin_child.exe support-page-launcher-checks/support-page-launcher.exe support-page-launcher-checks/windows_tests.exe "
if [ "$kit_names" = "$kit_expected" ]; then holds=0; else holds=1; fi
check "$holds" "the kit holds '$kit_names', not '$kit_expected'"
rm -rf "$work/kit"
unzip -q -d "$work/kit" "$release/support-page-launcher-checks.zip"
kit=$work/kit/support-page-launcher-checks
cmp -s "$kit/support-page-launcher.exe" "$release/support-page-launcher.exe"
check $? "the kit's launcher is not the release's signed launcher"
for program in windows_tests.exe standin_child.exe; do
    "$release_tools/check-signature" --signer "$pki/signing.pem" --ca-file "$pki/ca.pem" -- "$kit/$program" >"$work/answer" 2>&1
    check $? "the kit's $program is not signed by the release's signer: $(cat "$work/answer")"
    osslsigncode remove-signature -in "$kit/$program" -out "$work/unsigned.exe" >/dev/null 2>&1 &&
        case $program in windows_tests.exe) cmp -s "$work/unsigned.exe" "$KIT_CHECKS" ;; *) cmp -s "$work/unsigned.exe" "$KIT_STAND_IN" ;; esac
    check $? "the kit's $program, its signature removed, is not the build tree's"
    rm -f "$work/unsigned.exe"
done
SOURCE_DATE_EPOCH=$("$release_tools/commit-time" "$source_dir" 2>/dev/null || echo 315532800) \
    "$source_dir/packaging/make-kit" "$work/kit-again.zip" "$kit/support-page-launcher.exe" "$kit/windows_tests.exe" \
    "$kit/standin_child.exe" "$source_dir" && cmp -s "$work/kit-again.zip" "$release/support-page-launcher-checks.zip"
check $? "the same files do not make the same kit again"

# Failures leave the release folder as it was: here, the complete release above.
sha256sum "$release"/* >"$work/before"
refused() { # case, password file, authorities, expected fragment of the message[, NAME=VALUE...]
    case=$1 password_file=$2 authorities=$3 expected=$4
    shift 4
    make_release "$case" "$password_file" "$authorities" "$@"
    sed 's/^/  | /' "$work/$case.out"
    if [ "$(cat "$work/$case.status")" -ne 0 ]; then holds=0; else holds=1; fi
    check "$holds" "$case: the release succeeded"
    grep -q -F -- "$expected" "$work/$case.out"; check $? "$case: no message saying '$expected': $(cat "$work/$case.out")"
    sha256sum "$release"/* | cmp -s - "$work/before"; check $? "$case: the release folder changed"
    # shellcheck disable=SC2010,SC2143  # names other than release, for the message too
    if [ -z "$(ls -A "$dist" | grep -v -x release)" ]; then holds=0; else holds=1; fi
    check "$holds" "$case: left in $dist: $(ls -A "$dist")"
}
printf 'not the password\n' >"$work/wrong-password"
while IFS='|' read -r case password_file authorities setting expected; do
    refused "$case" "$password_file" "$authorities" "$expected" ${setting:+"$setting"}
done <<CASES
dead_authority|$odd/password|$dead||no time-stamping authority answered
wrong_password|$work/wrong-password|$authority||is the password right
rogue_authority|$odd/password|$rogue||$rogue: its timestamp does not lead to a root in $pki/ca.pem (SIGN_CA_FILE) (self-signed certificate): add the root of this authority to $pki/ca.pem (SIGN_CA_FILE)
no_roots|$odd/password|$authority|SIGN_CA_FILE=|on support-page-launcher.exe does not lead to a root in the system's certificate bundle
CASES

# A release folder that no release made is refused before anything is signed, and left as it
# is: it is replaced whole, which would delete what it holds.
mkdir "$work/elsewhere"
printf 'not a release\n' >"$work/elsewhere/notes.txt"
while IFS='|' read -r case expected; do
    rm -rf "$release"
    case $case in
    release_is_a_file) printf 'not a release\n' >"$release" ;;
    release_is_a_link) ln -s "$work/elsewhere" "$release" ;;
    release_holds_other_files) mkdir "$release" && cp "$work/elsewhere/notes.txt" "$release/notes.txt" ;;
    esac
    state() { find "$release" "$work/elsewhere" -printf '%y %p %l\n' | sort; cat "$release" "$release/notes.txt" 2>/dev/null; }
    state >"$work/state"
    make_release "$case" "$odd/password" "$authority"
    sed 's/^/  | /' "$work/$case.out"
    [ "$(cat "$work/$case.status")" -ne 0 ] && grep -q -F -- "$expected" "$work/$case.out"
    check $? "$case: not refused with '$expected'"
    state | cmp -s - "$work/state"; check $? "$case: $release was changed"
    # shellcheck disable=SC2010,SC2143  # names other than release, for the message too
    if [ -z "$(ls -A "$dist" | grep -v -x release)" ]; then holds=0; else holds=1; fi
    check "$holds" "$case: left in $dist: $(ls -A "$dist")"
    ! grep -q '^Signed' "$work/$case.out"; check $? "$case: something was signed first"
done <<CASES
release_is_a_file|$release is a file, not a release folder, and was left as it is
release_is_a_link|$release is a symbolic link (to $work/elsewhere), not a release folder, and was left as it is
release_holds_other_files|$release holds what no release holds (notes.txt), and was left as it is
CASES

# A folder to make the release in that cannot be written is refused with words that say so. As
# root, a user namespace of its own takes away the right to write in any folder whatever its mode.
rm -rf "$release"
if [ "$(id -u)" -ne 0 ]; then
    as_other=""
elif unshare --user true 2>/dev/null; then
    as_other="unshare --user"
else
    as_other=none
fi
if [ "$as_other" = none ]; then
    echo "read_only_dist: not checked; as root, it needs a user namespace (unshare --user), which this machine refuses"
else
    chmod a-w "$dist"
    # shellcheck disable=SC2086 # none, or the command and its option
    env SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" SIGN_CA_FILE="$pki/ca.pem" \
        $as_other "$release_tools/make-release" "$settings" "$release" >"$work/read_only_dist.out" 2>&1
    status=$?
    chmod u+w "$dist"
    sed 's/^/  | /' "$work/read_only_dist.out"
    [ $status -ne 0 ] && grep -q -F "$dist is read-only: the release is assembled there" "$work/read_only_dist.out"
    check $? "read_only_dist: not refused with words that say $dist is read-only"
    if [ -z "$(ls -A "$dist")" ]; then holds=0; else holds=1; fi
    check "$holds" "read_only_dist: left in $dist: $(ls -A "$dist")"
fi

# With no release before, a failure leaves none.
make_release dead_first "$odd/password" "$dead"
if [ "$(cat "$work/dead_first.status")" -ne 0 ] && grep -q "no time-stamping authority answered" "$work/dead_first.out" && [ ! -e "$release" ]; then holds=0; else holds=1; fi
check "$holds" "a failed first release left $release, or did not say why: $(cat "$work/dead_first.out")"

# make release names the settings it lacks, before it builds or signs anything.
make -s -C "$source_dir" release PINNED_ROOT=no SIGN_PFX= SIGN_PASS_FILE= >"$work/unset.out" 2>&1
# shellcheck disable=SC2181  # make's status and its message are checked together
[ $? -ne 0 ] && grep -q -F 'SIGN_PFX=path/to/cert.pfx SIGN_PASS_FILE=path/to/password-file' "$work/unset.out"
check $? "make release without its settings: $(cat "$work/unset.out")"

password=$(cat "$pki/password")
! grep -l -F -- "$password" "$work"/*.out >/dev/null; check $? "the password shows in the output"

finish
