#!/bin/sh
# One MSI package under Wine's msiexec, silently: its metadata; installing in the other scope's
# context (ALLUSERS) is refused with nothing installed; installing puts the launcher (byte for
# byte), its licence files and one "Remote Support" shortcut in place; Add/Remove Programs
# offers no repair, and reinstalling the package puts back a deleted launcher; packages of the
# same version built for another host, then for another organisation (another folder and
# registry key), and then one of a higher version each replace the installed one, leaving one
# registration and no stray file; uninstalling leaves no file, folder, shortcut, registry key or
# product registration behind; and with the other scope's package installed, this one is
# refused.
# PREFIX is a Wine prefix of the test's own, made afresh on each run.
# Usage: msi_install_test.sh WINE_RUN PREFIX SETTINGS per-machine|per-user VERSION
set -u
wine_run=$1
prefix=$2
settings=$3
scope=$4
version=$5
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
work=$(mktemp -d "${TMPDIR:-/tmp}/msi.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf '%s\n' "FAIL: $*"
    failures=$((failures + 1))
}

# Wine reads its arguments, such as registry keys, in the locale's character set: UTF-8 here.
wine() { LC_ALL=C.UTF-8 "$wine_run" "$prefix" "$@"; }
# shellcheck disable=SC1003  # '\\' is tr's one backslash
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
msiexec() { # /i or /x, package, properties...
    action=$1 package_path=$2
    shift 2
    wine msiexec "$action" "$(windows_path "$package_path")" /qn "$@"
}
# msiexec's exit status as the shell sees it: Windows' 1603 (the installation failed) modulo 256.
failed_install=$((1603 % 256))
# The packages' tables, read by the module the build writes them with.
tables=$SOURCE_DIR/packaging/package-tables
property() { # package, name
    "$tables" cell "$1" Property "$2" 2
}
column() { # package, table, number of the column: the column of every row
    "$tables" rows "$1" "$2" | cut -f "$3"
}
product_code() { property "$1" ProductCode; }

if [ "$scope" = per-machine ]; then
    package=$PER_MACHINE_PACKAGE upgrade_code=$PER_MACHINE_UPGRADE_CODE
    other_package=$PER_USER_PACKAGE other_upgrade_code=$PER_USER_UPGRADE_CODE
    # The properties that find the other package, the context this package refuses and the
    # launch conditions that refuse them, with the other package named in each message.
    found="PERUSERPACKAGEFOUND PERUSERLAUNCHERFOUND"
    other_context=ALLUSERS=
    conditions="Installed OR ALLUSERS|support-page-launcher-per-user.msi
Installed OR NOT (PERUSERPACKAGEFOUND OR PERUSERLAUNCHERFOUND)|support-page-launcher-per-user.msi"
    folders="$prefix/drive_c/Program Files"
    # Windows puts a per-machine shortcut in the common Start menu; Wine 8 puts it in the user's.
    shortcut_places="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
else
    package=$PER_USER_PACKAGE upgrade_code=$PER_USER_UPGRADE_CODE
    other_package=$PER_MACHINE_PACKAGE other_upgrade_code=$PER_MACHINE_UPGRADE_CODE
    found="PERMACHINEPACKAGEFOUND PERMACHINELAUNCHERFOUND"
    other_context=ALLUSERS=1
    conditions='Installed OR (NOT ALLUSERS AND UserSID <> "S-1-5-18")|support-page-launcher.msi
Installed OR NOT (PERMACHINEPACKAGEFOUND OR PERMACHINELAUNCHERFOUND)|support-page-launcher.msi'
    folders="$prefix/drive_c/users/$(id -un)/AppData/Local/Programs"
    shortcut_places=""
fi
folder="$folders/$ORGANISATION_FOLDER"
installed="$folder/support-page-launcher.exe"
shortcuts() {
    for place in "$shortcut_places" "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs; do
        [ -n "$place" ] && [ -f "$place/Remote Support.lnk" ] && printf '%s\n' "$place/Remote Support.lnk"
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
[ "$(property "$package" ARPURLINFOABOUT)" = "${SUPPORT_PAGE_URL%"$SUPPORT_PAGE_PATH"}/" ] ||
    fail "ARPURLINFOABOUT is $(property "$package" ARPURLINFOABOUT)"
[ "$(property "$package" ARPNOMODIFY)" = 1 ] || fail "ARPNOMODIFY is not set"
[ "$(property "$package" ARPNOREPAIR)" = 1 ] || fail "ARPNOREPAIR is not set: Add/Remove Programs would offer a repair"
[ "$(property "$package" ARPCONTACT)" = "$ORGANISATION_NAME support" ] ||
    fail "ARPCONTACT is $(property "$package" ARPCONTACT), not a contact: $ORGANISATION_NAME support"
[ "$(column "$package" Feature 3)" = "Remote Support" ] || fail "the feature's title is not Remote Support"
# Each launch condition, with a message that names the other package; the other package's
# upgrade code detected only (msidbUpgradeAttributesOnlyDetect, 2), never removed; and every
# property that finds the other package secure.
while IFS='|' read -r condition named; do
    message=$("$tables" rows "$package" LaunchCondition | awk -F '\t' -v c="$condition" '$1 == c { print $2 }')
    case $message in
    *"Nothing was installed"*"$named"* | *"$named"*"Nothing was installed"*) ;;
    *) fail "no launch condition '$condition' whose message names $named: '$message'" ;;
    esac
done <<EOF
$conditions
EOF
detect=$("$tables" rows "$package" Upgrade | awk -F '\t' -v code="{$other_upgrade_code}" '$1 == code { print $2 "|" $5 "|" $7 }')
attributes=$(echo "$detect" | cut -d '|' -f 2)
case $attributes in '' | *[!0-9]*) attributes=0 ;; esac
if [ "$(echo "$detect" | cut -d '|' -f 1)" != 0.0.0 ] || [ $((attributes & 2)) -eq 0 ] || [ $((attributes & 256)) -eq 0 ] ||
    [ "$(echo "$detect" | cut -d '|' -f 3)" != "${found%% *}" ]; then
    fail "the other scope's upgrade code is not detected only, from version 0.0.0 on, into ${found%% *}: '$detect'"
fi
for name in $found; do
    case ";$(property "$package" SecureCustomProperties);" in
    *";$name;"*) ;;
    *) fail "$name is not a secure property" ;;
    esac
done
# RemoveExistingProducts right after InstallInitialize, inside the installation's transaction.
actions=$("$tables" rows "$package" InstallExecuteSequence | sort -t "$(printf '\t')" -k 3 -n | cut -f 1)
[ "$(echo "$actions" | grep -A 1 -x InstallInitialize | tail -n 1)" = RemoveExistingProducts ] ||
    fail "RemoveExistingProducts does not follow InstallInitialize: $(echo "$actions" | tr '\n' ' ')"
icon=$(property "$package" ARPPRODUCTICON)
{ [ -n "$icon" ] && [ "$(column "$package" Icon 1)" = "$icon" ]; } || fail "ARPPRODUCTICON does not name the one icon"
[ "$(column "$package" Shortcut 9)" = "$icon" ] || fail "the shortcut does not show the icon $icon"
# shellcheck disable=SC2153  # ICON is the settings' icon file, not a misspelt $icon
{ (cd "$work" && msiinfo extract "$package" "Icon.$icon" >icon.ico) && cmp -s "$work/icon.ico" "$ICON"; } ||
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
    made=$("$tables" rows "$package" Directory | awk -F '\t' '$3 != "." && $1 != "TARGETDIR" { print $1 }' | sort)
    removed=$(column "$package" RemoveFile 4 | sort -u)
    { [ -n "$made" ] && [ "$made" = "$removed" ]; } ||
        fail "the folders made ($(printf '%s\n' "$made" | paste -s -d ' ' -)) are not the folders removed on uninstall ($(printf '%s\n' "$removed" | paste -s -d ' ' -))"
fi

# Packages of other settings, built as the build tree builds its own (cmake/PackageSources.cmake
# writes their sources, packaging/build-package builds them): for another host of the same length,
# with the launcher's URL changed to it; for another organisation, whose name holds brackets,
# letters outside Windows-1252 (its package is in code page 1250) and ends in a dot; and of a
# higher version, as the next release would be.
variant() { # name, host, organisation, version, image
    mkdir -p "$work/$1"
    {
        cmake "-DSUPPORT_SITE_HOST=$2" "-DSUPPORT_PAGE_PATH=$SUPPORT_PAGE_PATH" "-DORGANISATION_NAME=$3" \
            "-DPACKAGE_VERSION=$4" "-DOUTPUT_DIR=$work/$1" \
            -P "$SOURCE_DIR/cmake/PackageSources.cmake" >"$work/$1/log" 2>&1 &&
            cat "$settings" "$work/$1/package-sources.sh" >"$work/$1/settings.sh" &&
            "$SOURCE_DIR/packaging/build-package" "$work/$1/settings.sh" "$scope" "$5" "$work/$1.msi" >>"$work/$1/log" 2>&1
    } ||
        { printf '%s\n' "cannot build the $1 package: $(cat "$work/$1/log")"; exit 1; }
}
case $SUPPORT_SITE_HOST in q*) other_host=z${SUPPORT_SITE_HOST#?} ;; *) other_host=q${SUPPORT_SITE_HOST#?} ;; esac
/usr/bin/python3 -c '
import sys
image = open(sys.argv[1], "rb").read()
changed = image
for encoding in ("ascii", "utf-16-le"):
    changed = changed.replace(sys.argv[3].encode(encoding), sys.argv[4].encode(encoding))
if changed == image:
    sys.exit("the launcher holds no " + sys.argv[3])
open(sys.argv[2], "wb").write(changed)
' "$LAUNCHER_IMAGE" "$work/other-host.exe" "https://$SUPPORT_SITE_HOST/" "https://$other_host/" || exit 1
other_organisation="Zakład [Łódź] Sp. z o.o."
other_folder="$folders/Zakład [Łódź] Sp. z o.o"
variant host "$other_host" "$ORGANISATION_NAME" "$PACKAGE_VERSION" "$work/other-host.exe"
variant organisation "$other_host" "$other_organisation" "$PACKAGE_VERSION" "$work/other-host.exe"
variant version "$SUPPORT_SITE_HOST" "$ORGANISATION_NAME" 99.0.0 "$LAUNCHER_IMAGE"
[ "$(property "$work/version.msi" ProductVersion)" = 99.0.0 ] || fail "the higher version's package is not 99.0.0"
first=$(product_code "$package")
codes="$first $(for name in host organisation version; do product_code "$work/$name.msi"; done)"
# shellcheck disable=SC2086  # one product code a word
{ [ -n "$first" ] && [ "$(printf '%s\n' $codes | sort -u | grep -c .)" -eq 4 ]; } ||
    fail "the four packages need distinct product codes: $codes"
other_first=$(product_code "$other_package")
codes="$codes $other_first"

# A fresh prefix, and the files in it before anything is installed.
rm -rf "$prefix"
wine cmd /c exit 0 || { printf '%s\n' "cannot make the Wine prefix $prefix"; exit 1; }
# The installer's own cache folders stay once made, as on Windows; their contents must not.
files() {
    (cd "$prefix/drive_c" && find . -path './users/*/Temp' -prune -o -print |
        grep -v -x -e './windows/Installer' -e './users/[^/]*/AppData/Roaming/Microsoft/Installer' | sort)
}
# What the packages installed, without the installer's cached copies of them.
installed_files() { files | grep -v -e '^\./windows/Installer/' -e '^\./users/[^/]*/AppData/Roaming/Microsoft/Installer/'; }
# Which of the four products are registered (Wine records even a per-user product under HKLM;
# Windows puts it under HKCU).
registrations() {
    # shellcheck disable=SC2086  # one product code a line
    for hive in HKLM HKCU; do
        wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" 2>/dev/null
    done | tr -d '\r' | grep -o -F "$(printf '%s\n' $codes)" | sort -u | tr '\n' ' '
}
only_registered() { # product code, what was installed
    [ "$(registrations)" = "$1 " ] || fail "after $2, the registered products are '$(registrations)', not $1 alone"
}
# Wine writes a shortcut's target in its ANSI code page, which need not hold the folder's name,
# and its working folder, the launcher's, in UTF-16: an ASCII name must show in both.
one_shortcut() { # the launcher's folder, what was installed
    links=$(shortcuts)
    [ "$(printf '%s' "$links" | grep -c .)" -eq 1 ] || fail "after $2, not one Remote Support shortcut: '$links'"
    [ -z "$links" ] || /usr/bin/python3 -c '
import sys
link = open(sys.argv[1], "rb").read()
folder = sys.argv[2]
target = (folder + "\\support-page-launcher.exe").encode("ascii") if folder.isascii() else b""
sys.exit(not ((folder + "\\").encode("utf-16-le") in link and target in link))
' "$links" "$(basename "$1")" || fail "after $2, the shortcut does not lead to the launcher in $1"
}
# Installing this package with PROPERTIES is refused by a launch condition and changes nothing;
# the verbose log holds the properties the installation found.
refused() { # what was tried, then msiexec's properties
    what=$1
    shift
    files >"$work/unrefused"
    registered=$(registrations)
    log=$work/refused.log
    rm -f "$log"
    msiexec /i "$package" /l*v "$(windows_path "$log")" "$@"
    status=$?
    [ $status -eq $failed_install ] || fail "$what: msiexec exited with $status, not with 1603 (modulo 256)"
    grep -q -E 'LaunchConditions\. Return value [^1]' "$log" || fail "$what: not refused by a launch condition"
    files | diff "$work/unrefused" - >"$work/difference" || fail "$what: refused, yet changed: $(cat "$work/difference")"
    [ "$(registrations)" = "$registered" ] || fail "$what: refused, yet registered '$(registrations)'"
}
files >"$work/before"

refused "installing with $other_context" "$other_context"

# The install folder is no public property: INSTALLDIR on the command line moves nothing.
msiexec /i "$package" 'INSTALLDIR=C:\Moved' || fail "installing exited with $?"
cmp -s "$LAUNCHER_IMAGE" "$installed" || fail "the installed launcher is not the built one: $installed"
[ ! -e "$prefix/drive_c/Moved" ] || fail "INSTALLDIR on the command line moved the launcher to C:\\Moved"
{ cmp -s "$LICENSE" "$folder/LICENSE" && cmp -s "$NOTICES" "$folder/THIRD-PARTY-NOTICES.txt"; } ||
    fail "the licence files are not beside the launcher"
one_shortcut "$folder" "installing"
only_registered "$first" "installing"
installed_files >"$work/installed"

# Add/Remove Programs offers no repair, which would need the package that Windows Installer does
# not keep whole; reinstalling from the package puts back a deleted launcher and shortcut.
registration=$(for hive in HKLM HKCU; do
    wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$first" 2>/dev/null
done | tr -d '\r')
printf '%s\n' "$registration" | grep -q -E '^ +NoRepair +REG_DWORD +0x1$' || fail "the registration has no NoRepair: $registration"
printf '%s\n' "$registration" | grep -q -x -F "    Contact    REG_SZ    $ORGANISATION_NAME support" ||
    fail "the registration's Contact is not '$ORGANISATION_NAME support': $registration"
# The entry's InstallLocation is the folder the launcher is in (ARPINSTALLLOCATION, set once costing
# has resolved the folder).
location=$(printf '%s\n' "$registration" | sed -n 's/^ *InstallLocation *REG_SZ *//p')
[ "$(printf '%s' "$location" | sed "s|^[Cc]:|$prefix/drive_c|; s|\\\\|/|g; s|/$||")" = "$folder" ] ||
    fail "the registration's InstallLocation is '$location', not the folder $folder: $registration"
rm -f "$installed"
shortcuts | while IFS= read -r link; do rm -f "$link"; done
msiexec /i "$package" REINSTALL=ALL REINSTALLMODE=amus || fail "reinstalling exited with $?"
cmp -s "$LAUNCHER_IMAGE" "$installed" || fail "reinstalling did not put back the launcher"
one_shortcut "$folder" "reinstalling"
only_registered "$first" "reinstalling"
installed_files | diff "$work/installed" - >"$work/difference" || fail "reinstalling left or removed: $(cat "$work/difference")"

msiexec /i "$work/host.msi" || fail "installing the package for $other_host exited with $?"
only_registered "$(product_code "$work/host.msi")" "installing the package for $other_host"
cmp -s "$work/other-host.exe" "$installed" || fail "the launcher for $other_host is not installed"
installed_files | diff "$work/installed" - >"$work/difference" ||
    fail "the package for $other_host left or removed: $(cat "$work/difference")"
one_shortcut "$folder" "installing the package for $other_host"

msiexec /i "$work/organisation.msi" || fail "installing the package for $other_organisation exited with $?"
only_registered "$(product_code "$work/organisation.msi")" "installing the package for $other_organisation"
[ ! -e "$folder" ] || fail "the folder of $ORGANISATION_NAME is left: $(ls -A "$folder")"
cmp -s "$work/other-host.exe" "$other_folder/support-page-launcher.exe" ||
    fail "the launcher is not installed into $other_folder"
# The same files as at first, in the other organisation's folder.
old=./${folder#"$prefix/drive_c/"}
new=./${other_folder#"$prefix/drive_c/"}
while IFS= read -r path; do
    case $path in
    "$old" | "$old"/*) printf '%s\n' "$new${path#"$old"}" ;;
    *) printf '%s\n' "$path" ;;
    esac
done <"$work/installed" | sort >"$work/moved"
installed_files | diff "$work/moved" - >"$work/difference" ||
    fail "the package for $other_organisation left or removed: $(cat "$work/difference")"
one_shortcut "$other_folder" "installing the package for $other_organisation"
if [ "$scope" = per-user ]; then
    wine reg query "HKCU\\Software\\$other_organisation\\Remote Support" >/dev/null 2>&1 ||
        fail "the key HKCU\\Software\\$other_organisation\\Remote Support, brackets and all, is missing"
    wine reg query "HKCU\\Software\\$ORGANISATION_NAME" >/dev/null 2>&1 && fail "HKCU\\Software\\$ORGANISATION_NAME is left"
fi

msiexec /i "$work/version.msi" || fail "installing the higher version exited with $?"
only_registered "$(product_code "$work/version.msi")" "installing the higher version"
[ ! -e "$other_folder" ] || fail "the folder of $other_organisation is left: $(ls -A "$other_folder")"
cmp -s "$LAUNCHER_IMAGE" "$installed" || fail "no launcher after the upgrade"
installed_files | diff "$work/installed" - >"$work/difference" ||
    fail "the higher version left or removed: $(cat "$work/difference")"
one_shortcut "$folder" "installing the higher version"
# The first package over the higher version: a downgrade, refused with 1603 before it changes
# anything (its message is a launch condition's, which Wine's log leaves out), and the higher
# version stays as it was.
rm -f "$work/downgrade.log"
msiexec /i "$package" /l*v "$(windows_path "$work/downgrade.log")"
status=$?
[ $status -eq $failed_install ] || fail "the downgrade exited with $status, not with 1603 (modulo 256)"
grep -q -E 'LaunchConditions\. Return value [^1]' "$work/downgrade.log" || fail "the downgrade was not refused by a launch condition"
only_registered "$(product_code "$work/version.msi")" "refusing the downgrade"
installed_files | diff "$work/installed" - >"$work/difference" || fail "the refused downgrade changed: $(cat "$work/difference")"

msiexec /x "$work/version.msi" || fail "uninstalling exited with $?"
[ ! -e "$folder" ] || fail "the launcher's folder is left after uninstalling: $(ls -A "$folder")"
[ -z "$(shortcuts)" ] || fail "the shortcut is left after uninstalling: $(shortcuts)"
[ -z "$(registrations)" ] || fail "still registered after uninstalling: $(registrations)"
for name in "$ORGANISATION_NAME" "$other_organisation"; do
    wine reg query "HKCU\\Software\\$name" >/dev/null 2>&1 && fail "HKCU\\Software\\$name is left"
done
files >"$work/after"
diff "$work/before" "$work/after" >"$work/difference" || fail "left behind or removed: $(cat "$work/difference")"

# Beside the other scope's package, this one is refused. Wine's FindRelatedProducts finds related
# products of every context; Windows' only those installed in the installation's own context, so
# each package also looks for the other's launcher, and both ways must find it here.
other_name=$(basename "$other_package")
msiexec /i "$other_package" || fail "installing $other_name exited with $?"
only_registered "$other_first" "installing $other_name"
refused "installing beside $other_name"
for name in $found; do
    grep -q "^Property(S): $name = ." "$log" || fail "beside $other_name, $name found nothing"
done
msiexec /x "$other_package" || fail "uninstalling $other_name exited with $?"
files | diff "$work/before" - >"$work/difference" || fail "$other_name left behind: $(cat "$work/difference")"

echo "$failures failed"
[ $failures -eq 0 ]
