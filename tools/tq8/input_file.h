// Reading an input file or standard input ("-") in blocks, with its first
// bytes looked at before they are read, to tell an audio container by its
// header.
#ifndef TQ8_TOOL_INPUT_FILE_H
#define TQ8_TOOL_INPUT_FILE_H

#include <cstdint>
#include <string>

#include "platform.h"

struct ByteInput {
  std::string name;  // "'path'" or "standard input", for messages
  int fd = -1;
  bool isStdin = false;
  FileId id;
  long long size = -1;  // bytes of a regular file, else -1
  uint8_t head[16];     // the first bytes, read ahead
  size_t headSize = 0, headRead = 0;
  long long consumed = 0;  // bytes handed out
};

bool byte_input_open(const std::string &path, ByteInput *in, std::string *error);
// Up to size bytes; *got is less than size only at the end. False on a
// read error.
bool byte_input_read(ByteInput *in, void *destination, size_t size, size_t *got, std::string *error);
// Up to size bytes, what a pipe has at hand (waiting only for the first);
// *got is 0 only at the end.
bool byte_input_read_some(ByteInput *in, void *destination, size_t size, size_t *got, std::string *error);
void byte_input_close(ByteInput *in);

// The audio container whose magic the bytes start with ("WAV", "FLAC",
// ...), or null.
const char *audio_container(const uint8_t *bytes, size_t size);

// True when the path ends in the extension (case-insensitive, with the dot).
bool has_extension(const std::string &path, const char *extension);

#endif
