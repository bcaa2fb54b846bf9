// SPDX-License-Identifier: BSD-2-Clause
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool failure(const OutputFile &out, const char *reason, std::string *error) {
  *error = "cannot write " +
           (out.name == "-" ? std::string("standard output") : "'" + out.name + "'") + ": " +
           reason;
  return false;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fmt chunk: 16-bit mono PCM at 8000 Hz.
const uint8_t kFormatChunk[24] = {'f',  'm',  't', ' ', 16,   0,    0, 0, 1, 0, 1,  0,
                                  0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2, 0, 16, 0};
const size_t kWavHeaderBytes = 44;
const size_t kDs64ChunkBytes = 36;  // "ds64", its size, three 64-bit sizes and a table length
const size_t kRf64HeaderBytes = kWavHeaderBytes + kDs64ChunkBytes;

// The RIFF header over dataBytes of samples.
void wav_header(uint8_t header[kWavHeaderBytes], uint32_t dataBytes) {
  std::memcpy(header, "RIFF\0\0\0\0WAVE", 12);
  std::memcpy(header + 12, kFormatChunk, sizeof kFormatChunk);
  std::memcpy(header + 36, "data", 4);
  put32(header + 4, dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : dataBytes + 36);
  put32(header + 40, dataBytes);
}

// The RF64 header over dataBytes of samples: the 32-bit sizes all
// 0xFFFFFFFF, the true ones in the ds64 chunk.
void rf64_header(uint8_t header[kRf64HeaderBytes], uint64_t dataBytes) {
  std::memcpy(header, "RF64\xFF\xFF\xFF\xFFWAVEds64", 16);
  put32(header + 16, kDs64ChunkBytes - 8);
  put64(header + 20, kRf64HeaderBytes - 8 + dataBytes);  // the RIFF size
  put64(header + 28, dataBytes);
  put64(header + 36, dataBytes / 2);  // sample frames
  put32(header + 44, 0);              // no table of other chunk sizes
  std::memcpy(header + 48, kFormatChunk, sizeof kFormatChunk);
  std::memcpy(header + 72, "data\xFF\xFF\xFF\xFF", 8);
}

bool seek_file(FILE *file, uint64_t position) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// Moves size bytes at from up by `by` bytes in a seekable output, from the
// end backwards so that nothing is overwritten before it is moved.
bool move_up(OutputFile *out, uint64_t from, uint64_t size, uint64_t by, std::string *error) {
  std::vector<uint8_t> buffer(size_t{1} << 20);
  errno = 0;
  bool ok = std::fflush(out->file) == 0;
  for (uint64_t end = from + size; ok && end > from;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - from));
    end -= n;
    ok = seek_file(out->file, end) && std::fread(buffer.data(), 1, n, out->file) == n &&
         seek_file(out->file, end + by) && std::fwrite(buffer.data(), 1, n, out->file) == n;
  }
  ok = ok && std::fflush(out->file) == 0;
  return ok || failure(*out, errno ? std::strerror(errno) : "write error", error);
}

// Standard output's buffer, which must outlive every use of the stream.
char g_stdoutBuffer[kOutputBufferBytes];

// A stream just opened, before anything is written to it, gets a large
// buffer.
void use_buffer(OutputFile *out) {
  char *buffer = g_stdoutBuffer;
  if (out->file != stdout) {
    out->buffer.resize(kOutputBufferBytes);
    buffer = out->buffer.data();
  }
  std::setvbuf(out->file, buffer, _IOFBF, kOutputBufferBytes);
}

}  // namespace

bool output_open(const std::string &name, const FileId *input, OutputFile *out,
                 std::string *error) {
  *out = OutputFile{};
  out->name = name;
  if (name == "-") {
    if (input && same_file(*input, file_id_of_descriptor(fileno(stdout))))
      return failure(*out, "it is the input file", error);
    out->file = stdout;
    out->direct = true;
    use_buffer(out);
    return true;
  }
  OutputPath path;
  resolve_output_path(name, &path);
  out->target = path.target;
  if (path.exists && input && same_file(*input, file_id_of_path(path.target)))
    return failure(*out, "it is the input file", error);
  if (path.exists && !path.regular) {
    // A device or a FIFO: written in place, never replaced.
    out->file = open_for_writing(path.target);
    if (!out->file) return failure(*out, std::strerror(errno), error);
    out->direct = true;
    use_buffer(out);
    return true;
  }
  int fd = create_temp_beside(path.target, path.exists ? path.mode : 0, &out->temp);
  if (fd < 0) return failure(*out, std::strerror(errno), error);
  // Read as well: a WAV file that outgrows plain WAV moves its samples.
  out->file = fdopen(fd, "w+b");
  if (!out->file) {
    int e = errno;
    close(fd);
    output_abandon(out);
    return failure(*out, std::strerror(e), error);
  }
  out->seekable = true;
  use_buffer(out);
  return true;
}

bool output_write(OutputFile *out, const void *data, size_t size, std::string *error) {
  if (out->flushFailed)
    return failure(*out, out->flushError ? std::strerror(out->flushError) : "write error", error);
  if (size == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, size, out->file) != size)
    return failure(*out, errno ? std::strerror(errno) : "write error", error);
  return true;
}

void output_flush(void *state) {
  OutputFile *out = static_cast<OutputFile *>(state);
  if (!out->direct || !out->file || out->flushFailed) return;
  errno = 0;
  if (std::fflush(out->file) != 0) {
    out->flushFailed = true;
    out->flushError = errno;
  }
}

bool output_patch(OutputFile *out, long position, const void *data, size_t size,
                  std::string *error) {
  errno = 0;
  if (!out->seekable || std::fflush(out->file) != 0 ||
      std::fseek(out->file, position, SEEK_SET) != 0 ||
      std::fwrite(data, 1, size, out->file) != size || std::fseek(out->file, 0, SEEK_END) != 0)
    return failure(*out, errno ? std::strerror(errno) : "write error", error);
  return true;
}

bool output_commit(OutputFile *out, std::string *error) {
  if (out->flushFailed) {
    int e = out->flushError;
    output_abandon(out);
    return failure(*out, e ? std::strerror(e) : "write error", error);
  }
  errno = 0;
  if (out->file == stdout) {
    bool ok = std::fflush(stdout) == 0;
    out->file = nullptr;
    return ok || failure(*out, errno ? std::strerror(errno) : "write error", error);
  }
  bool ok = std::fclose(out->file) == 0;
  out->file = nullptr;
  if (!ok) {
    int e = errno;
    output_abandon(out);
    return failure(*out, e ? std::strerror(e) : "write error", error);
  }
  if (!out->temp.empty()) {
    if (!replace_file(out->temp, out->target)) {
      int e = errno;
      output_abandon(out);
      return failure(*out, std::strerror(e), error);
    }
    out->temp.clear();
    forget_temp();
  }
  return true;
}

void output_abandon(OutputFile *out) {
  if (out->file && out->file != stdout) std::fclose(out->file);
  if (out->file == stdout) std::fflush(stdout);
  out->file = nullptr;
  if (!out->temp.empty()) {
    remove_file(out->temp);
    out->temp.clear();
    forget_temp();
  }
}

bool output_refuse_terminal(const OutputFile &out, const char *what, std::string *error) {
  if (!out.direct || !out.file || !descriptor_is_terminal(fileno(out.file))) return true;
  return failure(out,
                 (std::string("it is a terminal, which binary ") + what +
                  " would garble; redirect it to a file or a pipe")
                     .c_str(),
                 error);
}

namespace {

// Which file an output name replaces: the file itself, or for one still
// to be made its folder (and the name in *leaf). False for standard output,
// devices and FIFOs, which are written, not replaced.
bool replaced_file(const std::string &name, FileId *id, std::string *leaf) {
  leaf->clear();
  if (name == "-") return false;
  OutputPath path;
  resolve_output_path(name, &path);
  if (path.exists) {
    *id = file_id_of_path(path.target);
    return path.regular;
  }
  size_t slash = path.target.find_last_of(
#if defined(_WIN32)
      "/\\"
#else
      "/"
#endif
  );
  *leaf = slash == std::string::npos ? path.target : path.target.substr(slash + 1);
  *id = file_id_of_path(slash == std::string::npos ? std::string(".")
                                                   : path.target.substr(0, slash + 1));
  return true;
}

}  // namespace

bool same_output_file(const std::string &a, const std::string &b) {
  FileId idA, idB;
  std::string leafA, leafB;
  if (!replaced_file(a, &idA, &leafA) || !replaced_file(b, &idB, &leafB)) return false;
  return a == b || (same_file(idA, idB) && leafA == leafB);
}

bool write_stdout_text(const std::string &text, std::string *error) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    *error = std::string("cannot write standard output: ") +
             (errno ? std::strerror(errno) : "write error");
    return false;
  }
  return true;
}

bool wav_begin(WavWriter *wav, OutputFile *out, std::string *error) {
  wav->out = out;
  wav->dataBytes = 0;
  uint8_t header[kWavHeaderBytes];
  // A stream of unknown length carries the largest sizes, as is usual for
  // WAV sent down a pipe.
  wav_header(header, out->seekable ? 0 : 0xFFFFFFFFu);
  return output_write(out, header, sizeof header, error);
}

bool wav_write(WavWriter *wav, const uint8_t *pcmBytes, size_t size, std::string *error) {
  wav->dataBytes += size;
  return output_write(wav->out, pcmBytes, size, error);
}

bool wav_end(WavWriter *wav, std::string *error) {
  if (!wav->out->seekable) return true;
  if (wav->dataBytes > wav->plainLimit) {
    uint8_t header[kRf64HeaderBytes];
    rf64_header(header, wav->dataBytes);
    return move_up(wav->out, kWavHeaderBytes, wav->dataBytes, kDs64ChunkBytes, error) &&
           output_patch(wav->out, 0, header, sizeof header, error);
  }
  uint8_t header[kWavHeaderBytes];
  wav_header(header, static_cast<uint32_t>(wav->dataBytes));
  return output_patch(wav->out, 0, header, sizeof header, error);
}
