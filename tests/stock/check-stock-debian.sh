#!/bin/sh
# Runs the README's two commands, `make` and `make test`, in a fresh clone on a stock Debian 12
# or 13: a minimal bookworm or trixie made with debootstrap (minbase, with its updates and
# security suites and nothing else: no backports, no Node.js), entered with pivot_root in a
# mount namespace of its own (not chroot, under which bubblewrap refuses to start), with /proc,
# /dev, /sys and a fresh /tmp. Only git, make and ca-certificates are installed before `make`; everything else is
# the project's own install step. Prints the time each step took, the osslsigncode and Node.js
# that the tests used, and the test summary. A tool for the maintainers, not part of make test:
# it needs root, debootstrap, a few GB in TMPDIR (default /var/tmp) and, on two cores, about
# half an hour.
# Usage: check-stock-debian.sh [-k] [-r RELEASE] [COMMIT]
#   COMMIT   what to clone (default HEAD); uncommitted changes are not part of it
#   -k       keep the root afterwards
#   -r       the Debian release: bookworm (12, the default) or trixie (13)
# The archive is the machine's own: the one its apt sources name for its release (and the
# security archive they name), with RELEASE's suites. Certificates the machine added in /usr/local/share/ca-certificates
# are trusted in the root too, so that a network which requires them reaches the archive and
# the npm registry from inside as from outside. The logs go to build/stock-debian/ of this
# checkout. Status 0 only when both commands passed.
set -eu
usage() {
    echo "usage: check-stock-debian.sh [-k] [-r bookworm|trixie] [COMMIT]" >&2
    exit 2
}
keep=no
suite=bookworm
while [ $# -gt 0 ]; do
    case $1 in
    -k) keep=yes; shift ;;
    -r) [ $# -ge 2 ] || usage; suite=$2; shift 2 ;;
    *) break ;;
    esac
done
case $suite in bookworm | trixie) ;; *) usage ;; esac
[ $# -le 1 ] || usage
case ${1-} in -*) usage ;; esac
checkout=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-stock-debian.sh must run as root (debootstrap, unshare, mount, pivot_root)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing: apt-get install debootstrap" >&2; exit 1; }
commit=$(git -C "$checkout" rev-parse --verify --quiet "${1:-HEAD}^{commit}") ||
    { echo "no commit '${1:-HEAD}' in $checkout" >&2; exit 1; }

# archive SUITE: the first URI that the machine's apt sources give for SUITE
archive() {
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v suite="$1" '
            function judge() {
                if ((" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ") && uri != "" && enabled != "no") {
                    print uri; exit
                }
                types = ""; suites = ""; uri = ""; enabled = ""; field = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { judge(); next }
            /^[ \t]/ { if (field == "suites") suites = suites " " $0; next }
            {
                field = tolower(substr($0, 1, index($0, ":") - 1))
                value = substr($0, index($0, ":") + 1)
                if (field == "types") types = value
                else if (field == "suites") suites = value
                else if (field == "uris") { split(value, part, /[ \t]+/); uri = part[1] == "" ? part[2] : part[1] }
                else if (field == "enabled") { enabled = tolower(value); gsub(/[ \t]/, "", enabled) }
                gsub(/[ \t]+/, " ", suites)
                gsub(/[ \t]+/, " ", types)
            }
            END { judge() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v suite="$1" '
            /^[ \t]*deb[ \t]/ {
                rest = $0
                sub(/^[ \t]*deb[ \t]+/, "", rest)
                if (rest ~ /^\[/) { rest = substr(rest, index(rest, "]") + 1); sub(/^[ \t]+/, "", rest) }
                split(rest, part, /[ \t]+/)
                if (part[2] == suite) { print part[1]; exit }
            }' "$file"
    done
}
# shellcheck source=/dev/null  # the machine's own release file
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(archive "$release" | head -n 1)
security=$(archive "$release-security" | head -n 1)
{ [ -n "$mirror" ] && [ -n "$security" ]; } ||
    { echo "this machine's apt sources name no Debian archive for '$release' and '$release-security' to make the root from" >&2; exit 1; }

logs=$checkout/build/stock-debian/$suite
mkdir -p "$logs"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/stock-debian.XXXXXX")
root=$work/root
# Every mount is made in the namespace of one command (inside), and goes with it.
cleanup() {
    if [ $keep = yes ]; then
        echo "The root stays in $root"
    elif ! grep -q " $work/" /proc/mounts; then
        rm -rf "$work"
    else
        echo "Something is still mounted under $work: not removed" >&2
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# inside COMMAND: runs COMMAND with sh in the root, in the clone, with a login's plain
# environment: in a mount namespace of its own, the root made the root file system with
# pivot_root and the machine's left behind (unmounted with the root's umount, or the machine's
# where the root has none).
inside() {
    # shellcheck disable=SC2016  # expanded by the sh in the namespace
    unshare --mount --propagation private sh -eu -c '
        root=$1
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        mount -t tmpfs tmpfs "$root/tmp"
        mkdir -p "$root/.machine"
        cd "$root"
        pivot_root . .machine
        cd /
        if [ -x /usr/bin/umount ]; then /usr/bin/umount -l /.machine; else /.machine/usr/bin/umount -l /.machine; fi
        rmdir /.machine
        exec /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            LANG=C.UTF-8 sh -c "cd /root/launcher 2>/dev/null || cd /root; $2"' sh "$root" "$1"
}
seconds() { date +%s; }

echo "Checking $commit on a stock $suite in $root (logs in $logs)"
start=$(seconds)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    { tail -n 20 "$logs/debootstrap.log"; echo "debootstrap failed (see $logs/debootstrap.log)" >&2; exit 1; }
debootstrap_time=$(($(seconds) - start))
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
mkdir -p "$root/usr/local/share/ca-certificates"
for certificate in /usr/local/share/ca-certificates/*.crt; do
    [ ! -f "$certificate" ] || cp "$certificate" "$root/usr/local/share/ca-certificates/"
done

start=$(seconds)
inside 'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get install -y git make ca-certificates' \
    >"$logs/setup.log" 2>&1 || { tail -n 20 "$logs/setup.log"; echo "installing git, make and ca-certificates failed" >&2; exit 1; }
setup_time=$(($(seconds) - start))
git clone --quiet --no-hardlinks --no-checkout "$checkout" "$root/root/launcher"
git -C "$root/root/launcher" checkout --quiet --detach "$commit"
echo "Made the root in $debootstrap_time s, installed git, make and ca-certificates in $setup_time s"

status=0
start=$(seconds)
inside make >"$logs/make.log" 2>&1 || status=$?
make_time=$(($(seconds) - start))
echo "make: status $status, $make_time s (log: $logs/make.log)"
[ $status -eq 0 ] || { tail -n 30 "$logs/make.log"; exit 1; }

start=$(seconds)
inside 'make test' >"$logs/make-test.log" 2>&1 || status=$?
test_time=$(($(seconds) - start))
echo "make test: status $status, $test_time s (log: $logs/make-test.log)"

# shellcheck disable=SC2016  # ${Version} is dpkg-query's format, kept from the shell inside the root
echo "osslsigncode: $(inside 'dpkg-query -W -f=\${Version} osslsigncode 2>/dev/null || echo none')"
echo "Debian's node: $(inside 'node --version 2>/dev/null || echo none')"
node=$(inside 'tools/find-node20 build/native/tests/workflows/actionlint/node20 2>/dev/null' || true)
echo "Node.js that actionlint ran on: ${node:+$(inside "'$node' --version") ($node)}"
echo "Tests:"
grep -E -e 'tests passed, .* tests failed out of' -e '\((Skipped|Failed|Not Run|Timeout)\)' \
    -e '\*\*\*(Failed|Skipped)' "$logs/make-test.log" | sed 's/^/  /' || true
awk '/tests passed, .* tests failed out of/ { run += $NF; failed += $4 }
     / \(Skipped\)$/ { skipped++ }
     END { printf "Total: %d tests run, %d passed, %d failed, %d skipped\n", run, run - failed - skipped, failed, skipped }' \
    "$logs/make-test.log"
[ $status -eq 0 ]
