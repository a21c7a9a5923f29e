#!/bin/sh
# The kit's signature line and run-checks.cmd --signed, under Wine, for three launchers: the
# unsigned one, the same signed with the throwaway test authority (release/sign-image, the
# PKCS#12 way), and that signed copy with one byte of its image changed. Wine 8's WinVerifyTrust
# checks the digest but not whether the root is trusted, so the answers here are: none
# (0x800B0100), valid with the signer and the SHA-1 thumbprint that openssl computes, and
# 0x80096010. Without --signed the line is information only; with it, only the signed copy passes.
# Skipped (status 77) where osslsigncode is older than 2.9.
# Usage: kit_signature_test.sh WINE_RUN KIT.zip LAUNCHER SOURCE_DIR
set -u
if [ $# -ne 4 ]; then
    echo "usage: kit_signature_test.sh WINE_RUN KIT.zip LAUNCHER SOURCE_DIR" >&2
    exit 2
fi
wine_run=$1
kit_zip=$2
launcher=$3
source_dir=$4
"$source_dir/steps/need-osslsigncode" || exit 77
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-signature.XXXXXX")
# The prefix's wineserver is ended before its folder goes, so that it has nothing left to save there.
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"

sh "$source_dir/tests/release/make_test_pki.sh" "$work/pki" || { echo "cannot make the test authority"; exit 1; }
cp "$launcher" "$work/unsigned.exe"
SIGN_PFX=$work/pki/signing.pfx SIGN_PASS_FILE=$work/pki/password SIGN_CA_FILE=$work/pki/ca.pem "$source_dir/release/sign-image" \
    "$work/unsigned.exe" "$work/signed.exe" >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; exit 1; }
# One byte of the DOS stub's message, which the signature's digest covers and which nothing
# runs: the changed copy still runs as the signed one does, so only its signature tells them
# apart (a byte changed in the code would run as whatever it became, and fail by chance).
/usr/bin/python3 -c '
import sys
image = bytearray(open(sys.argv[1], "rb").read())
at = image.find(b"This program cannot be run in DOS mode", 0, 0x100)
if at < 0:
    sys.exit("the image has no DOS stub message to change")
image[at] ^= 0x20
open(sys.argv[2], "wb").write(image)
' "$work/signed.exe" "$work/changed.exe" || { echo "cannot make the changed copy"; exit 1; }
thumbprint=$(openssl x509 -in "$work/pki/signing.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
# Windows names the subject from its most specific part; the certificate holds CN, then O.
signer="O=Example Organisation, CN=Launcher Test Signing"

unzip -q "$kit_zip" -d "$work" || { echo "cannot unzip $kit_zip"; exit 1; }
kit=$work/support-page-launcher-checks
prefix=$work/prefix
# run-checks.cmd [--signed] LAUNCHER with two quick checks, and the signature check when asked
# for; what it writes, without carriage returns, in $work/NAME.text, what it and Wine write on
# the error stream in $work/NAME.errors, the status in $work/NAME.status. The streams stay apart:
# a Wine process ending after the kit's closing line may add a line of its own on the error
# stream ("wine client error:…: sendmsg: Socket operation on non-socket"), which is Wine's,
# not the kit's last word.
run_checks() { # name, then run-checks.cmd's arguments
    name=$1
    shift
    (cd "$kit" && GTEST_FILTER='CommandLineRoundTrip.*:Signature.*' "$wine_run" "$prefix" cmd /c run-checks.cmd "$@") \
        >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
    tr -d '\r' <"$work/$name.out" >"$work/$name.text"
    tr -d '\r' <"$work/$name.err" >"$work/$name.errors"
}
windows_path() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
line_prefix="Signature, as WinVerifyTrust judges it with this machine's policy and trust store: "

# name, launcher, --signed or "", the signature line's verdict, the closing line
while IFS='|' read -r name file flag verdict closing; do
    run_checks "$name" ${flag:+"$flag"} "$(windows_path "$work/$file")"
    line=$(grep -a -F "$line_prefix" "$work/$name.text")
    echo "  $file${flag:+ $flag}: ${line#"$line_prefix"}; $(tail -n 1 "$work/$name.text")"
    if [ "$line" = "$line_prefix$verdict" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: the signature line is '$line', not '$line_prefix$verdict'"
    status=$(cat "$work/$name.status")
    if case $closing in *" 0 failed, "*) [ "$status" -eq 0 ] ;; *) [ "$status" -ne 0 ] ;; esac; then holds=0; else holds=1; fi
    check "$holds" "$name: status $status does not agree with '$closing'"
    if [ "$(tail -n 1 "$work/$name.text")" = "$closing" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: the closing line is '$(tail -n 1 "$work/$name.text")', not '$closing': $(tail -n 20 "$work/$name.text")"
done <<CASES
unsigned|unsigned.exe||none|2 passed, 0 failed, 0 skipped
unsigned_required|unsigned.exe|--signed|none|2 passed, 1 failed, 0 skipped
signed|signed.exe||valid, signed by $signer (certificate SHA-1 thumbprint $thumbprint)|2 passed, 0 failed, 0 skipped
signed_required|signed.exe|--signed|valid, signed by $signer (certificate SHA-1 thumbprint $thumbprint)|3 passed, 0 failed, 0 skipped
changed|changed.exe||not valid: 0x80096010 TRUST_E_BAD_DIGEST, the file's digest does not match its signature: it was changed after it was signed|2 passed, 0 failed, 0 skipped
changed_required|changed.exe|--signed|not valid: 0x80096010 TRUST_E_BAD_DIGEST, the file's digest does not match its signature: it was changed after it was signed|2 passed, 1 failed, 0 skipped
CASES

# The failed check says why, and the kit's own launcher is checked when none is named.
grep -a -q -F -- "--signed: Windows does not trust the launcher's signature: none" "$work/unsigned_required.text"
check $? "the failed signature check does not say why: $(grep -a -A3 'Signature.TrustedByWindows' "$work/unsigned_required.text")"
run_checks own --signed
if grep -a -q -F "Checking $(windows_path "$kit/support-page-launcher.exe")" "$work/own.text" &&
    [ "$(tail -n 1 "$work/own.text")" = "2 passed, 1 failed, 0 skipped" ]; then holds=0; else holds=1; fi
check "$holds" "run-checks.cmd --signed without a launcher does not check the kit's own: $(tail -n 5 "$work/own.text")"
run_checks twice --signed --signed
[ "$(cat "$work/twice.status")" -eq 2 ] && grep -a -q -F "usage: run-checks.cmd [--signed] [LAUNCHER]" "$work/twice.errors"
check $? "run-checks.cmd --signed --signed is not refused with the usage on the error stream: $(cat "$work/twice.text" "$work/twice.errors")"

finish
