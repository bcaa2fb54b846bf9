// SPDX-License-Identifier: BSD-2-Clause
// The two header packets of Ogg TQ8: building and checking them.
#ifndef TQ8_CONTAINER_OGG_HEADER_H
#define TQ8_CONTAINER_OGG_HEADER_H

#include <cstddef>
#include <cstdint>

#include "tq8container/ogg_tq8.h"

extern const char kIdMagic[8];    // "TQ8Head" and the version byte's place
extern const char kTagsMagic[8];  // "TQ8Tags" and a zero byte

// The identification header of info into out (TQ8_OGG_ID_HEADER_BYTES).
void build_id_header(const Tq8OggInfo *info, uint8_t *out);
// Checks a first packet: TQ8C_E_NOT_TQ8 without the magic, TQ8C_E_VERSION
// for a major version other than 0, TQ8C_E_BAD_HEADER for a short packet or
// a field other than the fixed ones (1 channel, 8000 Hz, 180 samples).
Tq8cStatus parse_id_header(const uint8_t *packet, size_t size, Tq8OggInfo *info);

// The comment header's size for a vendor and tags; 0 if a tag is invalid
// (*status says which error) or it would exceed TQ8_OGG_MAX_PACKET_BYTES.
size_t comment_header_size(const char *vendor, const char *const *tags, size_t count,
                           Tq8cStatus *status);
// Writes it into out (comment_header_size bytes).
void build_comment_header(const char *vendor, const char *const *tags, size_t count, uint8_t *out);

// The parsed comment header: the vendor and tags as NUL-terminated texts in
// one block, with an array of offsets into it (both from malloc).
struct CommentBlock {
  char *text = nullptr;
  uint32_t *offsets = nullptr;  // [0] the vendor, [1 + i] tag i
  size_t tagCount = 0;
};
// TQ8C_E_BAD_TAGS for a packet that is not a well-formed comment header
// (lengths checked against the packet before anything is allocated),
// TQ8C_E_NO_MEMORY.
Tq8cStatus parse_comment_header(const uint8_t *packet, size_t size, CommentBlock *block);
void free_comment_block(CommentBlock *block);

#endif
