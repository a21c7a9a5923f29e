#!/bin/sh
# Two builds of the same sources, in two directories of different names and lengths, one
# after the other, must give byte-identical launcher images.
# Usage: reproducible_build_test.sh SOURCE_DIR SUPPORT_SITE_HOST
set -eu
source_dir=$1
host=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() { # directory name
    tree="$work/$1"
    mkdir -p "$tree"
    # The sources as they stand, without what earlier builds left in the tree.
    tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
    cmake -S "$tree" -B "$tree/build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "-DSUPPORT_SITE_HOST=$host" >/dev/null
    cmake --build "$tree/build" --target support-page-launcher >/dev/null
}

build first
sleep 1
build second-build-somewhere-else
first="$work/first/build/bin/support-page-launcher.exe"
second="$work/second-build-somewhere-else/build/bin/support-page-launcher.exe"
sha256sum "$first" "$second" | sed "s|$work/||"
if ! cmp "$first" "$second"; then
    echo "FAIL: the two builds differ"
    exit 1
fi
echo "identical"
