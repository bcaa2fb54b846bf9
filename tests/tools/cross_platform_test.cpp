// The Windows build under Wine and the native build give the same ".TQS"
// bytes for the same PCM and the same PCM for the same ".TQS".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrossPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tq8-cross-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  int native(const std::string &args) {
    return run(std::string("'") + TQ8_PROGRAM + "' " + args);
  }
  int windows(const std::string &args) {
    return run(std::string("'") + TQ8_WINE_RUN + "' '" + TQ8_WINDOWS_BIN + "/tq8.exe' " + args);
  }
  int run(const std::string &line) {
    int raw = std::system(("cd '" + dir_ + "' && " + line + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string path(const std::string &name) { return dir_ + "/" + name; }

  // Twenty seconds of speech-like sound: voiced stretches with gliding
  // pitch and formant-like harmonics, noise bursts, pauses.
  void write_input(const std::string &name) {
    std::string bytes;
    uint32_t seed = 12345;
    double phase = 0;
    for (int i = 0; i < 8000 * 20; ++i) {
      double t = i / 8000.0;
      int segment = static_cast<int>(t / 0.4) % 5;
      double v = 0;
      if (segment < 3) {
        double f0 = 110 + 60 * std::sin(2 * M_PI * 0.7 * t) + 40 * segment;
        phase += 2 * M_PI * f0 / 8000.0;
        for (int h = 1; h * f0 < 3800; ++h) {
          double env = std::exp(-std::pow((h * f0 - 700 - 300 * segment) / 400.0, 2)) +
                       0.5 * std::exp(-std::pow((h * f0 - 2200) / 500.0, 2));
          v += env * std::sin(h * phase) / std::sqrt(h);
        }
        v *= 4000;
      } else if (segment == 3) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 3000;
      }
      int16_t s = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
      bytes.push_back(static_cast<char>(s & 0xFF));
      bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(CrossPlatform, EncodeAndDecodeGiveIdenticalBytes) {
  write_input("in.raw");
  ASSERT_EQ(native("encode in.raw native.tqs"), 0);
  ASSERT_EQ(windows("encode in.raw windows.tqs"), 0);
  std::string a = slurp(path("native.tqs")), b = slurp(path("windows.tqs"));
  ASSERT_EQ(a.size(), b.size());
  size_t differentSlots = 0;
  for (size_t s = 0; s + 6 <= a.size(); s += 6)
    if (a.compare(s, 6, b, s, 6) != 0) ++differentSlots;
  std::printf("encode: %zu of %zu slots differ\n", differentSlots, a.size() / 6);
  EXPECT_EQ(differentSlots, 0u);

  for (const char *warp : {"1.0", "0.5", "1.5"}) {
    SCOPED_TRACE(warp);
    ASSERT_EQ(native(std::string("decode native.tqs native.raw --warp ") + warp), 0);
    ASSERT_EQ(windows(std::string("decode native.tqs windows.raw --warp ") + warp), 0);
    std::string x = slurp(path("native.raw")), y = slurp(path("windows.raw"));
    ASSERT_EQ(x.size(), y.size());
    size_t frames = x.size() / 360, differentFrames = 0;
    int largest = 0;
    for (size_t f = 0; f < frames; ++f) {
      bool differs = false;
      for (size_t i = f * 360; i < f * 360 + 360; i += 2) {
        int p = static_cast<int16_t>((x[i] & 0xFF) | (x[i + 1] << 8));
        int q = static_cast<int16_t>((y[i] & 0xFF) | (y[i + 1] << 8));
        if (p != q) {
          differs = true;
          largest = std::max(largest, std::abs(p - q));
        }
      }
      if (differs) ++differentFrames;
    }
    std::printf("decode at warp %s: %zu of %zu frames differ, largest difference %d\n", warp,
                differentFrames, frames, largest);
    EXPECT_EQ(differentFrames, 0u);
  }
}

}  // namespace
