#!/bin/sh
# The launcher's search runs with SEM_FAILCRITICALERRORS set for its thread, so that a PATH
# entry on a drive without a medium cannot raise a system dialog, and the thread's mode is
# restored before the child is created; the process's mode, which the child inherits, is never
# set. Wine shows no such dialog and starts every child with error mode 0, so no check of the
# child can see this: the launcher's own calls are read from Wine's relay trace instead, while
# it starts Wine's rundll32.exe (a recording xdg-open, first on the Unix PATH, takes the page).
# Usage: search_error_mode_test.sh WINE_RUN PREFIX LAUNCHER
set -eu
[ $# -eq 3 ] || { echo "usage: search_error_mode_test.sh WINE_RUN PREFIX LAUNCHER" >&2; exit 2; }
wine_run=$1 prefix=$2 launcher=$3
. "$(dirname "$0")/../check.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/cwd"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/xdg-open"
chmod +x "$scratch/bin/xdg-open"

# wine-run makes the prefix on first use (and turns tracing off); then the traced run itself.
"$wine_run" "$prefix" cmd /c exit
cd "$scratch/cwd"
# Only the calls that matter are kept: the full trace of a session runs to tens of megabytes.
status=0
PATH="$scratch/bin:$PATH" WINEPREFIX=$prefix WINEDEBUG=-all,+pid,+relay \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine "$launcher" 2>&1 >/dev/null |
    grep -a -E 'Call KERNEL32\.(SetThreadErrorMode|SetErrorMode|GetFileAttributesW|CreateFileW|CreateProcessW)\(' |
    sed 's/ ret=[0-9a-f]*$//' >"$scratch/calls" || status=$?
check "$status" "the traced launcher could not be run"

# The launcher is the process that starts rundll32.exe with the page's command line.
pid=$(grep -a 'KERNEL32\.CreateProcessW(.*L"rundll32.exe url.dll,FileProtocolHandler ' "$scratch/calls" |
    head -n 1 | cut -d : -f 1)
if [ -n "$pid" ]; then holds=0; else holds=1; fi
check "$holds" "no process started rundll32.exe with the page's command line"
grep -a "^$pid:" "$scratch/calls" >"$scratch/launcher" || :

# Walks the launcher's calls in order: the mode each SetThreadErrorMode sets, each probe of the
# search (GetFileAttributesW, CreateFileW other than on NUL) under it, and CreateProcessW.
verdict=$(awk -F 'Call KERNEL32.' '
    { call = $2 }
    call ~ /^SetErrorMode\(/ { print "the process error mode is set: " call; bad = 1 }
    call ~ /^SetThreadErrorMode\(/ {
        mode = substr(call, index(call, "(") + 1, 8)   # eight hex digits; SEM_FAILCRITICALERRORS is 1
        quiet = index("13579bdfBDF", substr(mode, 8, 1)) > 0
        sets++
    }
    call ~ /^(GetFileAttributesW|CreateFileW)\(/ && call !~ /L"NUL"/ {
        probes++
        if (!quiet) { print "probed without SEM_FAILCRITICALERRORS: " call; bad = 1 }
    }
    call ~ /^CreateProcessW\(/ {
        if (quiet) { print "the child is created with SEM_FAILCRITICALERRORS still set"; bad = 1 }
        created = 1
    }
    END {
        if (!probes) { print "no probe of the search was seen"; bad = 1 }
        if (sets < 2) { print "SetThreadErrorMode was called " sets + 0 " times, not to set and to restore"; bad = 1 }
        if (!created) { print "no CreateProcessW was seen"; bad = 1 }
        if (!bad) print "ok " probes
    }' "$scratch/launcher")
case $verdict in
ok*)
    check 0 ""
    printf '  %s probes of the search, all with SEM_FAILCRITICALERRORS set for the thread\n' "${verdict#ok }"
    ;;
*) check 1 "the launcher's error mode: $(printf '%s\n' "$verdict" | head -n 3 | tr '\n' ';')" ;;
esac
finish
