#!/bin/sh
# One MSI package under Wine's msiexec, silently: its metadata; installing puts the launcher
# (byte for byte), its licence files and one "Remote Support" shortcut in place; a package of a
# higher version replaces it; uninstalling leaves no file, folder, shortcut, registry key or
# product registration behind.
# PREFIX is a Wine prefix of the test's own, made afresh on each run.
# Usage: msi_install_test.sh WINE_RUN PREFIX SETTINGS per-machine|per-user VERSION
set -u
wine_run=$1
prefix=$2
settings=$3
scope=$4
version=$5
. "$settings"
work=$(mktemp -d "${TMPDIR:-/tmp}/msi.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

wine() { "$wine_run" "$prefix" "$@"; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
msiexec() { # /i or /x, package
    wine msiexec "$1" "$(windows_path "$2")" /qn
}
property() { # package, name
    msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
column() { # package, table, number of the column: the column of every row but the three header lines
    msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4 | cut -f "$3"
}
product_code() { property "$1" ProductCode; }
# Wine records even a per-user product under HKLM; Windows puts it under HKCU.
registered() {
    wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" >/dev/null 2>&1 ||
        wine reg query "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" >/dev/null 2>&1
}

if [ "$scope" = per-machine ]; then
    package=$PER_MACHINE_PACKAGE source=$PER_MACHINE_SOURCE upgrade_code=$PER_MACHINE_UPGRADE_CODE
    folder="$prefix/drive_c/Program Files/$ORGANISATION_NAME"
    # Windows puts a per-machine shortcut in the common Start menu; Wine 8 puts it in the user's.
    shortcut_places="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
else
    package=$PER_USER_PACKAGE source=$PER_USER_SOURCE upgrade_code=$PER_USER_UPGRADE_CODE
    folder="$prefix/drive_c/users/$(id -un)/AppData/Local/Programs/$ORGANISATION_NAME"
    shortcut_places=""
fi
installed="$folder/support-page-launcher.exe"
shortcuts() {
    for place in "$shortcut_places" "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs; do
        [ -n "$place" ] && [ -f "$place/Remote Support.lnk" ] && echo "$place/Remote Support.lnk"
    done
}

# The metadata, as Add/Remove Programs and the installer read it.
[ "$(property "$package" ProductVersion)" = "$version" ] ||
    fail "the package's version is $(property "$package" ProductVersion), not the project's $version"
[ "$(property "$package" Manufacturer)" = "$ORGANISATION_NAME" ] ||
    fail "the package's publisher is $(property "$package" Manufacturer), not $ORGANISATION_NAME"
[ "$(property "$package" ProductName)" = "Remote Support" ] || fail "the product is not named Remote Support"
[ "$(property "$package" UpgradeCode)" = "{$upgrade_code}" ] || fail "the upgrade code is not the $scope one"
[ "$(property "$package" ARPHELPLINK)" = "$SUPPORT_PAGE_URL" ] || fail "ARPHELPLINK is not $SUPPORT_PAGE_URL"
[ "$(property "$package" ARPURLINFOABOUT)" = "${SUPPORT_PAGE_URL%/support/remote}/" ] ||
    fail "ARPURLINFOABOUT is $(property "$package" ARPURLINFOABOUT)"
[ "$(property "$package" ARPNOMODIFY)" = 1 ] || fail "ARPNOMODIFY is not set"
icon=$(property "$package" ARPPRODUCTICON)
[ -n "$icon" ] && [ "$(column "$package" Icon 1)" = "$icon" ] || fail "ARPPRODUCTICON does not name the one icon"
[ "$(column "$package" Shortcut 9)" = "$icon" ] || fail "the shortcut does not show the icon $icon"
(cd "$work" && msiinfo extract "$package" "Icon.$icon" >icon.ico) && cmp -s "$work/icon.ico" "$ICON" ||
    fail "the package's icon is not the build's $ICON"
words=$(msiinfo suminfo "$package" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
if [ "$scope" = per-machine ]; then
    [ "$(property "$package" ALLUSERS)" = 1 ] || fail "a per-machine package must set ALLUSERS=1"
    [ $((words & 8)) -eq 0 ] || fail "a per-machine package must ask for elevation (word count $words)"
else
    [ -z "$(property "$package" ALLUSERS)" ] || fail "a per-user package must not set ALLUSERS"
    [ $((words & 8)) -ne 0 ] || fail "a per-user package must not ask for elevation (word count $words)"
    # Windows Installer removes a folder it made in the user's profile only when the package
    # says so (ICE64); Wine's msiexec removes it anyway, so this is checked in the tables.
    made=$(msiinfo export "$package" Directory | tr -d '\r' | tail -n +4 | awk -F '\t' '$3 != "." && $1 != "TARGETDIR" { print $1 }' | sort)
    removed=$(column "$package" RemoveFile 4 | sort -u)
    [ -n "$made" ] && [ "$made" = "$removed" ] ||
        fail "the folders made ($(echo $made)) are not the folders removed on uninstall ($(echo $removed))"
fi

# The same package at a higher version, as the next release would be: another product code.
for file in "$LAUNCHER_IMAGE" "$ICON" "$LICENSE" "$NOTICES"; do cp "$file" "$work/"; done
sed -e 's/ Version="[0-9.]*"/ Version="99.0.0"/' -e 's/<Product Id="[^"]*"/<Product Id="*"/' "$source" >"$work/upgrade.wxs"
(cd "$work" && wixl --arch x64 --output upgrade.msi upgrade.wxs 2>/dev/null) || { echo "cannot build the upgrade"; exit 1; }
first=$(product_code "$package")
second=$(product_code "$work/upgrade.msi")
[ -n "$first" ] && [ "$first" != "$second" ] || fail "the packages need distinct product codes: '$first', '$second'"

# A fresh prefix, and the files in it before anything is installed.
rm -rf "$prefix"
wine cmd /c exit 0 || { echo "cannot make the Wine prefix $prefix"; exit 1; }
# The installer's own cache folders stay once made, as on Windows; their contents must not.
files() {
    (cd "$prefix/drive_c" && find . -path ./users/*/Temp -prune -o -print |
        grep -v -x -e './windows/Installer' -e './users/[^/]*/AppData/Roaming/Microsoft/Installer' | sort)
}
files >"$work/before"

msiexec /i "$package" || fail "installing exited with $?"
cmp -s "$LAUNCHER_IMAGE" "$installed" || fail "the installed launcher is not the built one: $installed"
cmp -s "$LICENSE" "$folder/LICENSE" && cmp -s "$NOTICES" "$folder/THIRD-PARTY-NOTICES.txt" ||
    fail "the licence files are not beside the launcher"
links=$(shortcuts)
[ "$(printf '%s' "$links" | grep -c .)" -eq 1 ] || fail "expected one Remote Support shortcut, found: '$links'"
[ -z "$links" ] || grep -a -q -F "$ORGANISATION_NAME\\support-page-launcher.exe" "$links" ||
    fail "the shortcut does not lead to the installed launcher"
registered "$first" || fail "the product is not registered after installing"

msiexec /i "$work/upgrade.msi" || fail "installing the higher version exited with $?"
registered "$second" || fail "the higher version is not registered"
registered "$first" && fail "the older version is still registered after the upgrade"
cmp -s "$LAUNCHER_IMAGE" "$installed" || fail "no launcher after the upgrade"
[ "$(shortcuts | grep -c .)" -eq 1 ] || fail "not exactly one shortcut after the upgrade: $(shortcuts)"

msiexec /x "$work/upgrade.msi" || fail "uninstalling exited with $?"
[ ! -e "$folder" ] || fail "the launcher's folder is left after uninstalling: $(ls -A "$folder")"
[ -z "$(shortcuts)" ] || fail "the shortcut is left after uninstalling: $(shortcuts)"
registered "$second" && fail "the product is still registered after uninstalling"
wine reg query "HKCU\\Software\\$ORGANISATION_NAME" >/dev/null 2>&1 && fail "HKCU\\Software\\$ORGANISATION_NAME is left"
files >"$work/after"
diff "$work/before" "$work/after" >"$work/difference" || fail "left behind or removed: $(cat "$work/difference")"

echo "$failures failed"
[ $failures -eq 0 ]
