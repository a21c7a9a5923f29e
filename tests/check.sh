# shellcheck shell=sh  # sourced by the POSIX sh tests
# Sourced by the shell tests that count their checks:
#   check STATUS WHAT   counts a pass when STATUS is 0; otherwise prints "FAIL: WHAT" and counts a failure
#   finish              prints the closing line "N passed, N failed" and exits 0 only when none failed
# A condition's outcome reaches check through "if", which reads it directly:
#   if [ "$a" = "$b" ]; then holds=0; else holds=1; fi
#   check "$holds" "a is '$a', not '$b'"
# rather than as the $? after the test, which a later command substitution in the same check
# (the message's) can make shellcheck read as a mistake.
passes=0
failures=0
check() {
    if [ "$1" -eq 0 ]; then
        passes=$((passes + 1))
    else
        printf '%s\n' "FAIL: $2"
        failures=$((failures + 1))
    fi
}
finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
    exit
}
