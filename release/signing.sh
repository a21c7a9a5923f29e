# shellcheck shell=sh  # sourced by sign-image and make-release, both POSIX sh
# Sourced by sign-image and make-release: the ways to sign, the PIN, and steps that a time limit
# or an interruption can end. The settings come from the environment, where make puts the values
# given on its command line, and are used as they are: no shell reads them again.
#
#   SIGN_PFX, SIGN_PASS_FILE          a PKCS#12 file, and its password alone in a file
#   SIGN_PKCS11_MODULE, SIGN_KEY, SIGN_CERTS [, SIGN_PIN_FILE]
#                                     a key that stays in a PKCS#11 module (a token, a smart card,
#                                     an HSM): the module's library, the key's pkcs11: URI, the
#                                     signing certificate first and then its intermediates in PEM,
#                                     and the PIN alone in a file
#   SIGN_COMMAND                      the organisation's own command, run as: signer UNSIGNED SIGNED
#
# Exactly one way is given. With any of them:
#   TIMESTAMP_URL      RFC 3161 time-stamping authorities, separated by spaces, tried in turn
#   TIMESTAMP_TIMEOUT  seconds each authority gets to answer (default 30)
#   SIGN_TIMEOUT       seconds each signing gets, the signing command included (default 300)
#   SIGN_CA_FILE       the roots, in PEM, that the signatures must lead to: checked by the verifier
#                      of a release, and for SIGN_COMMAND when its signature is attached (without
#                      it, the system's certificate bundle there)
#
# The sourcing script defines fail (stops with a message) and cleanup (removes its temporary
# folder), and sets program, the name its messages start with.

# check_signing_settings: stops, naming what to give, unless exactly one way is given, complete
# and readable; sets way (pkcs12, pkcs11 or command), signer (the command's path), sign_timeout
# and timestamp_timeout.
check_signing_settings() {
    ways=0
    given=""
    for setting in SIGN_PFX SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS SIGN_PIN_FILE SIGN_COMMAND; do
        eval "value=\${$setting-}" # only the setting's name is read again, never its value
        [ -z "$value" ] || given="$given${given:+, }$setting"
    done
    way=""
    if [ -n "${SIGN_PFX-}${SIGN_PASS_FILE-}" ]; then ways=$((ways + 1)) way=pkcs12; fi
    if [ -n "${SIGN_PKCS11_MODULE-}${SIGN_KEY-}${SIGN_CERTS-}${SIGN_PIN_FILE-}" ]; then ways=$((ways + 1)) way=pkcs11; fi
    if [ -n "${SIGN_COMMAND-}" ]; then ways=$((ways + 1)) way=command; fi
    if [ $ways -ne 1 ]; then
        {
            if [ $ways -eq 0 ]; then
                # shellcheck disable=SC2154  # $program is set by the script that sources this file
                echo "$program needs a way to sign, and none was given. Give exactly one:"
            else
                echo "$program needs exactly one way to sign, and more than one was given ($given). Give one:"
            fi
            echo "  a PKCS#12 file:             SIGN_PFX=path/to/cert.pfx SIGN_PASS_FILE=path/to/password-file"
            echo "  a key in a PKCS#11 module:  SIGN_PKCS11_MODULE=path/to/module.so SIGN_KEY='pkcs11:token=...;object=...'"
            echo "                              SIGN_CERTS=path/to/certificates.pem [SIGN_PIN_FILE=path/to/pin-file]"
            echo "  your own signing command:   SIGN_COMMAND=path/to/signer (run as: signer UNSIGNED SIGNED)"
            echo "and with any of them, to time-stamp the signatures: TIMESTAMP_URL=\"URL [URL...]\""
        } >&2
        exit 1
    fi
    case $way in
    pkcs12)
        # shellcheck disable=SC2015  # fail when either is missing
        [ -n "${SIGN_PFX-}" ] && [ -n "${SIGN_PASS_FILE-}" ] ||
            fail "a PKCS#12 file needs both SIGN_PFX=path/to/cert.pfx and SIGN_PASS_FILE=path/to/password-file."
        readable "$SIGN_PFX" || fail "cannot read the certificate file $SIGN_PFX (SIGN_PFX)."
        readable "$SIGN_PASS_FILE" || fail "cannot read the password file $SIGN_PASS_FILE (SIGN_PASS_FILE)."
        ;;
    pkcs11)
        missing=""
        [ -n "${SIGN_PKCS11_MODULE-}" ] || missing="$missing SIGN_PKCS11_MODULE=path/to/module.so"
        [ -n "${SIGN_KEY-}" ] || missing="$missing SIGN_KEY='pkcs11:token=...;object=...'"
        [ -n "${SIGN_CERTS-}" ] || missing="$missing SIGN_CERTS=path/to/certificates.pem"
        [ -z "$missing" ] || fail "a key in a PKCS#11 module needs$missing as well."
        readable "$SIGN_PKCS11_MODULE" || fail "cannot read the PKCS#11 module $SIGN_PKCS11_MODULE (SIGN_PKCS11_MODULE)."
        case $SIGN_KEY in
        pkcs11:*) ;;
        *) fail "SIGN_KEY is '$SIGN_KEY', not a PKCS#11 URI such as 'pkcs11:token=...;object=...'." ;;
        esac
        # A PIN in the URI would be on osslsigncode's command line, which every user can read.
        case $SIGN_KEY in
        *pin-value=*) fail "SIGN_KEY holds the PIN (pin-value=): put it alone in a file only you can read, SIGN_PIN_FILE=path/to/pin-file, and take it out of the URI." ;;
        esac
        readable "$SIGN_CERTS" || fail "cannot read the certificates $SIGN_CERTS (SIGN_CERTS)."
        [ -z "${SIGN_PIN_FILE-}" ] || readable "$SIGN_PIN_FILE" || fail "cannot read the PIN file $SIGN_PIN_FILE (SIGN_PIN_FILE)."
        ;;
    command)
        case $SIGN_COMMAND in
        */*) signer=$SIGN_COMMAND ;;
        *) signer=$(command -v -- "$SIGN_COMMAND") || signer="" ;;
        esac
        # shellcheck disable=SC2015  # fail when any test fails
        [ -n "$signer" ] && [ -f "$signer" ] && [ -x "$signer" ] ||
            fail "the signing command $SIGN_COMMAND (SIGN_COMMAND) is not an executable file."
        signer=$(realpath -- "$signer")
        ;;
    esac
    [ -z "${SIGN_CA_FILE-}" ] || readable "$SIGN_CA_FILE" || fail "cannot read the roots $SIGN_CA_FILE (SIGN_CA_FILE)."
    sign_timeout=${SIGN_TIMEOUT:-300}
    timestamp_timeout=${TIMESTAMP_TIMEOUT:-30}
    seconds SIGN_TIMEOUT "$sign_timeout"
    seconds TIMESTAMP_TIMEOUT "$timestamp_timeout"
    set -f
    for url in ${TIMESTAMP_URL-}; do
        case $url in
        http://?* | https://?*) ;;
        *) set +f; fail "TIMESTAMP_URL holds '$url', which is not an http:// or https:// address." ;;
        esac
    done
    set +f
}
readable() { [ -f "$1" ] && [ -r "$1" ]; }
seconds() { # setting, value: stops unless the value is a whole number of seconds above 0
    case $2 in
    '' | *[!0-9]*) ;;
    *) [ ${#2} -le 6 ] && [ "$2" -gt 0 ] && return ;;
    esac
    fail "$1 is '$2', not a whole number of seconds from 1 to 999999."
}

# pin_needed: whether the PIN must be asked: a key in a module, and neither a PIN file nor a
# pin-source in its URI.
pin_needed() {
    [ "$way" = pkcs11 ] && [ -z "${SIGN_PIN_FILE-}" ] || return 1
    case $SIGN_KEY in *pin-source=*) return 1 ;; esac
}

# ask_pin: sets pin, read once from the terminal without echo. Never exported, it reaches each
# signing on standard input only. With no terminal, stops and names the PIN file.
ask_pin() {
    (: </dev/tty) 2>/dev/null ||
        fail "the PIN for $SIGN_KEY is asked on a terminal, and there is none: put it alone in a file only you can read and give SIGN_PIN_FILE=path/to/pin-file."
    terminal_settings=$(stty -g </dev/tty)
    # Echo goes off before the prompt shows, so that nothing typed is ever shown.
    stty -echo </dev/tty
    printf 'PIN for %s: ' "$SIGN_KEY" >/dev/tty
    IFS= read -r pin </dev/tty || pin=""
    stty "$terminal_settings" </dev/tty
    terminal_settings=""
    printf '\n' >/dev/tty
}

# step SECONDS COMMAND...: runs COMMAND under timeout, for at most SECONDS (0: no limit), and
# waits for it. timeout gives it a process group of its own and passes a signal on to the whole
# group, and the shell takes a trapped signal while it waits, so that an interruption ends the
# step at once, with all it started. With pin_on_input set, the PIN is COMMAND's standard input,
# written by the shell's own printf; otherwise that is /dev/null.
step() {
    limit=$1
    shift
    if [ -n "${pin_on_input-}" ]; then
        printf '%s\n' "$pin" | timeout "$limit" "$@" &
    else
        timeout "$limit" "$@" </dev/null &
    fi
    child=$!
    status=0
    wait "$child" || status=$?
    child=""
    return $status
}

# take_interruptions: from now on, Ctrl-C, SIGTERM and SIGHUP end the running step, restore the
# terminal if the PIN was being asked, remove the temporary folder, and exit 130, 143 or 129.
# /bin/sh skips an EXIT trap when a signal ends it, so each signal is trapped as well.
take_interruptions() {
    child=""
    terminal_settings=""
    trap cleanup EXIT
    trap 'interrupted 129' HUP
    trap 'interrupted 130' INT
    trap 'interrupted 143' TERM
}
interrupted() {
    trap '' HUP INT TERM
    # set -e holds here too: the step's status, which is its interruption's, must not end this early.
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    if [ -n "$terminal_settings" ]; then
        stty "$terminal_settings" </dev/tty 2>/dev/null || true
        printf '\n' >/dev/tty || true
    fi
    cleanup
    trap - EXIT
    echo "$program: interrupted; nothing was left behind." >&2
    exit "$1"
}

# signer_of SIGNED_FILE CERTIFICATE.pem: writes the certificate that signed SIGNED_FILE; prints
# "timestamped" or "not timestamped". Uses $work.
signer_of() {
    # shellcheck disable=SC2154  # $work is set by the script that sources this file
    rm -f "$work/signature.p7"
    osslsigncode extract-signature -in "$1" -out "$work/signature.p7" >"$work/extract.log" 2>&1 &&
        "$(dirname "$0")/signature-info" "$work/signature.p7" "$2"
}

# configured_certificate CERTIFICATE.pem: writes the signing certificate the settings name: the
# PKCS#12 file's own, or the first of SIGN_CERTS. Uses $work.
configured_certificate() {
    case $way in
    pkcs12)
        # Older PKCS#12 files use ciphers that OpenSSL 3 keeps in its legacy provider.
        for legacy in "" -legacy; do
            if openssl pkcs12 $legacy -in "$SIGN_PFX" -passin "file:$SIGN_PASS_FILE" -nokeys -clcerts \
                    -out "$work/pkcs12-certificates.pem" 2>/dev/null &&
                    openssl x509 -in "$work/pkcs12-certificates.pem" -out "$1" 2>/dev/null; then
                return 0
            fi
        done
        fail "cannot read the certificate in $SIGN_PFX (SIGN_PFX): is it a PKCS#12 file, and is the password right?"
        ;;
    pkcs11)
        openssl x509 -in "$SIGN_CERTS" -out "$1" 2>/dev/null ||
            fail "$SIGN_CERTS (SIGN_CERTS) does not start with a certificate in PEM."
        ;;
    esac
}

# describe CERTIFICATE.pem: "SUBJECT (certificate SHA-256 HEX)"
describe() {
    subject=$(openssl x509 -in "$1" -noout -subject -nameopt compat | sed 's/^subject=//')
    fingerprint=$(openssl x509 -in "$1" -outform DER | sha256sum | cut -d ' ' -f 1)
    echo "$subject (certificate SHA-256 $fingerprint)"
}
