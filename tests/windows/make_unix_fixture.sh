#!/bin/sh
# Makes what a Windows program cannot make under Wine: make_unix_fixture.sh DIR STAND_IN
#   DIR/dangling-directory            a link to a directory that does not exist
#   DIR/dangling-program/rundll32.exe a link to a program that does not exist
#   DIR/unreadable/rundll32.exe       a copy of STAND_IN in a directory with mode 000 (root
#                                     reads it still, unless without_file_override.sh runs
#                                     the test; otherwise the test skips that case)
set -eu
dir=$1
stand_in=$2
[ ! -d "$dir" ] || chmod -R u+rwx "$dir"
rm -rf "$dir"
mkdir -p "$dir/dangling-program" "$dir/unreadable"
ln -s "$dir/missing" "$dir/dangling-directory"
ln -s "$dir/missing.exe" "$dir/dangling-program/rundll32.exe"
cp "$stand_in" "$dir/unreadable/rundll32.exe"
chmod 000 "$dir/unreadable"
