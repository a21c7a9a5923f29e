#!/bin/sh
# The build settings (SUPPORT_SITE_HOST, SUPPORT_PAGE_PATH, ORGANISATION_NAME, ORGANISATION_ICON):
# a value that its
# check refuses stops the configure step, naming the rule, and is not kept, so that the next
# plain build uses the last accepted value; a value given empty brings back the default; make
# hands CMake a setting given on its command line, even empty, as it is and no other; the
# settings line names what a tree builds with, the environment line the release and compiler; make clean keeps dist/release/.
# Usage: settings_test.sh SOURCE_DIR
set -u
if [ $# -ne 1 ]; then
    echo "usage: settings_test.sh SOURCE_DIR" >&2
    exit 2
fi
source_dir=$1
. "$source_dir/tests/check.sh"
# What make does with the settings it is given is checked from nothing given: a setting in the
# environment this test runs in (SUPPORT_SITE_HOST=x make test), or on the command line of a make
# above it (MAKEFLAGS, which make test hands to ctest and so to this test), would count as given
# to every make below. So each table setting and make's own variables leave the environment.
for name in $(sed -n 's/^\([A-Z][A-Z0-9_]*\)|.*/\1/p' "$source_dir/cmake/settings.table") \
    MAKEFLAGS MFLAGS MAKEOVERRIDES MAKELEVEL GNUMAKEFLAGS; do
    unset "$name"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/settings.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/build

configure() {
    cmake -S "$source_dir" -B "$tree" -G Ninja --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
        -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
# An ICO of one 1x1 image, in a folder whose name CMake, make or a shell could misread.
mkdir "$work/d\$<x>;y\$(z) \`w\`"
icon="$work/d\$<x>;y\$(z) \`w\`/organisation's.ico"
{ printf '\000\000\001\000\001\000\001\001\000\000\001\000\040\000\060\000\000\000\026\000\000\000'; head -c 48 /dev/zero; } >"$icon"

configure -DSUPPORT_SITE_HOST=support.example.org -DSUPPORT_PAGE_PATH=/help/desk "-DORGANISATION_NAME=Smith; Jones & Co." \
    "-DORGANISATION_ICON:FILEPATH=$icon"
check $? "the first settings were refused: $(cat "$work/log")"
# shellcheck source=/dev/null  # the tree's settings, which CMake writes
url=$(. "$tree/bin/package-settings.sh" && printf '%s' "$SUPPORT_PAGE_URL")
if [ "$url" = https://support.example.org/help/desk ]; then holds=0; else holds=1; fi
check "$holds" "the packages and the verifier get the page $url"
# Each kept setting with its origin: given now, the default, or kept from an earlier build, which
# is marked; the icon with its SHA-256.
line=$(GIVEN_SETTINGS="SUPPORT_SITE_HOST ORGANISATION_NAME" "$source_dir/tools/show-settings" "$tree/bin/package-settings.sh")
expected="Settings:
  SUPPORT_SITE_HOST: support.example.org (given now)
  SUPPORT_PAGE_PATH: /help/desk (kept from an earlier build, not the default: give SUPPORT_PAGE_PATH= for the default) <- kept
  ORGANISATION_NAME: Smith; Jones & Co. (given now)
  ORGANISATION_ICON: $icon, SHA-256 $(sha256sum <"$icon" | cut -d ' ' -f 1) (kept from an earlier build, not the default: give ORGANISATION_ICON= for the default) <- kept"
if [ "$line" = "$expected" ]; then holds=0; else holds=1; fi
check "$holds" "the settings lines read: $line"
# The environment line: the system's release and the compiler's exact Debian package version.
line=$("$source_dir/tools/show-environment" "$tree/bin/package-settings.sh")
# shellcheck source=/dev/null  # the machine's own release file
release=$(. /etc/os-release && echo "$PRETTY_NAME")
# shellcheck source=/dev/null  # the tree's settings, which CMake writes
compiler=$(. "$tree/bin/package-settings.sh" && realpath "$CXX_COMPILER")
compiler=$(dpkg-query -S "$compiler" | sed 's/:.*//')
version=$(dpkg-query -W -f='${Version}' "$compiler")
case $line in
"Environment: $release"*"; compiler $compiler $version; binutils "*) holds=0 ;;
*) holds=1 ;;
esac
check "$holds" "the environment line reads '$line', not naming $release and $compiler $version"
# Then whether that is the pinned environment: a difference is named, never a failure.
pinned=$(printf '%s\n' "$line" | sed -n 2p)
case $pinned in
"Pinned environment: the same ("*|"Pinned environment: differs ("*|"Pinned environment: none "*) holds=0 ;;
*) holds=1 ;;
esac
check "$holds" "the pinned environment's line reads '$pinned'"

# setting | refused value | fragment of the message | the value kept
while IFS='|' read -r setting value rule kept; do
    status=0
    configure "-D$setting=$value" || status=1
    check "$([ $status -ne 0 ] && tr -s ' \n' '  ' <"$work/log" | grep -q -F -- "$rule"; echo $?)" \
        "$setting '$value' is not refused with '$rule': $(cat "$work/log")"
    if [ "$(cached "$setting")" = "$kept" ]; then holds=0; else holds=1; fi
    check "$holds" "$setting '$value' was kept as '$(cached "$setting")'"
    configure
    check $? "after $setting '$value' was refused, a plain configure fails: $(cat "$work/log")"
done <<EOF
SUPPORT_SITE_HOST|a.b.|labels of letters, digits|support.example.org
SUPPORT_PAGE_PATH|/help/|without a trailing /|/help/desk
SUPPORT_PAGE_PATH|/help/run.exe|must not hold ".exe"|/help/desk
ORGANISATION_NAME|Ελλάδα 支持 Россия|one Windows code page|Smith; Jones & Co.
ORGANISATION_ICON|$work/missing.ico|there is no such file|$icon
EOF

configure -DSUPPORT_SITE_HOST= -DSUPPORT_PAGE_PATH= -DORGANISATION_NAME= -DORGANISATION_ICON=
check $? "empty settings were refused: $(cat "$work/log")"
# The page's path has its default in one place, the table of settings.
default_path=$(sed -n 's/^SUPPORT_PAGE_PATH|kept|STRING|\([^|]*\)|.*/\1/p' "$source_dir/cmake/settings.table")
if [ -n "$default_path" ] && [ "$(cached SUPPORT_PAGE_PATH)" = "$default_path" ]; then holds=0; else holds=1; fi
check "$holds" \
    "an empty SUPPORT_PAGE_PATH did not bring back the default '$default_path': $(cached SUPPORT_PAGE_PATH)"
if [ "$(cached SUPPORT_SITE_HOST)|$(cached ORGANISATION_NAME)|$(cached ORGANISATION_ICON)" = \
    "www.example.com|Example Organisation|" ]; then holds=0; else holds=1; fi
check "$holds" \
    "empty settings did not bring back the defaults: $(cached SUPPORT_SITE_HOST)|$(cached ORGANISATION_NAME)|$(cached ORGANISATION_ICON)"

# What make hands CMake: the recipe names the environment's value, never the value itself.
recipe() { make -C "$source_dir" --no-print-directory -n launcher "$@" 2>&1 | grep -e '-DCMAKE_BUILD_TYPE'; }
plain=$(recipe)
check "$(! printf '%s' "$plain" | grep -q -e '-DSUPPORT_SITE_HOST' -e '-DSUPPORT_PAGE_PATH' -e '-DORGANISATION_NAME' \
    -e '-DORGANISATION_ICON'; echo $?)" \
    "make passes settings that were not given: $plain"
empty=$(recipe ORGANISATION_ICON=)
check "$(printf '%s' "$empty" | grep -q -F -e '"-DORGANISATION_ICON:FILEPATH='; echo $?)" "make drops an icon given empty: $empty"
# shellcheck disable=SC2016  # values and patterns with a literal $(...) and $NAME, as typed
odd=$(recipe 'ORGANISATION_NAME=A "$(touch x)" `y` $$z' SUPPORT_SITE_HOST=h.example SUPPORT_PAGE_PATH=/p)
# shellcheck disable=SC2016  # the recipe must name the variables, literally
check "$(printf '%s' "$odd" | grep -q -F -e '"-DORGANISATION_NAME:STRING=$ORGANISATION_NAME"' &&
    printf '%s' "$odd" | grep -q -F -e '"-DSUPPORT_SITE_HOST:STRING=$SUPPORT_SITE_HOST"' &&
    printf '%s' "$odd" | grep -q -F -e '"-DSUPPORT_PAGE_PATH:STRING=$SUPPORT_PAGE_PATH"' &&
    ! printf '%s' "$odd" | grep -q -F -e 'touch'; echo $?)" "make writes a setting's value into the recipe: $odd"

# make names the kept settings given now, even empty, and no other, to the settings line.
given=$(make -C "$source_dir" -p -n settings ORGANISATION_NAME= SUPPORT_PAGE_PATH=/x SIGN_PFX=y 2>/dev/null |
    sed -n 's/^GIVEN_SETTINGS := //p')
if [ "$given" = "SUPPORT_PAGE_PATH ORGANISATION_NAME" ]; then holds=0; else holds=1; fi
check "$holds" "make says that '$given' were given now"
# Every setting of the table is passed on by make (make -p lists what it exports), named in
# make settings, and described in docs/building.md; the table's rows have their seven fields.
exported=$(make -C "$source_dir" -p -n settings SIGN_PFX=x 2>/dev/null | sed -n 's/^DATA_SETTINGS := //p')
listed=$(make -C "$source_dir" --no-print-directory settings | cut -d ' ' -f 1 | tr '\n' ' ')
rows=$(sed -n 's/^\([A-Z][A-Z0-9_]*\)|.*/\1/p' "$source_dir/cmake/settings.table" | tr '\n' ' ')
if [ "$exported " = "$rows" ] && [ "$listed" = "$rows" ]; then holds=0; else holds=1; fi
check "$holds" \
    "make passes on '$exported' and lists '$listed', the table holds '$rows'"
for name in $rows; do
    grep -q -w -F "$name" "$source_dir/docs/building.md" "$source_dir/docs/signing.md" "$source_dir/docs/verifying.md"
    check $? "$name, a setting of the table, is described in neither docs/building.md, docs/signing.md nor docs/verifying.md"
done
bad=$(grep '^[A-Z]' "$source_dir/cmake/settings.table" | awk -F '|' 'NF != 7 || ($2 != "kept" && $2 != "run")')
if [ -z "$bad" ]; then holds=0; else holds=1; fi
check "$holds" "rows of cmake/settings.table not NAME|KIND|TYPE|DEFAULT|RULE|USED BY|HELP: $bad"

# make clean: build/ and dist/ go, dist/release/ stays.
# make clean waits for the lock on dist/ (release/one-at-a-time), so the copy has the scripts too.
mkdir -p "$work/clean/build" "$work/clean/dist/release"
mkdir "$work/clean/cmake"
cp "$source_dir/Makefile" "$work/clean/"
cp "$source_dir/cmake/settings.table" "$work/clean/cmake/"
cp -R "$source_dir/release" "$source_dir/steps" "$work/clean/"
touch "$work/clean/dist/release/SHA256SUMS" "$work/clean/dist/support-page-launcher.exe"
make -C "$work/clean" --no-print-directory clean >"$work/log" 2>&1
if [ -f "$work/clean/dist/release/SHA256SUMS" ] && [ ! -e "$work/clean/build" ] &&
    [ ! -e "$work/clean/dist/support-page-launcher.exe" ]; then holds=0; else holds=1; fi
check "$holds" \
    "make clean left $(cd "$work/clean" && find . | tr '\n' ' ')"
finish
