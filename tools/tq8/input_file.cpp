#include "input_file.h"

#include <cerrno>
#include <cstring>

bool byte_input_open(const std::string &path, ByteInput *in, std::string *error) {
  *in = ByteInput{};
  if (path == "-") {
    in->name = "standard input";
    in->file = stdin;
    in->isStdin = true;
  } else {
    in->name = "'" + path + "'";
    in->file = std::fopen(path.c_str(), "rb");
    if (!in->file) {
      *error = "cannot open " + in->name + ": " + std::strerror(errno);
      return false;
    }
  }
  in->id = file_id_of_stream(in->file);
  in->size = stream_size(in->file);
  while (in->headSize < sizeof in->head) {
    size_t n = std::fread(in->head + in->headSize, 1, sizeof in->head - in->headSize, in->file);
    if (n == 0) break;
    in->headSize += n;
  }
  if (std::ferror(in->file)) {
    *error = "cannot read " + in->name + ": " + std::strerror(errno);
    byte_input_close(in);
    return false;
  }
  return true;
}

bool byte_input_read(ByteInput *in, void *destination, size_t size, size_t *got, std::string *error) {
  uint8_t *d = static_cast<uint8_t *>(destination);
  size_t n = 0;
  while (n < size && in->headRead < in->headSize) d[n++] = in->head[in->headRead++];
  while (n < size) {
    size_t m = std::fread(d + n, 1, size - n, in->file);
    if (m == 0) break;
    n += m;
  }
  in->consumed += static_cast<long long>(n);
  *got = n;
  if (n < size && std::ferror(in->file)) {
    *error = "cannot read " + in->name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void byte_input_close(ByteInput *in) {
  if (in->file && !in->isStdin) std::fclose(in->file);
  in->file = nullptr;
}

const char *audio_container(const uint8_t *bytes, size_t size) {
  static const struct {
    const char *magic;
    const char *name;
  } kMagic[] = {{"RIFF", "WAV"}, {"RIFX", "WAV"}, {"RF64", "WAV"},  {"FORM", "AIFF"}, {"fLaC", "FLAC"},
                {"OggS", "Ogg"}, {"ID3", "MP3"},  {".snd", "AU"},   {"caff", "CAF"}};
  for (const auto &m : kMagic) {
    size_t n = std::strlen(m.magic);
    if (size >= n && std::memcmp(bytes, m.magic, n) == 0) return m.name;
  }
  return nullptr;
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
