#!/bin/sh
# verify-release's answers: yes to this tree's launcher and packages, unsigned or with one valid
# signature, naming signer and fingerprint; no, with the reason, to everything else, above all
# to files built to look right: a signature table with bytes stuffed after the signature, a
# checksum changed after signing, a forged signature value, a nested second signature, a TLS
# certificate, an extra unauthenticated attribute, an expired signer with a timestamp from an
# authority no one certified or a countersignature by any key, certificates, revocation lists or
# digest algorithms the signature does not cover, a signer certificate that may not sign, a
# launcher whose URL scan would take hours; a package with a look-alike directory entry,
# bytes after its end, an extra stream, bytes moved between tables, a junk signature stream;
# and files built for another host, organisation or icon, or changed by one byte; random
# damage, which must never crash it; malformed certificates, timestamps and headers are a No,
# not a failure to check. A package whose files would fill the disk is refused before they are
# extracted, and an interrupted check leaves neither files nor processes behind. Names are data,
# and `make verify` reads the file under check where it is, without rebuilding over it.
# A signature is accepted only as the one DER encoding of what was checked: a look-alike root (in
# the signature or its timestamp), parameters, versions, lengths or attributes no check reads, a
# signer that dates its own signature, a key that cannot be loaded are each a No; a package that
# makes msiextract loop is a No within its time limit; a FIFO named as FILE, SIGNER or CA_FILE
# cannot stall the check; an answer names the certificate's SHA-256 before its quoted subject,
# the program name and URL the signature gives, and FILE's absolute path; make verify refuses a
# relative FILE where it cannot know the folder it was started in.
# The public family: tokens in any order with 1 to 4 certificates, intermediates from CA_FILE,
# an old SHA-1 root and a cross-certificate carried, P-521, names as Windows shows them; and only
# what was given is trusted: not a root in openssl's default store, not an authority certificate
# the token's ESSCertID does not name, not a chain through an intermediate for TLS servers only,
# not an expired pinned signer on a timestamp no one checked.
# Usage: verify_test.sh SOURCE_DIR SETTINGS
set -u
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
release_tools=$source_dir/release
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test verify
reason=$("$source_dir/steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }

# Every package here and in verify-release takes this date, whatever was committed since the
# build tree's packages were made.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH
pki=$work/pki
make_pki "$pki"
# Stops by itself after two minutes, whatever happens here.
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 900
authority=$(address "$pki/tsa")
# An authority no one certified, whose clock runs from 2020-06-01, when the expired certificate
# was valid (its monotonic clock left real, so that it still stops by itself). libfaketime is
# preloaded directly: the faketime command, ended by the trap, would leave its shared memory.
# shellcheck disable=SC2012  # the first of the library's paths, if any
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
start_server "$pki/rogue-tsa" env LD_PRELOAD="$libfaketime" FAKETIME='@2020-06-01 12:00:00' \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$tests/tsa_server.py" "$pki/rogue-tsa" 900
sign() { # input, output[, certificate[, authority]]
    env SIGN_PFX="$pki/${3:-signing}.pfx" SIGN_PASS_FILE="$pki/password" TIMESTAMP_URL="${4-}" SIGN_CA_FILE="$pki/ca.pem" \
        SIGN_PKCS11_MODULE= SIGN_KEY= SIGN_CERTS= SIGN_PIN_FILE= SIGN_COMMAND= \
        "$release_tools/sign-image" "$1" "$2" >/dev/null || printf '%s\n' "cannot sign $2"
}
fingerprint() { openssl x509 -in "$1" -outform DER | sha256sum | cut -d ' ' -f 1; }
signing_print=$(fingerprint "$pki/signing.pem")
signer="signed by the certificate SHA-256 $signing_print, subject \"/CN=Launcher Test Signing/O=Example Organisation\""
# What the answer says was not checked, without CA_FILE: of a signature without and with a timestamp.
unpinned="; who issued it was not checked, and anyone can make a certificate like it: pin it with SIGNER=its certificate (--signer) or CA_FILE=the roots it must lead to (--ca-file)."
stamped=${unpinned#; who issued it}
stamped="; who issued it and its timestamp authority's certificate$stamped"
pinned=", the given certificate; who issued it and its timestamp authority's certificate was not checked (no CA_FILE)"
forge() { "$tests/forge.py" "$@" || printf '%s\n' "cannot forge $1 from $2"; }

# Genuine files: the launcher and a package, unsigned; the launcher signed and time-stamped, a
# package built around it and signed too.
cp "$LAUNCHER_IMAGE" "$work/launcher.exe"
"$source_dir/packaging/build-package" "$settings" per-machine "$LAUNCHER_IMAGE" "$work/per-machine.msi" >/dev/null
sign "$LAUNCHER_IMAGE" "$work/signed.exe" signing "$authority"
"$source_dir/packaging/build-package" "$settings" per-user "$work/signed.exe" "$work/per-user.msi" >/dev/null
sign "$work/per-user.msi" "$work/signed-per-user.msi" signing "$authority"
sign "$work/per-machine.msi" "$work/signed.msi"
# Signed by a chain with an intermediate, as a commercial authority issues it.
sign "$LAUNCHER_IMAGE" "$work/chained.exe" chained "$authority"

# The public family: an EV signer time-stamped by authorities under an intermediate whose
# tokens carry 1 to 4 certificates in any order; a P-521 signer; a signature that carries only
# its leaf; one that carries the old SHA-1 root and the cross-certificate beside its chain.
public=$pki/public
for shape in one two reversed four; do
    start_server "$public/tsa-$shape" "$tests/tsa_server.py" "$public/tsa-$shape" 900
done
public_sign() { # output, token shape, osslsigncode's signer options...
    out=$1 shape=$2
    shift 2
    osslsigncode sign "$@" -h sha256 -ts "$(address "$public/tsa-$shape")" -in "$LAUNCHER_IMAGE" -out "$out" \
        >/dev/null 2>&1 || printf '%s\n' "cannot sign $out"
}
for shape in one two reversed four; do
    public_sign "$work/ev-$shape.exe" $shape -pkcs12 "$public/ev.pfx" -readpass "$pki/password"
done
public_sign "$work/p521.exe" two -pkcs12 "$public/p521.pfx" -readpass "$pki/password"
public_sign "$work/leaf-only.exe" two -certs "$public/ev.pem" -key "$public/ev.key"
cat "$public/cross.pem" "$public/old-root.pem" "$public/root.pem" >"$work/cross-and-roots.pem"
public_sign "$work/cross.exe" reversed -pkcs12 "$public/ev.pfx" -readpass "$pki/password" -ac "$work/cross-and-roots.pem"
cat "$public/roots.pem" "$public/code-ca.pem" "$public/time-ca.pem" >"$work/roots-and-intermediates.pem"
# A code-signing leaf under an intermediate for TLS servers only; an authority with a P-256 key
# under the P-384 root, whose certificate in the token is then re-valued.
cat "$public/public.cnf" - >"$work/extra.cnf" <<'EXTENSIONS'
[server_ca]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = serverAuth
EXTENSIONS
extra_certificate() { # name, issuer's path without .pem, subject, extensions, curve
    openssl req -new -newkey ec -pkeyopt "ec_paramgen_curve:$5" -nodes -keyout "$work/$1.key" -subj "$3" \
        -config "$work/extra.cnf" -out "$work/$1.csr" 2>/dev/null &&
        openssl x509 -req -in "$work/$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
            -days 30 -extfile "$work/extra.cnf" -extensions "$4" -out "$work/$1.pem" 2>/dev/null ||
        printf '%s\n' "cannot make $1"
}
extra_certificate server-ca "$public/root" "/CN=Example TLS Server CA" server_ca P-256
extra_certificate server-leaf "$work/server-ca" "/CN=Code Under TLS CA" ev P-256
cat "$work/server-leaf.pem" "$work/server-ca.pem" >"$work/server-chain.pem"
public_sign "$work/server-ca.exe" two -certs "$work/server-chain.pem" -key "$work/server-leaf.key"
mkdir "$public/tsa-ec"
cp "$public/tsa-two/tsa.cnf" "$public/tsa-two/serial" "$public/tsa-ec/"
extra_certificate ec-tsa "$public/ec-root" "/CN=Example EC Time Stamping" tsa P-256
cp "$work/ec-tsa.pem" "$public/tsa-ec/tsa.pem" && cp "$work/ec-tsa.key" "$public/tsa-ec/tsa.key" &&
    cp "$public/ec-root.pem" "$public/tsa-ec/certs.pem"
start_server "$public/tsa-ec" "$tests/tsa_server.py" "$public/tsa-ec" 900
public_sign "$work/ec-tsa.exe" ec -pkcs12 "$public/ev.pfx" -readpass "$pki/password"
forge token-revalued-authority "$work/ec-tsa.exe" "$work/token-revalued-authority.exe"
ev_print=$(fingerprint "$public/ev.pem")
cross_print=$(fingerprint "$public/cross.pem")
ev_subject='"/OID.1.3.6.1.4.1.311.60.2.1.3=DE/OID.1.3.6.1.4.1.311.60.2.1.2=Bayern/OID.2.5.4.15=Private Organization/SERIALNUMBER=HRB 123456/C=DE/S=Bayern/L=München/O=Grüße & Söhne GmbH/CN='
# A compound file of 32 MiB whose header counts 65,000 allocation table sectors.
python3 -c 'import struct, sys
header = bytearray(512)
header[:8] = bytes.fromhex("d0cf11e0a1b11ae1")
struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
struct.pack_into("<IIIIIIIII", header, 40, 0, 65000, 0, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
struct.pack_into("<109I", header, 76, *range(1, 110))
open(sys.argv[1], "wb").write(bytes(header) + bytes(32 * 1024 * 1024 - 512))' "$work/large-table.msi"

# Forged launchers.
for form in stuffed-table checksum forged-signature; do forge $form "$work/signed.exe" "$work/$form.exe"; done
osslsigncode sign -nest -pkcs12 "$pki/other.pfx" -readpass "$pki/password" -h sha256 \
    -in "$work/signed.exe" -out "$work/nested.exe" >/dev/null 2>&1 || echo "cannot nest a signature"
# sign-image refuses a certificate that may not sign code.
osslsigncode sign -pkcs12 "$pki/tls.pfx" -readpass "$pki/password" -h sha256 -in "$LAUNCHER_IMAGE" \
    -out "$work/tls.exe" >/dev/null 2>&1 || echo "cannot sign with the TLS certificate"
osslsigncode add -addUnauthenticatedBlob -in "$work/signed.exe" -out "$work/blob.exe" >/dev/null 2>&1 ||
    echo "cannot add a blob"
sign "$LAUNCHER_IMAGE" "$work/no-signing.exe" no-signing
# Signed with a certificate that expired in 2020, then dated back to when it was valid: by the
# rogue authority, and by a countersignature with a throwaway key.
osslsigncode sign -pkcs12 "$pki/expired.pfx" -readpass "$pki/password" -h sha256 -in "$LAUNCHER_IMAGE" \
    -out "$work/expired.exe" >/dev/null 2>&1 || echo "cannot sign with the expired certificate"
osslsigncode add -ts "$(address "$pki/rogue-tsa")" -h sha256 -in "$work/expired.exe" \
    -out "$work/expired-rogue-timestamp.exe" >/dev/null 2>&1 || echo "cannot add the rogue timestamp"
forge countersigned "$work/expired.exe" "$work/expired-countersigned.exe"
# Signed with a certificate that allows code signing and time stamping, valid May and June 2020,
# which then dates its own signature in June 2020 (no OpenSSL authority would sign with it).
osslsigncode sign -pkcs12 "$pki/dual.pfx" -readpass "$pki/password" -h sha256 -in "$LAUNCHER_IMAGE" \
    -out "$work/dual.exe" >/dev/null 2>&1 || echo "cannot sign with the dual-use certificate"
forge self-timestamp "$work/dual.exe" "$work/self-timestamp.exe"
# A signature that names its program as Windows does in its prompts.
osslsigncode sign -pkcs12 "$pki/signing.pfx" -readpass "$pki/password" -h sha256 -n "Windows Update" \
    -i "https://update.example.org/" -in "$LAUNCHER_IMAGE" -out "$work/program-name.exe" >/dev/null 2>&1 ||
    echo "cannot sign with a program name"
# A subject that spells what a genuine answer would say after the name.
forge forged-subject "$pki" "$pki/forged.pfx"
# The key's certificate is the file's first: not chosen with -clcerts, which takes only certificates
# with a local key id, and Debian 13's cryptography writes none.
openssl pkcs12 -in "$pki/forged.pfx" -passin "file:$pki/password" -nokeys 2>/dev/null |
    openssl x509 -out "$work/forged.pem" 2>/dev/null || echo "cannot read the forged-looking certificate"
sign "$LAUNCHER_IMAGE" "$work/forged-subject.exe" forged
mkfifo "$work/fifo.exe" "$work/fifo.pem"
truncate -s 40M "$work/large.exe"
# Signatures carrying what they do not cover, and malformed parts. (unloadable-key's certificate
# is refused as it is read by Debian 12's cryptography, by Debian 13's when its key is loaded:
# its row names the certificate, not the step.)
for form in carrier token-carrier other-choice revocation-list digest-list signer-version token-content \
    look-alike-root token-look-alike-root digest-parameters version token-unsigned long-length unloadable-key; do
    forge $form "$work/signed.exe" "$work/$form.exe"
done
forge short "$work/signed.exe" "$work/short.exe"
forge url-scan "$LAUNCHER_IMAGE" "$work/url-scan.exe"
# Forged packages: signed ones whose signature still matches by osslsigncode's digest, and an
# unsigned one with a signature stream of junk.
for form in rewritten short-name empty-stream moved-bytes; do forge $form "$work/signed.msi" "$work/$form.msi"; done
forge junk-signature "$work/per-machine.msi" "$work/junk-signature.msi"
forge short-strings "$work/per-machine.msi" "$work/short-strings.msi"
{ cat "$work/signed.msi"; printf 'appended after the last sector'; } >"$work/appended.msi"
# Signed packages forged as the attacker would: osslsigncode finds their signature still matches.
for form in empty-stream moved-bytes; do
    osslsigncode verify -ignore-cdp -in "$work/$form.msi" >"$work/$form.out" 2>&1
    digests=$(sed -n 's/^\(Current\|Calculated\) DigitalSignature *: *\([0-9A-F]*\).*/\2/p' "$work/$form.out" | sort -u)
    if [ -n "$digests" ] && [ "$(echo "$digests" | wc -l)" -eq 1 ]; then holds=0; else holds=1; fi
    check "$holds" "$form.msi: the forged package's digest no longer matches its signature, so it shows nothing"
done

# Files built otherwise.
cp "$LAUNCHER_IMAGE" "$work/one-byte.exe"
printf '\377' | dd of="$work/one-byte.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
sign "$work/one-byte.exe" "$work/one-byte-signed.exe"
cp "$work/signed.exe" "$work/changed-after-signing.exe"
printf '\377' | dd of="$work/changed-after-signing.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
"$source_dir/packaging/build-package" "$settings" per-user "$work/one-byte.exe" "$work/holds-one-byte.msi" >/dev/null
# A package of this launcher's settings whose one file is 80 MB of zeros, in 200 KB.
head -c 80000000 /dev/zero >"$work/zeros.exe"
"$source_dir/packaging/build-package" "$settings" per-machine "$work/zeros.exe" "$work/bomb.msi" >/dev/null
rm -f "$work/zeros.exe"
# What its File table says extracting it would write, as msiinfo reads it (the other files, the
# notices among them, differ in size from one Debian release to the next).
bomb_size=$(msiinfo export "$work/bomb.msi" File | tr -d '\r' | awk -F '\t' 'NR > 3 { total += $4 } END { print total }')
mkdir "$work/other-icon"
icon=$work/other-icon/support-page-launcher.ico
printf '\000\000\001\000\001\000\001\001\000\000\001\000\040\000\060\000\000\000\026\000\000\000' >"$icon"
head -c 48 /dev/zero >>"$icon"
sed "s|^ICON=.*|ICON='$icon'|" "$settings" >"$work/other-icon-settings.sh"
"$source_dir/packaging/build-package" "$work/other-icon-settings.sh" per-machine "$LAUNCHER_IMAGE" "$work/other-icon.msi" >/dev/null
printf 'Remote Support\r\n' >"$work/text.txt"
: >"$work/empty"

# The same sources built for another host and organisation.
other=$work/other
mkdir -p "$other/source"
tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$other/source" -xf -
{
    cmake -S "$other/source" -B "$other/build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DSUPPORT_SITE_HOST=support.other.example "-DSUPPORT_PAGE_PATH=$SUPPORT_PAGE_PATH" \
        -DORGANISATION_NAME="Other Organisation" &&
        cmake --build "$other/build" --target support-page-launcher msi
} >"$work/other-build.log" 2>&1 || { cat "$work/other-build.log"; echo "cannot build for another host"; exit 1; }

# Derived codes: another scope, host or organisation is another product and package.
# shellcheck disable=SC2317  # called as $code below
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'; }
# shellcheck disable=SC2317  # called as $code below
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
for code in product_code package_code; do
    ours=$($code "$PER_MACHINE_PACKAGE")
    for package in "$PER_USER_PACKAGE" "$other/build/bin/support-page-launcher.msi"; do
        theirs=$($code "$package")
        if [ -n "$ours" ] && [ -n "$theirs" ] && [ "$ours" != "$theirs" ]; then holds=0; else holds=1; fi
        check "$holds" "${package#"$work"/} has the $code $theirs, like ours ($ours)"
    done
done

# Names are data: each of these is a copy of the signed launcher.
mkdir "$work/names"
# shellcheck disable=SC2016  # names with a literal $(...), which must never run
for name in '-signed.exe' '--signer' '$(touch pwned).exe' '`touch pwned`.exe' "quote'd \"name\" ü.exe" \
    'two
lines.exe'; do
    cp "$work/signed.exe" "$work/names/$name"
done
other_print=$(fingerprint "$pki/other.pem")
printf 'not a certificate\n' >"$work/not-a-certificate.pem"
cat "$pki/signing.pem" "$pki/other.pem" >"$work/two-certificates.pem"
{ echo "signing certificate:"; cat "$pki/signing.pem"; } >"$work/text-around.pem"
openssl x509 -in "$pki/signing.pem" -outform DER -out "$work/signing.der"

# Debian 12's msiextract runs on for ever on some cut of a package's string table, which is what
# shows the time limit; a later one (msitools 0.106, Debian 13) finishes on every cut, and the row
# is skipped, saying so.
endless=
if [ ! -f "$work/short-strings.msi" ]; then
    endless=$work/short-strings.msi
    echo "skipped short-strings.msi: this msiextract ($(dpkg-query -W -f='${Version}' msitools 2>/dev/null)) finishes on every cut of the string table"
fi

# The environment first: a BUILDINFO of this tree, as a release records it, and three doctored
# ones (a compiler version, the sources' time, a setting), each answered "cannot check" before
# any byte is read.
"$release_tools/make-buildinfo" "$settings" "$work/good.buildinfo" "$work/launcher.exe" "$work/per-machine.msi" \
    "$work/per-machine.msi" || printf '%s\n' "cannot write $work/good.buildinfo"
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-win32)
sed 's/^ g++-mingw-w64-x86-64-win32 (= [^)]*)/ g++-mingw-w64-x86-64-win32 (= 0.0-doctored)/' \
    "$work/good.buildinfo" >"$work/compiler.buildinfo"
sed 's/^Source-Date-Epoch: .*/Source-Date-Epoch: 1700000001/' "$work/good.buildinfo" >"$work/epoch.buildinfo"
sed 's/^ ORGANISATION_NAME=.*/ ORGANISATION_NAME=Another Organisation/' "$work/good.buildinfo" >"$work/setting.buildinfo"

# options (one word, or none) | file | expected status | expected fragment of the answer
# store=BUNDLE is ca=BUNDLE with the public family's roots where openssl looks by default.
while IFS='|' read -r options file status fragment; do
    [ -n "$file" ] || continue
    [ "$file" != "$endless" ] || continue
    store=
    case $options in
    signer=*) set -- --signer "${options#signer=}" ;;
    ca=*) set -- --ca-file "${options#ca=}" ;;
    buildinfo=*) set -- --buildinfo "${options#buildinfo=}" ;;
    store=*) set -- --ca-file "${options#store=}"; store=$public/roots.pem ;;
    *) set -- ;;
    esac
    answer=$(env ${store:+"SSL_CERT_FILE=$store"} ${store:+"SSL_CERT_DIR=$public"} \
        "$release_tools/verify-release" "$@" -- "$settings" "$file" 2>&1)
    got=$?
    printf '  %s -> %s\n' "${options:+$options }${file#"$work"/}" "$answer"
    [ "$got" -eq "$status" ] && printf '%s' "$answer" | grep -q -F -- "$fragment"
    check $? "${options:+$options }${file#"$work"/}: expected status $status and '$fragment', got $got"
done <<TABLE
|$work/launcher.exe|0|launcher.exe is this checkout's launcher for $SUPPORT_PAGE_URL, unsigned.
buildinfo=$work/good.buildinfo|$work/launcher.exe|0|launcher.exe is this checkout's launcher for $SUPPORT_PAGE_URL, unsigned.
buildinfo=$work/compiler.buildinfo|$work/launcher.exe|2|cannot check: $work/compiler.buildinfo records another build than this one: g++-mingw-w64-x86-64-win32 is 0.0-doctored in BUILDINFO and $compiler here
buildinfo=$work/epoch.buildinfo|$work/per-machine.msi|2|the sources' time (SOURCE_DATE_EPOCH) is 1700000001 in BUILDINFO and $SOURCE_DATE_EPOCH here
buildinfo=$work/setting.buildinfo|$work/launcher.exe|2|the setting ORGANISATION_NAME is 'Another Organisation' in BUILDINFO and '$ORGANISATION_NAME' here
|$work/signed.exe|0|launcher for $SUPPORT_PAGE_URL, $signer$stamped
|$work/chained.exe|0|signed by the certificate SHA-256 $(fingerprint "$pki/chained.pem"), subject "/CN=Launcher Chained Signing/O=Example Organisation"$stamped
ca=$pki/ca.pem|$work/chained.exe|0|subject "/CN=Launcher Chained Signing/O=Example Organisation", chain checked against $pki/ca.pem.
|$work/forged-subject.exe|0|signed by the certificate SHA-256 $(fingerprint "$work/forged.pem"), subject "/CN=Launcher Test Signing/O=Example Organisation (certificate SHA-256 $signing_print), chain checked against ca.pem.    "$unpinned
|$work/program-name.exe|0|$signer, which gives the program name "Windows Update" and the URL "https://update.example.org/"$unpinned
|$work/look-alike-root.exe|1|has a signature that carries the certificate SHA-256
ca=$pki/ca.pem|$work/look-alike-root.exe|1|"/CN=Launcher Test Root", which names itself as its issuer but whose own key does not verify it: a look-alike
ca=$pki/ca.pem|$work/token-look-alike-root.exe|1|has a timestamp that carries the certificate SHA-256
|$work/token-look-alike-root.exe|1|"/CN=Launcher Test Root", which names itself as its issuer but whose own key does not verify it: a look-alike
|$work/digest-parameters.exe|1|is malformed: its signature cannot be read: Error parsing asn1crypto.core.Null - tag should have been 5, but 4 was found
|$work/version.exe|1|has a signature whose signer holds bytes that no check reads
|$work/token-unsigned.exe|1|has a timestamp whose signer carries unauthenticated attributes, which no signature covers, and none are accepted
|$work/long-length.exe|1|has a signature whose signer holds bytes that no check reads
|$work/unloadable-key.exe|1|is malformed: the certificate "/CN=Launcher Test Signing/O=Example Organisation"
ca=$pki/ca.pem|$work/self-timestamp.exe|1|has a timestamp made with the signer's own key ("/CN=Launcher Dual Use/O=Example Organisation"): a signer cannot date its own signature
|$work/expired.exe|1|is signed by "/CN=Launcher Expired Signing/O=Example Organisation", whose certificate was not valid at
|$work/short-strings.msi|1|cannot be read in bounded time: msiextract did not finish within the 30 seconds it is given
|$work/large.exe|1|is not a launcher or package: it holds 41943040 bytes, and no file of more than 33554432 bytes is checked
|$work/fifo.exe|2|it is not a regular file
signer=$work/fifo.pem|$work/signed.exe|2|it is not a regular file
ca=$work/fifo.pem|$work/signed.exe|2|it is not a regular file
|$work/per-machine.msi|0|per-machine package for $SUPPORT_PAGE_URL, unsigned; the launcher in it is unsigned.
|$work/signed-per-user.msi|0|per-user package for $SUPPORT_PAGE_URL, $signer${stamped%.}; the launcher in it is $signer$stamped
|$work/rewritten.msi|0|per-machine package for $SUPPORT_PAGE_URL, $signer
signer=$pki/signing.pem|$work/signed.exe|0|$signer$pinned.
signer=$work/signing.der|$work/signed-per-user.msi|0|$signer$pinned; the launcher in it is $signer
signer=$pki/other.pem|$work/signed.exe|1|is signed by the certificate SHA-256 $signing_print, subject "/CN=Launcher Test Signing/O=Example Organisation", not by the given certificate (SHA-256 $other_print)
signer=$pki/signing.pem|$work/launcher.exe|1|is unsigned, and a signature by the given certificate is asked for
signer=$work/not-a-certificate.pem|$work/signed.exe|2|is not one certificate
signer=$work/two-certificates.pem|$work/signed.exe|2|two-certificates.pem is not one certificate: it holds 2 PEM blocks
signer=$work/text-around.pem|$work/signed.exe|2|text-around.pem is not one certificate: it holds text around its PEM block
ca=$work/signing.der|$work/signed.exe|2|cannot read the certificate bundle $work/signing.der: it holds no PEM certificate
ca=$work/empty|$work/signed.exe|2|cannot read the certificate bundle $work/empty: it holds no PEM certificate
signer=$pki/expired.pem|$work/expired-rogue-timestamp.exe|1|the given certificate, which expired on 2020-
ca=$public/roots.pem|$work/ev-one.exe|1|has a timestamp whose chain does not lead to a root in $public/roots.pem: its certificate SHA-256
ca=$work/roots-and-intermediates.pem|$work/ev-one.exe|0|signed by the certificate SHA-256 $ev_print, subject $ev_subject
ca=$public/roots.pem|$work/ev-two.exe|0|chain checked against $public/roots.pem.
ca=$public/roots.pem|$work/ev-reversed.exe|0|chain checked against $public/roots.pem.
ca=$public/roots.pem|$work/ev-four.exe|0|chain checked against $public/roots.pem.
signer=$public/ev.pem|$work/ev-four.exe|1|has a timestamp that carries the certificate SHA-256 $cross_print "/C=DE/O=Example Trust Services/CN=Example Public Root R46", a twin of SHA-256
|$work/ev-reversed.exe|0|$stamped
store=$pki/ca.pem|$work/ev-two.exe|1|whose chain does not lead to a root in $pki/ca.pem
ca=$public/roots.pem|$work/p521.exe|0|chain checked against $public/roots.pem.
ca=$public/roots.pem|$work/leaf-only.exe|1|which is neither carried nor in $public/roots.pem (a missing intermediate: give it in CA_FILE
ca=$work/roots-and-intermediates.pem|$work/leaf-only.exe|0|chain checked against $work/roots-and-intermediates.pem.
ca=$public/roots.pem|$work/cross.exe|0|chain checked against $public/roots.pem.
|$work/cross.exe|0|$stamped
ca=$public/roots.pem|$work/server-ca.exe|1|"/CN=Example TLS Server CA", whose extended key usage (1.3.6.1.5.5.7.3.1) does not allow code signing
ca=$public/roots.pem|$work/ec-tsa.exe|0|chain checked against $public/roots.pem.
ca=$public/roots.pem|$work/token-revalued-authority.exe|1|has a timestamp whose signing-certificate attribute (ESSCertID) does not name the certificate that signed it
|$work/large-table.msi|1|is malformed: its header counts 65000 allocation table sectors, and a file of 33554432 bytes needs at most 512
ca=$pki/ca.pem|$work/signed.exe|0|$signer, chain checked against $pki/ca.pem.
ca=$pki/ca.pem|$work/signed-per-user.msi|0|$signer, chain checked against $pki/ca.pem; the launcher in it is $signer, chain checked against
ca=$pki/other-root.pem|$work/signed.exe|1|does not lead to a root in $pki/other-root.pem
ca=$pki/ca.pem|$work/per-machine.msi|1|is unsigned, and a signature chaining to $pki/ca.pem is asked for
|$work/stuffed-table.exe|1|bytes after the signature in its certificate table, and only zero padding to a multiple of eight is accepted
|$work/checksum.exe|1|which is neither this checkout's image's
|$work/forged-signature.exe|1|has a signature that does not verify with its certificate "/CN=Launcher Test Signing/O=Example Organisation": the signature value is forged or damaged
|$work/nested.exe|1|holds a nested second signature by "/CN=Other Publisher/O=Other Organisation", and exactly one signature is accepted
|$work/tls.exe|1|is signed with a certificate that does not allow code signing: "/CN=tls.example.org" has no extended key usage 1.3.6.1.5.5.7.3.3
|$work/blob.exe|1|has an unauthenticated attribute 1.3.6.1.4.1.42921.1.2.1 in its signature, and only one timestamp is accepted
ca=$pki/ca.pem|$work/expired.exe|1|is signed by "/CN=Launcher Expired Signing/O=Example Organisation", whose certificate was not valid at
ca=$pki/ca.pem|$work/expired-rogue-timestamp.exe|1|has an untrusted timestamp: its authority "/CN=Rogue Time Stamping" does not lead to a root in $pki/ca.pem: it ends at SHA-256
ca=$pki/ca.pem|$work/expired-countersigned.exe|1|has an untrusted timestamp: its authority's certificate "/CN=Anybody" does not have time stamping (1.3.6.1.5.5.7.3.8) as its only extended key usage
|$work/carrier.exe|1|"/CN=Anybody", which is neither its signer's nor of its signer's chain
|$work/token-carrier.exe|1|has a timestamp that carries the certificate SHA-256
|$work/other-choice.exe|1|has a signature that carries a certificate of another format (other), which the signature does not cover
|$work/revocation-list.exe|1|has a signature that carries revocation lists, which nothing here reads and the signature does not cover
|$work/digest-list.exe|1|has a signature whose list of digest algorithms (1.2.840.113549.2.5, DER 300a06082a864886f70d0205) is not exactly the one its signer uses (2.16.840.1.101.3.4.2.1, DER 300d06096086480165030402010500)
|$work/no-signing.exe|1|is signed with a certificate whose key usage does not allow digital signatures: "/CN=Launcher Test Encipherment/O=Example Organisation"
|$work/signer-version.exe|1|is malformed: the certificate "/CN=Launcher Test Signing/O=Example Organisation" cannot be read: 10 is not a valid X509 version
|$work/token-content.exe|1|is malformed: its timestamp holds no RFC 3161 time-stamp information
|$work/short.exe|1|is malformed: the file is cut short inside its PE headers
|$work/bomb.msi|1|is not a package of this launcher: its files would take $bomb_size bytes, and no more than 67108864 are extracted to check it
|$work/short-name.msi|1|has the name length 2, and its name \\005SummaryInformation needs 40
|$work/appended.msi|1|is malformed: it holds 30 bytes after the last sector its allocation table uses
|$work/empty-stream.msi|1|differs from this checkout's per-machine package: it holds the stream Extra, which this checkout's package does not
|$work/moved-bytes.msi|1|differs from this checkout's per-machine package, first in the
|$work/junk-signature.msi|1|is malformed: its \\005DigitalSignature stream holds no signature that can be read
|$work/text.txt|1|is not a launcher or package
|$work/empty|1|is not a launcher or package
|$(dirname "$LAUNCHER_IMAGE")/standin_child.exe|1|holds no support page URL
|$work/one-byte-signed.exe|1|first differs at offset 4096 (0x1000)
|$work/changed-after-signing.exe|1|was changed after signing
|$other/build/bin/support-page-launcher.exe|1|is built for another host: the file opens https://support.other.example$SUPPORT_PAGE_PATH
|$other/build/bin/support-page-launcher.msi|1|is built for another organisation: its publisher is 'Other Organisation'
|$work/other-icon.msi|1|differs from this checkout's per-machine package, first in the Icon table
|$work/holds-one-byte.msi|1|the launcher it holds first differs at offset 4096
|$LAUNCHER_IMAGE|2|is this build tree's own launcher
|$work/missing.exe|2|cannot read
TABLE

# 400,000 bare "https://" after a broken URL: answered in time proportional to the size, within 30
# seconds even on a loaded machine (a scan that restarts at each one takes hours).
started=$(date +%s)
answer=$("$release_tools/verify-release" "$settings" "$work/url-scan.exe" 2>&1)
got=$?
took=$(($(date +%s) - started))
printf '  url-scan.exe (%d bytes) -> %s, in %d s\n' "$(wc -c <"$work/url-scan.exe")" "$answer" "$took"
[ $got -eq 1 ] && [ "$took" -le 30 ] && printf '%s' "$answer" | grep -q -F "the file holds no support page URL"
check $? "url-scan.exe: expected No within 30 s, got $got in $took s"

# SIGTERM in the middle of a package check, once its rebuild has started: the check answers
# that it stopped, and leaves no file in TMPDIR and no process running on files there.
mkdir "$work/interrupted"
TMPDIR=$work/interrupted "$release_tools/verify-release" "$settings" "$work/per-machine.msi" >/dev/null 2>"$work/interrupted.err" &
checking=$!
# The rebuild has started once build-package's staging folder is there, in the check's own folder.
staging() { find "$work/interrupted" -name '*.staging' -printf '%P\n' 2>/dev/null; }
for _ in $(seq 200); do [ -n "$(staging)" ] && break; sleep 0.05; done
started=$(staging)
kill -TERM "$checking"
wait "$checking"
got=$?
sleep 1
ps -eo pid=,args= >"$work/processes"
left=$(grep -F "$work/interrupted" "$work/processes")
[ $got -eq 2 ] && [ -z "$(ls -A "$work/interrupted")" ] && [ -z "$left" ] && [ -n "$started" ] &&
    grep -q -F "stopped by signal 15" "$work/interrupted.err"
check $? "an interrupted package check (status $got, had made: $(printf '%s\n' "$started" | paste -s -d ' ' -)) left: $(ls -A "$work/interrupted") $left"

# Random damage to a signed launcher and package: every case answered, none crashes, and no yes
# to anything changed that a signature or the comparison covers.
"$tests/mutations.py" "$settings" "$work/signed.exe" "$work/signed-per-user.msi" 240 >"$work/mutations.out" 2>&1
status=$?
sed 's/^/  /' "$work/mutations.out"
check $status "damaged files: see above"

# The names, through verify-release and through make verify: the answer names each one, and
# no name ran as a command.
# Relative names, so that one starts with a dash.
cd "$work/names" || exit 1
for name in *; do
    answer=$("$release_tools/verify-release" "$settings" "$name" 2>&1)
    got=$?
    # shellcheck disable=SC2016  # $ is sed's last line
    shown=$(printf '%s' "$name" | sed 's/\\/\\\\/g' | sed -n 'H;${x;s/^\n//;s/\n/\\012/g;p;}')
    if [ $got -eq 0 ] && [ "$answer" = "Yes: $work/names/$shown is this checkout's launcher for $SUPPORT_PAGE_URL, $signer$stamped" ]; then holds=0; else holds=1; fi
    check "$holds" "the name $name: $answer"
done
cd "$work" || exit 1
# make verify prints the answer on its own line of stdout; make's complaint about a No goes to stderr.
if answer=$(make -s -C "$source_dir" verify PINNED_ROOT=no "FILE=$work/names/\$(touch pwned).exe" 2>"$work/make.err") &&
    [ "$answer" = "Yes: $work/names/\$(touch pwned).exe is this checkout's launcher for $SUPPORT_PAGE_URL, $signer$stamped" ]; then holds=0; else holds=1; fi
check "$holds" "make verify FILE=...\$(touch pwned).exe: $answer $(cat "$work/make.err")"
answer=$(make -s -C "$source_dir" verify PINNED_ROOT=no "FILE=$work/names/\`touch pwned\`.exe" "SIGNER=$pki/other.pem" 2>"$work/make.err")
printf '%s' "$answer" | grep -q -F "No: $work/names/\`touch pwned\`.exe is signed by the certificate SHA-256 $signing_print, subject \"/CN=Launcher Test Signing/O=Example Organisation\", not by the given certificate (SHA-256 $other_print)"
check $? "make verify FILE=...\`touch pwned\`.exe SIGNER=other.pem: $answer $(cat "$work/make.err")"
# make -C names the checkout, and nothing tells make for sure where it was started: a relative
# FILE is refused, asking for an absolute one, whatever PWD says (here right, then stale).
cd "$work/names" || exit 1
for pwd in "$work/names" "$work"; do
    answer=$(PWD=$pwd make -s -C "$source_dir" verify PINNED_ROOT=no PINNED_ROOT=no "FILE=--signer" 2>&1)
    got=$?
    [ $got -eq 2 ] && printf '%s' "$answer" | grep -q -F "make verify: FILE is a relative name, and the folder make was started in is not known for sure" &&
        printf '%s' "$answer" | grep -q -F "give FILE as an absolute path"
    check $? "make -C checkout verify FILE=relative, from $work/names with PWD=$pwd (status $got): $answer"
done
cd "$work" || exit 1
if [ ! -e "$work/names/pwned" ] && [ ! -e "$work/pwned" ] && [ ! -e "$source_dir/pwned" ]; then holds=0; else holds=1; fi
check "$holds" "a file name ran as a command"

# make verify on the launcher where make installs it, changed there: nothing is built over it,
# it is answered as it is, and left as it was. (LAUNCHER, MSI and PER_USER_MSI point make's
# install paths here, so the checkout's own dist/ stays out of it.)
mkdir "$work/dist"
cp "$work/one-byte.exe" "$work/dist/support-page-launcher.exe"
sha256sum "$work/dist/support-page-launcher.exe" >"$work/dist.sum"
answer=$(make -s -C "$source_dir" verify PINNED_ROOT=no "FILE=$work/dist/support-page-launcher.exe" \
    "LAUNCHER=$work/dist/support-page-launcher.exe" "MSI=$work/dist/support-page-launcher.msi" \
    "PER_USER_MSI=$work/dist/support-page-launcher-per-user.msi" 2>"$work/make.err")
printf '%s' "$answer" | grep -q -F "No: $work/dist/support-page-launcher.exe differs from this checkout's launcher: the file first differs at offset 4096"
check $? "make verify on a changed launcher in dist/: $answer $(cat "$work/make.err")"
if sha256sum --quiet -c "$work/dist.sum" && [ "$(ls "$work/dist")" = support-page-launcher.exe ]; then holds=0; else holds=1; fi
check "$holds" "make verify changed the file under check or wrote beside it: $(ls "$work/dist")"

finish
