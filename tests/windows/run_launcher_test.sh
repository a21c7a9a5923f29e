#!/bin/sh
# `make run`'s tools/run-launcher must say what became of the page: handed to xdg-open, refused
# by it, xdg-open missing, or no opener called at all; with status 0 only for the first.
# A stand-in xdg-open, first on PATH, plays the desktop's real one.
# Usage: run_launcher_test.sh RUN_LAUNCHER PREFIX LAUNCHER EMPTY_PROGRAM URL
set -u
if [ $# -ne 5 ]; then
    echo "usage: run_launcher_test.sh RUN_LAUNCHER PREFIX LAUNCHER EMPTY_PROGRAM URL" >&2
    exit 2
fi
run_launcher=$1 prefix=$2 launcher=$3 empty_program=$4 url=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/run-launcher-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../check.sh"

# The stand-in desktop opener: records its arguments and exits with $OPENER_STATUS.
mkdir "$work/desktop"
cat >"$work/desktop/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
exit \${OPENER_STATUS:-0}
SCRIPT
chmod +x "$work/desktop/xdg-open"

run() { # name, program, then environment assignments
    name=$1 program=$2
    shift 2
    (cd "$work" && env "$@" "$run_launcher" "$prefix" "$program" 5) >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
said() { grep -q -F "$2" "$work/$1.out"; }

run opened "$launcher" PATH="$work/desktop:$PATH"
if [ "$(cat "$work/opened.status")" -eq 0 ] && said opened "Handed $url to xdg-open" &&
    [ "$(cat "$work/opened" 2>/dev/null)" = "$url" ]; then holds=0; else holds=1; fi
check "$holds" "the page handed on: status $(cat "$work/opened.status"), $(cat "$work/opened.out"); the opener got: $(cat "$work/opened" 2>/dev/null)"

run refused "$launcher" PATH="$work/desktop:$PATH" OPENER_STATUS=4
[ "$(cat "$work/refused.status")" -eq 1 ] && said refused "xdg-open could not open $url (status 4)"
check $? "an opener that fails: status $(cat "$work/refused.status"), $(cat "$work/refused.out")"

run nothing "$empty_program" PATH="$work/desktop:$PATH"
[ "$(cat "$work/nothing.status")" -eq 1 ] && said nothing "Nothing answered: Wine called no browser opener"
check $? "no opener called: status $(cat "$work/nothing.status"), $(cat "$work/nothing.out")"

if command -v xdg-open >/dev/null; then
    echo "skipped: xdg-open missing (this machine has $(command -v xdg-open), which cannot be taken off PATH)"
else
    run missing "$launcher"
    [ "$(cat "$work/missing.status")" -eq 1 ] && said missing "which is not installed"
    check $? "no xdg-open installed: status $(cat "$work/missing.status"), $(cat "$work/missing.out")"
fi

finish
