#!/usr/bin/env bash
# bench/size_compare.sh [PROMPT-DIR]: bytes per second of speech on the same
# prompts (default Debian's asterisk prompts, tones and beeps left out, as
# tq8_ogg_bench takes them) as .tqs, as .tq8 with the writer's default and
# other packet and page durations, as codec2 1200's file and as Opus at
# 6 kbit/s; the Ogg overhead over the coded bits and its share of the file.
# Measured twice: all prompts joined into one file, and each prompt a file
# of its own (where the headers count once per prompt).
#
# Needs the release build (tq8, and tq8-vectors for the .tq8 settings) and
# sox; codec2's c2enc and opus-tools' opusenc (Debian's codec2 and
# opus-tools) are measured where installed and skipped where not. They are
# benchmark tools only, never needed by the build or the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prompts=${1:-/usr/share/asterisk/sounds/en}
tq8=$root/build/release/tools/tq8/tq8
tool=$root/build/release/tests/vectors/tq8-vectors
for program in "$tq8" "$tool"; do
  [ -x "$program" ] || { echo "size_compare: $program is not built (scripts/build release)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "size_compare: needs sox" >&2; exit 2; }
have_c2=$(command -v c2enc >/dev/null && echo yes || echo no)
have_opus=$(command -v opusenc >/dev/null && echo yes || echo no)
[ "$have_c2" = yes ] || echo "size_compare: c2enc not installed (apt-get install codec2): codec2 skipped" >&2
[ "$have_opus" = yes ] || echo "size_compare: opusenc not installed (apt-get install opus-tools): Opus skipped" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/tq8-size-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/each"
# The .tq8 settings: frames a packet and frames a page (222: 5 s, the
# default; 44: 1 s; 89: 2 s; 889: 20 s).
settings=("20 222" "5 44" "10 89" "40 889")

n=0
for f in "$prompts"/*.wav; do
  case "$(basename "$f")" in *beep* | *tone*) continue ;; esac
  n=$((n + 1))
  sox -D "$f" -r 8000 -c 1 -b 16 -e signed "$work/each/$n.wav"
done
[ "$n" -gt 0 ] || { echo "size_compare: no prompts in $prompts" >&2; exit 2; }
sox -D "$work"/each/*.wav "$work/all.wav"

# size_of KIND WAV BASE: encodes WAV as KIND to BASE.ext and prints its bytes.
size_of() {
  local kind=$1 wav=$2 base=$3
  case "$kind" in
    tqs) "$tq8" encode -q "$wav" "$base.tqs"; stat -c %s "$base.tqs" ;;
    tq8-*)
      local packet page
      read -r packet page <<<"${kind#tq8-}"
      [ -f "$base.tqs" ] || "$tq8" encode -q "$wav" "$base.tqs"
      "$tool" wrap --packet "$packet" --page "$page" "$base.tqs" "$base.tq8"
      stat -c %s "$base.tq8" ;;
    codec2)
      sox -D "$wav" -t raw "$base.raw"
      c2enc 1200 "$base.raw" "$base.c2"
      stat -c %s "$base.c2" ;;
    opus) opusenc --quiet --bitrate 6 "$wav" "$base.opus"; stat -c %s "$base.opus" ;;
  esac
}

# Coded bits of .tqs files: the frames' own bits, as the classes give them.
coded_bytes() {
  local total=0 line
  for f in "$@"; do
    line=$("$tool" classes "$f")
    read -r _ v _ m _ u _ s _ <<<"$line"
    total=$((total + 38 * v + 41 * m + 15 * u + 2 * s))
  done
  echo "scale=1; $total / 8" | bc
}

seconds=$(soxi -D "$work/all.wav")
kinds=(tqs)
for s in "${settings[@]}"; do kinds+=("tq8-$s"); done
[ "$have_c2" = yes ] && kinds+=(codec2)
[ "$have_opus" = yes ] && kinds+=(opus)

echo "speech: $n prompts, $seconds s"
"$tq8" encode -q "$work/all.wav" "$work/all.tqs"
coded=$(coded_bytes "$work/all.tqs")
codedEach=0
for i in $(seq 1 "$n"); do "$tq8" encode -q "$work/each/$i.wav" "$work/each/$i.tqs"; done
codedEach=$(coded_bytes "$work"/each/*.tqs)
echo "coded bits: $(echo "scale=1; $coded / $seconds" | bc) bytes/s (one file), $(echo "scale=1; $codedEach / $seconds" | bc) bytes/s (each prompt)"
echo
echo "| format | one file: bytes/s | over coded bits | share of file | each prompt a file: bytes/s | over coded bits | share of file |"
echo "|---|---|---|---|---|---|---|"
for kind in "${kinds[@]}"; do
  one=$(size_of "$kind" "$work/all.wav" "$work/all")
  each=0
  for i in $(seq 1 "$n"); do
    each=$((each + $(size_of "$kind" "$work/each/$i.wav" "$work/each/$i")))
  done
  case "$kind" in
    tqs) label=".tqs" ;;
    tq8-*) read -r packet page <<<"${kind#tq8-}"
      label=$(printf '.tq8, %s frames a packet, pages of %s (%.1f s)' "$packet" "$page" "$(echo "$page * 0.0225" | bc -l)")
      [ "$packet $page" = "20 222" ] && label="$label, default" ;;
    codec2) label="codec2 1200 (.c2)" ;;
    opus) label="Opus 6 kbit/s (opusenc, VBR)" ;;
  esac
  if [ "$kind" = codec2 ] || [ "$kind" = opus ]; then
    printf '| %s | %.1f | - | - | %.1f | - | - |\n' "$label" "$(echo "$one / $seconds" | bc -l)" \
      "$(echo "$each / $seconds" | bc -l)"
  else
    printf '| %s | %.1f | %.1f %% | %.1f %% | %.1f | %.1f %% | %.1f %% |\n' "$label" \
      "$(echo "$one / $seconds" | bc -l)" "$(echo "100 * ($one / $coded - 1)" | bc -l)" \
      "$(echo "100 * (1 - $coded / $one)" | bc -l)" "$(echo "$each / $seconds" | bc -l)" \
      "$(echo "100 * ($each / $codedEach - 1)" | bc -l)" "$(echo "100 * (1 - $codedEach / $each)" | bc -l)"
  fi
done
