# shellcheck shell=sh  # sourced by the POSIX sh release tests
# Sourced by the release tests, after tests/check.sh, with $tests naming tests/release and
# $servers the processes that the test's EXIT trap ends:
#   start_server PORT_DIR COMMAND...
#       starts COMMAND (a server of tests/release that writes its port into PORT_DIR/port and
#       stops by itself), adds it to $servers and waits until it listens; a
#       server that does not start ends the test. Its address is then $(address PORT_DIR).
#   make_pki DIR   makes the throwaway certificates in DIR (make_test_pki.sh), or ends the test
start_server() {
    port_dir=$1
    shift
    "$@" &
    servers="$servers $!"
    for _ in $(seq 50); do [ -s "$port_dir/port" ] && return 0; sleep 0.1; done
    echo "the server for $port_dir did not start: $*"
    exit 1
}
address() { echo "http://127.0.0.1:$(cat "$1/port")"; }
make_pki() {
    # shellcheck disable=SC2154  # $tests is set by the test that sources this file
    "$tests/make_test_pki.sh" "$1" || { echo "cannot make the test certificates"; exit 1; }
}
