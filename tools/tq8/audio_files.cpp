/*
 * Turns speech files into 16-bit mono samples at 8000 Hz and writes results through a temporary
 * file. A .raw name is read as bare little-endian samples; other names go through libsndfile, are
 * averaged to one channel as floats, resampled by soxr if the rate differs, and rounded to 16 bits
 * last. Both writers create the temporary, fill and close it, then pass it to one finishing step
 * that renames it over the target or deletes it. Failures return false with a message in *error.
 */
#include "audio_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform.h"

#include <sndfile.h>
#include <soxr.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string quoted(const std::string &path) { return "'" + path + "'"; }


// A temporary file beside path; its name is returned through temp.
int open_temp_beside(const std::string &path, std::string *temp, std::string *error) {
  int fd = create_temp_beside(path, temp);
  if (fd < 0) *error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  return fd;
}

// With ok false the caller has already set *error, which is kept. The temporary is removed after a
// failed write and after a failed rename alike.
bool finish_temp(const std::string &temp, const std::string &path, bool ok, std::string *error) {
  if (ok && !replace_file(temp, path)) {
    *error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) remove_file(temp);
  return ok;
}

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768, but 1.0 gives 32768 and must be
// clamped to 32767 or the cast would overflow.
int16_t to_sample(double v) {
  double s = std::nearbyint(v * 32768.0);
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  return static_cast<int16_t>(s);
}

}  // namespace

bool has_extension(const std::string &path, const char *extension) {
  size_t n = std::strlen(extension);
  // Without this test the index below would wrap around for a path shorter than the extension.
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = path[path.size() - n + i], b = extension[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::vector<uint8_t> pcm_to_bytes(const std::vector<int16_t> &pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // The unsigned copy makes the shift well defined for negative samples: -2 is 0xFFFE, stored as
    // FE FF.
    uint16_t v = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

std::vector<int16_t> bytes_to_pcm(const std::vector<uint8_t> &bytes) {
  // The division drops an odd last byte: 5 bytes give 2 samples.
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return pcm;
}

bool read_bytes(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = "cannot read " + quoted(path) + ": read error";
    return false;
  }
  return true;
}

bool read_speech(const std::string &path, std::vector<int16_t> *pcm, std::string *error) {
  // The name alone decides here, as headerless samples have nothing libsndfile could recognise.
  if (has_extension(path, ".raw")) {
    std::vector<uint8_t> bytes;
    if (!read_bytes(path, &bytes, error)) return false;
    if (bytes.size() < 2) {
      *error = "cannot encode " + quoted(path) + ": the input is empty";
      return false;
    }
    *pcm = bytes_to_pcm(bytes);
    return true;
  }
  // Tested before libsndfile so that a missing file is reported with the system's reason, not as
  // an unsupported format.
  if (!file_readable(path)) {
    *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // libsndfile expects the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    *error = "cannot read " + quoted(path) + ": not a supported audio file (" +
             sf_strerror(nullptr) + ")";
    return false;
  }
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    *error = "cannot encode " + quoted(path) + ": the input is empty";
    return false;
  }
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got <= 0) {
    *error = "cannot read " + quoted(path) + ": the audio data is corrupt";
    return false;
  }
  // Sized by the frames really read, so a file shorter than its header says yields what it holds.
  std::vector<float> mono(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    // The channels are averaged, not added, so mixing cannot clip: 0.5 and 0.25 give 0.375.
    double sum = 0;
    for (int c = 0; c < info.channels; ++c)
      sum += interleaved[static_cast<size_t>(i) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
    mono[static_cast<size_t>(i)] = static_cast<float>(sum / info.channels);
  }
  if (info.samplerate != 8000) {
    // The expected length rounded up, with 16 samples to spare: 44100 samples at 44100 Hz get room
    // for 8016. soxr reports the real count in done.
    size_t outLength = static_cast<size_t>(
        std::ceil(static_cast<double>(mono.size()) * 8000.0 / info.samplerate)) + 16;
    std::vector<float> resampled(outLength);
    size_t done = 0;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = soxr_oneshot(info.samplerate, 8000, 1, mono.data(), mono.size(), nullptr,
                                  resampled.data(), outLength, &done, nullptr, &quality, nullptr);
    // soxr's error is a C string, null on success, so it can be appended to the message.
    if (e) {
      *error = "cannot convert " + quoted(path) + " to 8000 Hz: " + e;
      return false;
    }
    resampled.resize(done);
    mono.swap(resampled);
  }
  pcm->resize(mono.size());
  for (size_t i = 0; i < mono.size(); ++i) (*pcm)[i] = to_sample(mono[i]);
  // Resampling can leave nothing of a very short input.
  if (pcm->empty()) {
    *error = "cannot encode " + quoted(path) + ": the input is empty";
    return false;
  }
  return true;
}

bool write_bytes_atomically(const std::string &path, const std::vector<uint8_t> &bytes,
                            std::string *error) {
  std::string temp;
  int fd = open_temp_beside(path, &temp, error);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the condition so that it runs even after a failed write.
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  return finish_temp(temp, path, ok, error);
}

bool write_wav_atomically(const std::string &path, const std::vector<int16_t> &pcm,
                          std::string *error) {
  std::string temp;
  int fd = open_temp_beside(path, &temp, error);
  if (fd < 0) return false;
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // The last argument makes sf_close close fd too. Closing also completes the WAV header, so it
  // must come before the rename.
  SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, 1);
  bool ok = file != nullptr;
  if (ok) {
    ok = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size())) ==
         static_cast<sf_count_t>(pcm.size());
    ok = sf_close(file) == 0 && ok;
  } else {
    close(fd);
  }
  if (!ok) *error = "cannot write " + quoted(path) + ": " + sf_strerror(nullptr);
  return finish_temp(temp, path, ok, error);
}
