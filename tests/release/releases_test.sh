#!/bin/sh
# make releases end to end: a list of four organisations, made side by side with a throwaway
# certificate authority and a time-stamping authority on 127.0.0.1. The one with an icon of its
# own ships it; the one after it that gives none ships the default icon, as does one that never
# gave one; a line whose signing fails (a wrong password, its own column) is named by its line
# number and stops no other; the closing table names each; the status says that one failed. A
# malformed list (an unknown column; a host the configure step's rule refuses) is refused,
# naming the line and column, before anything is built.
# Usage: releases_test.sh SOURCE_DIR
set -u
if [ $# -ne 1 ]; then
    echo "usage: releases_test.sh SOURCE_DIR" >&2
    exit 2
fi
source_dir=$1
tests=$source_dir/tests/release
. "$source_dir/tests/check.sh"
. "$tests/servers.sh"
begin_release_test releases
reason=$("$source_dir/steps/need-osslsigncode" 2>&1) || { printf '%s\n' "SKIPPED: $reason"; exit 77; }
unset SUPPORT_SITE_HOST SUPPORT_PAGE_PATH ORGANISATION_NAME ORGANISATION_ICON SIGN_PKCS11_MODULE SIGN_KEY SIGN_CERTS \
    SIGN_PIN_FILE SIGN_COMMAND SIGN_COMMAND_ENV SIGN_COMMAND_BIND SIGN_COMMAND_UID SIGN_COMMAND_SANDBOX TIMESTAMP_TIMEOUT \
    SIGN_TIMEOUT

pki=$work/pki
make_pki "$pki"
start_server "$pki/tsa" "$tests/tsa_server.py" "$pki/tsa" 900
# An ICO of one 1x1 image, beside the list, named relative to it.
mkdir "$work/icons"
{ printf '\000\000\001\000\001\000\001\001\000\000\001\000\040\000\060\000\000\000\026\000\000\000'; head -c 48 /dev/zero; } \
    >"$work/icons/acme.ico"
printf 'wrong\n' >"$work/wrong-password"
tab=$(printf '\t')
cat >"$work/clients.tsv" <<LIST
id${tab}SUPPORT_SITE_HOST${tab}ORGANISATION_NAME${tab}ORGANISATION_ICON${tab}SIGN_PASS_FILE
acme${tab}support.acme.example${tab}Acme Ltd${tab}icons/acme.ico${tab}
beta${tab}help.beta.example${tab}Beta GmbH${tab}${tab}
broken${tab}broken.example${tab}Broken Inc.${tab}${tab}wrong-password
gamma${tab}${tab}${tab}${tab}
LIST
releases() { # LIST: make-releases into $work/trees and $work/dist; output and status to $work/run.*
    env SIGN_PFX="$pki/signing.pfx" SIGN_PASS_FILE="$pki/password" SIGN_CA_FILE="$pki/ca.pem" \
        TIMESTAMP_URL="$(address "$pki/tsa")" "$source_dir/release/make-releases" --jobs 4 --trees "$work/trees" \
        --output "$work/dist" "$1" >"$work/run.out" 2>&1
    echo $? >"$work/run.status"
}
fact() { sed -n "s/^$2: //p" "$work/dist/$1/release/deployment-facts.txt" 2>/dev/null; }

releases "$work/clients.tsv"
if [ "$(cat "$work/run.status")" = 1 ]; then holds=0; else holds=1; fi
check "$holds" "with one line failing the status is $(cat "$work/run.status"), not 1: $(cat "$work/run.out")"
for id in acme beta gamma; do
    (cd "$work/dist/$id/release" && sha256sum --quiet --strict -c SHA256SUMS) >/dev/null 2>&1
    check $? "$id was not released whole: $(cat "$work/run.out")"
done
if [ ! -e "$work/dist/broken/release" ]; then holds=0; else holds=1; fi
check "$holds" "the line that failed left $work/dist/broken/release"
grep -q -E '^\[[0-9]/4\] broken: line 4 FAILED in .*password' "$work/run.out"
check $? "the failing line is not named by its line number and reason: $(cat "$work/run.out")"
# The closing table: line, identifier, host, signer, time, result.
for row in "2 acme support.acme.example Launcher Test Signing [0-9.]+ s ok" \
    "4 broken broken.example - [0-9.]+ s FAILED" "5 gamma www.example.com Launcher Test Signing [0-9.]+ s ok"; do
    tr -s ' ' <"$work/run.out" | grep -q -x -E "$row"
    check $? "the closing table has no row '$row': $(cat "$work/run.out")"
done
# Each line's own settings, and the default for what it does not give, never the line before's.
acme_icon=$(sha256sum <"$work/icons/acme.ico" | cut -d ' ' -f 1)
if [ "$(fact acme icon-sha256)" = "$acme_icon" ]; then holds=0; else holds=1; fi
check "$holds" "acme's release has the icon $(fact acme icon-sha256), not its own $acme_icon"
if [ "$(fact beta icon-sha256)" != "$acme_icon" ] && [ "$(fact beta icon-sha256)" = "$(fact gamma icon-sha256)" ] &&
    [ "$(fact beta setting-organisation-icon)" = "(the default)" ]; then holds=0; else holds=1; fi
check "$holds" \
    "beta, after acme, gave no icon and has $(fact beta icon-sha256) ($(fact beta setting-organisation-icon)), not the default $(fact gamma icon-sha256)"
if [ "$(fact beta setting-organisation-name)" = "Beta GmbH (given now)" ] &&
    [ "$(fact gamma setting-organisation-name)" = "Example Organisation (the default)" ] &&
    [ "$(fact gamma setting-support-site-host)" = "www.example.com (the default)" ]; then holds=0; else holds=1; fi
check "$holds" \
    "the names and hosts are beta's '$(fact beta setting-organisation-name)', gamma's '$(fact gamma setting-organisation-name)' and '$(fact gamma setting-support-site-host)'"

# Malformed lists: refused with status 2 before anything is built, naming the line and the column.
rm -rf "$work/dist" "$work/trees"
while IFS='|' read -r header line message; do
    printf '%s\n%s\n%s\n' "id${tab}SUPPORT_SITE_HOST${tab}$header" "good${tab}good.example${tab}" "$line" >"$work/bad.tsv"
    releases "$work/bad.tsv"
    check "$([ "$(cat "$work/run.status")" = 2 ] && grep -q -F -- "$message" "$work/run.out" && [ ! -e "$work/dist" ] &&
        ! find "$work/trees" -name 'support-page-launcher*.exe' -o -name '*.msi' 2>/dev/null | grep -q .; echo $?)" \
        "the list with '$line' was not refused with '$message' before anything was built ($(cat "$work/run.status")): $(cat "$work/run.out")"
done <<CASES
COLOUR|other${tab}other.example${tab}red|line 1, column 3: 'COLOUR' is no column
ORGANISATION_NAME|other${tab}https://other.example${tab}Other|line 3, column SUPPORT_SITE_HOST: 'https://other.example' is not accepted
ORGANISATION_NAME|good${tab}other.example${tab}Other|line 3, column id: good is the identifier of line 2
CASES
finish
