// SPDX-License-Identifier: BSD-2-Clause
// Reading an input file or standard input ("-") in blocks, with its first
// bytes looked at before they are read, to tell an audio file by its
// header. Reads of the operating system take up to kInputBufferBytes at a
// time, whatever the callers ask for; on a pipe or a terminal a read
// returns what has arrived, so a live input is never held up to fill the
// buffer.
#ifndef TQ8_TOOL_INPUT_FILE_H
#define TQ8_TOOL_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "platform.h"

constexpr size_t kInputBufferBytes = 65536;

struct ByteInput {
  std::string name;  // "'path'" or "standard input", for messages
  int fd = -1;
  bool isStdin = false;
  FileId id;
  long long size = -1;         // bytes of a regular file, else -1
  std::vector<uint8_t> head;   // the first bytes, read ahead
  size_t headRead = 0;         // of them handed out
  bool ended = false;          // reading ahead met the end
  long long consumed = 0;      // bytes handed out
  long long position = 0;      // of the next byte handed out, in the input
  ByteBuffer<uint8_t> buffer;  // read past the head and not yet handed out
  size_t bufferRead = 0;       // of them handed out
  long long reads = 0;         // read calls made of the system
  // Called before a read that would wait for its bytes (of an input that
  // is not a regular file), so that what has been made of the input so far
  // goes out first: a live pipe sees each result about a block after its
  // input.
  void (*beforeWait)(void *user) = nullptr;
  void *beforeWaitUser = nullptr;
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
// Moves a regular file's reading to position (its first byte is 0);
// false where the system cannot seek there.
bool byte_input_seek(ByteInput *in, long long position);
void byte_input_close(ByteInput *in);

// True when the path ends in the extension (case-insensitive, with the dot).
bool has_extension(const std::string &path, const char *extension);

#endif
