// What a ".TQS" file holds, read from its slots without decoding.
#ifndef TQ8_TOOL_TQS_INFO_H
#define TQ8_TOOL_TQS_INFO_H

#include <cstdint>
#include <string>
#include <vector>

struct TqsInfo {
  int64_t frames = 0;
  double seconds = 0;
  int64_t classes[4] = {0, 0, 0, 0};  // voiced, mixed, unvoiced, silent
  double frameBits = 0;               // average bits per frame
  double bitRate = 0;                 // frame bits per second
  int64_t trailingBytes = 0;          // bytes after the last whole slot
  int64_t nonzeroPaddingSlots = 0;    // slots with bits set after their frame
};

void tqs_info(const std::vector<uint8_t> &bytes, TqsInfo *info);
std::string tqs_info_text(const TqsInfo &info, const std::string &name);
std::string tqs_info_json(const TqsInfo &info);

#endif
