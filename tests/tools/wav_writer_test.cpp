// SPDX-License-Identifier: BSD-2-Clause
// tq8's WAV writer linked in: a small output is the plain 44-byte WAV it
// always was, and samples past the plain limit (lowered here, so that no
// test writes 4 GiB) make an RF64 file that libsndfile reads back whole.
#include "output_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tq8-wav-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes samples 0, 1, 2, ... in blocks of `block` bytes to name, with
  // the given plain limit; returns the file's bytes.
  std::string write(const std::string &name, size_t samples, uint64_t plainLimit,
                    size_t block = 1000) {
    std::vector<uint8_t> pcm(2 * samples);
    for (size_t i = 0; i < samples; ++i) {
      pcm[2 * i] = static_cast<uint8_t>(i & 0xFF);
      pcm[2 * i + 1] = static_cast<uint8_t>((i >> 8) & 0x7F);
    }
    OutputFile out;
    WavWriter wav;
    std::string error;
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(output_open(path, nullptr, &out, &error)) << error;
    EXPECT_TRUE(wav_begin(&wav, &out, &error)) << error;
    wav.plainLimit = plainLimit;
    for (size_t at = 0; at < pcm.size(); at += block)
      EXPECT_TRUE(wav_write(&wav, pcm.data() + at, std::min(block, pcm.size() - at), &error))
          << error;
    EXPECT_TRUE(wav_end(&wav, &error)) << error;
    EXPECT_TRUE(output_commit(&out, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The file read back by libsndfile: its major format and samples.
  static std::vector<short> read_back(const std::string &path, int *format) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return {};
    *format = info.format & SF_FORMAT_TYPEMASK;
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    std::vector<short> samples(static_cast<size_t>(info.frames));
    EXPECT_EQ(sf_readf_short(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    return samples;
  }

  static uint32_t u32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  }
  static uint64_t u64(const std::string &b, size_t at) {
    return u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32;
  }

  std::string dir_;
};

TEST_F(WavWriterTest, PlainUpToTheLimitRf64Past) {
  const size_t samples = 5000;  // 10000 bytes
  const struct {
    uint64_t limit;
    bool rf64;
  } cases[] = {{kWavPlainDataLimit, false}, {10000, false}, {9998, true}, {100, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    std::string name = "out" + std::to_string(c.limit) + ".wav";
    std::string b = write(name, samples, c.limit, 777);
    int format = 0;
    std::vector<short> back = read_back(dir_ + "/" + name, &format);
    ASSERT_EQ(back.size(), samples);
    for (size_t i = 0; i < samples; ++i) ASSERT_EQ(back[i], static_cast<short>(i & 0x7FFF)) << i;
    if (!c.rf64) {
      // The header of every earlier version, byte for byte.
      const unsigned char header[44] = {'R',  'I',  'F', 'F', 0x34, 0x27, 0, 0, 'W', 'A', 'V', 'E',
                                        'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                        0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2,   0,   16,  0,
                                        'd',  'a',  't', 'a', 0x10, 0x27, 0, 0};
      ASSERT_EQ(b.size(), 44 + 2 * samples);
      EXPECT_EQ(std::memcmp(b.data(), header, 44), 0);
      EXPECT_EQ(format, SF_FORMAT_WAV);
    } else {
      ASSERT_EQ(b.size(), 80 + 2 * samples);
      EXPECT_EQ(b.compare(0, 4, "RF64"), 0);
      EXPECT_EQ(u32(b, 4), 0xFFFFFFFFu);
      EXPECT_EQ(b.compare(12, 4, "ds64"), 0);
      EXPECT_EQ(u64(b, 20), b.size() - 8);  // the RIFF size
      EXPECT_EQ(u64(b, 28), 2 * samples);   // the data size
      EXPECT_EQ(u64(b, 36), samples);
      EXPECT_EQ(b.compare(72, 4, "data"), 0);
      EXPECT_EQ(u32(b, 76), 0xFFFFFFFFu);
      EXPECT_EQ(format, SF_FORMAT_RF64);
    }
  }
}

// The samples move in blocks of a MiB: a move of more than one block, and
// of a size that is no multiple of it, keeps every byte in its order.
TEST_F(WavWriterTest, Rf64MoveKeepsLongDataInOrder) {
  const size_t samples = (size_t{3} << 20) / 2 + 12345;
  std::string b = write("long.wav", samples, 1000, 65536);
  ASSERT_EQ(b.size(), 80 + 2 * samples);
  int format = 0;
  std::vector<short> back = read_back(dir_ + "/long.wav", &format);
  EXPECT_EQ(format, SF_FORMAT_RF64);
  ASSERT_EQ(back.size(), samples);
  for (size_t i = 0; i < samples; ++i) ASSERT_EQ(back[i], static_cast<short>(i & 0x7FFF)) << i;
}

}  // namespace
