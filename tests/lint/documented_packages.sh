#!/bin/sh
# docs/building.md's list of what `make test` installs names the Debian packages that
# `make print-test-packages` prints, and no other: the backquoted names of its paragraph that
# begins "`make` installs".
# Usage: documented_packages.sh SOURCE_DIR
set -eu
if [ $# -ne 1 ]; then
    echo "usage: documented_packages.sh SOURCE_DIR" >&2
    exit 2
fi
doc=$1/docs/building.md
work=$(mktemp -d "${TMPDIR:-/tmp}/documented-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
make -s --no-print-directory -C "$1" print-test-packages | tr ' ' '\n' | sed '/^$/d' | sort -u >"$work/packages"
# shellcheck disable=SC2016  # backquotes, literally: the doc's code spans
awk '/^`make` installs/ { inside = 1 } inside && /^$/ { inside = 0 } inside' "$doc" |
    grep -o '`[a-z0-9][a-z0-9.+-]*`' | tr -d '`' | sort -u >"$work/listed"
if [ ! -s "$work/packages" ] || [ ! -s "$work/listed" ]; then
    echo "no list in $doc or from make print-test-packages"
    exit 1
fi
status=0
for missing in $(comm -23 "$work/packages" "$work/listed"); do
    echo "FAIL: $doc does not name $missing, which make test installs"; status=1
done
for extra in $(comm -13 "$work/packages" "$work/listed"); do
    echo "FAIL: $doc names $extra, which make test does not install"; status=1
done
[ $status -eq 0 ] && echo "$(wc -l <"$work/packages") packages, each named in $doc"
exit $status
