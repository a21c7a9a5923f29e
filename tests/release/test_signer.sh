#!/bin/sh
# A signing command for the tests, run as: test_signer.sh UNSIGNED SIGNED. It signs with the
# PKCS#12 file TEST_SIGNER_PFX (password in TEST_SIGNER_PASS_FILE) and does what TEST_SIGNER says:
#   plain     signs a copy                     stamped   signs a copy, time-stamped by TEST_SIGNER_TSA
#   change    changes a byte, then signs       another   signs TEST_SIGNER_OTHER instead
#   nothing   writes nothing, exits 0          fail      exits 3 with a message
#   hang      writes its process id to TEST_SIGNER_PID and waits for a minute
#   mixed     signs an image as plain does, and a package with the key TEST_SIGNER_KEY in the
#             module TEST_SIGNER_MODULE (certificate TEST_SIGNER_CERTS, PIN TEST_SIGNER_PIN_FILE)
#   linger    signs as plain does, and leaves a process behind that would append to SIGNED
#             half a minute later; its process id goes to TEST_SIGNER_PID
#   beside    signs as plain does, and writes files beside UNSIGNED and SIGNED and three folders
#             above UNSIGNED
#   adds      signs as plain does, and adds a file to each release being assembled in the
#             folder TEST_SIGNER_DIST
#   nested    signs as plain does, then nests a second signature in the first
#   slow      writes its process id to TEST_SIGNER_PID, waits three seconds, signs as plain does
# Every osslsigncode it runs has TEST_SIGNER_RUNNING=yes in its environment.
set -eu
TEST_SIGNER_RUNNING=yes
export TEST_SIGNER_RUNNING
sign() { osslsigncode sign -pkcs12 "$TEST_SIGNER_PFX" -readpass "$TEST_SIGNER_PASS_FILE" -h sha256 "$@" >/dev/null; }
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
hang) echo $$ >"$TEST_SIGNER_PID"; exec sleep 60 ;;
mixed)
    case $1 in
    *.msi)
        osslsigncode sign -pkcs11module "$TEST_SIGNER_MODULE" -key "$TEST_SIGNER_KEY" -certs "$TEST_SIGNER_CERTS" \
            -readpass "$TEST_SIGNER_PIN_FILE" -h sha256 -in "$1" -out "$2" >/dev/null
        ;;
    *) sign -in "$1" -out "$2" ;;
    esac
    ;;
linger)
    sign -in "$1" -out "$2"
    (sleep 30; printf 'late\n' >>"$2") </dev/null >/dev/null 2>&1 &
    echo $! >"$TEST_SIGNER_PID"
    ;;
beside)
    sign -in "$1" -out "$2"
    for file in "$1.beside" "$2.beside" "$(dirname "$1")/../../../beside.txt"; do printf 'beside\n' >"$file"; done
    ;;
adds)
    sign -in "$1" -out "$2"
    for folder in "$TEST_SIGNER_DIST"/.release.*/release; do printf 'added\n' >"$folder/added.txt"; done
    ;;
nested)
    sign -in "$1" -out "$2.first"
    sign -nest -in "$2.first" -out "$2"
    rm "$2.first"
    ;;
slow) echo $$ >"$TEST_SIGNER_PID"; sleep 3; sign -in "$1" -out "$2" ;;
esac
