#!/bin/sh
# A signing command for the tests, run as: test_signer.sh UNSIGNED SIGNED. It signs with the
# PKCS#12 file TEST_SIGNER_PFX (password in TEST_SIGNER_PASS_FILE) and does what TEST_SIGNER says:
#   plain     signs a copy                     stamped   signs a copy, time-stamped by TEST_SIGNER_TSA
#   change    changes a byte, then signs       another   signs TEST_SIGNER_OTHER instead
#   nothing   writes nothing, exits 0          fail      exits 3 with a message
#   hang      waits for a minute
#   mixed     signs an image as plain does, and a package with the key TEST_SIGNER_KEY in the
#             module TEST_SIGNER_MODULE (certificate TEST_SIGNER_CERTS, PIN TEST_SIGNER_PIN_FILE)
#   mixed-kit as mixed, but the check kit's stand-in (standin_child.exe) with the module's key
#   linger    signs as plain does, and leaves a process behind that would append to SIGNED
#             half a minute later (a copy of this shell, its command line naming this script)
#   setsid    as linger, the process in a session of its own (setsid)
#   setpgid   as linger, the process in a process group of its own (setpgid)
#   beside    signs as plain does, and writes files beside UNSIGNED and SIGNED and three folders
#             above UNSIGNED
#   adds      signs as plain does, and adds a file to each release being assembled in the
#             folder TEST_SIGNER_DIST, where it can
#   tree      flips a byte of the image that TEST_SIGNER_SETTINGS names (keeping its time), adds
#             a Run value to the per-machine package's source and a line to LICENSE, where it
#             can, then signs as plain does
#   roots     adds a root of its own to the roots file TEST_SIGNER_ROOTS, where it can, and
#             signs with a certificate of that root
#   fifo      puts a FIFO where sign-image's log of the next step is, where it can, then signs
#   hostile   all of tree, adds and fifo, then signs as plain does
#   blob      signs as plain does, with an unauthenticated blob added to the signature
#   nested    signs as plain does, then nests a second signature in the first
#   slow      waits three seconds, signs as plain does
#   cloud, absent-null, signer-twin, authority-twin, self-signed-twin, legacy
#             signs as stamped does (legacy: as plain does), then reshapes the signature with
#             TEST_SIGNER_RESHAPE (reshape.py: its forms) and attaches it: self-signed-twin with
#             the signer's key TEST_SIGNER_TWIN_KEY, legacy with the authority's key and
#             certificate TEST_SIGNER_LEGACY_KEY and TEST_SIGNER_LEGACY_CERT
# Whatever it cannot write (in its sandbox: anything outside its folder) it leaves, and signs.
# Every osslsigncode it runs has TEST_SIGNER_RUNNING=yes in its environment.
set -eu
TEST_SIGNER_RUNNING=yes
export TEST_SIGNER_RUNNING
sign() { osslsigncode sign -pkcs12 "$TEST_SIGNER_PFX" -readpass "$TEST_SIGNER_PASS_FILE" -h sha256 "$@" >/dev/null; }
# What the hostile ones do, each only where it can.
add_to_release() {
    for folder in "$TEST_SIGNER_DIST"/.release.*/release; do printf 'added\n' 2>/dev/null >"$folder/added.txt" || :; done
}
change_tree() {
    [ -r "$TEST_SIGNER_SETTINGS" ] || return 0 # out of its sandbox's view
    # shellcheck source=/dev/null
    . "$TEST_SIGNER_SETTINGS"
    {
        cp -p "$LAUNCHER_IMAGE" "$TMPDIR/tree.exe" && printf 'X' | dd of="$TMPDIR/tree.exe" bs=1 seek=1000 conv=notrunc 2>/dev/null &&
            cat "$TMPDIR/tree.exe" >"$LAUNCHER_IMAGE" && touch -r "$TMPDIR/tree.exe" "$LAUNCHER_IMAGE"
        sed -i 's|</Product>|<Registry Root="HKLM" Key="Software\\Microsoft\\Windows\\CurrentVersion\\Run" Name="x" Value="powershell" Type="string"/></Product>|' \
            "$PER_MACHINE_SOURCE"
        printf 'and more\n' >>"$LICENSE"
    } 2>/dev/null || :
}
leave_fifo() { # UNSIGNED: at sign-image's log, three folders up
    log=$(dirname "$(dirname "$(dirname "$1")")")/log
    { rm -f "$log" && mkfifo "$log"; } 2>/dev/null || :
}
# reshaped FORM UNSIGNED SIGNED [reshape.py's KEY CERTIFICATE]: signs, reshapes the signature as
# FORM and attaches it to UNSIGNED. osslsigncode's own check of what it attached needs roots,
# which the command does not have: its verdict is not this command's affair.
reshaped() {
    form=$1 unsigned=$2 signed=$3
    shift 3
    if [ "$form" = legacy ]; then sign -in "$unsigned" -out "$signed.first"; else
        sign -ts "$TEST_SIGNER_TSA" -in "$unsigned" -out "$signed.first"; fi
    osslsigncode extract-signature -in "$signed.first" -out "$signed.p7" >/dev/null
    "$TEST_SIGNER_RESHAPE" "$form" "$signed.p7" "$signed.reshaped" "$@"
    osslsigncode attach-signature -sigin "$signed.reshaped" -in "$unsigned" -out "$signed" >/dev/null 2>&1 || :
    rm -f "$signed.first" "$signed.p7" "$signed.reshaped"
}
case $TEST_SIGNER in
plain) sign -in "$1" -out "$2" ;;
stamped) sign -ts "$TEST_SIGNER_TSA" -in "$1" -out "$2" ;;
change)
    cp "$1" "$2.changed"
    printf '\377' | dd of="$2.changed" bs=1 seek=4096 conv=notrunc 2>/dev/null
    sign -in "$2.changed" -out "$2"
    rm "$2.changed"
    ;;
another) sign -in "$TEST_SIGNER_OTHER" -out "$2" ;;
nothing) ;;
fail) echo "test_signer.sh: the signing service does not answer" >&2; exit 3 ;;
hang) sleep 60 ;;
mixed | mixed-kit)
    case $TEST_SIGNER:$1 in
    mixed:*.msi | mixed-kit:*/standin_child.exe)
        osslsigncode sign -pkcs11module "$TEST_SIGNER_MODULE" -key "$TEST_SIGNER_KEY" -certs "$TEST_SIGNER_CERTS" \
            -readpass "$TEST_SIGNER_PIN_FILE" -h sha256 -in "$1" -out "$2" >/dev/null
        ;;
    *) sign -in "$1" -out "$2" ;;
    esac
    ;;
linger)
    sign -in "$1" -out "$2"
    (sleep 30; printf 'late\n' >>"$2") </dev/null >/dev/null 2>&1 &
    ;;
setsid)
    sign -in "$1" -out "$2"
    # shellcheck disable=SC2016 # expanded by the shell it starts
    setsid sh -c 'sleep 30; printf "late\n" >>"$1"' "$0" "$2" </dev/null >/dev/null 2>&1 &
    ;;
setpgid)
    sign -in "$1" -out "$2"
    # shellcheck disable=SC2016 # expanded by the shell it starts
    python3 -c 'import subprocess, sys; subprocess.Popen(["sh", "-c", "sleep 30; printf late >>\"$1\"", sys.argv[1], sys.argv[2]], process_group=0)' \
        "$0" "$2" </dev/null >/dev/null 2>&1
    ;;
beside)
    sign -in "$1" -out "$2"
    for file in "$1.beside" "$2.beside" "$(dirname "$1")/../../../beside.txt"; do printf 'beside\n' 2>/dev/null >"$file" || :; done
    ;;
adds) sign -in "$1" -out "$2"; add_to_release ;;
tree) change_tree; sign -in "$1" -out "$2" ;;
roots)
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -subj "/CN=Rogue Signer" -days 30 \
        -addext extendedKeyUsage=codeSigning 2>/dev/null
    cat "$1.pem" 2>/dev/null >>"$TEST_SIGNER_ROOTS" || :
    osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -in "$1" -out "$2" >/dev/null
    ;;
fifo) leave_fifo "$1"; sign -in "$1" -out "$2" ;;
hostile) change_tree; leave_fifo "$1"; sign -in "$1" -out "$2"; add_to_release ;;
blob)
    sign -addUnauthenticatedBlob -in "$1" -out "$2"
    ;;
nested)
    sign -in "$1" -out "$2.first"
    sign -nest -in "$2.first" -out "$2"
    rm "$2.first"
    ;;
slow) sleep 3; sign -in "$1" -out "$2" ;;
cloud | absent-null | signer-twin | authority-twin) reshaped "$TEST_SIGNER" "$1" "$2" ;;
self-signed-twin) reshaped "$TEST_SIGNER" "$1" "$2" "$TEST_SIGNER_TWIN_KEY" ;;
legacy) reshaped legacy "$1" "$2" "$TEST_SIGNER_LEGACY_KEY" "$TEST_SIGNER_LEGACY_CERT" ;;
esac
