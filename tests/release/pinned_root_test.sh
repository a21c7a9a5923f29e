#!/bin/sh
# The pinned root (release/pinned-root), on a copy of the sources whose pin names the versions
# Debian's mirror serves now: make
# release PINNED_ROOT=yes makes the root and releases from it, signing through a signing command
# in its sandbox, with the same unsigned launcher and packages as the build here; a second
# make verify reuses the root and answers Yes; a root whose package version or stamp was
# changed is named as differing from the pin; a pinned version no mirror serves stops the run
# with status 2, naming the package and SNAPSHOT_MIRROR, and leaves the root as it was. The root
# is kept in ROOT_DIR between runs (made again when the pin changes). Skips, with the reason,
# where no root can be made here: not root, no mmdebstrap.
# Usage: pinned_root_test.sh SOURCE_DIR SETTINGS ROOT_DIR
set -u
source_dir=$1
settings=$2
root_dir=$3
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test pinned-root
need_signing_command "$source_dir"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: a pinned root is made and entered by root, and the tests run as $(id -un)"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "SKIPPED: mmdebstrap is not installed (make test installs it)"; exit 77; }
unset PINNED_ROOT PINNED_ROOT_DIR SNAPSHOT_MIRROR CLIENTS MAKEFLAGS MAKELEVEL
export PINNED_ROOT_DIR="$root_dir"

# The sources as they stand, committed in a checkout of their own, with a pin of the versions
# Debian's mirror serves now (tools/update-pin's), which a root can be made from today.
tree=$work/tree
mkdir "$tree"
tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
if ! "$source_dir/release/environment-pin" write "$settings" "$tree/build-environment.lock" >"$work/pin.out" 2>&1; then
    sed 's/^/  | /' "$work/pin.out"
    if grep -q "cannot read the mirror's package lists" "$work/pin.out"; then
        echo "SKIPPED: Debian's mirror cannot be read from here (above)"
        exit 77
    fi
    echo "cannot write a pin of the versions the mirror serves"
    exit 1
fi
commit() {
    if ! { git -C "$tree" add -A && git -C "$tree" -c user.name=test -c user.email=test@example.org commit -q -m "$1"; }; then
        echo "cannot commit the copy of the sources"
        exit 1
    fi
}
git -C "$tree" init -q
commit "the sources"

pki=$work/pki
make_pki "$pki"
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 1200
chmod a+r "$pki/signing.pfx" "$pki/password"
# in_tree NAME MAKE_ARGUMENT...: make in the copy, its output and status in $work/NAME.*
in_tree() {
    name=$1
    shift
    make -C "$tree" --no-print-directory "$@" </dev/null >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
    sed 's/^/  | /' "$work/$name.out" | grep -v '^  | \[[0-9]*/[0-9]*\]'
}
outputs="support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi"

# The release from the root, through the signing command in its sandbox there.
in_tree release release PINNED_ROOT=yes SIGN_COMMAND="$tests/test_signer.sh" TEST_SIGNER=stamped \
    TEST_SIGNER_PFX="$pki/signing.pfx" TEST_SIGNER_PASS_FILE="$pki/password" TEST_SIGNER_TSA="$(address "$pki/tsa")" \
    SIGN_COMMAND_ENV="TEST_SIGNER TEST_SIGNER_PFX TEST_SIGNER_PASS_FILE TEST_SIGNER_TSA" \
    SIGN_COMMAND_BIND="$pki/signing.pfx:$pki/password" SIGN_CA_FILE="$pki/ca.pem"
check "$(cat "$work/release.status")" "make release PINNED_ROOT=yes failed"
grep -q -F "Environment: " "$work/release.out" && ! grep -q "^Pinned environment: differs" "$work/release.out"
check $? "the release from the root was not built in the pinned environment"
mkdir "$work/root-built"
for file in $outputs; do cp "$tree/dist/$file" "$work/root-built/" || check 1 "the root's build left no dist/$file"; done
# The same, built here.
in_tree here msi
check "$(cat "$work/here.status")" "make msi here failed"
for file in $outputs; do
    cmp -s "$work/root-built/$file" "$tree/dist/$file"
    check $? "$file from the root differs from the one built here: $(sha256sum "$work/root-built/$file" "$tree/dist/$file")"
done
launcher=$(sha256sum <"$tree/dist/support-page-launcher.exe" | cut -d ' ' -f 1)
grep -q "^ $launcher [0-9]* support-page-launcher.exe$" "$tree/dist/release/BUILDINFO"
check $? "the release's BUILDINFO does not name the unsigned launcher built here, $launcher"

# Again: the root is reused, and make verify there says Yes to the release's package.
in_tree verify verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER="$pki/signing.pem"
if [ "$(cat "$work/verify.status")" = 0 ] && ! grep -q "making the pinned root" "$work/verify.out" &&
    grep -q "^Yes: " "$work/verify.out"; then holds=0; else holds=1; fi
check "$holds" "make verify PINNED_ROOT=yes made the root again, or did not answer Yes"

# A file a setting names, bound at its own path: never over what the root's packages put there
# (faketime's copyright file, which the notices are made from), where a copy of this machine's
# would stand in for the pinned one; a path there that the root lacks is bound as any other.
for row in "faketime's copyright|/usr/share/doc/faketime/copyright|refused" \
    "a file the root lacks|/usr/share/doc/wine/copyright|bound"; do
    name=${row%%|*} rest=${row#*|}
    path=${rest%%|*} expected=${rest#*|}
    [ -e "$path" ] || { check 1 "$name: $path is not installed here (make test installs it)"; continue; }
    in_tree bind verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER="$path"
    if grep -q -F "SIGNER names $path, which the pinned root holds from its own packages" "$work/bind.out" &&
        [ "$(cat "$work/bind.status")" = 2 ]; then got=refused; else got=bound; fi
    if [ "$got" = "$expected" ]; then holds=0; else holds=1; fi
    check "$holds" "$name: SIGNER=$path was $got in the root, not $expected"
done

# A folder a setting names that holds the checkout (CLIENTS in the folder above it): bound
# read-only, it may not cover the writable checkout.
in_tree parent verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER="$pki/signing.pem" \
    SIGN_COMMAND_BIND="$work"
grep -q "^Yes: " "$work/parent.out"
check $? "SIGN_COMMAND_BIND naming the folder that holds the checkout: status $(cat "$work/parent.status"), no Yes"

# A path through a link of the root's to an absolute path (/var/lock to /run/lock), which the
# bind would follow to this machine's folder: refused, naming the link.
in_tree link verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER=/var/lock
grep -q -F "SIGNER names /var/lock, and /var/lock in the pinned root is a link to /run/lock" "$work/link.out" &&
    [ "$(cat "$work/link.status")" = 2 ]
check $? "SIGNER through a link of the root's: status $(cat "$work/link.status")"

# A path with a line break, which the list of binds would split: the line after it is never bound.
broken="$work/split
/usr/bin"
mkdir -p "$broken"
in_tree split verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER="$broken"
grep -q -F "SIGNER names a path with a line break in it" "$work/split.out" && [ "$(cat "$work/split.status")" = 2 ]
check $? "SIGNER with a line break: status $(cat "$work/split.status")"

# A bind that fails stops the run, naming the path, rather than leave the build an empty file in
# its place: the root's mount point for the file a setting names is a folder (left so by an
# earlier run, when the path was one).
fixture=$root_dir/fixture
if ! { rm -rf "$fixture" "$root_dir/root$fixture" && mkdir -p "$fixture" "$root_dir/root$fixture/signer.pem" &&
    cp "$pki/signing.pem" "$fixture/signer.pem"; }; then
    check 1 "cannot make the fixture $fixture"
fi
in_tree bindfail verify PINNED_ROOT=yes FILE="$tree/dist/release/support-page-launcher.msi" SIGNER="$fixture/signer.pem"
if grep -q -F "cannot bind $fixture/signer.pem read-only into the root" "$work/bindfail.out" &&
    [ "$(cat "$work/bindfail.status")" = 2 ]; then holds=0; else holds=1; fi
check "$holds" "a bind that failed: status $(cat "$work/bindfail.status"), and the run did not name it"
rm -rf "$fixture" "$root_dir/root$fixture"

# A root changed after it was made: a package's version, then its stamp.
root=$root_dir/root
status_file=$root/var/lib/dpkg/status
cp "$status_file" "$work/status"
sed -i '/^Package: faketime$/,/^$/s/^Version: .*/Version: 0.0-changed/' "$status_file"
answer=$(cd "$tree" && release/pinned-root --check 2>&1)
got=$?
[ $got -eq 1 ] && printf '%s' "$answer" | grep -q -F "faketime is 0.0-changed in it, pinned"
check $? "a root with another faketime: status $got, $answer"
cp "$work/status" "$status_file"
cp "$root/etc/build-environment.lock" "$work/stamp"
echo " # changed" >>"$root/etc/build-environment.lock"
answer=$(cd "$tree" && release/pinned-root --check 2>&1)
got=$?
[ $got -eq 1 ] && printf '%s' "$answer" | grep -q -F "it was made from another pin"
check $? "a root with another stamp: status $got, $answer"
cp "$work/stamp" "$root/etc/build-environment.lock"
answer=$(cd "$tree" && release/pinned-root --check 2>&1)
check $? "the root restored differs from the pin: $answer"

# A folder in PINNED_ROOT_DIR's place that no run made (no stamp; PINNED_ROOT_DIR=/ names /root):
# refused before anything is made, and left as it was.
mkdir -p "$work/foreign/root" && echo kept >"$work/foreign/root/file"
answer=$(cd "$tree" && PINNED_ROOT=yes PINNED_ROOT_DIR="$work/foreign" release/pinned-root "" true 2>&1)
got=$?
[ $got -eq 2 ] && [ "$(cat "$work/foreign/root/file")" = kept ] && printf '%s' "$answer" | grep -q -F "is no pinned root made here"
check $? "a foreign folder in the root's place: status $got, $answer"

# A pinned version that no mirror serves: named, with the setting for a snapshot; the root stays.
# The unfinished root of a killed mmdebstrap holds its mounts (here this machine's files bound
# in it, as its /sys is where it binds it): they are unmounted, and nothing is removed through them.
mkdir -p "$work/host-files" "$root_dir/root.new/sys" && echo kept >"$work/host-files/file"
mount --bind "$work/host-files" "$root_dir/root.new/sys"
# A run that builds in the root meanwhile (its shared lock): the root is made again once it ends.
flock -s "$root_dir/lock" sleep 3 &
sleep 1
sed -i 's/^ faketime (= [^)]*)/ faketime (= 0.0-gone)/' "$tree/build-environment.lock"
in_tree gone verify PINNED_ROOT=yes FILE="$tree/dist/support-page-launcher.exe"
grep -q -F "no longer serves the pinned versions of faketime 0.0-gone: give SNAPSHOT_MIRROR=https://snapshot.debian.org/archive/debian/" "$work/gone.out" &&
    [ "$(cat "$work/gone.status")" = 2 ] && cmp -s "$work/stamp" "$root/etc/build-environment.lock"
check $? "a version no mirror serves: status $(cat "$work/gone.status"), or the root was not left as it was"
[ "$(cat "$work/host-files/file")" = kept ] && ! mountpoint -q "$root_dir/root.new/sys"
check $? "the files mounted in an unfinished root were removed through it, or it is still mounted"
grep -q -F "is in use by another run: waiting for it to end" "$work/gone.out"
check $? "the root was made again while another run held it"
! mountpoint -q "$root_dir/root.new/sys" || umount "$root_dir/root.new/sys"
finish
