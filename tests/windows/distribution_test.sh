#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# distribution_test.sh BUILD OBJDUMP WINE_RUN: installs the Windows build
# into a temporary prefix, the distribution folder, and checks what it must
# hold for its LGPL libraries:
#   - tq8.exe loads libsndfile and libsoxr as DLLs, and libsndfile's DLL
#     loads mpg123 and LAME as DLLs, so that a user can replace each; no
#     program or DLL in bin/ loads a MinGW runtime DLL (libgcc, libstdc++
#     and winpthreads are linked in), and every DLL loaded that is not
#     Windows' own is beside them;
#   - the installed programs run from the prefix under Wine (tq8.exe reads a
#     16 kHz WAV file through libsndfile and libsoxr);
#   - licenses/ holds each source package's licence and Debian copyright
#     files (the LGPL text for the LGPL libraries) and the runtime's; LICENSE
#     and NOTICE are at the top;
#   - sources/ holds each Debian source package whole (every file its .dsc
#     names, with that sum, but for an upstream signature, which a mirror
#     may lack), and NOTICE names each by its version.
set -euo pipefail
build=$1
objdump=$2
wine_run=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin
failures=0
fail() {
  echo "distribution test: $*" >&2
  failures=$((failures + 1))
}

# imports FILE: the DLLs FILE loads, one a line, in lower case.
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'; }

tq8_imports=$(imports "$bin/tq8.exe")
for lib in libsndfile libsoxr; do
  grep -q "^$lib[-0-9]*\.dll$" <<<"$tq8_imports" || fail "tq8.exe does not load $lib as a DLL (linked statically?)"
done
all_imports=""
for file in "$bin"/*.exe "$bin"/*.dll; do
  all_imports+=$(imports "$file")$'\n'
  while read -r dll; do
    case "$dll" in
      libgcc_s*.dll | libstdc++*.dll | libwinpthread*.dll)
        fail "$(basename "$file") loads the MinGW runtime DLL $dll" ;;
      # Windows' own DLLs are never named lib*; every other DLL ships here.
      lib*.dll)
        [ -n "$(find "$bin" -maxdepth 1 -iname "$dll")" ] || fail "$(basename "$file") loads $dll, which is not in bin/" ;;
    esac
  done < <(imports "$file")
done
# libsndfile's own LGPL libraries, for MP3, are DLLs beside it.
for lib in libmpg123 libmp3lame; do
  grep -q "^$lib[-0-9]*\.dll$" <<<"$all_imports" || fail "no DLL in bin/ loads $lib as a DLL"
done

# A second of silence at 16 kHz as a WAV file (16-bit mono PCM), encoded
# from the prefix and decoded; the plug-in's providers listed.
# le32 N: N as 4 bytes, little-endian.
le32() {
  # shellcheck disable=SC2059  # the format is the bytes, as \x escapes
  printf "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
samples=16000
{
  printf 'RIFF'; le32 $((36 + 2 * samples)); printf 'WAVEfmt '; le32 16
  printf '\x01\x00\x01\x00'; le32 16000; le32 32000; printf '\x02\x00\x10\x00'
  printf 'data'; le32 $((2 * samples))
  head -c $((2 * samples)) /dev/zero
} >"$work/in.wav"
run() { (cd "$work" && "$wine_run" "$@"); }
run "$bin/tq8.exe" encode -q in.wav out.tq8 || fail "the installed tq8.exe cannot encode a WAV file"
run "$bin/tq8.exe" decode -q out.tq8 out.wav || fail "the installed tq8.exe cannot decode"
run "$bin/tq8-providers.exe" "$bin/tq8codec.dll" >/dev/null || fail "the installed tq8-providers.exe does not run"

for file in LICENSE NOTICE; do
  [ -s "$prefix/$file" ] || fail "$file is not installed at the top of the prefix"
done
for runtime in mingw-w64 gcc; do
  [ -s "$prefix/licenses/$runtime/copyright" ] || fail "no licences of the $runtime runtime in licenses/$runtime"
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$prefix/licenses/gcc/copyright" ||
  fail "licenses/gcc/copyright lacks the GCC Runtime Library Exception"

shopt -s nullglob
dscs=("$prefix"/sources/*.dsc)
[ ${#dscs[@]} -gt 0 ] || fail "no Debian source packages in sources/"
packages=()
for dsc in "${dscs[@]}"; do
  package=$(sed -n 's/^Source: //p' "$dsc")
  version=$(sed -n 's/^Version: //p' "$dsc")
  packages+=("$package")
  # Every file of the package, as the .dsc lists it under Checksums-Sha256.
  while read -r sum _ name; do
    [[ $name == *.asc ]] && continue
    echo "$sum  $prefix/sources/$name" | sha256sum --check --status 2>/dev/null ||
      fail "sources/$name (of $package) is missing or does not match its .dsc"
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
  grep -F -- "$version" "$prefix/NOTICE" | grep -qw -- "$package" ||
    fail "NOTICE does not name the source package $package $version"
  [ -s "$prefix/licenses/$package/copyright" ] || fail "no Debian copyright file in licenses/$package"
  licences=("$prefix/licenses/$package"/COPYING* "$prefix/licenses/$package"/LICEN[CS]E*)
  [ ${#licences[@]} -gt 0 ] || fail "no licence file in licenses/$package"
done
for package in libsndfile libsoxr mpg123 lame; do
  [[ " ${packages[*]} " == *" $package "* ]] || fail "sources/ lacks the LGPL library $package"
  grep -qE "GNU (LESSER|LIBRARY) GENERAL PUBLIC LICENSE" "$prefix/licenses/$package"/* ||
    fail "licenses/$package lacks the text of the LGPL"
done
[ -x "$prefix/sources/build/scripts/build-windows-deps" ] || fail "sources/ lacks the script the libraries were built by"
[ $failures -eq 0 ]
