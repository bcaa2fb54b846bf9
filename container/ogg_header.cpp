// SPDX-License-Identifier: BSD-2-Clause
#include "ogg_header.h"

#include <cstdlib>
#include <cstring>

#include "tq8/lbc.h"

// Builds and parses the two header packets that open an Ogg TQ8 stream, and classifies the first
// bytes of an input. Numbers are stored little-endian and moved byte by byte, so neither host byte
// order nor alignment matters. Writing a comment header takes two calls: comment_header_size
// validates the tags and gives the size, then build_comment_header fills a buffer of that size
// with no checks of its own. The parsers write their result only on success; a parsed CommentBlock
// owns two allocations until free_comment_block.
const char kIdMagic[8] = {'T', 'Q', '8', 'H', 'e', 'a', 'd', 0};
const char kTagsMagic[8] = {'T', 'Q', '8', 'T', 'a', 'g', 's', 0};

namespace {

void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
// Returns 32 bits unsigned so that get32 can shift the upper half by 16; the bytes 0x34 0x12 give
// 0x1234.
uint32_t get16(const uint8_t *p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | (get16(p + 2) << 16); }

// A tag's NAME: one or more bytes 0x20..0x7D other than '=', then '='.
bool valid_tag(const char *tag) {
  // The first '=' ends the name, so a value may be empty or hold further '=' signs, while "=x"
  // fails for its empty name.
  const char *eq = std::strchr(tag, '=');
  if (eq == nullptr || eq == tag) return false;
  for (const char *c = tag; c < eq; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b > 0x7D) return false;
  }
  return true;
}

}  // namespace

void build_id_header(const Tq8OggInfo *info, uint8_t *out) {
  // Bytes 9, 18 and 19 belong to no field and stay zero through this.
  std::memset(out, 0, TQ8_OGG_ID_HEADER_BYTES);
  std::memcpy(out, kIdMagic, 7);
  out[7] = info->version;
  out[8] = info->channels;
  put16(out + 10, info->preSkip);
  put32(out + 12, info->sampleRate);
  put16(out + 16, info->frameSamples);
  put32(out + 20, info->inputRate);
  put32(out + 24, info->codecVersion);
}

Tq8cStatus parse_id_header(const uint8_t *packet, size_t size, Tq8OggInfo *info) {
  if (size < 8 || std::memcmp(packet, kIdMagic, 7) != 0) return TQ8C_E_NOT_TQ8;
  // The high nibble is the major version: a reader of major 0 reads any
  // minor version, whose additions come after the fields below.
  if ((packet[7] >> 4) != 0) return TQ8C_E_VERSION;
  // Checked after the version, so a short packet of another major version still reports
  // TQ8C_E_VERSION.
  if (size < TQ8_OGG_ID_HEADER_BYTES) return TQ8C_E_BAD_HEADER;
  // The whole of *info is replaced on success, so the reader sets the serial after this call.
  Tq8OggInfo v{};
  v.version = packet[7];
  v.channels = packet[8];
  v.preSkip = static_cast<uint16_t>(get16(packet + 10));
  v.sampleRate = get32(packet + 12);
  v.frameSamples = static_cast<uint16_t>(get16(packet + 16));
  v.inputRate = get32(packet + 20);
  v.codecVersion = get32(packet + 24);
  if (v.version == 0 || v.channels != 1 || v.sampleRate != LBC_SAMPLE_RATE ||
      v.frameSamples != LBC_FRAME_SAMPLES) {
    return TQ8C_E_BAD_HEADER;
  }
  *info = v;
  return TQ8C_OK;
}

size_t comment_header_size(const char *vendor, const char *const *tags, size_t count,
                           Tq8cStatus *status) {
  // Magic, vendor length, vendor, tag count. Vendor "abc" with the single tag "A=b" gives 19, then
  // 19 + 4 + 3 = 26.
  size_t size = 8 + 4 + std::strlen(vendor) + 4;
  for (size_t i = 0; i < count; ++i) {
    if (tags[i] == nullptr) {
      *status = TQ8C_E_NULL_ARGUMENT;
      return 0;
    }
    if (!valid_tag(tags[i])) {
      *status = TQ8C_E_BAD_TAG;
      return 0;
    }
    size += 4 + std::strlen(tags[i]);
    // Tags after this point are not looked at, so an invalid one there gives TQ8C_E_TOO_LARGE, not
    // TQ8C_E_BAD_TAG.
    if (size > TQ8_OGG_MAX_PACKET_BYTES) break;
  }
  if (size > TQ8_OGG_MAX_PACKET_BYTES) {
    *status = TQ8C_E_TOO_LARGE;
    return 0;
  }
  *status = TQ8C_OK;
  return size;
}

void build_comment_header(const char *vendor, const char *const *tags, size_t count, uint8_t *out) {
  std::memcpy(out, kTagsMagic, 8);
  uint8_t *p = out + 8;
  size_t n = std::strlen(vendor);
  put32(p, static_cast<uint32_t>(n));
  std::memcpy(p + 4, vendor, n);
  p += 4 + n;
  put32(p, static_cast<uint32_t>(count));
  p += 4;
  for (size_t i = 0; i < count; ++i) {
    n = std::strlen(tags[i]);
    put32(p, static_cast<uint32_t>(n));
    std::memcpy(p + 4, tags[i], n);
    p += 4 + n;
  }
}

Tq8cStatus parse_comment_header(const uint8_t *packet, size_t size, CommentBlock *block) {
  // 16 bytes hold the magic, an empty vendor's length and a zero count, which keeps the
  // subtraction below from wrapping.
  if (size < 16 || std::memcmp(packet, kTagsMagic, 7) != 0) return TQ8C_E_BAD_TAGS;
  // First pass: every length within the packet. Each string costs at least
  // its 4-byte length, so the count is bounded by the packet's size.
  size_t pos = 8;
  uint32_t vendorLength = get32(packet + pos);
  // Comparing with what remains, rather than adding the length to pos, keeps a huge length from
  // overflowing.
  if (vendorLength > size - pos - 4) return TQ8C_E_BAD_TAGS;
  pos += 4 + vendorLength;
  if (size - pos < 4) return TQ8C_E_BAD_TAGS;
  uint32_t count = get32(packet + pos);
  pos += 4;
  if (count > (size - pos) / 4) return TQ8C_E_BAD_TAGS;
  // One byte more per string for the terminating zero, which the packet does not carry.
  size_t textBytes = vendorLength + 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < 4) return TQ8C_E_BAD_TAGS;
    uint32_t n = get32(packet + pos);
    if (n > size - pos - 4) return TQ8C_E_BAD_TAGS;
    pos += 4 + n;
    textBytes += n + 1;
  }
  // Bytes after the tags are allowed (as in the Vorbis comment form).
  char *text = static_cast<char *>(std::malloc(textBytes));
  uint32_t *offsets = static_cast<uint32_t *>(std::malloc((count + 1) * sizeof(uint32_t)));
  if (text == nullptr || offsets == nullptr) {
    std::free(text);
    std::free(offsets);
    return TQ8C_E_NO_MEMORY;
  }
  pos = 8;
  size_t w = 0;
  // Second pass over lengths already checked: round 0 copies the vendor and steps over the count,
  // round i copies tag i - 1. After vendor "abc", w is 4, so offsets[1] is 4.
  for (uint32_t i = 0; i <= count; ++i) {
    uint32_t n = get32(packet + pos);
    if (i == 0) {
      pos += 4 + n;
      pos += 4;  // the count
      offsets[0] = 0;
      std::memcpy(text, packet + 12, n);
      text[n] = 0;
      w = n + 1;
      continue;
    }
    offsets[i] = static_cast<uint32_t>(w);
    std::memcpy(text + w, packet + pos + 4, n);
    text[w + n] = 0;
    w += n + 1;
    pos += 4 + n;
  }
  block->text = text;
  block->offsets = offsets;
  block->tagCount = count;
  return TQ8C_OK;
}

// Resetting the block makes a second call harmless; the reader frees it on a bad tags page and
// again when destroyed.
void free_comment_block(CommentBlock *block) {
  std::free(block->text);
  std::free(block->offsets);
  *block = CommentBlock{};
}

int tq8_ogg_detect(const uint8_t *data, size_t size) {
  // A page header: "OggS", version 0, flags, granule (8), serial (4),
  // sequence (4), CRC (4), segment count, then the lacing values.
  const size_t kPageHeader = 27;
  // Precedes the null test, so null data with size 0 asks for more bytes.
  if (size < 4) return TQ8_DETECT_SHORT;
  if (data == nullptr || std::memcmp(data, "OggS", 4) != 0) return TQ8_DETECT_NOT_OGG;
  if (size < kPageHeader) return TQ8_DETECT_SHORT;
  if (data[4] != 0 || data[26] == 0) return TQ8_DETECT_NOT_OGG;
  size_t body = kPageHeader + data[26];
  // With one lacing value the body starts at 28, so 36 bytes are needed to decide.
  if (size < body + 8) return TQ8_DETECT_SHORT;
  // Flag 0x02 marks the first page of a logical stream; the magic on a later page does not count.
  bool firstPage = (data[5] & 0x02) != 0;
  if (firstPage && std::memcmp(data + body, kIdMagic, 7) == 0) return TQ8_DETECT_OGG_TQ8;
  return TQ8_DETECT_OTHER_OGG;
}
