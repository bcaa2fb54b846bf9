// SPDX-License-Identifier: BSD-2-Clause
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <tq8client/audio_probe.h>

namespace {

// Hands out an input's bytes in order from the head read ahead, then the buffer, then the system.
// byte_input_look_ahead fills the head without consuming it, byte_input_audio_format enlarges it
// until the format is known, and byte_input_read repeats byte_input_read_some until the request is
// full or the input ends. They share the caller's ByteInput, where the sizes of head and buffer
// count valid bytes. Looking ahead must precede the first read, because it appends whatever the
// system returns next. Failed reads report errno through read_error.
bool read_error(ByteInput *in, std::string *error) {
  *error = "cannot read " + in->name + ": " + std::strerror(errno);
  return false;
}

// One read of the system, after the hook when it may wait.
long read_once(ByteInput *in, void *destination, size_t size) {
  if (in->beforeWait && !in->id.regular && read_would_wait(in->fd))
    in->beforeWait(in->beforeWaitUser);
  ++in->reads;
  return read_descriptor(in->fd, destination, size);
}

}  // namespace

bool byte_input_open(const std::string &path, ByteInput *in, std::string *error) {
  *in = ByteInput{};
  if (path == "-") {
    in->name = "standard input";
    in->fd = 0;
    in->isStdin = true;
  } else {
    in->name = "'" + path + "'";
    in->fd = open_for_reading(path);
    if (in->fd < 0) {
      *error = "cannot open " + in->name + ": " + std::strerror(errno);
      return false;
    }
  }
  // Must be set before the look ahead below, since read_once consults id.regular.
  in->id = file_id_of_descriptor(in->fd);
  in->size = descriptor_size(in->fd);
  if (!byte_input_look_ahead(in, 16, error)) {
    byte_input_close(in);
    return false;
  }
  return true;
}

bool byte_input_look_ahead(ByteInput *in, size_t size, std::string *error) {
  size_t have = in->head.size();
  // Once the end was met no further read is tried: a 10-byte input asked for 16 keeps its 10.
  if (have >= size || in->ended) return true;
  // Grown so that reads land in place; each way out cuts it back to the bytes that really arrived.
  in->head.resize(size);
  while (have < size) {
    long n = read_once(in, in->head.data() + have, size - have);
    if (n < 0) {
      in->head.resize(have);
      return read_error(in, error);
    }
    if (n == 0) {
      in->ended = true;
      break;
    }
    have += static_cast<size_t>(n);
  }
  in->head.resize(have);
  return true;
}

bool byte_input_audio_format(ByteInput *in, int *format, std::string *error) {
  // More bytes only while they are needed to tell: a live pipe that starts
  // with a header of a known magic, or that is no audio, is not held up.
  for (size_t wanted = kAudioGuessBytes;;
       wanted = std::min(kAudioProbeBytes, std::max<size_t>(4096, 2 * wanted))) {
    // The wanted size at least doubles up to kAudioProbeBytes. The loop relies on a non-negative
    // answer once whole is set, as no more bytes will be offered.
    if (!byte_input_look_ahead(in, wanted, error)) return false;
    bool whole = in->ended || in->head.size() >= kAudioProbeBytes;
    *format = audio_format_of(in->head.data(), in->head.size(), whole);
    if (*format >= 0) return true;
  }
}

bool byte_input_read_some(ByteInput *in, void *destination, size_t size, size_t *got,
                          std::string *error) {
  uint8_t *d = static_cast<uint8_t *>(destination);
  // One call draws on one source: with 16 bytes of head left, a request for 100 gets 16, and the
  // next call goes on to the buffer.
  size_t n = std::min(size, in->head.size() - in->headRead);
  if (n > 0) std::memcpy(d, in->head.data() + in->headRead, n);
  in->headRead += n;
  if (n == 0 && size > 0 && in->bufferRead == in->buffer.size() && !in->ended) {
    // A large request is read in place; a small one through the buffer.
    bool direct = size >= kInputBufferBytes;
    if (!direct) in->buffer.resize(kInputBufferBytes);
    long m = read_once(in, direct ? d : in->buffer.data(), direct ? size : kInputBufferBytes);
    if (m < 0) {
      // The buffer was already enlarged for the read, so it is emptied lest bytes that never
      // arrived be handed out.
      in->buffer.clear();
      in->bufferRead = 0;
      return read_error(in, error);
    }
    if (direct) n = static_cast<size_t>(m);
    in->buffer.resize(direct ? 0 : static_cast<size_t>(m));
    in->bufferRead = 0;
  }
  if (n == 0 && size > 0) {
    n = std::min(size, in->buffer.size() - in->bufferRead);
    if (n > 0) std::memcpy(d, in->buffer.data() + in->bufferRead, n);
    in->bufferRead += n;
  }
  in->consumed += static_cast<long long>(n);
  in->position += static_cast<long long>(n);
  *got = n;
  return true;
}

bool byte_input_seek(ByteInput *in, long long position) {
  // Within the buffer, as a parser's header reading often asks, no system
  // call is needed.
  long long bufferStart = in->position - static_cast<long long>(in->bufferRead);
  // The buffer follows the head, so it can be used only when the head is spent. At position 5016
  // with bufferRead 5000 it starts at 16, and a seek to 116 just sets bufferRead to 100.
  if (in->headRead == in->head.size() && position >= bufferStart &&
      position <= bufferStart + static_cast<long long>(in->buffer.size())) {
    in->bufferRead = static_cast<size_t>(position - bufferStart);
    in->position = position;
    return true;
  }
  // A refused seek leaves the state as it was, so reading can go on from the old position.
  if (position < 0 || !seek_descriptor(in->fd, position)) return false;
  in->head.clear();
  in->headRead = 0;
  in->buffer.clear();
  in->bufferRead = 0;
  in->ended = false;
  in->position = position;
  return true;
}

bool byte_input_read(ByteInput *in, void *destination, size_t size, size_t *got,
                     std::string *error) {
  uint8_t *d = static_cast<uint8_t *>(destination);
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    if (!byte_input_read_some(in, d + *got, size - *got, &n, error)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

void byte_input_close(ByteInput *in) {
  // Standard input is left open for the process; the -1 set below makes a second close do nothing.
  if (in->fd >= 0 && !in->isStdin) close_descriptor(in->fd);
  in->fd = -1;
}

bool has_extension(const std::string &path, const char *extension) {
  size_t n = std::strlen(extension);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = path[path.size() - n + i], b = extension[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
