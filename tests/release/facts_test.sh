#!/bin/sh
# deployment-facts.txt (and the Windows scripts beside it) of a release signed with the throwaway test authority through an
# intermediate authority (the chain a commercial authority gives), each fact against a source of
# its own: the file hashes computed here, the Authenticode hash against osslsigncode's computed
# digest, the signer and the intermediate's TBS hash against openssl, the paths and shortcuts
# against where Wine's msiexec installs the packages, the name and publisher against the
# registration it writes, the product and upgrade codes and the version against msiinfo, the
# package codes against file(1), and the child's command line against what the stand-in child
# records when the installed launcher runs. deployment-facts.json must hold the same facts.
# Then `make facts`' command on this build tree's unsigned files must agree with the release on
# every line they share but the hashes and codes of the files (the packages hold the launcher's
# bytes, so a package built around the signed launcher is another product), and must have no
# signer line.
# Skipped (status 77) where osslsigncode is older than 2.9.
# Usage: facts_test.sh WINE_RUN SETTINGS STAND_IN
set -u
if [ $# -ne 3 ]; then
    echo "usage: facts_test.sh WINE_RUN SETTINGS STAND_IN" >&2
    exit 2
fi
wine_run=$1
settings=$2
stand_in=$3
# shellcheck source=/dev/null
. "$settings"
"$SOURCE_DIR/steps/need-osslsigncode" || exit 77
work=$(mktemp -d "${TMPDIR:-/tmp}/facts.XXXXXX")
# The prefix's wineserver is ended before its folder goes, so that it has nothing left to save there.
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
. "$SOURCE_DIR/tests/check.sh"

sh "$SOURCE_DIR/tests/release/make_test_pki.sh" "$work/pki" || { echo "cannot make the test authority"; exit 1; }
SIGN_PFX=$work/pki/chained.pfx SIGN_PASS_FILE=$work/pki/password TIMESTAMP_URL="" SIGN_PKCS11_MODULE="" SIGN_KEY="" \
    SIGN_CERTS="" SIGN_PIN_FILE="" SIGN_COMMAND="" SIGN_CA_FILE=$work/pki/ca.pem \
    "$SOURCE_DIR/release/make-release" "$settings" "$work/release" >"$work/release.log" 2>&1 ||
    { cat "$work/release.log"; exit 1; }
release=$work/release
facts=$release/deployment-facts.txt
echo "  $facts:"
sed 's/^/    /' "$facts"
fact() { sed -n "s/^$1: //p" "$facts"; }
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'; }

names=$(cut -d: -f1 "$facts" | tr '\n' ' ')
expected="version launcher-sha256 launcher-sha1 launcher-authenticode-sha256 launcher-authenticode-sha1 \
signer-subject signer-cn applocker-publisher signer-issuer signer-sha1-thumbprint \
signer-sha256 signer-pca-subject signer-pca-tbs-hash per-machine-path per-user-path per-machine-shortcut \
per-user-shortcut child-image child-command-line arp-display-name arp-publisher icon-sha256 per-machine-package-sha256 \
per-machine-package-authenticode-sha256 per-machine-package-authenticode-sha1 \
per-machine-package-code per-machine-product-code per-machine-upgrade-code per-user-package-sha256 \
per-user-package-authenticode-sha256 per-user-package-authenticode-sha1 \
per-user-package-code per-user-product-code per-user-upgrade-code check-release-sha256 "
[ "$names" = "$expected" ]; check $? "the facts are '$names', not '$expected'"
grep -q -F ' deployment-facts.txt' "$release/SHA256SUMS" && grep -q -F ' deployment-facts.json' "$release/SHA256SUMS" &&
    (cd "$release" && sha256sum --quiet -c SHA256SUMS)
check $? "SHA256SUMS does not cover deployment-facts.txt and .json: $(cat "$release/SHA256SUMS")"
as_lines=$(/usr/bin/python3 -c '
import json, sys
with open(sys.argv[1], encoding="utf-8") as file:
    for name, value in json.load(file).items():
        print("%s: %s" % (name, value))
' "$release/deployment-facts.json")
[ "$as_lines" = "$(cat "$facts")" ]
check $? "deployment-facts.json does not hold the same facts as the text: $as_lines"

# The Windows scripts: check-release.ps1 as this checkout holds it, named by its hash; each
# detection script names its package's upgrade code, the publisher and the version, as read from
# the package by msiinfo (below: the facts against the packages).
cmp -s "$release/check-release.ps1" "$SOURCE_DIR/release/windows/check-release.ps1" &&
    [ "$(fact check-release-sha256)" = "$(sha256sum "$release/check-release.ps1" | cut -d ' ' -f 1)" ]
check $? "check-release-sha256 is $(fact check-release-sha256), the release's check-release.ps1 $(sha256sum "$release/check-release.ps1")"
for scope in per-machine per-user; do
    package=$release/support-page-launcher.msi
    [ $scope = per-machine ] || package=$release/support-page-launcher-$scope.msi
    grep -q -x -F "\$UpgradeCode = '$(property "$package" UpgradeCode)'" "$release/detect-$scope.ps1" &&
        grep -q -x -F "\$Publisher = '$(property "$package" Manufacturer)'" "$release/detect-$scope.ps1" &&
        grep -q -x -F "\$Version = '$(property "$package" ProductVersion)'" "$release/detect-$scope.ps1"
    check $? "detect-$scope.ps1 does not name the package's upgrade code, publisher and version: $(grep '^\$' "$release/detect-$scope.ps1")"
done

# The hashes.
[ "$(fact launcher-sha256)" = "$(sha256sum "$release/support-page-launcher.exe" | cut -d ' ' -f 1)" ]
check $? "launcher-sha256 is not the signed launcher's SHA-256"
[ "$(fact launcher-sha1)" = "$(sha1sum "$release/support-page-launcher.exe" | cut -d ' ' -f 1)" ]
check $? "launcher-sha1 is not the signed launcher's SHA-1"
calculated=$(osslsigncode verify -in "$release/support-page-launcher.exe" -CAfile "$work/pki/ca.pem" 2>&1 |
    sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' | tr 'A-F' 'a-f')
[ -n "$calculated" ] && [ "$(fact launcher-authenticode-sha256)" = "$calculated" ]
check $? "launcher-authenticode-sha256 is $(fact launcher-authenticode-sha256), osslsigncode computes '$calculated'"
# Each Authenticode digest as osslsigncode writes it into the data a new signature would sign
# (the last OCTET STRING of its SpcIndirectDataContent), with the hash asked for; the signed
# files' own signatures are left out of it as Windows leaves them out.
authenticode() { # hash, file
    rm -f "$work/data.der"
    osslsigncode extract-data -h "$1" -in "$2" -out "$work/data.der" >/dev/null 2>&1 &&
        openssl asn1parse -inform DER -in "$work/data.der" | sed -n 's/.*OCTET STRING *\[HEX DUMP\]://p' | tail -n 1 |
        tr 'A-F' 'a-f'
}
[ "$(fact launcher-authenticode-sha1)" = "$(authenticode sha1 "$release/support-page-launcher.exe")" ] &&
    [ "$(fact launcher-authenticode-sha256)" = "$(authenticode sha256 "$release/support-page-launcher.exe")" ]
check $? "launcher-authenticode-sha1 is $(fact launcher-authenticode-sha1), osslsigncode's data names $(authenticode sha1 "$release/support-page-launcher.exe")"
# The icon Add/Remove Programs and the shortcut show: the build's icon file itself.
[ "$(fact icon-sha256)" = "$(sha256sum "$ICON" | cut -d ' ' -f 1)" ]
check $? "icon-sha256 is $(fact icon-sha256), the build's icon $ICON $(sha256sum "$ICON")"

# The signer, as openssl reads the signing certificate: the name from its last part to its first.
name() { openssl x509 -in "${2:-$work/pki/chained.pem}" -noout "-$1" -nameopt RFC2253,sep_comma_plus_space | sed "s/^$1=//"; }
fingerprint() { openssl x509 -in "$work/pki/chained.pem" -noout -fingerprint "-$1" | sed 's/.*=//; s/://g'; }
[ "$(fact signer-subject)" = "$(name subject)" ] && [ "$(fact signer-issuer)" = "$(name issuer)" ]
check $? "the signer is '$(fact signer-subject)' issued by '$(fact signer-issuer)'; openssl says '$(name subject)' issued by '$(name issuer)'"
# The common name alone, and AppLocker's publisher: the subject without it, upper-case, from the
# organisation to the country, as openssl reads each part.
part() { openssl x509 -in "$work/pki/chained.pem" -noout -subject -nameopt multiline | sed -n "s/^ *$1 *= //p"; }
[ "$(fact signer-cn)" = "$(part commonName)" ] &&
    [ "$(fact applocker-publisher)" = "O=$(part organizationName | tr '[:lower:]' '[:upper:]')" ]
check $? "signer-cn is '$(fact signer-cn)' and applocker-publisher '$(fact applocker-publisher)'; openssl reads CN '$(part commonName)', O '$(part organizationName)'"
[ "$(fact signer-sha1-thumbprint)" = "$(fingerprint sha1)" ] && [ "$(fact signer-sha256)" = "$(fingerprint sha256)" ]
check $? "the signer's thumbprints are $(fact signer-sha1-thumbprint) and $(fact signer-sha256), openssl's $(fingerprint sha1) and $(fingerprint sha256)"
# The PcaCertificate: the intermediate, the highest certificate below the root that the signature
# carries; its TBS hash is the SHA-256 (its signature's hash) of the DER tbsCertificate, the first
# element of the certificate's outer sequence (at offset 4 of a certificate over 255 bytes long).
openssl asn1parse -in "$work/pki/intermediate.pem" -strparse 4 -noout -out "$work/tbs.der"
tbs=$(sha256sum "$work/tbs.der" | cut -d ' ' -f 1 | tr 'a-f' 'A-F')
[ "$(fact signer-pca-subject)" = "$(name subject "$work/pki/intermediate.pem")" ] && [ "$(fact signer-pca-tbs-hash)" = "$tbs" ]
check $? "the PcaCertificate is '$(fact signer-pca-subject)' with TBS hash $(fact signer-pca-tbs-hash); openssl reads the intermediate as '$(name subject "$work/pki/intermediate.pem")' with $tbs"

# The codes and the version, as msiinfo reads the release's packages; the package code (the
# summary information's revision number) as file(1) reads it; the package's own hash.
revision() { file -b "$1" | sed -n 's/.*Revision Number: \({[0-9A-F-]*}\).*/\1/p'; }
for scope in per-machine per-user; do
    package=$release/support-page-launcher.msi
    [ $scope = per-machine ] || package=$release/support-page-launcher-$scope.msi
    [ "$(fact $scope-product-code)" = "$(property "$package" ProductCode)" ] &&
        [ "$(fact $scope-upgrade-code)" = "$(property "$package" UpgradeCode)" ] &&
        [ "$(fact version)" = "$(property "$package" ProductVersion)" ]
    check $? "$scope: the codes and version are not the package's: $(property "$package" ProductCode), $(property "$package" UpgradeCode), $(property "$package" ProductVersion)"
    [ "$(fact $scope-package-code)" = "$(revision "$package")" ] &&
        [ "$(fact $scope-package-sha256)" = "$(sha256sum "$package" | cut -d ' ' -f 1)" ]
    check $? "$scope: package code $(fact $scope-package-code) and SHA-256 $(fact $scope-package-sha256); file(1) reads '$(revision "$package")', sha256sum $(sha256sum "$package")"
    [ "$(fact $scope-package-authenticode-sha256)" = "$(authenticode sha256 "$package")" ] &&
        [ "$(fact $scope-package-authenticode-sha1)" = "$(authenticode sha1 "$package")" ]
    check $? "$scope: the Authenticode hashes are $(fact $scope-package-authenticode-sha256) and $(fact $scope-package-authenticode-sha1), osslsigncode's $(authenticode sha256 "$package") and $(authenticode sha1 "$package")"
done

# The paths, where Wine's msiexec installs the release's packages in a fresh prefix, one after
# the other (each refuses to install beside the other); with the per-machine one installed, the
# child's command line, as the stand-in records it when the installed launcher finds it through
# the first PATH entry, and the child's image, where the launcher finds the stand-in put in place
# of the prefix's own rundll32.exe along the prefix's own PATH.
prefix=$work/prefix
reported() { # what the stand-in child recorded under the name NAME, once it has written it
    for _ in $(seq 50); do [ -s "$prefix/drive_c/stand-in/report" ] && break; sleep 0.2; done
    /usr/bin/python3 -c '
import sys
items = open(sys.argv[1], "rb").read().decode("utf-16-le").split("\0")
print(dict(zip(items[0::2], items[1::2])).get(sys.argv[2], ""))
' "$prefix/drive_c/stand-in/report" "$1" 2>/dev/null
}
wine() { LC_ALL=C.UTF-8 WINEPATH='C:\stand-in' STANDIN_REPORT='C:\stand-in\report' "$wine_run" "$prefix" "$@"; }
windows_path() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
# A fact's path as Windows expands it in the prefix: %ProgramFiles% in its default place.
expanded() { printf '%s' "$1" | sed 's|^%ProgramFiles%|C:\\Program Files|'; }
unix_path() { # a fact's path, in the prefix: C:\ is drive_c, %LOCALAPPDATA% and %APPDATA% this user's
    expanded "$1" | sed "s|^%LOCALAPPDATA%|C:\\\\users\\\\$(id -un)\\\\AppData\\\\Local|;
        s|^%APPDATA%|C:\\\\users\\\\$(id -un)\\\\AppData\\\\Roaming|; s|^C:|$prefix/drive_c|; s|\\\\|/|g"
}
for scope in per-machine per-user; do
    package=$release/support-page-launcher.msi
    [ $scope = per-machine ] || package=$release/support-page-launcher-$scope.msi
    wine msiexec /i "$(windows_path "$package")" /qn
    check $? "installing $package failed"
    cmp -s "$(unix_path "$(fact $scope-path)")" "$release/support-page-launcher.exe"
    check $? "$scope-path $(fact $scope-path) is not where the package installed the launcher: $(find "$prefix/drive_c" -name support-page-launcher.exe)"
    # Windows puts a per-machine shortcut into the common Start menu, Wine 8 into the user's: there
    # the name is checked, and the folder on Windows (the workflow's package jobs).
    shortcut=$(unix_path "$(fact $scope-shortcut)")
    [ $scope = per-user ] || shortcut=$(unix_path "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\$(fact $scope-shortcut | sed 's/.*\\//')")
    [ -f "$shortcut" ]
    check $? "$scope-shortcut $(fact $scope-shortcut) is not where the package put the shortcut: $(find "$prefix/drive_c" -name '*.lnk')"
    # Wine registers even a per-user product under HKLM; Windows under HKCU.
    registration=$(for hive in HKLM HKCU; do
        wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$(fact $scope-product-code)" 2>/dev/null
    done | tr -d '\r')
    printf '%s\n' "$registration" | grep -q -x -F "    DisplayName    REG_SZ    $(fact arp-display-name)" &&
        printf '%s\n' "$registration" | grep -q -x -F "    Publisher    REG_SZ    $(fact arp-publisher)"
    check $? "$scope: the registration does not show '$(fact arp-display-name)' by '$(fact arp-publisher)': $registration"
    if [ $scope = per-machine ]; then
        mkdir -p "$prefix/drive_c/stand-in" && cp "$stand_in" "$prefix/drive_c/stand-in/rundll32.exe"
        wine "$(expanded "$(fact per-machine-path)")"
        check $? "the installed launcher failed"
        [ "$(fact child-command-line)" = "$(reported commandLine)" ]
        check $? "child-command-line is '$(fact child-command-line)', the stand-in child got '$(reported commandLine)'"
        rm -f "$prefix/drive_c/stand-in/report"
        system32=$(find "$prefix/drive_c" -maxdepth 2 -ipath '*/windows/system32' -type d)
        # Wine starts its own build of a system program unless told to take the file on disk.
        cp "$stand_in" "$system32/rundll32.exe" &&
            wine reg add 'HKCU\Software\Wine\DllOverrides' /v rundll32.exe /d native /f >/dev/null &&
            LC_ALL=C.UTF-8 STANDIN_REPORT='C:\stand-in\report' "$wine_run" "$prefix" "$(expanded "$(fact per-machine-path)")"
        check $? "the installed launcher failed along the prefix's own PATH"
        [ "$(fact child-image | tr '[:upper:]' '[:lower:]')" = "$(reported image | tr '[:upper:]' '[:lower:]')" ]
        check $? "child-image is '$(fact child-image)', the launcher started '$(reported image)'"
    fi
    wine msiexec /x "$(fact $scope-product-code)" /qn
    check $? "uninstalling $scope failed"
done

# make facts: the same command on this build tree's unsigned launcher and packages.
"$SOURCE_DIR/release/deployment-facts" "$LAUNCHER_IMAGE" "$PER_MACHINE_PACKAGE" "$PER_USER_PACKAGE" >"$work/build-facts"
check $? "deployment-facts on the build tree's files failed"
! grep -q '^signer-\|^applocker-publisher' "$work/build-facts"; check $? "the unsigned build's facts have signer lines"
differing=$(grep -v '^signer-\|^applocker-publisher' "$facts" | diff - "$work/build-facts" | sed -n 's/^> \([a-z0-9-]*\):.*/\1/p' | tr '\n' ' ')
[ "$differing" = "launcher-sha256 launcher-sha1 per-machine-package-sha256 per-machine-package-authenticode-sha256 \
per-machine-package-authenticode-sha1 per-machine-package-code per-machine-product-code per-user-package-sha256 \
per-user-package-authenticode-sha256 per-user-package-authenticode-sha1 per-user-package-code per-user-product-code " ]
check $? "the build's facts differ from the release's on '$differing', not on the files' hashes and codes alone"
[ "$(sed -n 's/^per-machine-product-code: //p' "$work/build-facts")" = "$(property "$PER_MACHINE_PACKAGE" ProductCode)" ] &&
    [ "$(sed -n 's/^launcher-sha256: //p' "$work/build-facts")" = "$(sha256sum "$LAUNCHER_IMAGE" | cut -d ' ' -f 1)" ]
check $? "the build's facts do not name the build's own package and launcher"

finish
