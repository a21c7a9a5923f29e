#!/bin/sh
# The SBOM of this build passes the CycloneDX 1.6 schema strictly and the checks the schema
# misses, with the hashes of this build's files; broken copies of it are refused, each for its
# own reason alone. Its static components are the Debian packages that own what the link map
# says was linked in, and a map that pulls in one more member from another package lists that
# package too, and a file that no package owns stops it. THIRD-PARTY-NOTICES.txt names the same
# packages.
# The validator is installed from npm into VALIDATOR_DIR at the versions package-lock.json pins
# (again only when the lock file changes).
# Usage: sbom_test.sh SOURCE_DIR SETTINGS VALIDATOR_DIR
set -u
source_dir=$1
settings=$2
validator=$3
# shellcheck source=/dev/null  # the build tree's settings, which CMake writes
. "$settings"
here=$source_dir/tests/sbom
work=$(mktemp -d "${TMPDIR:-/tmp}/sbom.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"

# The validator runs on Node.js 20.18 or later: the machine's own, or the pinned one that
# find-node20 installs beside it. A machine that can have neither skips this test (status 77).
npm_tools=$here
npm_dir=$validator
# shellcheck source=../npm-tools.sh
. "$source_dir/tests/npm-tools.sh"
validate() { # SBOM [checker arguments]: the checker's output in $work/answer
    "$node" "$here/check-sbom.js" "$validator" "$@" >"$work/answer" 2>&1
}
# libraries SBOM: the names of the shipped libraries (not the operating system's), one a line
libraries() {
    python3 -c 'import json, sys
print("\n".join(sorted(c["name"] for c in json.load(open(sys.argv[1]))["components"] if c["type"] == "library")))' "$1"
}

sbom=$work/build.cdx.json
"$source_dir/release/make-sbom" "$settings" "$LINK_MAP" "$sbom" "$LAUNCHER_IMAGE" "$LAUNCHER_IMAGE" \
    "$PER_MACHINE_PACKAGE" "$PER_USER_PACKAGE" 2>"$work/make-sbom.err"
check $? "make-sbom failed: $(cat "$work/make-sbom.err")"
validate "$sbom" --file "$LAUNCHER_IMAGE" --file "$PER_MACHINE_PACKAGE" --file "$PER_USER_PACKAGE" \
    --unsigned-image "$LAUNCHER_IMAGE"
check $? "this build's SBOM is refused: $(cat "$work/answer" "$work/make-sbom.err")"
cat "$work/answer"

# Each broken copy is refused for its own reason, and for that one alone.
while IFS='|' read -r case change reason; do
    python3 - "$sbom" "$work/$case.json" "$change" <<'PYTHON'
import json, sys
bom = json.load(open(sys.argv[1]))
library = next(c for c in bom["components"] if c["type"] == "library")
launcher = bom["metadata"]["component"]
exec(sys.argv[3])
json.dump(bom, open(sys.argv[2], "w"), indent=2)
PYTHON
    validate "$work/$case.json" --file "$LAUNCHER_IMAGE"
    status=$?
    if [ $status -eq 1 ] && grep -q -F -- "$reason" "$work/answer" && [ "$(grep -c '^refused:' "$work/answer")" -eq 1 ]; then holds=0; else holds=1; fi
    check "$holds" "$case: not refused (only) with '$reason' (status $status): $(cat "$work/answer")"
done <<'CASES'
missing_component|bom["dependencies"][0]["dependsOn"].append("pkg:deb/debian/absent@1.0?arch=all")|depends on pkg:deb/debian/absent@1.0?arch=all, which is no component
library_without_version|del library["version"]|has no version
wrong_hash|launcher["hashes"][1]["content"] = "0" * 128|SHA-512 of support-page-launcher.exe in application support-page-launcher is not the file's
purl_that_is_not_one|library["purl"] = "deb/" + library["name"]|is not one
licence_that_does_not_parse|library["licenses"] = [{"expression": "GPL-3.0-or-later WITH"}]|does not parse
library_without_supplier|del library["supplier"]|names no supplier
CASES

# The static components are the packages that own what the map says was linked in: archive
# members and the object files given to the linker directly. The tree's own objects (relative
# paths) are the launcher itself.
linked_files() { # MAP
    {
        sed -n '/^Archive member included/,/^Discarded input sections/p' "$1" | grep '^/.*\.a(' | sed 's/\.a(.*/.a/'
        sed -n 's|^LOAD \(/.*\.o\)$|\1|p' "$1"
    } | while read -r file; do realpath -m "$file"; done | sort -u
}
linked_files "$LINK_MAP" >"$work/files-from-map"
xargs dpkg-query -S <"$work/files-from-map" | sed 's/:.*//; s/, /\n/g' | sort -u >"$work/from-map"
libraries "$sbom" >"$work/from-sbom"
cmp -s "$work/from-map" "$work/from-sbom"
check $? "the SBOM lists $(paste -s -d ' ' "$work/from-sbom"), the link map says $(paste -s -d ' ' "$work/from-map")"
python3 -c 'import json, sys
print("\n".join(sorted(o["location"] for c in json.load(open(sys.argv[1]))["components"]
                      for o in c.get("evidence", {}).get("occurrences", []))))' "$sbom" >"$work/files-from-sbom"
cmp -s "$work/files-from-map" "$work/files-from-sbom"
check $? "the SBOM's evidence names $(paste -s -d ' ' "$work/files-from-sbom"), the link map $(paste -s -d ' ' "$work/files-from-map")"
! grep -q -x mingw-w64-common "$work/from-sbom"; check $? "mingw-w64-common is listed, though it ships no file that is linked in"
if [ "$(wc -l <"$work/from-sbom")" -ge 3 ]; then holds=0; else holds=1; fi
check "$holds" "only $(wc -l <"$work/from-sbom") packages found in the link map"

# One more member, from another package, makes that package appear: the posix libstdc++ of the
# machine's compiler (its folder is named after GCC's version, 12-posix on Debian 12, 14-posix on 13).
posix_libstdcxx=$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++.a)
sed "s|@POSIX_LIBSTDCXX@|$posix_libstdcxx|" "$here/extra-member.map" >"$work/extra-member.map"
{ sed -n '1,2p' "$LINK_MAP"; cat "$work/extra-member.map"; sed '1,2d' "$LINK_MAP"; } >"$work/extra.map"
"$source_dir/release/make-sbom" "$settings" "$work/extra.map" "$work/extra.cdx.json" "$LAUNCHER_IMAGE" "$LAUNCHER_IMAGE" \
    2>"$work/make-sbom.err"
check $? "make-sbom failed on the map with one more member: $(cat "$work/make-sbom.err")"
extra_package=$(dpkg-query -S "$posix_libstdcxx" | sed 's/:.*//')
{ cat "$work/from-sbom"; printf '%s\n' "$extra_package"; } | sort >"$work/expected-extra"
libraries "$work/extra.cdx.json" | cmp -s - "$work/expected-extra"
check $? "with one more member from $extra_package the SBOM lists $(libraries "$work/extra.cdx.json" | paste -s -d ' ' -)"
grep -q 'compatibility\.o' "$work/extra.cdx.json"; check $? "the SBOM does not name the extra member as evidence"
validate "$work/extra.cdx.json" --file "$LAUNCHER_IMAGE"
check $? "the SBOM with one more package is refused: $(cat "$work/answer")"

# A file that no Debian package owns leaves the list incomplete: no SBOM is written.
{ sed -n '1,2p' "$LINK_MAP"; printf '%s\n' "$work/unowned/libunowned.a(unowned.o)"; sed '1,2d' "$LINK_MAP"; } >"$work/unowned.map"
"$source_dir/release/make-sbom" "$settings" "$work/unowned.map" "$work/unowned.cdx.json" "$LAUNCHER_IMAGE" "$LAUNCHER_IMAGE" \
    2>"$work/make-sbom.err"
[ $? -eq 1 ] && [ ! -e "$work/unowned.cdx.json" ] && grep -q -F "no Debian package owns" "$work/make-sbom.err" &&
    grep -q -F "$work/unowned/libunowned.a" "$work/make-sbom.err"
check $? "a linked file that no package owns did not stop make-sbom: $(cat "$work/make-sbom.err")"

# The notices have one section for each set of packages linked in.
sed -n "s/^==== From Debian's \([^:]*\):.*/\1/p" "$NOTICES" | sed 's/, /\n/g' | sort >"$work/from-notices"
cmp -s "$work/from-notices" "$work/from-sbom"
check $? "THIRD-PARTY-NOTICES.txt names $(paste -s -d ' ' "$work/from-notices"), the SBOM $(paste -s -d ' ' "$work/from-sbom")"

finish
