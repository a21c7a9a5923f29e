#!/bin/sh
# Lints every shell script of the source tree with shellcheck and every Python file with
# pyflakes, and fails naming each finding. Shell scripts are found by name (*.sh, which takes in
# the files that are only sourced, such as release/signing.sh and tests/check.sh) and by a
# shebang naming sh, dash or bash; Python files by name (*.py) and by a shebang naming python.
# Build trees, dist/ and .git are left out. A deliberate exception is silenced on its own line,
# with the reason beside it.
# Usage: script_lint.sh SOURCE_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: script_lint.sh SOURCE_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
for tool in shellcheck pyflakes3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed (make test installs it)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/script-lint.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 2' HUP INT TERM

# One path a line, relative to the source tree; no file of the project has a newline in its name.
cd "$source_dir"
find . \( -path ./build -o -path ./dist -o -path ./.git -o -name node_modules -o -name __pycache__ \) -prune \
    -o -type f -print | sed 's|^\./||' | LC_ALL=C sort >"$work/files"
: >"$work/shell"
: >"$work/python"
while IFS= read -r file; do
    first=$(head -c 128 "$file" | head -n 1 | tr -d '\0')
    case $file in
    *.sh) echo "$file" >>"$work/shell"; continue ;;
    *.py) echo "$file" >>"$work/python"; continue ;;
    esac
    case $first in
    '#!'*python*) echo "$file" >>"$work/python" ;;
    '#!'*[/\ ]sh | '#!'*[/\ ]sh\ * | '#!'*dash* | '#!'*bash*) echo "$file" >>"$work/shell" ;;
    esac
done <"$work/files"
echo "shellcheck: $(wc -l <"$work/shell") shell scripts; pyflakes: $(wc -l <"$work/python") Python files"

status=0
# The configuration beside the scripts (.shellcheckrc) lets shellcheck follow what they source.
tr '\n' '\0' <"$work/shell" | xargs -0 shellcheck --format=gcc >"$work/shellcheck.out" 2>&1 || status=1
tr '\n' '\0' <"$work/python" | xargs -0 pyflakes3 >"$work/pyflakes.out" 2>&1 || status=1
findings=$(cat "$work/shellcheck.out" "$work/pyflakes.out" | grep -c . || true)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    sed 's/^/FAIL: /' "$work/shellcheck.out" "$work/pyflakes.out"
    echo "$findings findings: fix each, or silence a deliberate one on its line with the reason beside it"
    exit 1
fi
echo "no findings"
