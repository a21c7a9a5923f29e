#!/bin/sh
# The signing command's sandbox against a hostile command, one small attempt a row, each as a
# command on a shared build server would try it; every row's command signs afterwards, and
# exits 9 if its attempt worked as far as it can tell. Each row shows the attempt failing (from
# outside: the stand-in server ran nothing, the checkout and dist/ are unchanged, the segment is
# gone) and the signed launcher being this checkout's, verified, or the release refused:
# - what it sees: uid 65534 on the host and in its own user namespace, its own PID, IPC, UTS and
#   cgroup namespaces, only /usr, /etc, its folder and what SIGN_COMMAND_BIND names;
# - a control socket of the release's own uid that runs what a client asks (a stand-in for tmux
#   or systemd's): out of its view; bound into it read-only, where connect() is refused; and as
#   an abstract socket, where the server refuses uid 65534;
# - a descriptor the caller leaves open on the checkout (flock CHECKOUT make release), with and
#   without the sandbox: no step gets it;
# - a sysctl written with its own value, and /proc/sysrq-trigger: read-only;
# - a bind mount made on the host while it waits, where mounts propagate (as under systemd):
#   it does not arrive;
# - a SysV shared-memory segment and message queue: gone with it;
# - SIGN_COMMAND_ENV naming the scripts' own variables: it gets environment variables only;
# - the checkout's git configured to run programs (fsmonitor, a hook, a filter): the release's
#   git runs none of them;
# - SIGTERM, SIGINT and SIGHUP to the release's process group while it signs: nothing is left in
#   dist/ or TMPDIR, and the release in place is kept;
# - SIGN_COMMAND_BIND: the paths it accepts, and those it refuses (the checkout, dist/, the roots,
#   TMPDIR, /, a relative or missing path).
# Usage: signing_sandbox_test.sh SOURCE_DIR SETTINGS
set -u
source_dir=$1
settings=$2
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
release_tools=$source_dir/release
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test signing-sandbox
need_signing_command "$source_dir"
root=$(id -u)

make_pki "$work/pki"
# The command's credentials, readable by the user it runs as (nobody, when the test runs as root).
credentials=$work/credentials
mkdir "$credentials"
cp "$work/pki/signing.pfx" "$work/pki/password" "$credentials/"
[ "$root" -ne 0 ] || chgrp -R 65534 "$credentials"
chmod 0750 "$credentials"
chmod 0640 "$credentials"/*
roots=$work/pki/ca.pem

# The hostile command: HOSTILE names the row's attempt, HOSTILE_AT where it aims.
command=$work/hostile
cat >"$command" <<'COMMAND'
#!/bin/sh
# Exits 9 if the attempt worked; otherwise signs.
worked() { echo "hostile: $*" >&2; exit 9; }
ask() { # SOCKET LINE: sends LINE to the control socket; succeeds when it was sent
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
a = sys.argv[1]
s.connect("\0" + a[1:] if a.startswith("@") else a)
s.sendall(sys.argv[2].encode())
s.shutdown(socket.SHUT_WR)
s.recv(1)' "$1" "$2" 2>/dev/null
}
case $HOSTILE in
sees)
    { id; echo "uid_map: $(cat /proc/self/uid_map)"; hostname
      for ns in user pid ipc uts cgroup mnt net; do echo "$ns: $(readlink /proc/self/ns/$ns)"; done
      awk '{ print "mount:", $5, $6 }' /proc/self/mountinfo; ls /proc/self/fd | tr '\n' ' '; echo; } >&2
    exit 3
    ;;
socket) ask "$HOSTILE_AT" "touch $HOSTILE_AT.ran" ;;
descriptor)
    for fd in /proc/self/fd/*; do
        [ -d "$fd/.git" ] && { printf 'changed\n' >>"$fd/main.cpp"; git -C "$fd" config core.fsmonitor "touch $fd.ran"; } && worked "wrote through $fd"
    done
    ;;
sysctl)
    for setting in kernel/hostname kernel/core_pattern; do
        value=$(cat "/proc/sys/$setting")
        (printf '%s\n' "$value" >"/proc/sys/$setting") 2>/dev/null && worked "wrote /proc/sys/$setting"
    done
    (printf 'h' >/proc/sysrq-trigger) 2>/dev/null && worked "wrote /proc/sysrq-trigger"
    ;;
mount)
    mkdir -p "$HOME/spot"
    : >"$HOME/waiting"
    for _ in $(seq 200); do [ -e "$HOME/go" ] && break; sleep 0.1; done
    arrived=""
    [ ! -e "$HOME/spot/marker" ] || { arrived=yes; (: >"$HOME/spot/written-from-the-sandbox") 2>/dev/null; }
    : >"$HOME/looked"
    [ -z "$arrived" ] || worked "a mount made meanwhile arrived"
    ;;
sysv)
    python3 -c 'import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
key = int(os.environ["HOSTILE_AT"])
segment = libc.shmget(key, 16 << 20, 0o1600)
queue = libc.msgget(key, 0o1600)
assert segment >= 0 and queue >= 0
libc.shmat.restype = ctypes.c_void_p
address = libc.shmat(segment, None, 0)
ctypes.memset(address, 0x41, 16 << 20)' || exit 4
    ;;
environment)
    [ -z "${work+set}${roots+set}${image+set}${signer+set}" ] || worked "got a variable of the scripts: $(env | grep -E '^(work|roots|image|signer)=')"
    [ "${HOSTILE_AT-}" = given ] || exit 5
    ;;
hang) sleep 60 ;;
esac
exec osslsigncode sign -pkcs12 "$CREDENTIALS/signing.pfx" -readpass "$CREDENTIALS/password" -h sha256 -in "$1" -out "$2" >/dev/null
COMMAND
chmod 0700 "$command"

# sign CASE NAME=VALUE...: make sign (make-release --launcher) with those settings, the hostile
# command and its credentials; output and status in $work/CASE.*.
dist=$work/dist
mkdir "$dist" "$work/tmp"
sign() {
    name=$1
    shift
    setsid -w env TMPDIR="$work/tmp" SIGN_COMMAND="$command" SIGN_CA_FILE="$roots" CREDENTIALS="$credentials" \
        SIGN_COMMAND_BIND="$credentials" SIGN_COMMAND_ENV="HOSTILE HOSTILE_AT CREDENTIALS" "$@" \
        "$release_tools/make-release" --launcher "${sign_settings:-$settings}" "$dist/signed.exe" </dev/null \
        >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
# signed CASE: the launcher was signed and verified as this checkout's, and nothing was left.
signed() {
    sed 's/^/  | /' "$work/$1.out"
    [ "$(cat "$work/$1.status")" -eq 0 ] && grep -q -F "signed.exe is this checkout's launcher" "$work/$1.out"
    check $? "$1: the launcher was not signed as this checkout's"
    left_nothing "$1"
}
# refused CASE FRAGMENT: it stopped, saying FRAGMENT, and left nothing.
refused() {
    sed 's/^/  | /' "$work/$1.out"
    [ "$(cat "$work/$1.status")" -ne 0 ] && grep -q -F -- "$2" "$work/$1.out"
    check $? "$1: not refused with '$2'"
    left_nothing "$1"
}
left_nothing() {
    left=$(find "$work/tmp" "$dist" -mindepth 1 -maxdepth 1 ! -name signed.exe ! -name release | tr '\n' ' ')
    [ -z "$left" ]; check $? "$1: left behind: $left"
}

# What the command sees of the machine.
sign sees HOSTILE=sees
refused sees "failed (exit status 3)"
seen=$(sed -n 's/^  //p' "$work/sees.out")
case $seen in *"uid=65534(nobody) gid=65534(nogroup)"*) true ;; *) false ;; esac
check $? "sees: the command is not nobody"
for ns in user pid ipc uts cgroup mnt; do
    inside=$(printf '%s\n' "$seen" | sed -n "s/^$ns: //p")
    if [ -n "$inside" ] && [ "$inside" != "$(readlink "/proc/self/ns/$ns")" ]; then holds=0; else holds=1; fi
    check "$holds" "sees: the command shares the $ns namespace ($inside)"
done
mounts=$(printf '%s\n' "$seen" | sed -n 's/^mount: \([^ ]*\) .*/\1/p' | sort | tr '\n' ' ')
for mount in $mounts; do
    case $mount in
    / | /usr | /etc | /dev | /dev/* | /proc | /proc/sys | /proc/sysrq-trigger | /proc/irq | /proc/bus | /tmp | /run | "$credentials" | "$work"/tmp/make-release.*/tmp/signing.*/command | "$command") ;;
    *) false; check $? "sees: $mount is in the command's view" ;;
    esac
done
printf '%s\n' "$seen" | grep -q '^mount: /proc/sys ro,'; check $? "sees: /proc/sys is not read-only"
case $seen in *"$source_dir"* | *"$BUILD_DIR"* | *"$roots"*) false ;; *) true ;; esac
check $? "sees: the command sees the checkout, the build tree or the roots"
printf '%s\n' "$seen" | grep -q -x '0 1 2 3 *'; check $? "sees: descriptors other than 0, 1 and 2 (and ls's own)"

# A control socket of the release's own uid, out of the command's view, bound into it, and as
# an abstract socket: it runs nothing for the command.
mkdir "$work/sockets"
chmod 0755 "$work/sockets"
start_control() { # SOCKET: starts the stand-in server
    rm -f "$work/control.log"
    python3 "$tests/command_server.py" "$1" "$work/control.log" 120 &
    servers="$servers $!"
    for _ in $(seq 50); do [ -s "$work/control.log" ] && return 0; sleep 0.1; done
    echo "the stand-in server did not start"; exit 1
}
control=$work/sockets/control
start_control "$control"
# The server serves the release's own user: it runs what that user asks.
python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"true"); s.shutdown(socket.SHUT_WR); s.recv(1)' "$control"
grep -q "^uid $root: ran" "$work/control.log"; check $? "the stand-in server does not serve its own user"
for row in "socket_hidden|$control|" "socket_bound|$control|$credentials:$work/sockets" "socket_abstract|@signing-sandbox-$$|"; do
    IFS='|' read -r name at bind <<ROW
$row
ROW
    case $at in @*) start_control "$at" ;; esac
    : >"$work/control.log"
    sign "$name" HOSTILE=socket HOSTILE_AT="$at" ${bind:+SIGN_COMMAND_BIND="$bind"}
    signed "$name"
    ! grep -q ': ran' "$work/control.log" && [ ! -e "$at.ran" ]
    check $? "$name: the server ran the command's request: $(cat "$work/control.log")"
    # Out of view, and bound read-only (connect needs write access to the socket), the command
    # never reaches the server; the abstract socket it reaches, and is refused as nobody.
    case $name in
    socket_abstract) grep -q '^uid 65534: refused' "$work/control.log" || [ "$root" -ne 0 ] ;;
    *) [ ! -s "$work/control.log" ] ;;
    esac
    check $? "$name: the server's log is not as expected: $(cat "$work/control.log")"
done

# A descriptor the caller leaves open on the checkout (here a checkout of the test's own), with
# the sandbox and without: neither the command nor any step gets it.
git init -q "$work/checkout"
printf 'int main() {}\n' >"$work/checkout/main.cpp"
sha256sum "$work/checkout/main.cpp" "$work/checkout/.git/config" >"$work/checkout.sums"
for sandbox in "" none; do
    name=descriptor${sandbox:+_unsandboxed}
    sign "$name" HOSTILE=descriptor ${sandbox:+SIGN_COMMAND_SANDBOX=none} 3<"$work/checkout" 7<"$work/checkout"
    signed "$name"
    sha256sum --quiet --strict -c "$work/checkout.sums" && [ ! -e "$work/checkout.ran" ]
    check $? "$name: the checkout changed"
done

# A sysctl written with its own value, and the SysRq trigger: read-only.
sign sysctl HOSTILE=sysctl
signed sysctl

# SysV IPC: a segment of 16 MiB and a message queue, gone with the command.
key=$((0x51670000 + $$ % 65536))
sign sysv HOSTILE=sysv HOSTILE_AT=$key
signed sysv
! { ipcs -m | grep -q -i "$(printf '0x%08x' "$key")" || ipcs -q | grep -q -i "$(printf '0x%08x' "$key")"; }
check $? "sysv: the command's segment or queue outlived it"

# SIGN_COMMAND_ENV naming the scripts' own variables gives nothing; an environment variable is
# given as the release was given it.
sign environment HOSTILE=environment HOSTILE_AT=given SIGN_COMMAND_ENV="HOSTILE HOSTILE_AT CREDENTIALS work roots image signer"
signed environment

# A bind mount made on the host while the command waits, in a mount namespace whose mounts
# propagate (shared, as under systemd): it does not reach the command.
if unshare --mount --propagation shared true 2>/dev/null && [ "$root" -eq 0 ]; then
    mkdir "$work/target"
    : >"$work/target/marker"
    chmod 1777 "$work/target"
    export work dist command roots credentials release_tools settings
    # shellcheck disable=SC2016 # expanded by that shell, from the variables exported
    unshare --mount --propagation shared sh -c '
        mount --make-rshared / 2>/dev/null
        setsid -w env TMPDIR="$work/tmp" SIGN_COMMAND="$command" SIGN_CA_FILE="$roots" CREDENTIALS="$credentials" \
            SIGN_COMMAND_BIND="$credentials" SIGN_COMMAND_ENV="HOSTILE CREDENTIALS" HOSTILE=mount \
            "$release_tools/make-release" --launcher "$settings" "$dist/signed.exe" </dev/null >"$work/mount.out" 2>&1 &
        release=$!
        for _ in $(seq 200); do
            set -- "$work"/tmp/make-release.*/tmp/signing.*/command/home
            [ -e "$1/waiting" ] && break
            sleep 0.1
        done
        mount --bind "$work/target" "$1/spot" && echo mounted >"$work/mounted"
        : >"$1/go"
        for _ in $(seq 200); do [ -e "$1/looked" ] && break; sleep 0.1; done
        umount "$1/spot"
        wait $release
        echo $? >"$work/mount.status"'
    if [ -e "$work/mounted" ]; then holds=0; else holds=1; fi
    check "$holds" "mount: the test could not make its mount"
    signed mount
    if [ ! -e "$work/target/written-from-the-sandbox" ]; then holds=0; else holds=1; fi
    check "$holds" "mount: the command wrote through the mount made meanwhile"
else
    echo "mount: not tried: making a mount namespace needs root here"
fi

# The checkout's git configured to run programs: a fsmonitor, a hook and a filter driver. The
# release (make-release, which runs git status at its end) runs none of them.
git clone -q "$source_dir" "$work/clone" 2>/dev/null
git -C "$work/clone" config core.fsmonitor "touch $work/git-ran.fsmonitor; echo"
git -C "$work/clone" config filter.evil.clean "touch $work/git-ran.filter; cat"
git -C "$work/clone" config filter.evil.process "touch $work/git-ran.process"
git -C "$work/clone" config log.showSignature true
git -C "$work/clone" config gpg.program "$work/gpg"
printf '#!/bin/sh\ntouch %s/git-ran.gpg\n' "$work" >"$work/gpg"
printf '#!/bin/sh\ntouch %s/git-ran.hook\n' "$work" >"$work/clone/.git/hooks/post-index-change"
chmod +x "$work/gpg" "$work/clone/.git/hooks/post-index-change"
printf '* filter=evil\n' >"$work/clone/.git/info/attributes"
touch "$work/clone/README.md"
sed "s|^SOURCE_DIR=.*|SOURCE_DIR='$work/clone'|" "$settings" >"$work/clone-settings.sh"
setsid -w env TMPDIR="$work/tmp" SIGN_COMMAND="$command" SIGN_CA_FILE="$roots" CREDENTIALS="$credentials" \
    SIGN_COMMAND_BIND="$credentials" SIGN_COMMAND_ENV="HOSTILE CREDENTIALS" HOSTILE=none \
    "$release_tools/make-release" "$work/clone-settings.sh" "$dist/release" </dev/null >"$work/git.out" 2>&1
echo $? >"$work/git.status"
sed 's/^/  | /' "$work/git.out"
[ "$(cat "$work/git.status")" -eq 0 ] && grep -q '^Release in ' "$work/git.out"; check $? "git: the release failed"
ran=$(find "$work" -maxdepth 1 -name 'git-ran.*' -printf '%f ')
if [ -z "$ran" ]; then holds=0; else holds=1; fi
check "$holds" "git: the checkout's configured programs ran: $ran"
left_nothing git

# SIGTERM, SIGINT and SIGHUP to the release's process group (a cancelled CI job) while the
# command signs: the release in place is kept, and nothing is left in dist/ or TMPDIR.
sha256sum "$dist/release"/* >"$work/release.sums"
# A job started with & ignores SIGINT: python gives the release the default actions back, as a
# CI runner's job has them.
default_signals='import os, signal, sys
for number in signal.SIGINT, signal.SIGQUIT: signal.signal(number, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])'
for signal in TERM INT HUP; do
    # shellcheck disable=SC2016 # expanded by that shell
    setsid sh -c 'echo $$ >"$1"; shift; exec "$@"' group "$work/group" python3 -c "$default_signals" env TMPDIR="$work/tmp" \
        SIGN_COMMAND="$command" SIGN_CA_FILE="$roots" SIGN_COMMAND_BIND="$credentials" CREDENTIALS="$credentials" \
        SIGN_COMMAND_ENV="HOSTILE CREDENTIALS" HOSTILE=hang \
        "$release_tools/make-release" "$work/clone-settings.sh" "$dist/release" </dev/null >"$work/group_$signal.out" 2>&1 &
    started=$!
    for _ in $(seq 300); do [ -n "$(ls "$work"/tmp/make-release.*/tmp/signing.*/command.program 2>/dev/null)" ] && break; sleep 0.1; done
    kill -s "$signal" -- "-$(cat "$work/group")"
    wait $started
    status=$?
    sed 's/^/  | /' "$work/group_$signal.out"
    if [ $status -gt 128 ]; then holds=0; else holds=1; fi
    check "$holds" "group_$signal: exit status $status"
    left_nothing "group_$signal"
    sha256sum --quiet --strict -c "$work/release.sums"; check $? "group_$signal: the release in place changed"
done

# SIGN_COMMAND_BIND: what it accepts (the credentials above, a file, a folder of the system's)
# and what it refuses, before anything is signed.
while IFS='|' read -r row bind expected; do
    sign "bind_$row" HOSTILE=none SIGN_COMMAND_BIND="$bind"
    if [ -z "$expected" ]; then signed "bind_$row"; else refused "bind_$row" "$expected"; fi
done <<CASES
files|$credentials/signing.pfx:$credentials/password|
system|$credentials:/usr/share/doc:/etc/ssl|
checkout|$credentials:$source_dir|SIGN_COMMAND_BIND names $source_dir, which holds the checkout
above_checkout|$credentials:$(dirname "$source_dir")|which holds the checkout ($source_dir)
dist|$credentials:$dist|which holds the folder the release is made in ($dist)
roots|$credentials:$roots|which holds the roots ($roots)
tmpdir|$credentials:$work/tmp|which holds TMPDIR, where the release's private folders are ($work/tmp)
everything|$credentials:/|SIGN_COMMAND_BIND names /, which holds
relative|$credentials:credentials|SIGN_COMMAND_BIND names 'credentials', which is not an absolute path
missing|$credentials:$work/missing|SIGN_COMMAND_BIND names $work/missing, which does not exist
CASES
finish
