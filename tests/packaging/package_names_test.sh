#!/bin/sh
# Organisation names in other scripts than Latin build packages that Windows reads back as they
# were given: the publisher, folder and registry key in the database, and the summary
# information's author, each in the code page that the database and the summary declare. Every
# file, folder and shortcut name has a valid short name, unique in its folder and the same for
# the same long name in every package. A name that no code page holds is refused before any
# package source is written, and a package build that fails leaves no package, not even the one
# an earlier build left at that path.
# Usage: package_names_test.sh SETTINGS
# SETTINGS is the build tree's package-settings.sh; its host, icon and licence files are used.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: package_names_test.sh SETTINGS" >&2
    exit 2
fi
settings=$1
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
. "$(dirname "$0")/../check.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/package-names.XXXXXX")
trap 'rm -rf "$work"' EXIT

# sources DIRECTORY NAME: the package sources for NAME, and DIRECTORY/settings.sh to build them
sources() {
    mkdir -p "$1"
    cmake "-DSUPPORT_SITE_HOST=$SUPPORT_SITE_HOST" "-DSUPPORT_PAGE_PATH=$SUPPORT_PAGE_PATH" "-DORGANISATION_NAME=$2" \
        "-DPACKAGE_VERSION=$PACKAGE_VERSION" "-DOUTPUT_DIR=$1" -P "$SOURCE_DIR/cmake/PackageSources.cmake" >"$1/log" 2>&1 &&
        cat "$settings" "$1/package-sources.sh" >"$1/settings.sh"
}
build() { # directory, scope, package
    "$SOURCE_DIR/packaging/build-package" "$1/settings.sh" "$2" "$LAUNCHER_IMAGE" "$3" >"$1/build.log" 2>&1
}
# The packages' tables as the build writes them, read back by the same module
# (release/launcher_release/msi_tables.py).
tables=$SOURCE_DIR/packaging/package-tables
cell() { # package, table, key column's value, number of the wanted column
    "$tables" cell "$@"
}
# Each name's short name must be valid, in upper case and unique in its folder ("FAULT:" lines
# say which is not); each long name and its short name, a tab between them, are added to PAIRS.
short_names() { # package, pairs
    "$tables" names "$1" >"$work/names" || echo "the names of $1 cannot be read"
    grep '^FAULT: ' "$work/names" || :
    grep -v '^FAULT: ' "$work/names" | awk -F '\t' '{ print $4 "\t" $3 }' >>"$2"
}

# name | folder | code page | the name in the registry key, as MSI formatted text
while IFS='|' read -r name folder code_page expected_key; do
    dir="$work/$code_page"
    if ! sources "$dir" "$name"; then
        check 1 "the sources for '$name' could not be written: $(cat "$dir/log")"
        continue
    fi
    for scope in per-machine per-user; do
        package="$dir/$scope.msi"
        if ! build "$dir" $scope "$package"; then
            check 1 "the $scope package for '$name' could not be built: $(cat "$dir/build.log")"
            continue
        fi
        if [ "$(cell "$package" Property Manufacturer 2)" = "$name" ]; then holds=0; else holds=1; fi
        check "$holds" \
            "$scope '$name': the publisher reads back as '$(cell "$package" Property Manufacturer 2)'"
        if [ "$(cell "$package" Directory InstallFolder 3 | sed 's/^[^|]*|//')" = "$folder" ]; then holds=0; else holds=1; fi
        check "$holds" \
            "$scope '$name': the folder is '$(cell "$package" Directory InstallFolder 3)', not '$folder'"
        short_names "$package" "$work/pairs" >"$work/short-names"
        if [ ! -s "$work/short-names" ]; then holds=0; else holds=1; fi
        check "$holds" "$scope '$name': $(cat "$work/short-names")"
        forced=$(msiinfo export "$package" _ForceCodepage | tr -d '\r' | awk -F '\t' '$2 == "_ForceCodepage" { print $1 }')
        if [ "$forced" = "$code_page" ]; then holds=0; else holds=1; fi
        check "$holds" "$scope '$name': the database's code page is '$forced', not $code_page"
        "$tables" summary "$package" >"$work/read"
        if [ "$(sed -n 1p "$work/read")" = "$code_page" ] && [ "$(sed -n 2p "$work/read")" = "$name" ]; then holds=0; else holds=1; fi
        check "$holds" \
            "$scope '$name': the summary information declares and holds $(tr '\n' ' ' <"$work/read"), not $code_page $name"
        if [ $scope = per-user ]; then
            key=$(msiinfo export "$package" Registry | tr -d '\r' | tail -n 1 | cut -f 3)
            if [ "$key" = "Software\\$expected_key\\Remote Support" ]; then holds=0; else holds=1; fi
            check "$holds" \
                "$scope '$name': the registry key is '$key'"
        fi
    done
done <<EOF
Ελλάδα Support|Ελλάδα Support|1253|Ελλάδα Support
Sp. z o.o. Łódź|Sp. z o.o. Łódź|1250|Sp. z o.o. Łódź
支持中心|支持中心|932|支持中心
O'Brien; Søn & Co.|O'Brien; Søn & Co|1252|O'Brien; Søn & Co.
Example [ProductName] Inc.|Example [ProductName] Inc|1252|Example [\\[]ProductName[\\]] Inc.
EOF

# The same long name has the same short name in every package built above.
if [ -s "$work/pairs" ] && [ -z "$(sort -u "$work/pairs" | cut -f 1 | uniq -d)" ]; then holds=0; else holds=1; fi
check "$holds" \
    "a long name has several short names: $(sort -u "$work/pairs" | tr '\n\t' ' =')"

# Two names in one folder that would get the same short name: "Remote Support 70310" hashes to
# the same four digits as "Remote Support", and as the later of the two it gets other digits.
colliding=$work/colliding
sources "$colliding" "Example Organisation"
sed -i 's|<Shortcut Id="StartMenuShortcut"|<Shortcut Id="Colliding" Directory="ProgramMenuFolder" Name="Remote Support 70310" Target="[#LauncherImage]"/>\n&|' \
    "$colliding/support-page-launcher.wxs"
: >"$work/colliding-pairs"
if build "$colliding" per-machine "$colliding/out.msi"; then
    short_names "$colliding/out.msi" "$work/colliding-pairs" >"$work/short-names"
    shorts="$(cell "$colliding/out.msi" Shortcut StartMenuShortcut 3) $(cell "$colliding/out.msi" Shortcut Colliding 3)"
    if [ ! -s "$work/short-names" ] && [ "$shorts" = "REMOC9E6|Remote Support REMO3616|Remote Support 70310" ]; then holds=0; else holds=1; fi
    check "$holds" \
        "two shortcuts whose short names collide: $shorts $(cat "$work/short-names")"
else
    check 1 "the package with two colliding shortcuts could not be built: $(cat "$colliding/build.log")"
fi

# A name that no code page holds: refused, naming the rule, before any source is written.
refused=$work/refused
sources "$refused" "Ελλάδα 支持 Россия" && status=1 || status=0
grep -q "one Windows code page" "$refused/log" || status=1
[ ! -e "$refused/support-page-launcher.wxs" ] || status=1
check "$status" "a name in no one code page is not refused before anything is written: $(cat "$refused/log")"

# A failing build: the package that was at its path goes, and no staging folder stays.
broken=$work/broken
sources "$broken" "Example Organisation"
sed -i 's|</Product>||' "$broken/support-page-launcher.wxs"
echo "an earlier package" >"$broken/out.msi"
build "$broken" per-machine "$broken/out.msi" && status=1 || status=0
[ ! -e "$broken/out.msi" ] && [ -z "$(find "$broken" -name '*.staging')" ] || status=1
# shellcheck disable=SC2012  # the names, for the message only
check "$status" "a failed build left $(ls "$broken" | tr '\n' ' ')"
finish
