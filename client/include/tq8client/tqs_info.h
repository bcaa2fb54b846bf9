// SPDX-License-Identifier: BSD-2-Clause
// What a ".TQS" file holds, read from its slots without decoding, in
// pieces of any size: every figure tq8 info, the Python package and the
// WebAssembly module show, worked out here once.
#ifndef TQ8_CLIENT_TQS_INFO_H
#define TQ8_CLIENT_TQS_INFO_H

#include <cstdint>
#include <string>

struct TqsInfo {
  int64_t bytes = 0;
  int64_t frames = 0;
  double seconds = 0;
  int64_t classes[4] = {0, 0, 0, 0};  // voiced, mixed, unvoiced, silent
  int64_t frameBits = 0;              // bits of all frames
  double averageFrameBits = 0;        // average bits per frame
  double bitRate = 0;                 // frame bits per second
  double diskBitRate = 0;             // bits of the file per second
  int64_t trailingBytes = 0;          // bytes after the last whole slot
  int64_t nonzeroPaddingSlots = 0;    // slots with bits set after their frame
  uint8_t partial[8] = {};            // a slot split between pieces (6 bytes used)
};

void tqs_info_add(TqsInfo *info, const uint8_t *bytes, size_t size);
// Works out the averages and rates once every piece is added.
void tqs_info_end(TqsInfo *info);
std::string tqs_info_text(const TqsInfo &info, const std::string &name);
std::string tqs_info_json(const TqsInfo &info, const std::string &name);
// A JSON string of text that may hold any bytes (a file name, a tag): bytes
// that are not UTF-8 become \ufffd, so that the output is always valid JSON.
std::string json_string(const std::string &s);

#endif
