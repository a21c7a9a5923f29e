#!/bin/sh
# The check kit the way a user runs it, under Wine: unzipped into a folder outside the tree
# whose name is not ASCII, in a fresh prefix, with `cmd /c run-checks.cmd`. It must hold the
# shipped launcher byte for byte and name no path of the build machine; it must pass on the
# launcher, print nothing but the checks' own lines, and write its JUnit report beside
# run-checks.cmd, agreeing with the closing line; where the report cannot be written it must
# say so and still end with the closing line and the checks' status. It must fail on a
# launcher that trusts a copy in the current directory, and on one that looks in its own
# folder first; and refuse, with a message, a launcher that is missing or no program.
# Usage: kit_test.sh WINE_RUN KIT.zip LAUNCHER FLAWED_LAUNCHER OWN_FOLDER_LAUNCHER SOURCE_DIR BUILD_DIR
set -u
if [ $# -ne 7 ]; then
    echo "usage: kit_test.sh WINE_RUN KIT.zip LAUNCHER FLAWED_LAUNCHER OWN_FOLDER_LAUNCHER SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
wine_run=$1
kit_zip=$2
launcher=$3
flawed=$4
own_folder=$5
source_dir=$6
build_dir=$7
work=$(mktemp -d /tmp/kit-test.XXXXXX)
# The prefix's wineserver saves the registry into the prefix when it exits, which can be after
# the last check: it is waited for, so that nothing is written into the folder once it is gone.
trap 'WINEPREFIX="$work/prefix" wineserver -w 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"

# Wine reads Unix file names in the locale's character set: UTF-8, as the folder's name is.
export LC_ALL=C.UTF-8
folder="$work/Kit Prüfung ü"
# shellcheck disable=SC2015  # either failing stops the test
mkdir "$folder" && unzip -q "$kit_zip" -d "$folder" || { printf '%s\n' "cannot unzip $kit_zip"; exit 1; }
kit=$folder/support-page-launcher-checks
# shellcheck disable=SC2012  # the kit's names are plain ASCII, compared as one line
names=$(cd "$kit" && ls | tr '\n' ' ')
if [ "$names" = "README.txt run-checks.cmd standin_child.exe support-page-launcher.exe windows_tests.exe " ]; then holds=0; else holds=1; fi
check "$holds" "the kit holds: $names"
cmp -s "$kit/support-page-launcher.exe" "$launcher"; check $? "the kit's launcher is not the shipped one"
leaks=$(grep -a -l -F -e "$source_dir" -e "$build_dir" -e /usr/src/ "$kit"/*)
if [ -z "$leaks" ]; then holds=0; else holds=1; fi
check "$holds" "these kit files name a path of the build machine: $leaks"

# run-checks.cmd [LAUNCHER], from the kit's folder in a prefix of its own; output to $work/NAME.out
run_checks() { # name, launcher argument or ""
    (cd "$kit" && "$wine_run" "$work/prefix" cmd /c run-checks.cmd ${2:+"$2"}) >"$work/$1.out" 2>&1
    echo $? >"$work/$1.status"
    tr -d '\r' <"$work/$1.out" >"$work/$1.text"
}
closing_line() { grep -a -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$work/$1.text" | tail -n 1; }
last_line() { tail -n 1 "$work/$1.text"; }
# shellcheck disable=SC1003  # '\\' is tr's one backslash
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

run_checks shipped ""
# Each skipped check with its reason, which GoogleTest prints on the line before.
awk '/^Checking / { print "  " $0 } /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { sub(/ \([0-9]+ ms\)$/, ""); print "  skipped " $4 ": " reason } { reason = $0 }' \
    "$work/shipped.text"
closing=$(closing_line shipped)
printf '%s\n' "  kit on the shipped launcher: $closing"
if [ "$(cat "$work/shipped.status")" -eq 0 ]; then holds=0; else holds=1; fi
check "$holds" "run-checks.cmd failed on the shipped launcher: $(tail -n 30 "$work/shipped.text")"
case $closing in *" passed, 0 failed, "*) true ;; *) false ;; esac
check $? "no closing line with 0 failed: '$closing'"
if [ "$(last_line shipped)" = "$closing" ]; then holds=0; else holds=1; fi
check "$holds" "the closing line is not the last: $(last_line shipped)"
# A program the checks start (the stand-in, or the launcher) writing to the console shows as
# text in front of GoogleTest's own markers.
stray=$(grep -a -E '[^ ]\[ +(RUN|OK|FAILED|SKIPPED) +\]' "$work/shipped.text")
if [ -z "$stray" ]; then holds=0; else holds=1; fi
check "$holds" "stray output before the checks' lines: $stray"
report=$kit/checks-report.xml
total=$(printf '%s\n' "$closing" | awk '{ print $1 + $3 + $5 }')
grep -q "<testsuites tests=\"$total\" failures=\"0\"" "$report" 2>/dev/null
check $? "the JUnit report beside run-checks.cmd does not count $total checks and no failure: $(head -c 300 "$report" 2>/dev/null)"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$report" 2>/dev/null
check $? "the JUnit report is not well-formed XML"
reports=$(find "$work" -path "$work/prefix" -prune -o -name checks-report.xml -print)
if [ "$reports" = "$report" ]; then holds=0; else holds=1; fi
check "$holds" "reports written elsewhere than beside run-checks.cmd: $reports"

# A folder the report cannot be written into (the kit opened from a read-only place): the
# checks still run, the failure to write is said, and the closing line and status are the
# checks'. Two quick checks are enough to show it.
rm -f "$report"
chmod a-w "$kit"
GTEST_FILTER='CommandLineRoundTrip.*' run_checks read_only ""
chmod u+w "$kit"
printf '%s\n' "  kit in a read-only folder: $(closing_line read_only)"
grep -a -q -F 'The report could not be written to ' "$work/read_only.text"
check $? "no message that the report could not be written: $(tail -n 5 "$work/read_only.text")"
if [ "$(cat "$work/read_only.status")" -eq 0 ] && [ "$(last_line read_only)" = "2 passed, 0 failed, 0 skipped" ]; then holds=0; else holds=1; fi
check "$holds" "without a report, not the checks' status and closing line: status $(cat "$work/read_only.status"), $(last_line read_only)"
if [ ! -e "$report" ]; then holds=0; else holds=1; fi
check "$holds" "a report was written into a read-only folder: the case proves nothing"

# A launcher that lets CreateProcessW search: it runs a copy planted in the current directory,
# and one planted beside itself.
cp "$flawed" "$work/flawed.exe"
GTEST_FILTER='Launcher/Search.*/Planted*' run_checks flawed "$(windows_path "$work/flawed.exe")"
printf '%s\n' "  kit's planted-copy checks on a launcher that lets CreateProcessW search: $(closing_line flawed)"
if [ "$(cat "$work/flawed.status")" -ne 0 ]; then holds=0; else holds=1; fi
check "$holds" "run-checks.cmd passed a launcher that runs a planted copy"
if [ "$(closing_line flawed)" = "0 passed, 4 failed, 0 skipped" ]; then holds=0; else holds=1; fi
check "$holds" "all four planted-copy checks should fail"

# A launcher that looks in its own folder first and is otherwise the genuine one: only the
# checks that plant a copy beside the launcher may catch it, and they must.
cp "$own_folder" "$work/own-folder.exe"
run_checks own_folder "$(windows_path "$work/own-folder.exe")"
printf '%s\n' "  kit on a launcher that looks in its own folder first: $(closing_line own_folder)"
failed=$(grep -a -E '^\[  FAILED  \] .*, where GetParam' "$work/own_folder.text" | sed 's/, where.*//' | sort -u |
    sed 's/.*\///' | tr '\n' ' ')
if [ "$(cat "$work/own_folder.status")" -ne 0 ] && [ "$failed" = "PlantedBesideTheLauncher PlantedBesideTheLauncherAlone " ]; then holds=0; else holds=1; fi
check "$holds" "exactly the two checks that plant beside the launcher should fail; failed: $failed"
grep -q '<testsuites tests="[0-9]*" failures="2"' "$report" && [ "$(grep -c '<failure message=' "$report")" -ge 2 ] &&
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$report"
check $? "the JUnit report does not give the two failures, with their messages, as well-formed XML: $(head -c 300 "$report")"

run_checks missing 'C:\no\such\launcher.exe'
[ "$(cat "$work/missing.status")" -ne 0 ] && grep -q -F 'Cannot check C:\no\such\launcher.exe: there is no such file.' "$work/missing.text"
check $? "a missing launcher: $(cat "$work/missing.text")"
run_checks not_a_program "$(windows_path "$kit/README.txt")"
[ "$(cat "$work/not_a_program.status")" -ne 0 ] && grep -a -q -F 'README.txt: it is not a Windows image.' "$work/not_a_program.text"
check $? "a launcher that is no program: $(cat "$work/not_a_program.text")"

finish
