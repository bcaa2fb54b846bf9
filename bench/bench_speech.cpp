// SPDX-License-Identifier: BSD-2-Clause
#include "bench_speech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

const char kPromptDir[] = "/usr/share/asterisk/sounds/en";

// Appends to *bytes in blocks of up to 64 KiB. A read that fails midway returns false but leaves
// the bytes already read in place.
bool read_all(const std::string &path, std::vector<unsigned char> *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error, so the stream's error flag tells them apart;
  // it has to be taken before fclose.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The top byte is widened to unsigned before its shift, since a value of 128 or more shifted by 24
// would overflow int.
uint32_t le32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Appends little-endian samples and drops an odd last byte: 5 bytes give 2 samples.
void append_pcm(const unsigned char *p, size_t bytes, std::vector<int16_t> *samples) {
  for (size_t i = 0; i + 1 < bytes; i += 2) samples->push_back(static_cast<int16_t>(le16(p + i)));
}

bool ends_with(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// Appends to *samples, and does so only just before returning true, so a refused file leaves them
// as they were. The suffix test is case-sensitive.
bool read_speech_file(const std::string &path, std::vector<int16_t> *samples) {
  std::vector<unsigned char> b;
  if (!read_all(path, &b)) return false;
  if (!ends_with(path, ".wav")) {
    append_pcm(b.data(), b.size(), samples);
    return true;
  }
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return false;
  bool formatOk = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b.data() + at + 4);
    const unsigned char *body = b.data() + at + 8;
    // A chunk may declare more than the file holds: 1000 bytes declared with 600 left gives 300
    // samples.
    const size_t avail = std::min<size_t>(size, b.size() - at - 8);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && avail >= 16) {
      formatOk =
          le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 8000 && le16(body + 14) == 16;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // The format chunk must come before the data.
      if (!formatOk) return false;
      append_pcm(body, avail, samples);
      return true;
    }
    // RIFF pads odd chunks to an even length: a 5-byte body at offset 12 puts the next chunk at
    // 26.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return false;
}

std::vector<int16_t> generated_speech(double seconds) {
  const size_t total = static_cast<size_t>(seconds * 8000.0);
  std::vector<int16_t> out;
  out.reserve(total);
  // The fixed seed makes the signal repeatable; it must not be 0, where xorshift would stay for
  // good.
  uint32_t rng = 2463534242u;
  auto uniform = [&rng]() {  // 0 .. 1
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    // The top 24 bits over 2^24 stay below 1, so `kind` is at most 3.
    return (rng >> 8) * (1.0 / 16777216.0);
  };
  const double kPi = 3.14159265358979323846;
  // Resonator memory and pulse phase carry over from one syllable to the next.
  double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
  double phase = 0.0;
  while (out.size() < total) {
    // One syllable: voiced with a gliding pitch, sometimes led by a noise
    // burst, then a short pause.
    const int kind = static_cast<int>(uniform() * 4.0);  // 0: pause, 1: burst + voiced, else voiced
    const size_t length = static_cast<size_t>(8000.0 * (0.12 + 0.25 * uniform()));
    const double f0Start = 90.0 + 150.0 * uniform(), f0End = f0Start * (0.7 + 0.6 * uniform());
    const double formants[3] = {300.0 + 600.0 * uniform(), 900.0 + 1400.0 * uniform(),
                                2300.0 + 900.0 * uniform()};
    double a1[3], a2[3];
    for (int k = 0; k < 3; ++k) {
      // The pole radius follows from bandwidths of 60, 100 and 140 Hz; being below 1, it keeps the
      // resonators stable.
      const double r = std::exp(-kPi * (60.0 + 40.0 * k) / 8000.0);
      a1[k] = 2.0 * r * std::cos(2.0 * kPi * formants[k] / 8000.0);
      a2[k] = -r * r;
    }
    const double level = 2000.0 + 6000.0 * uniform();
    for (size_t i = 0; i < length && out.size() < total; ++i) {
      const double t = static_cast<double>(i) / length;
      double x = 0.0;
      if (kind == 0) {
        x = 20.0 * (uniform() - 0.5);
      } else if (kind == 1 && t < 0.25) {
        x = 1.5 * level * (uniform() - 0.5);
      } else {
        // At 100 Hz the phase grows by 0.0125 per sample, giving a pulse every 80 samples.
        phase += (f0Start + (f0End - f0Start) * t) / 8000.0;
        if (phase >= 1.0) {
          phase -= 1.0;
          x = level;
        }
        x += 0.02 * level * (uniform() - 0.5);
      }
      // The half sine fades each syllable in and out, so joins do not click.
      const double envelope = std::sin(kPi * t);
      double v = x;
      // The resonators run in cascade, each fed the scaled output of the one before.
      for (int k = 0; k < 3; ++k) {
        const double y = v + a1[k] * y1[k] + a2[k] * y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        v = y * (1.0 - std::exp(-kPi * 80.0 / 8000.0));
      }
      double s = envelope * v * 4.0;
      // Clamped first, so that the rounded value fits int16_t.
      s = std::max(-32768.0, std::min(32767.0, s));
      out.push_back(static_cast<int16_t>(std::lrint(s)));
    }
  }
  return out;
}

// `seconds` governs the prompts and the generated signal; a file named by the environment is
// returned whole.
std::vector<int16_t> bench_speech(double seconds, std::string *source) {
  const size_t wanted = static_cast<size_t>(seconds * 8000.0);
  std::vector<int16_t> samples;
  if (const char *path = std::getenv("TQ8_BENCH_SPEECH")) {
    if (read_speech_file(path, &samples) && !samples.empty()) {
      *source = path;
      return samples;
    }
    std::fprintf(stderr, "TQ8_BENCH_SPEECH=%s: not 16-bit 8000 Hz mono speech, ignored\n", path);
    samples.clear();
  }
  // With an error code, a missing directory yields an empty listing instead of an exception.
  std::error_code error;
  std::vector<std::string> prompts;
  for (const auto &entry : std::filesystem::directory_iterator(kPromptDir, error)) {
    const std::string name = entry.path().filename().string();
    if (ends_with(name, ".wav") && name.find("beep") == std::string::npos &&
        name.find("tone") == std::string::npos)
      prompts.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting keeps the speech the same between runs.
  std::sort(prompts.begin(), prompts.end());
  for (const std::string &p : prompts) {
    if (samples.size() >= wanted) break;
    // An unreadable prompt adds nothing and is passed over.
    read_speech_file(p, &samples);
  }
  // Prompts that fall short are discarded, not topped up with generated signal.
  if (samples.size() >= wanted) {
    *source = std::string(kPromptDir) + "/*.wav";
    return samples;
  }
  *source = "generated speech-like signal";
  return generated_speech(seconds);
}
