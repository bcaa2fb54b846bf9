// SPDX-License-Identifier: BSD-2-Clause
// tq8-compare REFERENCE TEST: whether TEST, a decoder's output, conforms to
// REFERENCE, the output of the reference decoder for the same stream.
//
// Both are 16-bit mono PCM at 8000 Hz: WAV, FLAC or any other file
// libsndfile reads with that sample format, or headerless little-endian
// samples in a file named *.raw. TEST conforms when it has exactly as many
// samples as REFERENCE and no sample differs from the reference's by more
// than one step of the 16-bit scale.
//
// Exit status: 0 conforms, 1 does not conform, 2 wrong command line or an
// input that cannot be read as such PCM.
#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;    // the decoder's output rate
constexpr int kTolerance = 1;  // the largest difference a conforming sample may have

enum { kConforms = 0, kDiffers = 1, kUnusable = 2 };

bool named_raw(const std::string &name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".raw";
}

// Reads headerless little-endian 16-bit samples. An odd trailing byte makes
// the file unusable: it cannot be a whole number of samples.
bool read_raw(const std::string &name, std::vector<int16_t> *samples, std::string *why) {
  FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *why = "read error";
    return false;
  }
  if (bytes.size() % 2 != 0) {
    *why = "odd number of bytes: not 16-bit samples";
    return false;
  }
  samples->resize(bytes.size() / 2);
  for (size_t i = 0; i < samples->size(); ++i)
    (*samples)[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return true;
}

// Reads an audio file through libsndfile: mono, 8000 Hz, 16-bit PCM only,
// so that no conversion of the samples can hide or cause a difference.
bool read_sound(const std::string &name, std::vector<int16_t> *samples, std::string *why) {
  SF_INFO info{};
  SNDFILE *f = sf_open(name.c_str(), SFM_READ, &info);
  if (!f) {
    *why = sf_strerror(nullptr);
    return false;
  }
  bool ok = false;
  if (info.channels != 1) {
    *why = std::to_string(info.channels) + " channels, not 1";
  } else if (info.samplerate != kRate) {
    *why = std::to_string(info.samplerate) + " Hz, not " + std::to_string(kRate);
  } else if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    *why = "samples are not 16-bit PCM";
  } else {
    samples->resize(static_cast<size_t>(info.frames));
    sf_count_t got = sf_read_short(f, samples->data(), info.frames);
    samples->resize(static_cast<size_t>(got < 0 ? 0 : got));
    ok = got == info.frames;
    if (!ok) *why = "read error";
  }
  sf_close(f);
  return ok;
}

bool read_pcm(const std::string &name, std::vector<int16_t> *samples) {
  std::string why;
  bool ok = named_raw(name) ? read_raw(name, samples, &why) : read_sound(name, samples, &why);
  if (!ok) std::fprintf(stderr, "tq8-compare: %s: %s\n", name.c_str(), why.c_str());
  return ok;
}

// What differs between two sample sequences over their common length.
struct Difference {
  size_t count = 0;  // samples that are not equal
  size_t first = 0;  // the first of them
  int largest = 0;   // the largest absolute difference
  size_t largestAt = 0;
};

Difference difference(const std::vector<int16_t> &ref, const std::vector<int16_t> &test) {
  Difference d;
  size_t n = ref.size() < test.size() ? ref.size() : test.size();
  for (size_t i = 0; i < n; ++i) {
    int delta = std::abs(static_cast<int>(ref[i]) - static_cast<int>(test[i]));
    if (delta == 0) continue;
    if (d.count++ == 0) d.first = i;
    if (delta > d.largest) {
      d.largest = delta;
      d.largestAt = i;
    }
  }
  return d;
}

void usage(FILE *to) {
  std::fprintf(to,
               "usage: tq8-compare REFERENCE TEST\n"
               "  Says whether TEST (a decoder's output) conforms to REFERENCE: equal\n"
               "  lengths and every sample within %d of the reference's. 16-bit mono\n"
               "  PCM at %d Hz: WAV, FLAC, or headerless little-endian *.raw.\n"
               "  Exit status: 0 conforms, 1 does not, 2 usage or unreadable input.\n",
               kTolerance, kRate);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    usage(stdout);
    return kConforms;
  }
  if (argc != 3) {
    usage(stderr);
    return kUnusable;
  }
  std::vector<int16_t> ref, test;
  if (!read_pcm(argv[1], &ref) || !read_pcm(argv[2], &test)) return kUnusable;

  Difference d = difference(ref, test);
  bool lengthsEqual = ref.size() == test.size();
  bool conforms = lengthsEqual && d.largest <= kTolerance;
  std::printf("%s: %zu samples (reference %zu)", conforms ? "conforms" : "does not conform",
              test.size(), ref.size());
  if (!lengthsEqual) std::printf(", lengths differ");
  if (d.count == 0) {
    std::printf(", %s\n", lengthsEqual ? "identical" : "equal over the shorter length");
  } else {
    std::printf(
        ", %zu differ, the first at sample %zu (%.3f s: reference %d, test %d), the largest by %d "
        "at sample %zu\n",
        d.count, d.first, static_cast<double>(d.first) / kRate, ref[d.first], test[d.first],
        d.largest, d.largestAt);
  }
  return conforms ? kConforms : kDiffers;
}
