#!/bin/sh
# The workflow's per-machine package job under Wine, in a fresh prefix: what the package installs
# is read from its own tables (ProductCode, and InstallFolder's long name under Program Files), it is
# installed silently, the installed launcher must be the kit's byte for byte, the kit's checks of
# the child and of the search must pass against it in its folder under Program Files (a path with
# spaces, where the search checks plant copies beside it), and after a silent uninstall by product
# code its folder must be gone, with whatever the checks put there. The shortcut and uninstall
# entry are checked under Wine by tests/packaging/msi_install_test.sh.
# Usage: installed_kit_test.sh WINE_RUN KIT.zip SETTINGS
set -u
if [ $# -ne 3 ]; then
    echo "usage: installed_kit_test.sh WINE_RUN KIT.zip SETTINGS" >&2
    exit 2
fi
wine_run=$1
kit_zip=$2
settings=$3
# shellcheck source=/dev/null
. "$settings"
work=$(mktemp -d "${TMPDIR:-/tmp}/installed-kit.XXXXXX")
# The prefix's wineserver is ended before its folder goes, so that it has nothing left to save there.
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
. "$SOURCE_DIR/tests/check.sh"
prefix=$work/prefix
wine() { LC_ALL=C.UTF-8 "$wine_run" "$prefix" "$@"; }
windows_path() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
row() { # table, first column's value, column: that column of the row, a "short|long" name as the long one
    "$SOURCE_DIR/packaging/package-tables" rows "$PER_MACHINE_PACKAGE" "$1" |
        awk -F '\t' -v key="$2" -v column="$3" '$1 == key { n = split($column, names, "|"); print names[n] }'
}

product_code=$(row Property ProductCode 2)
folder_name=$(row Directory InstallFolder 3)
if [ "$(row Directory InstallFolder 2)" = ProgramFiles64Folder ] && [ -n "$product_code" ] && [ -n "$folder_name" ]; then holds=0; else holds=1; fi
check "$holds" "the package does not name its product code ($product_code) and a folder under Program Files ($folder_name)"
folder="$prefix/drive_c/Program Files/$folder_name"
installed_path="C:\\Program Files\\$folder_name\\support-page-launcher.exe"

unzip -q "$kit_zip" -d "$work" || { echo "cannot unzip $kit_zip"; exit 1; }
kit=$work/support-page-launcher-checks
wine msiexec /i "$(windows_path "$PER_MACHINE_PACKAGE")" /qn
check $? "installing $PER_MACHINE_PACKAGE silently failed"
cmp -s "$folder/support-page-launcher.exe" "$kit/support-page-launcher.exe"
check $? "the installed launcher is not the kit's: $folder/support-page-launcher.exe"

(cd "$kit" && GTEST_FILTER='ChildDefaults.*:Launcher/Search.*' "$wine_run" "$prefix" cmd /c run-checks.cmd \
    "$installed_path") >"$work/checks.out" 2>&1
status=$?
tr -d '\r' <"$work/checks.out" >"$work/checks.text"
closing=$(tail -n 1 "$work/checks.text")
echo "  the kit against $installed_path: $closing"
grep -a -q -F "Checking $installed_path" "$work/checks.text" && [ $status -eq 0 ] &&
    case $closing in *" passed, 0 failed, "*) true ;; *) false ;; esac
check $? "the kit's checks failed against the installed launcher (status $status): $(tail -n 30 "$work/checks.text")"

wine msiexec /x "$product_code" /qn
check $? "uninstalling $product_code silently failed"
if [ ! -e "$folder" ]; then holds=0; else holds=1; fi
check "$holds" "after uninstalling, $folder is left, holding: $(find "$folder" -mindepth 1 2>/dev/null | tr "\\n" " ")"

finish
