# shellcheck shell=sh  # sourced by the POSIX sh release tests
# Sourced by the release tests, after tests/check.sh, with $tests naming tests/release and
# $servers the processes that the test's EXIT trap ends:
#   begin_release_test NAME
#       makes the test's folder $work (TMPDIR/NAME.XXXXXX) and the EXIT trap that ends the
#       servers in $servers and removes $work
#   start_server PORT_DIR COMMAND...
#       starts COMMAND (a server of tests/release that writes its port into PORT_DIR/port and
#       stops by itself), adds it to $servers and waits until it listens; a
#       server that does not start ends the test. Its address is then $(address PORT_DIR).
#   make_pki DIR   makes the throwaway certificates in DIR (make_test_pki.sh), or ends the test
#   need_signing_command SOURCE_DIR
#       skips the test (status 77, with the reason) where osslsigncode is older than 2.9 or the
#       signing command's sandbox cannot start (a chroot, a container without user namespaces),
#       and unsets the signing settings, so that only the test's own reach the release
begin_release_test() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    servers=""
    # shellcheck disable=SC2154  # $server is the trap's own loop variable
    trap 'for server in $servers; do kill "$server" 2>/dev/null; done; rm -rf "$work"' EXIT
}

start_server() {
    port_dir=$1
    shift
    "$@" &
    servers="$servers $!"
    for _ in $(seq 50); do [ -s "$port_dir/port" ] && return 0; sleep 0.1; done
    printf '%s\n' "the server for $port_dir did not start: $*"
    exit 1
}
address() { echo "http://127.0.0.1:$(cat "$1/port")"; }
make_pki() {
    # shellcheck disable=SC2154  # $tests is set by the test that sources this file
    "$tests/make_test_pki.sh" "$1" || { echo "cannot make the test certificates"; exit 1; }
}
need_signing_command() {
    reason=$("$1/steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }
    reason=$("$1/steps/sandbox" --can-start 2>&1) ||
        { printf '%s\n' "SKIPPED: the signing command's sandbox cannot start here (bubblewrap: ${reason:-not installed, or it gave no reason})"; exit 77; }
    unset SIGN_PFX SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS SIGN_PIN_FILE SIGN_COMMAND SIGN_CA_FILE \
        TIMESTAMP_URL TIMESTAMP_TIMEOUT SIGN_TIMEOUT SIGN_COMMAND_ENV SIGN_COMMAND_BIND SIGN_COMMAND_UID SIGN_COMMAND_SANDBOX
}
