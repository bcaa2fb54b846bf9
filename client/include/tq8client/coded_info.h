// SPDX-License-Identifier: BSD-2-Clause
// What a coded file of either kind holds, read without decoding, in pieces
// of any size: every figure tq8 info and the Python package show. A ".TQS"
// file's figures and texts are tqs_info's; an Ogg TQ8 file adds its
// container, tags, stated length and damage.
#ifndef TQ8_CLIENT_CODED_INFO_H
#define TQ8_CLIENT_CODED_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include <tq8client/coded_file.h>
#include <tq8client/tqs_info.h>

struct CodedInfo {
  int32_t kind = CODED_KIND_UNKNOWN;
  TqsInfo slots;  // the frames read (for Ogg: frames, classes, coded bit rate)
  CodedCounters counts{};
  Tq8OggInfo ogg{};
  std::string vendor;
  std::vector<std::string> tags;  // "NAME=VALUE"
  bool lengthKnown = false;
  uint64_t length = 0;     // Ogg: samples to play, stated by the file
  double seconds = 0;      // the duration: the stated length, else the frames'
  double fileBitRate = 0;  // bits of the file per second of that duration
};

struct CodedInfoReader {
  CodedReader reader;
  CodedInfo info;
};

// Opens the reader; feed bytes with add, then end. add and end return
// CODED_OK, or the error that stopped the reader (coded_reader_error_text).
CodedStatus coded_info_open(CodedInfoReader *r);
CodedStatus coded_info_add(CodedInfoReader *r, const uint8_t *bytes, size_t size);
CodedStatus coded_info_end(CodedInfoReader *r);
void coded_info_close(CodedInfoReader *r);

std::string coded_info_text(const CodedInfo &info, const std::string &name);
std::string coded_info_json(const CodedInfo &info, const std::string &name);

// The warnings of a coded input decoded with damage, one text each (empty
// when none applies), in the words every client shows: frames lost in
// damaged pages and concealed; a file cut short.
std::string coded_loss_warning(const CodedCounters &counts);
std::string coded_cut_warning(const CodedCounters &counts);

#endif
