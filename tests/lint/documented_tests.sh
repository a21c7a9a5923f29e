#!/bin/sh
# docs/testing.md's list of what `make test` runs names each test of a tree, and nothing the
# tree does not have: the tests that `ctest -N` lists in BUILD_DIR against the backquoted names
# in the table under "In `TREE`:" (a name ending in * stands for the tests it begins; a test
# named only in another's row, as a fixture is, counts too).
# Usage: documented_tests.sh SOURCE_DIR BUILD_DIR TREE (build/native or build/windows)
set -eu
if [ $# -ne 3 ]; then
    echo "usage: documented_tests.sh SOURCE_DIR BUILD_DIR TREE" >&2
    exit 2
fi
doc=$1/docs/testing.md
work=$(mktemp -d "${TMPDIR:-/tmp}/documented-tests.XXXXXX")
trap 'rm -rf "$work"' EXIT
ctest --test-dir "$2" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$work/tests"
[ -s "$work/tests" ] || { echo "ctest lists no tests in $2"; exit 1; }
# The table's rows: the first cell's names, then every backquoted name in the row.
awk -v heading="In \`$3\`:" '
    $0 == heading { inside = 1; next }
    inside && (/^In `build\// || /^## /) { inside = 0 }
    inside && /^\| `/ { print }' "$doc" >"$work/rows"
# shellcheck disable=SC2016  # backquotes, literally: the doc's code spans
cut -d '|' -f 2 "$work/rows" | grep -o '`[^`]*`' | tr -d '`' | sort -u >"$work/listed"
# shellcheck disable=SC2016  # backquotes, literally: the doc's code spans
grep -o '`[a-z_0-9-]*\*\{0,1\}`' "$work/rows" | tr -d '`' | sort -u >"$work/named"
[ -s "$work/listed" ] || { echo "$doc has no table under \"In \`$3\`:\""; exit 1; }

status=0
while IFS= read -r test; do
    found=no
    while IFS= read -r name; do
        case $name in
        *\*) case $test in "${name%\*}"*) found=yes ;; esac ;;
        *) [ "$test" = "$name" ] && found=yes ;;
        esac
    done <"$work/named"
    [ $found = yes ] || { echo "FAIL: $doc does not name the test $test of $3"; status=1; }
done <"$work/tests"
while IFS= read -r name; do
    case $name in
    *\*) grep -q "^${name%\*}" "$work/tests" ;;
    *) grep -q -x -F -- "$name" "$work/tests" ;;
    esac || { echo "FAIL: $doc names the test $name, which $3 does not have"; status=1; }
done <"$work/listed"
[ $status -eq 0 ] && echo "$(wc -l <"$work/tests") tests of $3, each named in $doc"
exit $status
