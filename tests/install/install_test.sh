#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as other projects
# do: the C example program (examples/encode_decode.c) built against the
# codec core with find_package and with pkg-config, each static and shared;
# then the installed tq8, run from the prefix and from a moved prefix. Both
# the installed <tq8/version.h> and tq8 --version give VERSION, the project's.
set -euo pipefail
build=$1
version=$2
source_dir=$(cd "$(dirname "$0")" && pwd)
example=$(cd "$source_dir/../../examples" && pwd)/encode_decode.c
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
# The GStreamer plug-in and the SoX format module, where the build made
# them: in GStreamer's plug-in folder and SoX's module folder under the
# prefix, and loadable from there.
if [ -e "$build/gst/libgsttq8.so" ]; then
  gst_prefix=$(pkg-config --variable=prefix gstreamer-1.0)
  gst_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  plugins=$prefix/${gst_dir#"$gst_prefix"/}
  [ -e "$plugins/libgsttq8.so" ] || fail "libgsttq8.so not installed in $plugins"
  if command -v gst-inspect-1.0 >/dev/null; then
    GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/gst-registry.bin gst-inspect-1.0 tq8 2>/dev/null |
      grep -q tq8oggmux || fail "gst-inspect-1.0 does not load the installed plug-in"
  fi
fi
if [ -e "$build/sox/modules/libsox_fmt_tq8.so" ]; then
  sox_dir=$(sed -n 's/^TQ8_SOX_MODULE_DESTINATION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -e "$prefix/$sox_dir/libsox_fmt_tq8.so" ] || fail "libsox_fmt_tq8.so not installed in $prefix/$sox_dir"
fi

# links_shared PROGRAM: true when the program loads libtq8.so.
links_shared() { readelf -d "$1" | grep -q 'NEEDED.*libtq8\.so'; }

for kind in static shared; do
  shared=OFF; [ $kind = shared ] && shared=ON
  cmake -S "$source_dir/consumer" -B "$work/cmake-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DTQ8_SHARED=$shared -DTQ8_EXAMPLE="$example" >/dev/null
  cmake --build "$work/cmake-$kind" >/dev/null
  "$work/cmake-$kind/consumer" >/dev/null || fail "find_package $kind consumer failed"
  if [ $kind = shared ]; then links_shared "$work/cmake-$kind/consumer" || fail "not linked to libtq8.so"
  else ! links_shared "$work/cmake-$kind/consumer" || fail "static consumer loads libtq8.so"; fi
done

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc "$example" -o "$work/pc-shared" $(pkg-config --cflags --libs tq8) \
  -lm -Wl,-rpath,"$prefix/lib"
"$work/pc-shared" >/dev/null || fail "pkg-config shared consumer failed"
links_shared "$work/pc-shared" || fail "pkg-config consumer not linked to libtq8.so"
cc -static "$example" -o "$work/pc-static" $(pkg-config --static --cflags --libs tq8)
"$work/pc-static" >/dev/null || fail "pkg-config static consumer failed"

# The installed version header beside lbc.h, in C, and the installed tq8
# give the project's version.
cat >"$work/version.c" <<'END'
#include <stdio.h>
#include <tq8/version.h>
int main(void) {
  printf("%d.%d.%d %s\n", TQ8_VERSION_MAJOR, TQ8_VERSION_MINOR, TQ8_VERSION_PATCH, TQ8_VERSION_STRING);
  return 0;
}
END
cc -std=c99 -Wall -Werror "$work/version.c" -o "$work/version" $(pkg-config --cflags tq8)
[ "$("$work/version")" = "$version $version" ] || fail "tq8/version.h gives $("$work/version"), not $version"
[ "$("$prefix/bin/tq8" --version | head -n 1)" = "tq8 $version" ] || fail "tq8 --version does not begin with tq8 $version"

# Only the lbc_ interface leaves the shared library.
others=$(nm -D --defined-only "$prefix/lib/libtq8.so" | awk '{print $3}' | grep -v '^lbc_' || true)
[ -z "$others" ] || fail "libtq8.so exports more than lbc_: $others"
[ -e "$prefix/lib/libplinth32.so" ] || fail "no lib/libplinth32.so"

# The installed tq8 finds the installed plug-in, also once the whole prefix
# has moved.
"$prefix/bin/tq8" --version | grep -q "lib/tq8/tq8codec.so" || fail "installed tq8 finds no plug-in"
mv "$prefix" "$work/moved"
"$work/moved/bin/tq8" --version | grep -q "$work/moved/.*lib/tq8/tq8codec.so" || fail "moved tq8 finds no plug-in"

# A copy of tq8 in a folder of its own, with the installation's host
# library on the loader's path (as /usr/local/lib is): it finds the plug-in
# beside that library.
mkdir "$work/path-bin"
cp "$work/moved/bin/tq8" "$work/path-bin/tq8"
LD_LIBRARY_PATH="$work/moved/lib" "$work/path-bin/tq8" --version |
  grep -q "plug-in $work/moved/lib/tq8/tq8codec.so" || fail "a copy of tq8 finds no plug-in"
# Without one, tq8 says where it looked.
LD_LIBRARY_PATH="$work/moved/lib" TQ8_PLUGIN="$work/nowhere.so" "$work/path-bin/tq8" --version |
  grep -q "plug-in not found: .*nowhere.so" || fail "the message does not name where it looked"

# The manual page is installed and man shows it.
MANWIDTH=80 man -l "$work/moved/share/man/man1/tq8.1" 2>/dev/null | grep -q "tq8 encode" ||
  fail "man -l does not show share/man/man1/tq8.1"
