#!/bin/sh
# Two builds of the same sources, in two directories of different names and lengths, one
# after the other and in time zones a day apart, must give byte-identical launcher images, MSI
# packages and SBOMs of them. The copies are not git checkouts, so the packages' and the SBOM's
# date comes from SOURCE_DATE_EPOCH, set to the time of the sources' last commit as a checkout
# would use it.
# Usage: reproducible_build_test.sh SOURCE_DIR SUPPORT_SITE_HOST
set -eu
source_dir=$1
host=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

build() { # directory name, time zone
    tree="$work/$1"
    mkdir -p "$tree"
    # The sources as they stand, without what earlier builds left in the tree.
    tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
    export TZ="$2"
    cmake -S "$tree" -B "$tree/build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "-DSUPPORT_SITE_HOST=$host" >/dev/null
    cmake --build "$tree/build" --target support-page-launcher msi >/dev/null
    bin="$tree/build/bin"
    "$tree/release/make-sbom" "$bin/package-settings.sh" "$bin/support-page-launcher.map" "$bin/support-page-launcher.cdx.json" \
        "$bin/support-page-launcher.exe" "$bin/support-page-launcher.exe" "$bin/support-page-launcher.msi" \
        "$bin/support-page-launcher-per-user.msi"
}

build first America/Adak
sleep 1
build second-build-somewhere-else Pacific/Kiritimati
failures=0
files="support-page-launcher.exe support-page-launcher.msi support-page-launcher-per-user.msi support-page-launcher.cdx.json"
for file in $files; do
    first="$work/first/build/bin/$file"
    second="$work/second-build-somewhere-else/build/bin/$file"
    sha256sum "$first" "$second" | sed "s|$work/||"
    if ! cmp "$first" "$second"; then
        echo "FAIL: the two builds of $file differ"
        failures=$((failures + 1))
    fi
done
# shellcheck disable=SC2086  # the list of names, split to count them
echo "$(($(echo $files | wc -w) - failures)) passed, $failures failed"
[ $failures -eq 0 ]
