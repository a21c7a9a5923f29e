# shellcheck shell=sh disable=SC2034,SC2154 # the scripts that source this set program and work, and read roots_named
# Sourced by sign-image, make-release and one-at-a-time: the ways to sign, the roots that their
# chains and timestamps must lead to, the PIN, steps that a time limit or an interruption can end
# and that nothing of outlives, and the lock that lets one release at a time into a folder. The
# settings come from the environment, where make puts the values given on its command line, and
# are used as they are: no shell reads them again.
#
#   SIGN_PFX, SIGN_PASS_FILE          a PKCS#12 file, and its password alone in a file
#   SIGN_PKCS11_MODULE, SIGN_KEY, SIGN_CERTS [, SIGN_PIN_FILE]
#                                     a key that stays in a PKCS#11 module (a token, a smart card,
#                                     an HSM): the module's library, the key's pkcs11: URI, the
#                                     signing certificate first and then its intermediates in PEM,
#                                     and the PIN alone in a file
#   SIGN_COMMAND                      the organisation's own command, run as: signer UNSIGNED SIGNED
#                                     in a sandbox (steps/sandbox): as nobody, seeing the system's
#                                     programs read-only, a folder of its own writable, and the
#                                     paths SIGN_COMMAND_BIND names (separated by colons)
#                                     read-only; the network; only the environment
#                                     command_environment names, with the environment variables
#                                     SIGN_COMMAND_ENV names (separated by spaces);
#                                     SIGN_COMMAND_UID the user it runs as when the release runs
#                                     as root (a number, by default 65534, nobody);
#                                     SIGN_COMMAND_SANDBOX=none runs it without the sandbox, where
#                                     none can start
#   SIGN_DIGEST_COMMAND, SIGN_CERTS   signing by digest: the organisation's command, run as
#                                     signer ALGORITHM DIGEST SIGNATURE in the same sandbox with
#                                     the same settings, signs the digest the release computed
#                                     (of the signature's authenticated attributes) with its key
#                                     service and writes the raw signature; the release assembles
#                                     the signature around it with SIGN_CERTS (digest-signature)
#
# Exactly one way is given. With any of them:
#   TIMESTAMP_URL      RFC 3161 time-stamping authorities, separated by spaces, tried in turn
#   TIMESTAMP_TIMEOUT  seconds each authority gets to answer (default 30)
#   SIGN_TIMEOUT       seconds each signing gets, the signing command included (default 300)
#   SIGN_CA_FILE       the roots, in PEM, that every signature and every timestamp must lead to,
#                      whichever way signed; without it, the system's certificate bundle
#
# The sourcing script defines fail (stops with a message) and cleanup (removes its temporary
# folders), and sets program, the name its messages start with.
# shellcheck source=../steps/process-group.sh
. "$(dirname "$0")/../steps/process-group.sh"

# The system's certificate bundle (Debian's ca-certificates), which OpenSSL and osslsigncode
# use when they are given no roots.
system_roots=/etc/ssl/certs/ca-certificates.crt
# The environment the signing command gets, when set in the release's environment, besides HOME
# and TMPDIR (both in its own folder) and the variables SIGN_COMMAND_ENV names. docs/signing.md lists it too.
command_environment="PATH LANG LC_ALL TZ http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY"
# Settings of the other ways and of the release, which the signing command never gets.
withheld_settings="SIGN_PFX SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS SIGN_PIN_FILE SIGN_DIGEST_COMMAND SIGN_CA_FILE SIGN_COMMAND_ENV SIGN_COMMAND_SANDBOX SIGN_COMMAND_BIND SIGN_COMMAND_UID"
# KiB of data memory that osslsigncode gets in each step: a signing takes a few MiB, and an
# authority that answers without end would otherwise have it take gigabytes within seconds.
osslsigncode_memory=262144

# check_signing_settings: stops, naming what to give, unless exactly one way is given, complete
# and readable; sets way (pkcs12, pkcs11, command or digest), signer (the command's path) and
# command_named (its setting, for messages), sign_timeout
# and timestamp_timeout.
check_signing_settings() {
    ways=0
    given=""
    for setting in SIGN_PFX SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS SIGN_PIN_FILE SIGN_COMMAND SIGN_DIGEST_COMMAND; do
        eval "value=\${$setting-}" # only the setting's name is read again, never its value
        [ -z "$value" ] || given="$given${given:+, }$setting"
    done
    way=""
    if [ -n "${SIGN_PFX-}${SIGN_PASS_FILE-}" ]; then ways=$((ways + 1)) way=pkcs12; fi
    # SIGN_CERTS belongs to signing by digest when SIGN_DIGEST_COMMAND is given, else to a module.
    if [ -n "${SIGN_PKCS11_MODULE-}${SIGN_KEY-}${SIGN_PIN_FILE-}" ] ||
            { [ -n "${SIGN_CERTS-}" ] && [ -z "${SIGN_DIGEST_COMMAND-}" ]; }; then ways=$((ways + 1)) way=pkcs11; fi
    if [ -n "${SIGN_COMMAND-}" ]; then ways=$((ways + 1)) way=command; fi
    if [ -n "${SIGN_DIGEST_COMMAND-}" ]; then ways=$((ways + 1)) way=digest; fi
    if [ $ways -ne 1 ]; then
        {
            if [ $ways -eq 0 ]; then
                echo "$program needs a way to sign, and none was given. Give exactly one:"
            else
                echo "$program needs exactly one way to sign, and more than one was given ($given). Give one:"
            fi
            echo "  a PKCS#12 file:             SIGN_PFX=path/to/cert.pfx SIGN_PASS_FILE=path/to/password-file"
            echo "  a key in a PKCS#11 module:  SIGN_PKCS11_MODULE=path/to/module.so SIGN_KEY='pkcs11:token=...;object=...'"
            echo "                              SIGN_CERTS=path/to/certificates.pem [SIGN_PIN_FILE=path/to/pin-file]"
            echo "  your own signing command:   SIGN_COMMAND=path/to/signer (run as: signer UNSIGNED SIGNED)"
            echo "  signing by digest:          SIGN_DIGEST_COMMAND=path/to/signer (run as: signer ALGORITHM DIGEST SIGNATURE)"
            echo "                              SIGN_CERTS=path/to/certificates.pem"
            echo "and with any of them, to time-stamp the signatures: TIMESTAMP_URL=\"URL [URL...]\""
        } >&2
        exit 1
    fi
    case $way in
    pkcs12)
        { [ -n "${SIGN_PFX-}" ] && [ -n "${SIGN_PASS_FILE-}" ]; } ||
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
        if [ -n "${SIGN_PIN_FILE-}" ]; then
            readable "$SIGN_PIN_FILE" || fail "cannot read the PIN file $SIGN_PIN_FILE (SIGN_PIN_FILE)."
            pin_file_rule "$SIGN_PIN_FILE" "the PIN file $SIGN_PIN_FILE (SIGN_PIN_FILE)"
        fi
        case $SIGN_KEY in
        *pin-source=file:*)
            pin_source=$(pin_source_file)
            readable "$pin_source" || fail "cannot read the PIN file $pin_source (pin-source in SIGN_KEY)."
            pin_file_rule "$pin_source" "the PIN file $pin_source (pin-source in SIGN_KEY)"
            ;;
        esac
        ;;
    command | digest)
        if [ "$way" = command ]; then
            command_named=$SIGN_COMMAND setting=SIGN_COMMAND
        else
            command_named=$SIGN_DIGEST_COMMAND setting=SIGN_DIGEST_COMMAND
            [ -n "${SIGN_CERTS-}" ] ||
                fail "signing by digest needs SIGN_CERTS=path/to/certificates.pem as well: the signing certificate of the key the command signs with, then its intermediates."
            readable "$SIGN_CERTS" || fail "cannot read the certificates $SIGN_CERTS (SIGN_CERTS)."
        fi
        case $command_named in
        */*) signer=$command_named ;;
        *) signer=$(command -v -- "$command_named") || signer="" ;;
        esac
        { [ -n "$signer" ] && [ -f "$signer" ] && [ -x "$signer" ]; } ||
            fail "the signing command $command_named ($setting) is not an executable file."
        signer=$(realpath -- "$signer")
        case ${SIGN_COMMAND_SANDBOX-} in
        '' | none) ;;
        *) fail "SIGN_COMMAND_SANDBOX is '$SIGN_COMMAND_SANDBOX': leave it unset to run the signing command in its sandbox, or give SIGN_COMMAND_SANDBOX=none to run it without one." ;;
        esac
        command_uid=${SIGN_COMMAND_UID:-65534}
        case $command_uid in
        '' | *[!0-9]* | 0 | 0*) fail "SIGN_COMMAND_UID is '$command_uid', not the number of a user other than root: the signing command runs as that user (by default 65534, nobody) when the release runs as root." ;;
        esac
        set -f
        for variable in ${SIGN_COMMAND_ENV-}; do
            case $variable in
            [!A-Za-z_]* | *[!A-Za-z0-9_]*) set +f; fail "SIGN_COMMAND_ENV holds '$variable', which is not the name of an environment variable." ;;
            esac
            case " $withheld_settings " in
            *" $variable "*) set +f; fail "SIGN_COMMAND_ENV names $variable, a setting that the signing command never gets: it signs with its own credentials." ;;
            esac
        done
        set +f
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
# pin_file_rule FILE WHAT: stops unless FILE holds the PIN alone on its first line, a final
# newline allowed: anything else would send the token a wrong PIN and cost one of its few tries.
pin_file_rule() {
    lines=$(wc -l <"$1")
    first=$(od -An -tx1 -N 1 "$1" | tr -d ' \n')
    last=$(tail -c 1 "$1" | od -An -tx1 | tr -d ' \n')
    if [ -z "$first" ] || [ "$first" = 0a ] || [ "$lines" -gt 1 ] || { [ "$lines" -eq 1 ] && [ "$last" != 0a ]; } ||
            [ -n "$(tr -d -c '\r' <"$1")" ]; then
        fail "$2 does not hold the PIN alone on its first line (it is empty, its first line is, it has a second line, or a carriage return): put the PIN alone on its first line; a final newline is allowed. Nothing was sent to the token."
    fi
}
# pin_source_file: the file that SIGN_KEY's pin-source=file: names, percent-decoded.
pin_source_file() {
    value=${SIGN_KEY#*pin-source=file:}
    value=${value%%[;&?]*}
    python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1]))' "$value"
}
# pin_without_newline FILE COPY: COPY is FILE without its final newline, for readers that take
# all of a file as the PIN; only the owner may read it.
pin_without_newline() {
    (umask 077 && head -n 1 "$1" | tr -d '\n' >"$2")
}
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
# signing on standard input only. With no terminal, or an empty PIN, stops.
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
    refuse_empty_pin
}
# refuse_empty_pin: stops when the PIN is empty, before the token sees it: it would count as a
# wrong PIN, and a token locks itself after a few.
refuse_empty_pin() {
    [ -n "$pin" ] || fail "the PIN is empty; nothing was signed, and nothing was sent to the token."
}

# no_core_dumps: from now on neither this shell nor anything it starts writes a core file, which
# would hold the PIN (or the password osslsigncode reads) in clear.
no_core_dumps() {
    # shellcheck disable=SC3045 # dash, Debian's /bin/sh, has ulimit -c
    ulimit -c 0
}

# signing_roots: sets roots, the file of roots that signatures and timestamps must lead to, and
# roots_named, how messages name it. Stops when there are none. With SIGNING_ROOTS_COPY (set by
# make-release for the steps it runs), roots is that copy of them.
signing_roots() {
    if [ -n "${SIGN_CA_FILE-}" ]; then
        roots=$SIGN_CA_FILE
        roots_named="$SIGN_CA_FILE (SIGN_CA_FILE)"
    else
        roots=$system_roots
        roots_named="the system's certificate bundle $system_roots"
        readable "$roots" ||
            fail "there is no system certificate bundle at $system_roots (Debian's ca-certificates) to check the signatures' and timestamps' chains against: install ca-certificates, or give the roots of your signing certificate and time-stamping authorities as SIGN_CA_FILE=path/to/roots.pem."
    fi
    # The roots are read once: make-release's copy, made at its start, is used as they are.
    [ -z "${SIGNING_ROOTS_COPY-}" ] || roots=$SIGNING_ROOTS_COPY
}
# sandbox_check DIST: stops, naming the cause and the setting that does without it, unless the
# signing command's sandbox starts here (or SIGN_COMMAND_SANDBOX=none does without it); and
# unless each path SIGN_COMMAND_BIND names exists and holds none of the checkout, DIST (where the
# release is made), the roots and TMPDIR (where the PIN and the release's copies are). Sets
# command_binds, those paths resolved, one a line.
sandbox_check() {
    command_binds=""
    [ "$way" = command ] || [ "$way" = digest ] || return 0
    checkout=$(realpath -- "$(dirname "$0")/..")
    set -f
    old_ifs=$IFS
    IFS=:
    for path in ${SIGN_COMMAND_BIND-}; do
        IFS=$old_ifs
        [ -n "$path" ] || continue
        case $path in
        /*) ;;
        *) set +f; fail "SIGN_COMMAND_BIND names '$path', which is not an absolute path: name each file or folder the signing command reads from its full path, separated by colons." ;;
        esac
        case $path in
        *"
"*) set +f; fail "SIGN_COMMAND_BIND names a path with a newline in it, which the sandbox cannot bind." ;;
        esac
        real=$(realpath -e -- "$path" 2>/dev/null) ||
            { set +f; fail "SIGN_COMMAND_BIND names $path, which does not exist: name the files and folders the signing command reads (its credentials, its client, its configuration)."; }
        bind_holds "$path" "$real" "$checkout" "the checkout"
        bind_holds "$path" "$real" "$1" "the folder the release is made in"
        bind_holds "$path" "$real" "$roots" "the roots"
        bind_holds "$path" "$real" "${SIGN_CA_FILE:-$roots}" "the roots"
        bind_holds "$path" "$real" "${TMPDIR:-/tmp}" "TMPDIR, where the release's private folders are"
        command_binds="$command_binds$real
"
        IFS=:
    done
    IFS=$old_ifs
    set +f
    [ "${SIGN_COMMAND_SANDBOX-}" != none ] || return 0
    without="give SIGN_COMMAND_SANDBOX=none to run the command without it, where it could change the checkout, the roots and the release being made"
    command -v bwrap >/dev/null ||
        fail "the signing command runs in a sandbox, bubblewrap (bwrap), which is not installed: make release and make sign install it (Debian's bubblewrap); or $without."
    if ! why=$("$(dirname "$0")/../steps/sandbox" --user "$command_uid" --can-start 2>&1); then
        fail "the signing command runs in a sandbox (bubblewrap: as nobody in user, PID, IPC, UTS and cgroup namespaces of its own, seeing only the system's programs), which cannot start here: ${why:-bwrap gave no reason}. It needs user namespaces that the user it runs as (SIGN_COMMAND_UID, by default 65534, when the release runs as root) may make: Debian's own kernel allows them; in a container, one started with --privileged. Run it where the sandbox starts, or $without."
    fi
}

# bind_holds PATH REAL KEPT WHAT: stops when PATH, resolved to REAL, holds KEPT (or is it).
bind_holds() {
    inside=$(realpath -m -- "$3")
    case $inside/ in
    "${2%/}"/*) set +f; fail "SIGN_COMMAND_BIND names $1, which holds $4 ($inside): the signing command would read what the release checks, or what it keeps from the command. Name only the files and folders it needs (its credentials, its client, its configuration), outside those." ;;
    esac
}

# given_variable NAME: the value of the environment variable NAME as the release was given it
# (the environment of the process named by SIGNING_ENVIRONMENT_OF, read from /proc), not a
# variable of these scripts; status 1 when it is not in that environment.
given_variable() {
    environment=/proc/$SIGNING_ENVIRONMENT_OF/environ
    grep -z -q "^$1=" "$environment" 2>/dev/null || return 1
    sed -z -n "/^$1=/{s/^$1=//p;q}" "$environment" | tr -d '\0'
}
# SIGNING_ENVIRONMENT_OF: make-release's own process, or that of sign-image run by itself.
if [ -z "${SIGNING_ENVIRONMENT_OF-}" ] || [ "$program" = make-release ]; then
    SIGNING_ENVIRONMENT_OF=$$
    export SIGNING_ENVIRONMENT_OF
fi

# command_step LOG SECONDS FOLDER COMMAND [ARGUMENT...]: runs the signing command as a step, its
# output in LOG. In its sandbox (steps/sandbox): as nobody (or SIGN_COMMAND_UID), seeing the
# system's programs, FOLDER (writable: its HOME and TMPDIR are there), a copy of COMMAND at
# COMMAND's path and the paths SIGN_COMMAND_BIND names (read-only), and nothing else of the
# machine; PID, IPC, UTS and cgroup
# namespaces of its own, so that whatever it starts, in any session or group, ends with it; the
# network; no capabilities; and only the environment command_environment and SIGN_COMMAND_ENV
# name, as the release was given it. A process of it still running when it ends is named in LOG
# on a line "left running: ..." and the status is 97. With SIGN_COMMAND_SANDBOX=none it runs as
# any other step, in a session of its own only.
command_step() {
    log=$1 seconds=$2 folder=$3
    shift 3
    if [ "${SIGN_COMMAND_SANDBOX-}" = none ]; then
        step -O "$log" "$seconds" "$@"
        return
    fi
    mkdir -p "$folder/home" "$folder/tmp"
    # A copy of the command, read-only, which the command's user can read and run wherever it lives.
    { cp -- "$1" "$folder.program" && chmod 0555 "$folder.program"; } ||
        fail "cannot copy the signing command $command_named into $folder.program."
    [ "$(id -u)" -ne 0 ] || chown -R "$command_uid:$command_uid" "$folder"
    # Run inside, as the namespace's process 2: the command, then a look for what it left.
    # shellcheck disable=SC2016 # expanded by the shell inside
    inner='"$@"; status=$?
for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid=${stat#/proc/}; pid=${pid%/stat}; state=${line##*) }; state=${state%% *}
    [ "$pid" = 1 ] || [ "$pid" = $$ ] || [ "$state" = Z ] ||
        { printf "left running: process %s: %s\n" "$pid" "$(tr "\0" " " <"/proc/$pid/cmdline" 2>/dev/null)"; status=97; }
done
exit $status'
    set -- --bind "$folder" "$folder" --ro-bind "$folder.program" "$1" -- sh -c "$inner" sandbox "$@"
    set -f
    for variable in $command_environment ${SIGN_COMMAND_ENV-}; do
        # names checked by check_signing_settings
        if value=$(given_variable "$variable"); then set -- --setenv "$variable" "$value" "$@"; fi
    done
    set +f
    while IFS= read -r bound; do
        # The system's own folders are in the view already.
        case $bound in '' | /usr | /usr/* | /etc | /etc/*) continue ;; esac
        set -- --ro-bind "$bound" "$bound" "$@"
    done <<BINDS
$command_binds
BINDS
    # The folders that lead to what is bound, made first and open to the command's user: bwrap
    # would make them with their own modes, which may keep that user out.
    while IFS= read -r parent; do
        [ -z "$parent" ] || set -- --dir "$parent" "$@"
    done <<PARENTS
$(printf '%s\n' "$folder" "$signer" "$command_binds" | while IFS= read -r bound; do
        case $bound in '' | /usr | /usr/* | /etc | /etc/*) continue ;; esac
        while bound=$(dirname -- "$bound") && [ "$bound" != / ]; do printf '%s\n' "$bound"; done
    done | sort -u -r)
PARENTS
    step -O "$log" "$seconds" "$(dirname "$0")/../steps/sandbox" --user "$command_uid" --chdir "$folder" \
        --setenv HOME "$folder/home" --setenv TMPDIR "$folder/tmp" "$@"
}

# out_of_space FOLDER...: prints the first FOLDER whose file system has less than 1 MiB free.
out_of_space() {
    for folder in "$@"; do
        [ -d "$folder" ] || continue
        free=$(df -Pk -- "$folder" 2>/dev/null | awk 'NR == 2 { print $4 }')
        case $free in '' | *[!0-9]*) continue ;; esac
        if [ "$free" -lt 1024 ]; then
            echo "$folder"
            return 0
        fi
    done
    return 1
}
# space_fail MESSAGE: stops, naming a full TMPDIR or release folder as the cause when one is.
space_fail() {
    if full=$(out_of_space "${TMPDIR:-/tmp}" "${space_folders:-${TMPDIR:-/tmp}}"); then
        printf '%s\n' "$program: there is no space left on the file system of $full ($(df -Pk -- "$full" | awk 'NR == 2 { print $4 }') KiB free), and so: $*" >&2
        echo "$program: free some space there, or give TMPDIR=path/to/a/folder with room; nothing of this run is left." >&2
        exit 1
    fi
}

# roots_hint WHOSE: what to give so that the chain of WHOSE certificate leads to a root of $roots.
roots_hint() {
    if [ -n "${SIGN_CA_FILE-}" ]; then
        echo "add the root of $1 to $SIGN_CA_FILE (SIGN_CA_FILE)"
    else
        echo "give SIGN_CA_FILE=path/to/roots.pem, holding the roots of your signing certificate and of your time-stamping authorities"
    fi
}

# step [-m] [-o FILE | -O FILE] SECONDS COMMAND...: runs COMMAND as a step (run_step in
# steps/process-group.sh): in a session of its own, for at most SECONDS (0: no limit), and,
# with -m, with osslsigncode's bound on memory; with -o its standard output goes to FILE, with -O
# its standard error too, FILE opened under the time limit. An interruption ends the step at
# once, with all it started. With pin_on_input set, the PIN is COMMAND's standard input, written
# by the shell's own printf; otherwise that is /dev/null. The lock of hold_release_lock stays
# with this shell. Stops, saying so on this shell's standard error, when any process of the step
# still ran when COMMAND ended.
step() {
    step_kib=""
    step_out=""
    while :; do
        case $1 in
        -m) step_kib=$osslsigncode_memory; shift ;;
        -o | -O) step_out=$1 step_out_file=$2; shift 2 ;;
        *) break ;;
        esac
    done
    step_seconds=$1
    shift
    if [ -n "${pin_on_input-}" ]; then step_input=$pin; else unset step_input; fi
    step_result=0
    step_what=$(basename "$1")
    case $1 in "${signer-}" | */steps/sandbox) step_what="the signing command $command_named" ;; esac
    set -- -t "$step_seconds" ${step_kib:+-m "$step_kib"} "$@"
    if [ -n "$step_out" ]; then
        # A FIFO left where the output goes (by a signing command without its sandbox) would
        # hold the step until its time is up: it goes, and the step writes a file of its own.
        [ ! -p "$step_out_file" ] || rm -f -- "$step_out_file"
        set -- "$step_out" "$step_out_file" "$@"
    fi
    run_step "$@" 9<&- || step_result=$?
    unset step_input
    if [ -n "$step_left" ]; then
        step_left=$(printf '%s\n' "$step_left" | head -n 3 | sed 's/^\([0-9]*\) /process \1: /' | tr '\n' ';' | sed 's/;$//;s/;/; /g')
        fail "$step_what left processes running after it ended ($step_left). They were ended now: nothing it starts may outlive it, for it could change what was checked after the check."
    fi
    return $step_result
}

# take_interruptions: from now on, Ctrl-C, Ctrl-\, SIGTERM and SIGHUP end the running step,
# restore the terminal if the PIN was being asked, remove the temporary folders, and exit 130,
# 131, 143 or 129.
take_interruptions() {
    terminal_settings=""
    take_signals signing_cleanup
}
signing_cleanup() { # [STATUS]: given the status of an interruption, also restores the terminal and says so
    if [ $# -gt 0 ] && [ -n "$terminal_settings" ]; then
        stty "$terminal_settings" </dev/tty 2>/dev/null || :
        printf '\n' >/dev/tty 2>/dev/null || :
    fi
    cleanup
    [ $# -eq 0 ] || echo "$program: interrupted; nothing was left behind." >&2
}

# hold_release_lock FOLDER: holds the lock on FOLDER (flock(1)) on file descriptor 9 until this
# process, and what it runs in the end, ends: one release or signing at a time writes into it.
# Another run says so and waits until it is free. A lock that fd 9 holds already is kept: make
# release and make sign take it before they build (one-at-a-time), and make-release within them
# finds it held by its own run. Steps do not inherit it.
hold_release_lock() {
    # shellcheck disable=SC3013 # dash, Debian's /bin/sh, has test -ef
    [ /dev/fd/9 -ef "$1" ] || exec 9<"$1"
    if ! flock -n 9; then
        echo "$program: another release or signing is in progress in $1 (make release, make sign or make-release); waiting until it ends..." >&2
        flock 9
        echo "$program: the other run has ended; going on." >&2
    fi
}

# signer_of SIGNED_FILE CERTIFICATE.pem: writes the certificate that signed SIGNED_FILE; prints
# "timestamped" or "not timestamped". On failure, $work/extract.log says why. Uses $work.
signer_of() {
    rm -f "$work/signature.p7"
    step -m -O "$work/extract.log" 0 osslsigncode extract-signature -in "$1" -out "$work/signature.p7" || {
        grep -v -e '^Succeeded$' -e '^Failed$' -e '^PE checksum' "$work/extract.log" >"$work/extract.reason" || :
        mv "$work/extract.reason" "$work/extract.log"
        return 1
    }
    "$(dirname "$0")/signature-info" "$work/signature.p7" "$2" 2>"$work/extract.log"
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
    pkcs11 | digest)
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
