#!/bin/sh
# Every setting that would break the support page's URL (its host or its path) or the package
# stops the configure step, and the message names the rule it broke; plain values pass, and so
# do organisation names in any one Windows code page and names ending in a dot, which the
# folder's name drops. A host that a public detection rule singles out (".exe" in it, for
# Elastic's rundll32 rule) is kept, with the warning said once, naming the rule, in the script
# and in a whole configure step; a path with ".exe" in it is refused.
# Usage: configure_rules_test.sh CMAKE CMAKE_MODULE_DIRECTORY
cmake=$1
modules=$2
failures=0
passes=0

check() { # module, variable, value, expected fragment of the message ("" when it must pass)
    output=$("$cmake" "-D$2=$3" -P "$modules/$1" 2>&1)
    status=$?
    if [ -z "$4" ]; then
        if [ $status -eq 0 ]; then passes=$((passes + 1)); else
            printf "FAIL: %s '%s' was refused: %s\n" "$2" "$3" "$output"; failures=$((failures + 1)); fi
    elif [ $status -ne 0 ] && printf '%s' "$output" | tr -s ' \n' '  ' | grep -q -F -- "$4"; then
        passes=$((passes + 1))
    else
        printf "FAIL: %s '%s' should be refused with '%s', got status %s: %s\n" "$2" "$3" "$4" "$status" "$output"
        failures=$((failures + 1))
    fi
}
host() { check SupportSiteHost.cmake SUPPORT_SITE_HOST "$@"; }
page_path() { check SupportSiteHost.cmake SUPPORT_PAGE_PATH "$@"; }
organisation() { check OrganisationName.cmake ORGANISATION_NAME "$@"; }
icon() { check OrganisationIcon.cmake ORGANISATION_ICON "$@"; }
warned() { # what the output is from, its status, the expected fragment of the one warning ("" for none)
    warnings=$(printf '%s' "$output" | grep -c '^CMake Warning')
    flat=$(printf '%s' "$output" | tr -s ' \n' '  ')
    if [ "$2" -eq 0 ] && { if [ -z "$3" ]; then [ "$warnings" -eq 0 ]; else [ "$warnings" -eq 1 ] &&
        printf '%s' "$flat" | grep -q -F -- "$3"; fi; }; then
        passes=$((passes + 1))
    else
        printf "FAIL: %s: status %s, %s warnings, expected %s: %s\n" "$1" "$2" "$warnings" "${3:-none}" "$output"
        failures=$((failures + 1))
    fi
}
host_warning() { # host, expected fragment of its one warning ("" for none)
    output=$("$cmake" "-DSUPPORT_SITE_HOST=$1" -P "$modules/SupportSiteHost.cmake" 2>&1)
    warned "SUPPORT_SITE_HOST '$1'" $? "$2"
}

host "www.example.com" ""
host "support-1.example.org" ""
host "localhost" ""
host "10.0.0.1" ""
host "" "it is empty"
host "bücher.example" "ASCII only"
host "$(printf 'a\001b')" "ASCII only"
host "www example.com" "no space or tab"
host "$(printf 'www\texample.com')" "no space or tab"
host 'www."example".com' "no double quote"
host 'www\example.com' "no backslash"
host "https://www.example.com" "without a scheme"
host "user@www.example.com" "without a user name"
host "www.example.com:8443" "without a port"
host "www.example.com/support" "without a path"
host "www.example.com?x=1" "without a query"
host "www.example.com#top" "without a fragment"
host "-bad.example.com" "labels of letters, digits"
host "www..example.com" "labels of letters, digits"
host "www.example.com." "labels of letters, digits"
host "under_score.example.com" "labels of letters, digits"
host "$(printf 'a%.0s' $(seq 64)).example.com" "at most 63"
page_path "/help/desk" ""
page_path "/Support-2_x.y~z" ""
page_path "help/desk" "must start with /"
page_path "/" "segments of letters"
page_path "/help/" "without a trailing /"
page_path "/help//desk" "each after a single /"
page_path "/help desk" "segments of letters"
page_path "/help%20desk" "segments of letters"
page_path "/help?x=1" "segments of letters"
page_path "/help#top" "segments of letters"
page_path "/help/../desk" "no . or .. segment"
page_path "/help/./desk" "no . or .. segment"
page_path "/help/Desk.EXE" "must not hold \".exe\""
page_path "/$(printf 'a%.0s' $(seq 200))" "at most 200 characters"
elastic="holds \".exe\", so every click matches the first half of Elastic's endpoint rule \"Binary Proxy Execution via Rundll32\""
host_warning "support.exe.example.org" "SUPPORT_SITE_HOST \"support.exe.example.org\": it $elastic"
host_warning "SUPPORT.EXE.EXAMPLE.ORG" "$elastic"
host_warning "www.exeter.ac.uk" "$elastic"
host_warning "exe.example.org" ""
host_warning "support-exe.example.org" ""
host_warning "www.example.com" ""

organisation "Example Organisation" ""
organisation "AT&T Services" ""
organisation "Müller & Söhne GmbH" ""
organisation "Example Inc." ""
organisation "Sp. z o.o." ""
organisation "Sp. z o.o. Łódź" ""
organisation "Ελλάδα Support" ""
organisation "Россия Поддержка" ""
organisation "支持中心" ""
organisation "[ProductName] Ltd" ""
organisation "Ελλάδα 支持 Россия" "one Windows code page"
organisation "$(printf 'Caf\351')" "UTF-8 text"
organisation "..." "nothing would be left"
organisation "nul." "device name"
organisation "" "it is empty"
organisation "$(printf 'a\tb')" "no control characters"
organisation "Sales/Support" "which Windows refuses in folder names"
organisation 'Big "Quote" Ltd' "which Windows refuses in folder names"
# shellcheck disable=SC2016  # a literal $(...), as it might be typed
organisation 'Cash$(env.HOME)' "no \$"
organisation " Example" "begin or end with a space"
organisation "nul.example" "device name"

# Icons: a whole ICO of one 1x1 image; the same cut short; a PNG signature; an empty count.
icons=$(mktemp -d "${TMPDIR:-/tmp}/icons.XXXXXX")
trap 'rm -rf "$icons"' EXIT
ico_header='\000\000\001\000\001\000'
ico_entry='\001\001\000\000\001\000\040\000\060\000\000\000\026\000\000\000'
# shellcheck disable=SC2059  # the format is the icon's bytes, written as printf escapes
{ printf "$ico_header$ico_entry"; head -c 48 /dev/zero; } >"$icons/good.ico"
head -c 40 "$icons/good.ico" >"$icons/short.ico"
printf '\211PNG\r\n\032\n\000\000\000\rIHDR\000\000\000\001\000\000\000\001' >"$icons/picture.ico"
{ printf '\000\000\001\000\000\000'; head -c 32 /dev/zero; } >"$icons/empty.ico"
icon "$icons/good.ico" ""
icon "$icons/missing.ico" "there is no such file"
icon "$icons" "there is no such file"
icon "$icons/short.ico" "image 0 lies outside the file"
icon "$icons/picture.ico" "it is not an ICO file"
icon "$icons/empty.ico" "it is not an ICO file"

# A whole configure step says the warning once, and configures.
tree=$(mktemp -d "${TMPDIR:-/tmp}/configure.XXXXXX")
output=$("$cmake" -S "$modules/.." -B "$tree" -DBUILD_TESTING=OFF -DSUPPORT_SITE_HOST=support.exe.example.org 2>&1)
warned "configuring with SUPPORT_SITE_HOST support.exe.example.org" $? "$elastic"
rm -rf "$tree"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
