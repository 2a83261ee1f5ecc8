#!/bin/sh
# build_against_install.sh pkgconfig|example PREFIX SOURCE_DIR WORK_DIR [args...]
# Builds a program against an installed SDK the way a user's build would, then runs it:
# "pkgconfig" compiles the probe with `pkg-config --cflags --libs quorin` alone; "example"
# configures examples/ with find_package(Quorin CONFIG REQUIRED) and CMAKE_PREFIX_PATH alone.
set -eu
# POSIX sh has no pipefail: the example's exit status is checked through its last line.
mode=$1 prefix=$2 source=$3 work=$4
shift 4
rm -rf "$work" && mkdir -p "$work"
case "$mode" in
  pkgconfig)
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    ${CXX:-c++} -std=c++20 -o "$work/probe" "$source/tests/packaging/pkgconfig_probe.cpp" \
      $(pkg-config --cflags --libs quorin)
    "$work/probe" ;;
  example)
    cmake -S "$source/examples" -B "$work" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work" >/dev/null
    "$work/quorin-example" "$@" | tee "$work/output.txt"
    # The application's own observer heard the adverts, and the stream played to its end.
    grep -q "advert end vod-post-1" "$work/output.txt"
    grep -q "^played to the end" "$work/output.txt" ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
