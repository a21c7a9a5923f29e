#!/bin/sh
# Every host value that would break the support page's URL stops the configure step, and the
# message names the rule it broke; plain host names pass.
# Usage: host_rules_test.sh CMAKE SupportSiteHost.cmake
cmake=$1
module=$2
failures=0
passes=0

check() { # host, expected fragment of the message ("" when the host must be accepted)
    output=$("$cmake" "-DSUPPORT_SITE_HOST=$1" -P "$module" 2>&1)
    status=$?
    if [ -z "$2" ]; then
        if [ $status -eq 0 ]; then passes=$((passes + 1)); else
            printf "FAIL: '%s' was refused: %s\n" "$1" "$output"; failures=$((failures + 1)); fi
    elif [ $status -ne 0 ] && printf '%s' "$output" | tr -s ' \n' '  ' | grep -q -- "$2"; then
        passes=$((passes + 1))
    else
        printf "FAIL: '%s' should be refused with '%s', got status %s: %s\n" "$1" "$2" "$status" "$output"
        failures=$((failures + 1))
    fi
}

check "www.example.com" ""
check "support-1.example.org" ""
check "localhost" ""
check "10.0.0.1" ""
check "" "it is empty"
check "bücher.example" "ASCII only"
check "$(printf 'a\001b')" "ASCII only"
check "www example.com" "no space or tab"
check "$(printf 'www\texample.com')" "no space or tab"
check 'www."example".com' "no double quote"
check 'www\example.com' "no backslash"
check "https://www.example.com" "without a scheme"
check "user@www.example.com" "without a user name"
check "www.example.com:8443" "without a port"
check "www.example.com/support" "without a path"
check "www.example.com?x=1" "without a query"
check "www.example.com#top" "without a fragment"
check "-bad.example.com" "labels of letters, digits"
check "www..example.com" "labels of letters, digits"
check "www.example.com." "labels of letters, digits"
check "under_score.example.com" "labels of letters, digits"
check "$(printf 'a%.0s' $(seq 64)).example.com" "at most 63"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
