#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a C program
# against it twice, with find_package and with pkg-config, and runs the
# installed tq8.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" cc "$source_dir/consumer/main.c" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs tq8)
"$work/pc-consumer"
# The installed tq8 finds the installed plug-in.
"$work/prefix/bin/tq8" --version | grep -q "lib/tq8/tq8codec.so"
