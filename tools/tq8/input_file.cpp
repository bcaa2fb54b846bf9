// SPDX-License-Identifier: BSD-2-Clause
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <tq8client/audio_probe.h>

namespace {

bool read_error(ByteInput *in, std::string *error) {
  *error = "cannot read " + in->name + ": " + std::strerror(errno);
  return false;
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
  if (have >= size || in->ended) return true;
  in->head.resize(size);
  while (have < size) {
    long n = read_descriptor(in->fd, in->head.data() + have, size - have);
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
    if (!byte_input_look_ahead(in, wanted, error)) return false;
    bool whole = in->ended || in->head.size() >= kAudioProbeBytes;
    *format = audio_format_of(in->head.data(), in->head.size(), whole);
    if (*format >= 0) return true;
  }
}

bool byte_input_read_some(ByteInput *in, void *destination, size_t size, size_t *got,
                          std::string *error) {
  uint8_t *d = static_cast<uint8_t *>(destination);
  size_t n = 0;
  while (n < size && in->headRead < in->head.size()) d[n++] = in->head[in->headRead++];
  if (n == 0 && size > 0 && !in->ended) {
    long m = read_descriptor(in->fd, d, size);
    if (m < 0) return read_error(in, error);
    n = static_cast<size_t>(m);
  }
  in->consumed += static_cast<long long>(n);
  *got = n;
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
