// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/tqs_info.h>

#include <cstdio>

#include <tq8/lbc.h>
#include <tq8client/utf8.h>

namespace {

// Gathers statistics on a stream of coded slots and prints them as text or JSON. Bytes arrive
// through tqs_info_add in chunks of any size; it rebuilds whole slots, holding an incomplete one
// in the info itself, and counts each by class and length. After the last chunk, tqs_info_end must
// run, because it derives the duration, rates and trailing bytes that both printers read. The info
// has to start out zeroed, since everything is added to it.
void add_slot(TqsInfo *info, const uint8_t *slot) {
  int frameClass = lbc_frame_class(slot);
  int length = lbc_class_bits(frameClass);
  info->frames += 1;
  info->classes[frameClass] += 1;
  info->frameBits += length;
  bool padding = false;
  // Bits count from the lowest of each byte, so bit 10 is slot[1] >> 2. The search ends at the
  // first set bit, as a slot is counted once however many are set.
  for (int b = length; b < 8 * LBC_SLOT_BYTES && !padding; ++b)
    padding = (slot[b / 8] >> (b % 8)) & 1;
  if (padding) info->nonzeroPaddingSlots += 1;
}

// For short numeric pieces only: text beyond 63 characters is cut off. A pattern with one
// conversion ignores b.
std::string format(const char *pattern, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

}  // namespace

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence_length(s, i);
      out += n > 0 ? s.substr(i, n) : "\\ufffd";
      i += n > 0 ? n : 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

void tqs_info_add(TqsInfo *info, const uint8_t *bytes, size_t size) {
  size_t at = 0;
  // Derived from the total, so it must be read before size is added. With 6-byte slots, chunks of
  // 4 and 5 bytes work out so: 4 are held, 2 complete the slot and 3 are held.
  size_t held = static_cast<size_t>(info->bytes % LBC_SLOT_BYTES);
  info->bytes += static_cast<int64_t>(size);
  if (held > 0) {
    while (held < LBC_SLOT_BYTES && at < size) info->partial[held++] = bytes[at++];
    if (held < LBC_SLOT_BYTES) return;
    add_slot(info, info->partial);
  }
  for (; at + LBC_SLOT_BYTES <= size; at += LBC_SLOT_BYTES) add_slot(info, bytes + at);
  // Starts at 0 because any slot held before has been completed and counted by now.
  for (size_t i = 0; at < size; ++i) info->partial[i] = bytes[at++];
}

void tqs_info_end(TqsInfo *info) {
  info->trailingBytes = info->bytes % LBC_SLOT_BYTES;
  info->seconds = static_cast<double>(info->frames) * LBC_FRAME_SAMPLES / LBC_SAMPLE_RATE;
  // Without frames the averages keep their earlier values, which avoids dividing by zero.
  if (info->frames > 0) {
    info->averageFrameBits =
        static_cast<double>(info->frameBits) / static_cast<double>(info->frames);
    // Bits per frame times frames per second. The disk rate below counts whole slots and trailing
    // bytes, so it includes padding.
    info->bitRate = info->averageFrameBits * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES;
    info->diskBitRate = static_cast<double>(info->bytes) * 8.0 / info->seconds;
  }
}

std::string tqs_info_text(const TqsInfo &info, const std::string &name) {
  std::string out = name + ": " + std::to_string(info.frames) + " frames, " +
                    format("%.3f", info.seconds) + " s\n";
  for (int c = 0; c < 4; ++c) {
    // An empty stream shows 0 % for each class instead of dividing by zero.
    double share = info.frames ? 100.0 * static_cast<double>(info.classes[c]) /
                                     static_cast<double>(info.frames)
                               : 0;
    char line[96];
    std::snprintf(line, sizeof line, "  %-8s %8lld  (%5.1f %%)\n", lbc_class_name(c),
                  static_cast<long long>(info.classes[c]), share);
    out += line;
  }
  out += format("  average %.2f bits per frame, %.1f bit/s coded", info.averageFrameBits,
                info.bitRate) +
         format("; %.1f bit/s on disk (6-byte slots)\n", info.diskBitRate);
  if (info.trailingBytes)
    out += "  warning: " + std::to_string(info.trailingBytes) +
           " trailing bytes do not fill a slot (not a .TQS file?)\n";
  if (info.nonzeroPaddingSlots)
    out += "  warning: " + std::to_string(info.nonzeroPaddingSlots) +
           " slots have bits set after their frame (not a .TQS file?)\n";
  return out;
}

std::string tqs_info_json(const TqsInfo &info, const std::string &name) {
  // Holds only numbers, whose length is bounded; the name can be of any length and is joined on
  // outside the buffer.
  char text[512];
  std::snprintf(text, sizeof text,
                "\"frames\": %lld, \"seconds\": %.4f, \"classes\": [%lld, %lld, %lld, %lld], "
                "\"frame_bits\": %.4f, \"bit_rate\": %.3f, \"disk_bit_rate\": %.3f, "
                "\"trailing_bytes\": %lld, \"nonzero_padding_slots\": %lld}\n",
                static_cast<long long>(info.frames), info.seconds,
                static_cast<long long>(info.classes[0]), static_cast<long long>(info.classes[1]),
                static_cast<long long>(info.classes[2]), static_cast<long long>(info.classes[3]),
                info.averageFrameBits, info.bitRate, info.diskBitRate,
                static_cast<long long>(info.trailingBytes),
                static_cast<long long>(info.nonzeroPaddingSlots));
  return "{\"file\": " + json_string(name) + ", " + text;
}
