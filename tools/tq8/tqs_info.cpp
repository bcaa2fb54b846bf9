/*
 * Measures a stream of 6-byte slots, each holding one frame whose class sets its length in bits,
 * and renders the result as text or JSON. tqs_info makes one pass over the bytes and fills a
 * TqsInfo, which both formatters only read. Bytes that do not fit the layout are counted, not
 * refused.
 */
#include "tqs_info.h"

#include <cstdio>

namespace {
// Frame length in bits by class.
const int kFrameBits[4] = {38, 41, 15, 2};
// Indexed by the same class number as kFrameBits, so both tables must keep one order.
const char *const kClassNames[4] = {"voiced", "mixed", "unvoiced", "silent"};
}  // namespace

void tqs_info(const std::vector<uint8_t> &bytes, TqsInfo *info) {
  *info = TqsInfo{};
  // Whole slots only: 100 bytes give 16 frames and 4 trailing bytes.
  info->frames = static_cast<int64_t>(bytes.size() / 6);
  info->trailingBytes = static_cast<int64_t>(bytes.size() % 6);
  int64_t bits = 0;
  for (int64_t f = 0; f < info->frames; ++f) {
    const uint8_t *slot = &bytes[static_cast<size_t>(f) * 6];
    int frameClass = slot[0] & 3;
    int length = kFrameBits[frameClass];
    info->classes[frameClass] += 1;
    bits += length;
    bool padding = false;
    // Bits count from the low end of each byte: a 15-bit frame has its first padding bit at the
    // top of slot[1]. The scan ends at the first set bit, so a slot counts once.
    for (int b = length; b < 48 && !padding; ++b) padding = (slot[b / 8] >> (b % 8)) & 1;
    if (padding) info->nonzeroPaddingSlots += 1;
  }
  info->seconds = static_cast<double>(info->frames) * 180.0 / 8000.0;
  if (info->frames > 0) {
    info->frameBits = static_cast<double>(bits) / static_cast<double>(info->frames);
    // Padding is left out: all-voiced input gives 38 * 8000 / 180 = 1688.9 bit/s, though its slots
    // take 48 bits each.
    info->bitRate = info->frameBits * 8000.0 / 180.0;
  }
}

std::string tqs_info_text(const TqsInfo &info, const std::string &name) {
  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "%s: %lld frames, %.3f s\n", name.c_str(),
                static_cast<long long>(info.frames), info.seconds);
  out += line;
  for (int c = 0; c < 4; ++c) {
    // With no frames the share is 0 rather than a division by zero.
    double share = info.frames ? 100.0 * static_cast<double>(info.classes[c]) / static_cast<double>(info.frames) : 0;
    std::snprintf(line, sizeof line, "  %-8s %8lld  (%5.1f %%)\n", kClassNames[c],
                  static_cast<long long>(info.classes[c]), share);
    out += line;
  }
  std::snprintf(line, sizeof line, "  average %.2f bits per frame, %.1f bit/s\n", info.frameBits,
                info.bitRate);
  out += line;
  if (info.trailingBytes)
    out += "  warning: " + std::to_string(info.trailingBytes) +
           " trailing bytes do not fill a slot (not a .TQS file?)\n";
  if (info.nonzeroPaddingSlots)
    out += "  warning: " + std::to_string(info.nonzeroPaddingSlots) +
           " slots have bits set after their frame (not a .TQS file?)\n";
  return out;
}

// Takes no file name, so nothing in the output needs JSON escaping.
std::string tqs_info_json(const TqsInfo &info) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"frames\": %lld, \"seconds\": %.4f, \"classes\": [%lld, %lld, %lld, %lld], "
                "\"frame_bits\": %.4f, \"bit_rate\": %.3f, \"trailing_bytes\": %lld, "
                "\"nonzero_padding_slots\": %lld}\n",
                static_cast<long long>(info.frames), info.seconds,
                static_cast<long long>(info.classes[0]), static_cast<long long>(info.classes[1]),
                static_cast<long long>(info.classes[2]), static_cast<long long>(info.classes[3]),
                info.frameBits, info.bitRate, static_cast<long long>(info.trailingBytes),
                static_cast<long long>(info.nonzeroPaddingSlots));
  return text;
}
