// SPDX-License-Identifier: BSD-2-Clause
// Reading an input file or standard input ("-") in blocks, with its first
// bytes looked at before they are read, to tell an audio file by its
// header.
#ifndef TQ8_TOOL_INPUT_FILE_H
#define TQ8_TOOL_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

struct ByteInput {
  std::string name;  // "'path'" or "standard input", for messages
  int fd = -1;
  bool isStdin = false;
  FileId id;
  long long size = -1;        // bytes of a regular file, else -1
  std::vector<uint8_t> head;  // the first bytes, read ahead
  size_t headRead = 0;        // of them handed out
  bool ended = false;         // reading ahead met the end
  long long consumed = 0;     // bytes handed out
};

// Opens the input with its first 16 bytes read ahead.
bool byte_input_open(const std::string &path, ByteInput *in, std::string *error);
// Reads ahead until head holds the first size bytes of the input (all of
// it when shorter); before anything is handed out.
bool byte_input_look_ahead(ByteInput *in, size_t size, std::string *error);
// The libsndfile major format of the audio file the input starts with, or
// 0 (audio_format_of), reading ahead only as far as it takes to tell.
bool byte_input_audio_format(ByteInput *in, int *format, std::string *error);
// Up to size bytes; *got is less than size only at the end. False on a
// read error.
bool byte_input_read(ByteInput *in, void *destination, size_t size, size_t *got,
                     std::string *error);
// Up to size bytes, what a pipe has at hand (waiting only for the first);
// *got is 0 only at the end.
bool byte_input_read_some(ByteInput *in, void *destination, size_t size, size_t *got,
                          std::string *error);
void byte_input_close(ByteInput *in);

// True when the path ends in the extension (case-insensitive, with the dot).
bool has_extension(const std::string &path, const char *extension);

#endif
