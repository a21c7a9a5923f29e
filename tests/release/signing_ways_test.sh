#!/bin/sh
# The ways to sign a release other than a PKCS#12 file, end to end, with the throwaway
# certificate authority, a SoftHSM2 token of the test's own and authorities on 127.0.0.1:
# - a key in the token: the PIN is asked once on a terminal and never shown; the release
#   verifies with its timestamps and names the token's certificate; an authority that accepts
#   and never answers, and one whose answer never ends, are each given up after
#   TIMESTAMP_TIMEOUT for the next one. A wrong PIN (tried once only), an empty PIN or PIN file
#   (never tried), an unknown token or key, the certificate of another key, a module that does
#   not load, no terminal to ask on, an authority that no root in SIGN_CA_FILE vouches for, and
#   no SIGN_CA_FILE for the test's own root, each stop the release with the reason;
# - a signing command, in its sandbox: signatures with and without a timestamp of their own give
#   releases that verify, and what the command writes beside its files is not published; one
#   that would change the build tree's image, package source and LICENSE, add to the release
#   being assembled and leave a FIFO for the next step's output changes nothing; without the
#   sandbox the FIFO is replaced and the changed files are refused, named and removed from the
#   build tree. Commands that change a byte, sign another file, write nothing, fail or hang,
#   leave a process behind (in its group, a session or a group of its own), sign with a root
#   they add to the roots file, or nest a second signature, a signature or a timestamp that
#   leads to no known root, packages signed with another certificate than the launcher, a
#   SOURCE_DATE_EPOCH that make verify would not use, and make sign's launcher with an
#   unauthenticated blob, are refused;
# - PIN files, SIGN_PIN_FILE and pin-source alike: a final newline is allowed, an empty first
#   line or a second line is refused before the token is asked;
# - make-release killed (SIGKILL) while the command runs: the command ends with it, the release
#   in place is kept whole, and the next run names what was left and removes it; a full TMPDIR
#   is named as such;
# - two releases at once into one folder: the second waits for the first, which holds the lock
#   as make release does, and then replaces its release whole;
# - make refuses none or two ways before it builds anything, and hands settings on as they are;
# - an interruption (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP) while signing, or at the PIN prompt,
#   leaves nothing behind, and no core file could have been written, core dumps enabled or not.
# Every failure leaves the release folder as it was and nothing beside it or in TMPDIR; the PIN
# shows in no output, and in no command line or environment of the programs the release
# starts. Every osslsigncode the release runs is a step: started through timeout in a group of
# its own, its memory bounded, no core file.
# The rows fall into four parts, each one test of its own so that they run side by side (each
# part sets up its own authorities, token and release folder): token (the token's rows, the PIN
# files and the PIN prompt), command (the signing commands), public (the public authorities'
# certificates in each way), and interruptions (two releases at once, SIGKILL, a full TMPDIR,
# make's refusals and the interruptions while signing); all runs every row.
# Usage: signing_ways_test.sh SOURCE_DIR SETTINGS [token|command|public|interruptions|all]
set -u
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: signing_ways_test.sh SOURCE_DIR SETTINGS [token|command|public|interruptions|all]" >&2
    exit 2
fi
source_dir=$1
settings=$2
part=${3:-all}
case $part in
token | command | public | interruptions | all) ;;
*) echo "signing_ways_test.sh: no part $part (token, command, public, interruptions or all)" >&2; exit 2 ;;
esac
# in_part NAME: whether this run holds the rows of the part NAME.
in_part() { [ "$part" = all ] || [ "$part" = "$1" ]; }
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
release_tools=$source_dir/release
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test signing-ways
reason=$("$source_dir/steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }
# Most rows sign through the signing command, which runs in its sandbox: where bubblewrap cannot
# start one (a chroot, a container without user namespaces), the test is skipped with the reason.
reason=$("$source_dir/steps/sandbox" --can-start 2>&1) ||
    { printf '%s\n' "SKIPPED: the signing command's sandbox cannot start here (bubblewrap: ${reason:-not installed, or it gave no reason})"; exit 77; }
unset SIGN_PFX SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS SIGN_PIN_FILE SIGN_COMMAND SIGN_CA_FILE \
    TIMESTAMP_URL TIMESTAMP_TIMEOUT SIGN_TIMEOUT

pki=$work/pki
# What the public family's certificates name as revocation lists and issuers is served by a
# silent server, which counts who tried to fetch them: no release may.
mkdir "$work/fetched"
start_server "$work/fetched" "$tests/silent_server.py" "$work/fetched" 900
PKI_FETCH_URL=$(address "$work/fetched") make_pki "$pki"
public=$pki/public
"$tests/make_test_token.sh" "$pki" "$work/token" || { echo "cannot make the test token"; exit 1; }
token=$work/token
SOFTHSM2_CONF=$token/softhsm2.conf
export SOFTHSM2_CONF
module=$(cat "$token/module")
key=$(cat "$token/key")
pin=$(cat "$token/pin")
# What the signing command reads, bound into its sandbox and readable by the user it runs as.
command_files="$pki/signing.pfx:$pki/password:$token:$PER_USER_PACKAGE:$public/short.pfx:$public/ov.pfx:$public/ev.pfx"
# shellcheck disable=SC2086  # split at the colons on purpose
(IFS=:; set -f; chmod -R a+rX $command_files)

# Authorities that stop by themselves after an hour: one answers, one never does, one
# answers without end, and one answers with a certificate of its own that no one vouches for.
mkdir "$work/silent" "$work/endless"
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 3600
start_server "$work/silent" "$tests/silent_server.py" "$work/silent" 3600
start_server "$work/endless" "$tests/silent_server.py" "$work/endless" 3600 endless
start_server "$pki/rogue-tsa" "$tests/tsa_server.py" "$pki/rogue-tsa" 3600
for shape in one two reversed four; do
    start_server "$public/tsa-$shape" "$tests/tsa_server.py" "$public/tsa-$shape" 3600
done
authority=$(address "$pki/tsa")
silent=$(address "$work/silent")
endless=$(address "$work/endless")
rogue=$(address "$pki/rogue-tsa")
dead="http://127.0.0.1:1"

# osslsigncode, and timeout, through which the scripts start every step, are run through
# wrappers that record their arguments and environment, their parent and their limits: the PIN
# must be in neither. The test's own checks run osslsigncode itself.
osslsigncode_itself=$(command -v osslsigncode)
mkdir "$work/bin" "$work/tmp"
for program in osslsigncode timeout; do
    real=$(command -v $program) || { echo "$program is not installed"; exit 1; }
    cat >"$work/bin/$program" <<WRAPPER
#!/bin/sh
{ echo "== $program"; echo "parent: \$(cat /proc/\$PPID/comm)"; echo "limits: core \$(ulimit -c) data \$(ulimit -d)"
  printf '%s\n' "\$@"; env; } >>"$work/programs.record"
[ $program != osslsigncode ] || [ "\${1-}" != sign ] || echo sign >>"$work/signings"
exec "$real" "\$@"
WRAPPER
    chmod +x "$work/bin/$program"
done
PATH=$work/bin:$PATH
# names_in DIR: the names in DIR on one line, for a message.
# shellcheck disable=SC2012  # the names are the test's own, plain ASCII
names_in() { ls -A "$1" | tr '\n' ' '; }
# shellcheck disable=SC2002  # cat, so that a missing file counts as none
signings() { cat "$work/signings" 2>/dev/null | wc -l; }

dist=$work/dist
release=$dist/release
# The signing command lives at a path that a shell would read otherwise.
mkdir "$work/odd dir"
signer="$work/odd dir/it's \$signer \`x\`"
cp "$tests/test_signer.sh" "$signer"
printf '%s\n' "$signer" >"$work/signer.pattern"

# release CASE NAME=VALUE...: make-release with those settings and no terminal, its temporary
# folder $work/tmp; its output and status go to $work/CASE.*. With held=yes, make-release runs
# within one-at-a-time, holding the lock before it starts, as make release runs it; with
# release_settings, from that build tree's settings.
release() {
    name=$1
    shift
    [ "${held-}" != yes ] || set -- "$@" "$release_tools/one-at-a-time" "make release" "$dist"
    setsid -w env TMPDIR="$work/tmp" "$@" "$release_tools/make-release" "${release_settings:-$settings}" "$release" \
        </dev/null >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
token_release() { # case, settings over those of the token
    name=$1
    shift
    release "$name" SIGN_PKCS11_MODULE="$module" SIGN_KEY="$key" SIGN_CERTS="$token/signing.pem" \
        SIGN_PIN_FILE="$token/pin" SIGN_CA_FILE="$pki/ca.pem" "$@"
}
command_release() { # case, what the signing command does, settings
    name=$1
    behaviour=$2
    shift 2
    release "$name" SIGN_COMMAND="$signer" SIGN_CA_FILE="$pki/ca.pem" TEST_SIGNER="$behaviour" \
        TEST_SIGNER_PFX="$pki/signing.pfx" TEST_SIGNER_PASS_FILE="$pki/password" TEST_SIGNER_TSA="$authority" \
        TEST_SIGNER_OTHER="$PER_USER_PACKAGE" TEST_SIGNER_MODULE="$module" TEST_SIGNER_KEY="$key" \
        TEST_SIGNER_CERTS="$token/signing.pem" TEST_SIGNER_PIN_FILE="$token/pin" \
        TEST_SIGNER_SETTINGS="${release_settings:-$settings}" TEST_SIGNER_ROOTS="$pki/ca.pem" \
        SIGN_COMMAND_ENV="$signer_environment" SIGN_COMMAND_BIND="$command_files" "$@"
}
# What the signing command gets of the environment besides what it always gets.
signer_environment="TEST_SIGNER TEST_SIGNER_PFX TEST_SIGNER_PASS_FILE TEST_SIGNER_TSA TEST_SIGNER_OTHER TEST_SIGNER_MODULE
    TEST_SIGNER_KEY TEST_SIGNER_CERTS TEST_SIGNER_PIN_FILE TEST_SIGNER_SETTINGS TEST_SIGNER_ROOTS TEST_SIGNER_DIST SOFTHSM2_CONF"
# signer_processes: the processes whose command line names the signing command (it, what it
# starts as a copy of its shell, and the steps around it), one id a line; not those that only
# hand it on as a setting (env SIGN_COMMAND=...). The path is read from a file, so that grep's
# own command line does not name it.
signer_processes() {
    # shellcheck disable=SC2013 # /proc/N/cmdline, one word each
    for command_line in $(grep -l -a -s -F -f "$work/signer.pattern" /proc/[0-9]*/cmdline); do
        # Read once: a process may become another program (exec) between two reads.
        case $(tr '\0' ' ' 2>/dev/null <"$command_line") in
        *SIGN_COMMAND=*) ;;
        *"$signer"*) command_line=${command_line#/proc/}; echo "${command_line%/cmdline}" ;;
        esac
    done
}
# signer_started: waits up to ten seconds for the signing command to run.
signer_started() {
    for _ in $(seq 100); do [ -n "$(signer_processes)" ] && return 0; sleep 0.1; done
    return 1
}
describe() { # certificate: as a release names its signer
    printf '%s\n' "$(openssl x509 -in "$1" -noout -subject -nameopt compat | sed 's/^subject=//') (certificate SHA-256 $(openssl x509 -in "$1" -outform DER | sha256sum | cut -d ' ' -f 1))"
}
# verifies CASE CERTIFICATE [ROOTS]: the release succeeded, names CERTIFICATE as its signer and
# ROOTS (the test's root by default) as the roots its chains were checked against, and says that
# the verifier accepted each signed file; it holds its files and nothing else; each verifies,
# signed by CERTIFICATE up to ROOTS, with a timestamp.
published="BUILDINFO LICENSE SHA256SUMS THIRD-PARTY-NOTICES.txt check-release.ps1 deployment-facts.json deployment-facts.txt detect-per-machine.ps1 detect-per-user.ps1 support-page-launcher-checks.zip support-page-launcher-per-user.msi support-page-launcher.cdx.json support-page-launcher.exe support-page-launcher.msi "
verifies() {
    roots=${3:-$pki/ca.pem}
    sed 's/^/  | /' "$work/$1.out"
    if [ "$(cat "$work/$1.status")" -eq 0 ]; then holds=0; else holds=1; fi
    check "$holds" "$1: the release failed"
    grep -q -F "signed by $(describe "$2"); its chains and timestamps lead to roots in $roots (SIGN_CA_FILE)" "$work/$1.out"
    check $? "$1: the release does not name its signer, $(describe "$2"), and its roots"
    names=$(names_in "$release")
    if [ "$names" = "$published" ]; then holds=0; else holds=1; fi
    check "$holds" "$1: the release holds '$names', not '$published'"
    (cd "$release" && sha256sum --quiet --strict -c SHA256SUMS); check $? "$1: SHA256SUMS does not match the files"
    leaf=$(openssl x509 -in "$2" -outform DER | sha256sum | cut -d ' ' -f 1)
    for name in support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi; do
        grep -q -F "$release/$name is this checkout's" "$work/$1.out"; check $? "$1: no answer of the verifier for $name"
        "$osslsigncode_itself" verify -ignore-cdp -ignore-crl -in "$release/$name" -CAfile "$roots" -TSA-CAfile "$roots" \
            -require-leaf-hash "sha256:$leaf" >"$work/verify.out" 2>&1 &&
            grep -q '^Leaf hash match: ok' "$work/verify.out" &&
            grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out" &&
            grep -q '^Signature verification: ok' "$work/verify.out"
        check $? "$1: $name does not verify, signed by $2 with a timestamp: $(grep -i -e verification -e error -e leaf "$work/verify.out")"
    done
    # The kit's two programs, signed the same way by the same signer.
    rm -rf "$work/kit"
    unzip -q -d "$work/kit" "$release/support-page-launcher-checks.zip" support-page-launcher-checks/windows_tests.exe \
        support-page-launcher-checks/standin_child.exe
    for name in windows_tests.exe standin_child.exe; do
        "$osslsigncode_itself" verify -ignore-cdp -ignore-crl -in "$work/kit/support-page-launcher-checks/$name" -CAfile "$roots" \
            -TSA-CAfile "$roots" -require-leaf-hash "sha256:$leaf" >"$work/verify.out" 2>&1 &&
            grep -q '^Leaf hash match: ok' "$work/verify.out" &&
            grep -q '^Signature verification: ok' "$work/verify.out"
        check $? "$1: the kit's $name does not verify, signed by $2: $(grep -i -e verification -e error -e leaf "$work/verify.out")"
    done
    sha256sum "$release"/* >"$work/before"
}
# refused CASE FRAGMENT: the release failed, saying FRAGMENT, and left everything as it was.
refused() {
    sed 's/^/  | /' "$work/$1.out"
    if [ "$(cat "$work/$1.status")" -ne 0 ]; then holds=0; else holds=1; fi
    check "$holds" "$1: the release succeeded"
    grep -q -F -- "$2" "$work/$1.out"; check $? "$1: no message saying '$2'"
    unchanged "$1"
}
unchanged() { # case
    sha256sum "$release"/* | cmp -s - "$work/before"; check $? "$1: the release folder changed"
    # shellcheck disable=SC2010,SC2143  # any name but release's
    if [ -z "$(ls -A "$dist" | grep -v -x release)" ]; then holds=0; else holds=1; fi
    check "$holds" "$1: left in $dist: $(names_in "$dist")"
    if [ -z "$(ls -A "$work/tmp")" ]; then holds=0; else holds=1; fi
    check "$holds" "$1: left in TMPDIR: $(names_in "$work/tmp")"
}

if in_part token; then
# A key in the token, its PIN typed once on a terminal for all five signings, core dumps
# enabled; the first authority never answers, the second answers without end.
(
    # shellcheck disable=SC3045  # Debian's sh (dash) has ulimit -c, as the scripts under test rely on
    ulimit -c unlimited
    exec env SIGN_PKCS11_MODULE="$module" SIGN_KEY="$key" SIGN_CERTS="$token/signing.pem" SIGN_CA_FILE="$pki/ca.pem" \
        TIMESTAMP_URL="$silent $endless $authority" TIMESTAMP_TIMEOUT=2 TMPDIR="$work/tmp" \
        "$tests/with_terminal.py" "PIN for" "$token/pin" "$work/token.out" "$release_tools/make-release" "$settings" "$release"
)
echo $? >"$work/token.status"
verifies token "$token/signing.pem"
if [ "$(grep -c 'PIN for' "$work/token.out")" -eq 1 ]; then holds=0; else holds=1; fi
check "$holds" "token: the PIN was not asked exactly once"
grep -q '^\[terminal echo on\]' "$work/token.out"; check $? "token: the terminal's echo was left off"
if [ "$(signings)" -eq 5 ]; then holds=0; else holds=1; fi
check "$holds" "token: $(signings) signings, not 5 (the launcher, two packages, the kit's two programs)"
tried="$(cat "$work/silent/connections" 2>/dev/null) $(cat "$work/endless/connections" 2>/dev/null) $(cat "$pki/tsa/requests" 2>/dev/null)"
if [ "$tried" = "5 5 5" ]; then holds=0; else holds=1; fi
check "$holds" "token: the silent, endless and answering authorities were tried $tried times, not 5 each"
if [ -z "$(ls -A "$work/tmp")" ]; then holds=0; else holds=1; fi
check "$holds" "token: left in TMPDIR: $(names_in "$work/tmp")"

# Refusals from the token, each after TRIES tries at most: a token locks after a few wrong PINs.
printf 'wrong-pin\n' >"$work/wrong-pin"
printf '\n' >"$work/empty-pin"
printf '%s\n%s\n' "$pin" "$pin" >"$work/two-line-pin"
printf 'not a PKCS#11 module\n' >"$work/not-a-module.so"
while IFS='|' read -r name setting tries expected; do
    before=$(signings)
    token_release "$name" ${setting:+"$setting"}
    refused "$name" "$expected"
    if [ $(($(signings) - before)) -le "$tries" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: signed $(($(signings) - before)) times, not at most $tries"
done <<CASES
wrong_pin|SIGN_PIN_FILE=$work/wrong-pin|1|the token refused the PIN (PIN incorrect). It is not tried again
empty_pin_file|SIGN_PIN_FILE=$work/empty-pin|0|the PIN file $work/empty-pin (SIGN_PIN_FILE) does not hold the PIN alone on its first line
two_line_pin_file|SIGN_PIN_FILE=$work/two-line-pin|0|the PIN file $work/two-line-pin (SIGN_PIN_FILE) does not hold the PIN alone on its first line
two_line_pin_source|SIGN_KEY=$key?pin-source=file:$work/two-line-pin|0|the PIN file $work/two-line-pin (pin-source in SIGN_KEY) does not hold the PIN alone on its first line
unknown_token|SIGN_KEY=pkcs11:token=No%20Such%20Token;object=signing%20key;type=private|1|no token that the module sees matches
unknown_key|SIGN_KEY=pkcs11:token=Launcher%20Test%20Token;object=no%20such%20key;type=private|1|the token holds no private key at
another_key|SIGN_CERTS=$pki/signing.pem|1|are not those of the key
module_not_loading|SIGN_PKCS11_MODULE=$work/not-a-module.so|1|does not load
no_terminal|SIGN_PIN_FILE=|0|is asked on a terminal, and there is none: put it alone in a file only you can read and give SIGN_PIN_FILE=
pin_in_uri|SIGN_KEY=$key?pin-value=1234|0|SIGN_KEY holds the PIN (pin-value=)
token_rogue_authority|TIMESTAMP_URL=$rogue|1|$rogue: its timestamp does not lead to a root in $pki/ca.pem (SIGN_CA_FILE)
token_without_roots|SIGN_CA_FILE=|1|(SIGN_KEY) on support-page-launcher.exe does not lead to a root in the system's certificate bundle
CASES

# The PIN from a file named in the URI, with no terminal; the file ends with a newline, as a
# SIGN_PIN_FILE may.
mkdir "$work/single"
setsid -w env SIGN_PKCS11_MODULE="$module" SIGN_KEY="$key?pin-source=file:$token/pin" \
    SIGN_CERTS="$token/signing.pem" SIGN_CA_FILE="$pki/ca.pem" "$release_tools/sign-image" "$LAUNCHER_IMAGE" "$work/single/signed.exe" \
    </dev/null >"$work/pin_source.out" 2>&1 &&
    "$release_tools/verify-release" --signer "$token/signing.pem" "$settings" "$work/single/signed.exe" >>"$work/pin_source.out" 2>&1
check $? "pin_source: $(cat "$work/pin_source.out")"
fi

if in_part command; then
# Signing commands: the signature is kept, with its own timestamp if it has one (the dead
# authority is then never asked), else with one from TIMESTAMP_URL. What a command writes
# beside its files, or three folders up, is not published.
command_release command_plain plain TIMESTAMP_URL="$authority"
verifies command_plain "$pki/signing.pem"
if [ "$(grep -c "timestamp: from $authority" "$work/command_plain.out")" -eq 5 ]; then holds=0; else holds=1; fi
check "$holds" "command_plain: not every signature was time-stamped by $authority"
command_release command_stamped stamped TIMESTAMP_URL="$dead"
verifies command_stamped "$pki/signing.pem"
if [ "$(grep -c "timestamp: the signing command's own" "$work/command_stamped.out")" -eq 5 ]; then holds=0; else holds=1; fi
check "$holds" "command_stamped: the signing command's timestamps were not kept"
command_release command_writes_beside beside TIMESTAMP_URL="$authority"
verifies command_writes_beside "$pki/signing.pem"
if [ -z "$(ls -A "$work/tmp")" ]; then holds=0; else holds=1; fi
check "$holds" "command_writes_beside: left in TMPDIR: $(names_in "$work/tmp")"

# A build tree of the test's own, which the commands below may change and make-release removes
# from.
tree=$work/tree
make_tree() {
    rm -rf "$tree"
    mkdir -p "$tree/bin"
    for file in "$LAUNCHER_IMAGE" "$LINK_MAP" "$ICON" "$LICENSE" "$NOTICES" "$PER_MACHINE_SOURCE" "$PER_USER_SOURCE" \
            "$PER_MACHINE_PACKAGE" "$PER_USER_PACKAGE" "$KIT_CHECKS" "$KIT_STAND_IN"; do
        cp -p "$file" "$tree/bin/"
    done
    # An organisation's icon (ORGANISATION_ICON) lies outside bin/, at its own place in the tree,
    # where the settings, moved below, name it.
    case $ICON in
    "$BUILD_DIR/bin/"*) ;;
    "$BUILD_DIR/"*) mkdir -p "$tree/$(dirname "${ICON#"$BUILD_DIR/"}")" && cp -p "$ICON" "$tree/${ICON#"$BUILD_DIR/"}" ;;
    esac
    # The paths are replaced as text, in the quoted form the settings file holds them in, so that
    # a checkout whose path holds $, | or an apostrophe is moved as well as any other.
    python3 - "$BUILD_DIR" "$tree" "$settings" >"$tree/settings.sh" <<'EOF'
import sys
old, new, path = sys.argv[1:]
quoted = lambda text: text.replace("'", "'\\''")
lines = open(path).read().replace(quoted(old) + "/", quoted(new) + "/").split("\n")
sys.stdout.write("\n".join("BUILD_DIR='%s'" % quoted(new) if line.startswith("BUILD_DIR=") else line for line in lines))
EOF
    (cd "$tree/bin" && sha256sum -- *) >"$work/tree.sums"
}
make_tree

# In its sandbox, a command that would change the image, the package's source and LICENSE in
# the build tree, add to the release being assembled, and leave a FIFO for the next step's
# output changes nothing: the release is made, and the build tree is as it was.
release_settings=$tree/settings.sh
command_release command_hostile hostile TIMESTAMP_URL="$authority" TEST_SIGNER_DIST="$dist" SIGN_TIMEOUT=20
verifies command_hostile "$pki/signing.pem"
(cd "$tree/bin" && sha256sum --quiet --strict -c "$work/tree.sums"); check $? "command_hostile: the build tree changed"

# Without its sandbox (SIGN_COMMAND_SANDBOX=none), which the output says, the FIFO is replaced,
# and the release is refused, naming the files that changed in the build tree, which are removed
# from it.
command_release unsandboxed_hostile hostile TIMESTAMP_URL="$authority" TEST_SIGNER_DIST="$dist" SIGN_TIMEOUT=20 \
    SIGN_COMMAND_SANDBOX=none
release_settings=""
refused unsandboxed_hostile "these files changed while the release was made, by the signing command (when it ran without its sandbox) or by another program: $tree/bin/support-page-launcher.exe, $tree/bin/LICENSE, $tree/bin/support-page-launcher.wxs."
grep -q -F 'make-release: the signing command runs without its sandbox (SIGN_COMMAND_SANDBOX=none)' "$work/unsandboxed_hostile.out"
check $? "unsandboxed_hostile: the release does not say that the command runs without its sandbox"
left=$(cd "$tree/bin" && ls support-page-launcher.exe support-page-launcher.wxs LICENSE 2>/dev/null)
if [ -z "$left" ] && [ -f "$tree/bin/support-page-launcher-per-user.wxs" ]; then holds=0; else holds=1; fi
check "$holds" "unsandboxed_hostile: the changed files were not removed from the build tree, or others were: $(names_in "$tree/bin")"

# The roots the command appends its own root to are read once, before it runs: with its sandbox
# or without, a signature of that root is refused.
cp "$pki/ca.pem" "$work/roots.pem"
while IFS='|' read -r name behaviour sandbox setting expected; do
    cp "$pki/ca.pem" "$work/roots.pem"
    command_release "$name" "$behaviour" TIMESTAMP_URL="$authority" SIGN_COMMAND_SANDBOX="$sandbox" ${setting:+"$setting"}
    refused "$name" "$expected"
    case $behaviour in
    hang | linger | setsid | setpgid)
        if [ -z "$(signer_processes)" ]; then holds=0; else holds=1; fi
        check "$holds" "$name: the signing command's processes still run: $(signer_processes | tr '\n' ' ')"
        ;;
    esac
    ! grep -q -x 'Succeeded' "$work/$name.out"; check $? "$name: the refusal ends with osslsigncode's 'Succeeded'"
done <<CASES
command_changes_a_byte|change|||changed the content of support-page-launcher.exe before signing it: 
command_signs_another_file|another|||signed another file: asked for support-page-launcher.exe, a Windows image, it returned an MSI package
command_writes_nothing|nothing|||exited 0 but wrote nothing to SIGNED for support-page-launcher.exe
command_fails|fail|||failed (exit status 3) for support-page-launcher.exe
command_hangs|hang||SIGN_TIMEOUT=1|did not finish within 1 s (SIGN_TIMEOUT) for support-page-launcher.exe
command_leaves_a_process|linger|||the signing command $signer left processes running after it ended (process
command_leaves_a_session|setsid|||the signing command $signer left processes running after it ended (process
command_leaves_a_group|setpgid|||the signing command $signer left processes running after it ended (process
unsandboxed_leaves_a_group|setpgid|none||the signing command $signer left processes running after it ended (process
command_adds_its_root|roots||SIGN_CA_FILE=$work/roots.pem|does not lead to a root in $work/roots.pem (SIGN_CA_FILE)
unsandboxed_adds_its_root|roots|none|SIGN_CA_FILE=$work/roots.pem|does not lead to a root in $work/roots.pem (SIGN_CA_FILE)
command_nests|nested|||returned on support-page-launcher.exe holds 2 signatures, one nested in another
command_unknown_root|plain||SIGN_CA_FILE=|does not lead to a root in the system's certificate bundle
command_rogue_authority|plain||TIMESTAMP_URL=$rogue|$rogue: its timestamp does not lead to a root in $pki/ca.pem (SIGN_CA_FILE)
command_rogue_own_timestamp|stamped||TEST_SIGNER_TSA=$rogue|the timestamp in the signature the signing command $signer returned on support-page-launcher.exe does not lead to a root in $pki/ca.pem (SIGN_CA_FILE)
command_switches_certificate|mixed|||The verifier does not accept support-page-launcher.msi as this checkout's, signed by /CN=Launcher Test Signing
command_switches_certificate_for_the_kit|mixed-kit|||The check kit's standin_child.exe is not signed as the launcher is, by /CN=Launcher Test Signing
release_epoch|plain||SOURCE_DATE_EPOCH=1|SOURCE_DATE_EPOCH is '1', but make verify in this checkout builds the packages with the time of its last commit
CASES

# make sign's final check is the release's: the blob is refused there too, and nothing is signed.
setsid -w env TMPDIR="$work/tmp" SIGN_COMMAND="$signer" SIGN_CA_FILE="$pki/ca.pem" TEST_SIGNER=blob \
    TEST_SIGNER_PFX="$pki/signing.pfx" TEST_SIGNER_PASS_FILE="$pki/password" SIGN_COMMAND_ENV="$signer_environment" \
    SIGN_COMMAND_BIND="$command_files" "$release_tools/make-release" --launcher "$settings" "$dist/support-page-launcher.signed.exe" </dev/null >"$work/sign_blob.out" 2>&1
echo $? >"$work/sign_blob.status"
refused sign_blob "The verifier does not accept support-page-launcher.signed.exe as this checkout's, signed by /CN=Launcher Test Signing/O=Example Organisation (certificate SHA-256 $(openssl x509 -in "$pki/signing.pem" -outform DER | sha256sum | cut -d ' ' -f 1)), its chains leading to $pki/ca.pem (SIGN_CA_FILE): has an unauthenticated attribute"
fi

if in_part public; then
# Certificates as public authorities issue them, in each way: a release that verifies with the
# signer's certificate, or a refusal that names what breaks the chain. WAY is pfx, token, command
# or stamped (the signing command's own timestamp, from TSA); IDENTITY the PKCS#12 file or,
# for the token, SIGN_CERTS; EXTRA settings beside them, split at spaces. The system's trust
# folder and file, holding the signer's roots, count for nothing beside SIGN_CA_FILE; and no
# release fetches a revocation list or an issuer's certificate.
mkdir "$work/store"
cp "$public/root.pem" "$public/ec-root.pem" "$work/store/"
openssl rehash "$work/store" 2>/dev/null
store="SSL_CERT_DIR=$work/store SSL_CERT_FILE=$public/roots.pem"
cat "$public/roots.pem" "$public/time-ca.pem" >"$work/roots-and-time-ca.pem"
public_name() { openssl x509 -in "$1" -noout -subject -nameopt compat | sed 's/^subject=//'; }
code_ca=$(public_name "$public/code-ca.pem")
time_ca=$(public_name "$public/time-ca.pem")
while IFS="|" read -r name way identity tsa roots extra leaf expected; do
    set -f
    # shellcheck disable=SC2086  # EXTRA is split on purpose
    set -- SIGN_CA_FILE="$roots" $extra
    set +f
    case $way in
    pfx) release "$name" SIGN_PFX="$identity" SIGN_PASS_FILE="$pki/password" TIMESTAMP_URL="$tsa" "$@" ;;
    token) token_release "$name" SIGN_CERTS="$identity" TIMESTAMP_URL="$tsa" "$@" ;;
    command) command_release "$name" plain TEST_SIGNER_PFX="$identity" TIMESTAMP_URL="$tsa" "$@" ;;
    stamped) command_release "$name" stamped TEST_SIGNER_PFX="$identity" TEST_SIGNER_TSA="$tsa" TIMESTAMP_URL="$dead" "$@" ;;
    esac
    if [ -n "$leaf" ]; then
        verifies "$name" "$leaf" "$roots"
    else
        refused "$name" "$expected"
        if ! grep -q -F 'add the root' "$work/$name.out" || [ "$roots" = "$pki/ca.pem" ]; then holds=0; else holds=1; fi
        check "$holds" "$name: the refusal asks for a root that SIGN_CA_FILE holds"
    fi
done <<CASES
public_ev_key_file|pfx|$public/ev.pfx|$(address "$public/tsa-two")|$public/roots.pem||$public/ev.pem|
public_p521_key_file|pfx|$public/p521.pfx|$(address "$public/tsa-four")|$public/roots.pem||$public/p521.pem|
public_ev_token|token|$token/public-ev-chain.pem|$(address "$public/tsa-reversed")|$public/roots.pem|$store|$token/public-ev.pem|
public_three_day_command|command|$public/short.pfx|$(address "$public/tsa-four")|$public/roots.pem||$public/short.pem|
public_ov_own_timestamp|stamped|$public/ov.pfx|$(address "$public/tsa-reversed")|$public/roots.pem||$public/ov.pem|
public_authority_intermediate_in_roots|pfx|$public/ov.pfx|$(address "$public/tsa-one")|$work/roots-and-time-ca.pem||$public/ov.pem|
public_missing_intermediate|pfx|$public/ev-alone.pfx|$(address "$public/tsa-two")|$public/roots.pem|||was issued by the intermediate certificate $code_ca, which neither the signature carries nor $public/roots.pem (SIGN_CA_FILE) holds: give it with the signing certificate (in the PKCS#12 file
public_authority_missing_intermediate|token|$token/public-ev-chain.pem|$(address "$public/tsa-one")|$public/roots.pem|||was issued by the intermediate certificate $time_ca, which neither the timestamp carries nor $public/roots.pem (SIGN_CA_FILE) holds
public_root_only_in_system_store|command|$public/ev.pfx|$(address "$public/tsa-two")|$pki/ca.pem|$store||which issued $code_ca, is neither carried nor in $pki/ca.pem (SIGN_CA_FILE): add the root of the signing certificate to $pki/ca.pem (SIGN_CA_FILE)
public_expired|pfx|$pki/expired.pfx|$(address "$public/tsa-two")|$pki/ca.pem|||the signing certificate, /CN=Launcher Expired Signing/O=Example Organisation, was not valid at the time of the check (valid from May
CASES
if [ "$(cat "$work/fetched/connections" 2>/dev/null || echo 0)" = 0 ]; then holds=0; else holds=1; fi
check "$holds" "a release tried to fetch what the certificates name: $(cat "$work/fetched/connections") connections"
fi

if in_part interruptions; then
# Two releases at once into one folder, the first one's signing command slow and the first
# holding the lock as make release does: the second says that it waits, then replaces the
# first's release whole, never inside it.
(held=yes command_release first_of_two slow TIMESTAMP_URL="$authority") &
first=$!
signer_started; check $? "first_of_two: the signing command did not start"
command_release second_of_two plain TIMESTAMP_URL="$authority"
wait $first
sed 's/^/  | /' "$work/first_of_two.out"
if [ "$(cat "$work/first_of_two.status")" -eq 0 ]; then holds=0; else holds=1; fi
check "$holds" "first_of_two: the release failed"
grep -q -F 'make-release: another release or signing is in progress in' "$work/second_of_two.out"
check $? "second_of_two: it did not say that it waits for the other"
verifies second_of_two "$pki/signing.pem"
unchanged second_of_two

# SIGKILL while the signing command runs, a release in place: the command ends at once with
# make-release, the release stays whole, and the next run names what was left and removes it.
sha256sum "$release"/* >"$work/before"
env TMPDIR="$work/tmp" SIGN_COMMAND="$signer" SIGN_CA_FILE="$pki/ca.pem" TEST_SIGNER=hang SIGN_COMMAND_ENV=TEST_SIGNER \
    "$release_tools/make-release" "$settings" "$release" </dev/null >"$work/killed.out" 2>&1 &
killed=$!
signer_started; check $? "killed: the signing command did not start"
# The sandbox's first process runs before its own has set its parent-death signal (bwrap's
# --die-with-parent); a SIGKILL in those milliseconds is a limit docs/signing.md names. This row
# kills while the command runs.
sleep 1
kill -KILL $killed
wait $killed
for _ in $(seq 100); do [ -z "$(signer_processes)" ] && break; sleep 0.1; done
if [ -z "$(signer_processes)" ]; then holds=0; else holds=1; fi
check "$holds" "killed: the signing command outlived make-release: $(signer_processes | tr '\n' ' ')"
sha256sum "$release"/* | cmp -s - "$work/before"; check $? "killed: the release in place changed"
command_release after_kill plain TIMESTAMP_URL="$authority"
verifies after_kill "$pki/signing.pem"
grep -q -F "make-release: found $dist/.release." "$work/after_kill.out" &&
    grep -q -F "and its private folder $work/tmp/make-release." "$work/after_kill.out"
check $? "after_kill: the run after the kill did not name what it found"
unchanged after_kill

# A full TMPDIR, on a small file system of the test's own where it may mount one, is named as such.
mkdir "$work/full"
# shellcheck disable=SC2016 # expanded by the shells started
if unshare --mount sh -c 'mount -t tmpfs -o size=512k tmpfs "$1"' sh "$work/full" 2>/dev/null; then
    # shellcheck disable=SC2016 # expanded by the shell started
    unshare --mount sh -c 'mount -t tmpfs -o size=512k tmpfs "$1" && { dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null; shift; exec "$@"; }' \
        sh "$work/full" env TMPDIR="$work/full" SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" \
        SIGN_CA_FILE="$pki/ca.pem" "$release_tools/make-release" "$settings" "$release" </dev/null >"$work/full_tmpdir.out" 2>&1
    echo $? >"$work/full_tmpdir.status"
    refused full_tmpdir "make-release: there is no space left on the file system of $work/full"
else
    echo "full_tmpdir: not checked; it needs a tmpfs mounted in a mount namespace of its own (unshare --mount, as root), which this machine refuses"
fi

# make checks the way to sign before it builds anything, and hands the settings on unread.
odd="$work/odd dir/missing \$HOME \`id\` 'quoted'.pfx"
while IFS='|' read -r name target expected; do
    case $name in
    none) set -- ;;
    two) set -- SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" SIGN_COMMAND="$signer" ;;
    odd) set -- SIGN_PFX="$odd" SIGN_PASS_FILE="$pki/password" ;;
    url) set -- SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" TIMESTAMP_URL="$authority ftp://x" ;;
    timeout) set -- SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" SIGN_TIMEOUT=0 ;;
    not-a-program) set -- SIGN_COMMAND="$pki/password" ;;
    esac
    make -s -C "$source_dir" "$target" "$@" >"$work/make_$name.out" 2>&1
    status=$?
    sed 's/^/  | /' "$work/make_$name.out"
    [ $status -ne 0 ] && grep -q -F -- "$expected" "$work/make_$name.out" && ! grep -q -e Built -e cmake "$work/make_$name.out"
    check $? "make $target, $name: not refused before building with '$expected'"
    if [ "$name" = none ] || [ "$name" = two ]; then
        grep -q -F 'SIGN_PFX=path/to/cert.pfx' "$work/make_$name.out" &&
            grep -q -F 'SIGN_PKCS11_MODULE=path/to/module.so' "$work/make_$name.out" &&
            grep -q -F 'SIGN_COMMAND=path/to/signer' "$work/make_$name.out"
        check $? "make $target, $name: the ways to sign are not all named"
    fi
done <<CASES
none|release|make release needs a way to sign, and none was given
two|release|make release needs exactly one way to sign, and more than one was given (SIGN_PFX, SIGN_PASS_FILE, SIGN_COMMAND)
none|sign|make sign needs a way to sign, and none was given
odd|sign|make sign: cannot read the certificate file $odd (SIGN_PFX).
url|release|TIMESTAMP_URL holds 'ftp://x', which is not an http:// or https:// address.
timeout|sign|SIGN_TIMEOUT is '0', not a whole number of seconds from 1 to 999999.
not-a-program|release|the signing command $pki/password (SIGN_COMMAND) is not an executable file.
CASES

# Interruptions while the signing command runs, and at the PIN prompt. A background job starts
# with Ctrl-C ignored, so the program is started through python, which gives it the default
# action back and then becomes it (exec), keeping its process id.
# Core dumps are enabled, and the program, which would hold the PIN, must have them off.
default_signals='import os, signal, sys
for number in signal.SIGINT, signal.SIGQUIT: signal.signal(number, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])'
while read -r name signal expected program; do
    # What the row before ended may take a moment to go; this row's command is the one waited for.
    for _ in $(seq 100); do [ -z "$(signer_processes)" ] && break; sleep 0.1; done
    case $program in
    make-release) set -- "$release_tools/make-release" "$settings" "$release" ;;
    sign-image) set -- "$release_tools/sign-image" "$LAUNCHER_IMAGE" "$dist/support-page-launcher.signed.exe" ;;
    esac
    (
        # shellcheck disable=SC3045  # Debian's sh (dash) has ulimit -c, as the scripts under test rely on
        ulimit -c unlimited
        exec /usr/bin/python3 -c "$default_signals" env SIGN_COMMAND="$signer" SIGN_CA_FILE="$pki/ca.pem" TEST_SIGNER=hang \
            SIGN_COMMAND_ENV=TEST_SIGNER \
            TMPDIR="$work/tmp" "$@" </dev/null >"$work/$name.out" 2>&1
    ) &
    running=$!
    signer_started; check $? "$name: the signing command did not start"
    core=$(awk '/^Max core file size/ { print $5 }' "/proc/$running/limits")
    if [ "$core" = 0 ]; then holds=0; else holds=1; fi
    check "$holds" "$name: $program may write a core file of up to '$core' bytes"
    kill -s "$signal" $running
    wait $running
    status=$?
    sed 's/^/  | /' "$work/$name.out"
    if [ $status -eq "$expected" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: exit status $status, not $expected"
    if [ -z "$(signer_processes)" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: the signing command still runs: $(signer_processes | tr '\n' ' ')"
    unchanged "$name"
done <<CASES
release_terminated TERM 143 make-release
release_interrupted INT 130 make-release
release_hung_up HUP 129 make-release
release_quit QUIT 131 make-release
signing_terminated TERM 143 sign-image
signing_quit QUIT 131 sign-image
CASES
fi

if in_part token; then
# At the PIN prompt: Ctrl-C, Ctrl-\, and Enter alone; nothing is signed, the terminal's echo is
# back on, and nothing is left behind.
printf '\n' >"$work/nothing-typed"
while read -r name answer expected message; do
    before=$(signings)
    env SIGN_PKCS11_MODULE="$module" SIGN_KEY="$key" SIGN_CERTS="$token/signing.pem" SIGN_CA_FILE="$pki/ca.pem" \
        TMPDIR="$work/tmp" "$tests/with_terminal.py" "PIN for" "$answer" "$work/$name.out" \
        "$release_tools/make-release" "$settings" "$release"
    status=$?
    sed 's/^/  | /' "$work/$name.out"
    [ $status -eq "$expected" ] && grep -q -F "$message" "$work/$name.out" && grep -q '^\[terminal echo on\]' "$work/$name.out"
    check $? "$name: exit status $status, not $expected, no message '$message', or the terminal's echo was left off"
    if [ "$(signings)" -eq "$before" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: something was signed"
    unchanged "$name"
done <<CASES
prompt_interrupted interrupt 130 make-release: interrupted; nothing was left behind.
prompt_quit quit 131 make-release: interrupted; nothing was left behind.
empty_pin $work/nothing-typed 1 make-release: the PIN is empty; nothing was signed, and nothing was sent to the token.
CASES
fi

grep -q '^== timeout' "$work/programs.record"; check $? "the steps were not started through the recording wrapper"
# Every osslsigncode that the releases run on a file, not the test signer's own, is a step:
# timeout's child, with no core file and the bound on its memory.
unbounded=$(awk 'function done() { if (block != "" && !signer && verb ~ /^(sign|add|verify|attach-signature|extract-signature|extract-data|remove-signature)$/) print block }
    /^== / { done(); block = ""; signer = 0; line = 0; verb = "" }
    /^== osslsigncode/ { block = "osslsigncode" }
    { line++ }
    block != "" && line == 2 || block != "" && line == 3 { block = block " [" $0 "]" }
    line == 4 { verb = $0 }
    /^TEST_SIGNER_RUNNING=yes$/ { signer = 1 }
    END { done() }' "$work/programs.record" |
    grep -v -x -F 'osslsigncode [parent: timeout] [limits: core 0 data 262144]' | sort | uniq -c)
[ -z "$unbounded" ] && grep -q '^== osslsigncode' "$work/programs.record"
check $? "osslsigncode ran without the limits of a step, or not at all: $unbounded"
! grep -l -F -- "$pin" "$work"/*.out "$work/programs.record"; check $? "the PIN shows in the files above"

finish
