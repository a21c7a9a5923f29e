#!/bin/sh
# The check kit the way a user runs it, under Wine: unzipped into a folder outside the tree,
# in a fresh prefix, with `cmd /c run-checks.cmd`. It must hold the shipped launcher byte for
# byte and name no path of the build machine; it must pass on the launcher, with a closing
# line and a JUnit report that agree; it must fail on a launcher that trusts a copy in the
# current directory, and refuse, with a message, a launcher that is missing or no program.
# Usage: kit_test.sh WINE_RUN KIT.zip LAUNCHER FLAWED_LAUNCHER SOURCE_DIR BUILD_DIR
set -u
wine_run=$1
kit_zip=$2
launcher=$3
flawed=$4
source_dir=$5
build_dir=$6
work=$(mktemp -d /tmp/kit-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"

unzip -q "$kit_zip" -d "$work" || { echo "cannot unzip $kit_zip"; exit 1; }
kit=$work/support-page-launcher-checks
names=$(cd "$kit" && ls | tr '\n' ' ')
[ "$names" = "README.txt run-checks.cmd standin_child.exe support-page-launcher.exe windows_tests.exe " ]
check $? "the kit holds: $names"
cmp -s "$kit/support-page-launcher.exe" "$launcher"; check $? "the kit's launcher is not the shipped one"
leaks=$(grep -a -l -F -e "$source_dir" -e "$build_dir" -e /usr/src/ "$kit"/*)
[ -z "$leaks" ]; check $? "these kit files name a path of the build machine: $leaks"

# run-checks.cmd [LAUNCHER], from the kit's folder in a prefix of its own; output to $work/NAME.out
run_checks() { # name, launcher argument or ""
    (cd "$kit" && "$wine_run" "$work/prefix" cmd /c run-checks.cmd ${2:+"$2"}) >"$work/$1.out" 2>&1
    echo $? >"$work/$1.status"
    tr -d '\r' <"$work/$1.out" >"$work/$1.text"
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

run_checks shipped ""
# Each skipped check with its reason, which GoogleTest prints on the line before.
awk '/^Checking / { print "  " $0 } /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { sub(/ \([0-9]+ ms\)$/, ""); print "  skipped " $4 ": " reason } { reason = $0 }' \
    "$work/shipped.text"
closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$work/shipped.text" | tail -n 1)
echo "  kit on the shipped launcher: $closing"
[ "$(cat "$work/shipped.status")" -eq 0 ]; check $? "run-checks.cmd failed on the shipped launcher: $(tail -n 30 "$work/shipped.text")"
case $closing in *" passed, 0 failed, "*) true ;; *) false ;; esac
check $? "no closing line with 0 failed: '$closing'"
report=$kit/checks-report.xml
total=$(echo "$closing" | awk '{ print $1 + $3 + $5 }')
grep -q "<testsuites tests=\"$total\" failures=\"0\"" "$report" 2>/dev/null
check $? "the JUnit report does not count $total checks and no failure: $(head -c 300 "$report" 2>/dev/null)"

# A launcher that lets CreateProcessW search: it runs a copy planted in the current directory.
cp "$flawed" "$work/flawed.exe"
GTEST_FILTER='Launcher/Search.*/PlantedInCurrentDirectory*' run_checks flawed "$(windows_path "$work/flawed.exe")"
echo "  kit on the flawed launcher: $(grep -E 'passed, [0-9]+ failed' "$work/flawed.text")"
[ "$(cat "$work/flawed.status")" -ne 0 ]; check $? "run-checks.cmd passed a launcher that runs a planted copy"
grep -q -E '^0 passed, 2 failed, 0 skipped$' "$work/flawed.text"; check $? "both planted-copy checks should fail"

run_checks missing 'C:\no\such\launcher.exe'
[ "$(cat "$work/missing.status")" -ne 0 ] && grep -q -F 'Cannot check C:\no\such\launcher.exe: there is no such file.' "$work/missing.text"
check $? "a missing launcher: $(cat "$work/missing.text")"
run_checks not_a_program "$(windows_path "$kit/README.txt")"
[ "$(cat "$work/not_a_program.status")" -ne 0 ] && grep -q -F 'README.txt: it is not a Windows image.' "$work/not_a_program.text"
check $? "a launcher that is no program: $(cat "$work/not_a_program.text")"

finish
