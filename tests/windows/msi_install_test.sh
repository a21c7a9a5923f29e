#!/bin/sh
# The MSI package under Wine's msiexec, silently: it installs the launcher, byte for byte, and
# the "Remote Support" shortcut; a package of a higher version replaces it; uninstalling
# leaves no file, folder, shortcut or product registration behind.
# PREFIX is a Wine prefix of the test's own, made afresh on each run.
# Usage: msi_install_test.sh WINE_RUN PREFIX PACKAGE_SOURCE.wxs PACKAGE.msi IMAGE ORGANISATION_NAME VERSION
set -u
wine_run=$1
prefix=$2
package_source=$3
package=$4
image=$5
organisation=$6
version=$7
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
product_code() { property "$1" ProductCode; }
registered() {
    wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" >/dev/null 2>&1
}
installed="$prefix/drive_c/Program Files/$organisation/support-page-launcher.exe"
# Windows puts a per-machine shortcut in the common Start menu; Wine 8 puts it in the user's.
shortcuts() {
    for link in "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Remote Support.lnk" \
        "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/"Remote Support.lnk"; do
        [ -f "$link" ] && echo "$link"
    done
}

[ "$(property "$package" ProductVersion)" = "$version" ] ||
    fail "the package's version is $(property "$package" ProductVersion), not the project's $version"
[ "$(property "$package" Manufacturer)" = "$organisation" ] ||
    fail "the package's publisher is $(property "$package" Manufacturer), not $organisation"
[ "$(property "$package" ProductName)" = "Remote Support" ] || fail "the product is not named Remote Support"

# The same package at a higher version, as the next release would be.
cp "$image" "$work/support-page-launcher.exe"
sed 's/ Version="[0-9.]*"/ Version="99.0.0"/' "$package_source" >"$work/upgrade.wxs"
wixl --arch x64 --output "$work/upgrade.msi" "$work/upgrade.wxs" 2>/dev/null || { echo "cannot build the upgrade"; exit 1; }
first=$(product_code "$package")
second=$(product_code "$work/upgrade.msi")
[ -n "$first" ] && [ "$first" != "$second" ] || fail "the packages need distinct product codes: '$first', '$second'"

# A fresh prefix, and the files in it before anything is installed.
rm -rf "$prefix"
wine cmd /c exit 0 || { echo "cannot make the Wine prefix $prefix"; exit 1; }
# The installer's own cache folder stays once made, as on Windows; its contents must not.
files() { (cd "$prefix/drive_c" && find . -path ./users/*/Temp -prune -o -print | grep -v -x './windows/Installer' | sort); }
files >"$work/before"

msiexec /i "$package" || fail "installing exited with $?"
cmp -s "$image" "$installed" || fail "the installed launcher is not the built one: $installed"
links=$(shortcuts)
[ "$(printf '%s' "$links" | grep -c .)" -eq 1 ] || fail "expected one Remote Support shortcut, found: '$links'"
[ -z "$links" ] || grep -a -q -F "$organisation\\support-page-launcher.exe" "$links" ||
    fail "the shortcut does not lead to the installed launcher"
registered "$first" || fail "the product is not registered after installing"

msiexec /i "$work/upgrade.msi" || fail "installing the higher version exited with $?"
registered "$second" || fail "the higher version is not registered"
registered "$first" && fail "the older version is still registered after the upgrade"
cmp -s "$image" "$installed" || fail "no launcher after the upgrade"
[ "$(shortcuts | grep -c .)" -eq 1 ] || fail "not exactly one shortcut after the upgrade: $(shortcuts)"

msiexec /x "$work/upgrade.msi" || fail "uninstalling exited with $?"
[ ! -e "$installed" ] || fail "the launcher is left after uninstalling"
[ ! -e "$prefix/drive_c/Program Files/$organisation" ] || fail "its folder is left after uninstalling"
[ -z "$(shortcuts)" ] || fail "the shortcut is left after uninstalling: $(shortcuts)"
registered "$second" && fail "the product is still registered after uninstalling"
files >"$work/after"
diff "$work/before" "$work/after" >"$work/difference" || fail "left behind or removed: $(cat "$work/difference")"

echo "$failures failed"
[ $failures -eq 0 ]
