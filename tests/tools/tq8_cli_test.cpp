// SPDX-License-Identifier: BSD-2-Clause
// tq8 as a process: conversions, pipes, outputs of every kind, inspection,
// help, and every kind of bad input with its message, exit status and no
// output or temporary file left.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class Tq8Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tq8-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // TQ8_KEEP_TEST_DIR keeps the folder, to look at what a test made.
  void TearDown() override {
    if (!std::getenv("TQ8_KEEP_TEST_DIR")) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Runs a shell command line in the test's folder with "tq8" standing for
  // the program.
  Outcome run(const std::string &commandLine) {
    std::string line;
    for (size_t i = 0; i < commandLine.size(); ++i) {
      bool starts = i == 0 || std::strchr(" |(;&\"", commandLine[i - 1]);
      bool ends = i + 3 >= commandLine.size() || std::strchr(" ;)\"", commandLine[i + 3]);
      if (starts && ends && commandLine.compare(i, 3, "tq8") == 0) {
        line += std::string("'") + TQ8_PROGRAM + "'";
        i += 2;
      } else {
        line += commandLine[i];
      }
    }
    std::string outFile = path(".stdout"), errFile = path(".stderr");
    int raw = std::system(
        ("cd '" + dir_ + "' && (" + line + ") >'" + outFile + "' 2>'" + errFile + "'").c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(outFile), slurp(errFile)};
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    return r;
  }

  static std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string read(const std::string &name) const { return slurp(path(name)); }

  bool exists(const std::string &name) const {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
  }

  // No temporary file of tq8 is left in the folder.
  void expect_no_temporary() {
    Outcome listing = run("ls -a");
    EXPECT_EQ(listing.out.find(".tq8-"), std::string::npos) << listing.out;
  }

  // A vowel-like test signal: harmonics of a 140 Hz pitch.
  static double voice(double t) {
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
    return 0.25 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t));
  }

  void write_sound(const std::string &name, int format, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    int frames = static_cast<int>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        data[static_cast<size_t>(i * channels + c)] =
            static_cast<float>((c + 1) * 0.7 * voice(static_cast<double>(i) / rate));
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
  }
  void write_wav(const std::string &name, int rate, int channels, double seconds) {
    write_sound(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, seconds);
  }

  // 16-bit little-endian mono at 8000 Hz.
  void write_raw(const std::string &name, size_t samples) {
    std::string raw;
    for (size_t i = 0; i < samples; ++i) {
      int16_t v = static_cast<int16_t>(20000 * voice(static_cast<double>(i) / 8000.0));
      raw.push_back(static_cast<char>(v & 0xFF));
      raw.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    write_file(name, raw);
  }

  void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
  }

  // A WAV file of 32-bit floats as given, written byte by byte.
  void write_float_wav(const std::string &name, int rate, const std::vector<float> &samples) {
    auto u32 = [](uint32_t v) {
      return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data(reinterpret_cast<const char *>(samples.data()), samples.size() * 4);
    write_file(name, "RIFF" + u32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + u32(16) +
                         u16(3) + u16(1) + u32(static_cast<uint32_t>(rate)) +
                         u32(static_cast<uint32_t>(rate * 4)) + u16(4) + u16(32) + "data" +
                         u32(static_cast<uint32_t>(data.size())) + data);
  }

  std::string dir_;
};

TEST_F(Tq8Cli, StereoWavAt44100RoundTripsToMono8000) {
  write_wav("in.wav", 44100, 2, 2.0);
  Outcome e = run("tq8 encode in.wav out.tqs");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(read("out.tqs").size(), 89u * 6);  // 16000 samples at 8000 Hz, the last block padded
  Outcome d = run("tq8 decode out.tqs back.wav");
  ASSERT_EQ(d.status, 0) << d.err;
  SF_INFO info{};
  SNDFILE *f = sf_open(path("back.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 89 * 180);
  expect_no_temporary();
}

// The output has ceil(samples / 180) slots, the last from the padded
// block, through files and through pipes alike.
TEST_F(Tq8Cli, EveryPartialLastBlockGetsItsSlot) {
  const struct {
    size_t bytes;
    size_t slots;
  } cases[] = {
      {2, 1}, {358, 1}, {360, 1}, {362, 2}, {92162, 257}, {92160, 256}, {360 * 512 + 2, 513}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string raw(c.bytes, '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7919) >> 3);
    write_file("in.raw", raw);
    Outcome file = run("tq8 encode --quiet in.raw file.tqs");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(read("file.tqs").size(), 6 * c.slots);
    Outcome pipe = run("cat in.raw | tq8 encode --quiet - - > pipe.tqs");
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(read("pipe.tqs"), read("file.tqs"));
    Outcome decoded = run("tq8 decode --quiet file.tqs - > out.raw");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(read("out.raw").size(), 360 * c.slots);
  }
}

// Reading, mixing down and converting in blocks gives the slots the
// one-shot conversion of earlier versions gave (their SHA-256 below,
// from tq8 0.1.0 before streaming).
TEST_F(Tq8Cli, StreamedConversionKeepsTheSlots) {
  write_sound("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 7.3);
  write_sound("b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 4.0);
  write_sound("c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, 5.1);
  write_sound("d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 3.33);
  write_sound("e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 11025, 3, 2.5);
  const struct {
    const char *input;
    const char *sha256;
  } cases[] = {
      {"a.wav", "ec0930efa633235df522dcff4c6667b03f7e9285a05c1a73b0a6c32618c2637e"},
      {"b.wav", "3145c968344c0bddc8b2b6ea09921d30ca9add7175fd25633e68b4d88f6ac53a"},
      {"c.flac", "2c3e158aa0b7fd1d5b1ba1a5db1da07385eb4f37883d5b1691ddcfd796e3acb7"},
      {"d.wav", "be6499bf59a3773099632641973c519ee4acf614444ac558ccb7a13b5cbfa8ed"},
      {"e.wav", "b6d0d36fac527f4845b871acf1802f21672f139b0db03a6d715963a5edab2fd0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    Outcome r = run(std::string("tq8 encode --quiet ") + c.input + " out.tqs");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string tqs = read("out.tqs");
    EXPECT_EQ(sha256_hex(tqs.data(), tqs.size()), c.sha256);
    // A container on standard input is read as that container.
    Outcome piped = run(std::string("cat ") + c.input + " | tq8 encode --quiet - - > piped.tqs");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read("piped.tqs"), tqs);
  }
  // Ogg and AIFF on standard input too.
  write_sound("f.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 2, 2.0);
  write_sound("g.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 32000, 1, 2.0);
  for (const char *input : {"f.ogg", "g.aiff"}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(run(std::string("tq8 encode --quiet ") + input + " file.tqs").status, 0);
    Outcome piped = run(std::string("cat ") + input + " | tq8 encode --quiet - piped.tqs");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read("piped.tqs"), read("file.tqs"));
    EXPECT_EQ(read("file.tqs").size(), 89u * 6);
  }
}

// Standard input is read as whichever audio file libsndfile recognises in
// its first bytes, not only those with a well-known magic, in full even
// where the parser looks past the samples or back into the header (the
// files are longer than tq8 keeps of a pipe), or else refused when
// libsndfile cannot read that format from a pipe (unless the whole file
// came with the first bytes); decode and info refuse every one of them.
// Raw samples whose first bytes happen to look like the start of an MPEG
// frame stay raw.
TEST_F(Tq8Cli, EveryAudioFileIsToldFromRawInput) {
  const struct {
    const char *name;
    int format;
    bool pipes;  // libsndfile reads a long one from a pipe, else it is refused
  } cases[] = {
      {"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, true},
      {"a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true},
      {"a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
      {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
      {"a.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, true},
      {"a.sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, true},
      {"a.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, true},
      {"a.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, true},
      {"a.iff", SF_FORMAT_SVX | SF_FORMAT_PCM_16, true},
      {"a.mat", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, true},
      {"a.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, true},
      {"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true},
      {"a.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, true},
      {"a.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, true},
      {"x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, true},
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"a.mpc", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, true},
      {"a.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than tq8 looks ahead and keeps of a pipe (where the format
    // allows: WVE is 8000 Hz alone), so that the rest comes from the pipe.
    bool wve = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WVE;
    write_sound(c.name, c.format, wve ? 8000 : 16000, 1, 40.0);
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
      ASSERT_EQ(static_cast<unsigned char>(read(c.name)[0]), 0xFF)
          << "an MPEG frame first, no ID3 tag";
    }
    Outcome file = run(std::string("tq8 encode --quiet ") + c.name + " file.tqs");
    ASSERT_EQ(file.status, 0) << file.err;
    Outcome piped = run(std::string("cat ") + c.name + " | tq8 encode --quiet - piped.tqs");
    if (c.pipes) {
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(read("piped.tqs") == read("file.tqs"));
    } else {
      EXPECT_EQ(piped.status, 1);
      EXPECT_NE(piped.err.find("cannot read standard input: libsndfile cannot read"),
                std::string::npos)
          << piped.err;
    }
    unlink(path("piped.tqs").c_str());
    for (std::string line :
         {std::string("tq8 decode ") + c.name + " out.raw",
          std::string("cat ") + c.name + " | tq8 decode - out.raw",
          std::string("tq8 info ") + c.name, std::string("cat ") + c.name + " | tq8 info -"}) {
      SCOPED_TRACE(line);
      Outcome r = run(line);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(" audio, not .TQS"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(exists("out.raw"));
    }
  }
  // A file that came whole with the first bytes is read from them, in any
  // format; a header cut short fails at once.
  write_sound("short.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 8000, 1, 1.0);
  ASSERT_EQ(run("tq8 encode --quiet short.sds file.tqs").status, 0);
  Outcome whole = run("cat short.sds | tq8 encode --quiet - piped.tqs");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(read("piped.tqs") == read("file.tqs"));
  for (const char *cut : {"head -c 13 a.iff", "head -c 30 a.wav", "head -c 20 a.au"}) {
    SCOPED_TRACE(cut);
    Outcome r = run(std::string(cut) + " | timeout 20 tq8 encode --quiet - cut.tqs");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists("cut.tqs"));
  }
  // -1 then small samples: bytes FF FF 03 00, a valid MPEG frame header.
  std::string raw = "\xff\xff\x03";
  raw.push_back('\0');
  for (int i = 0; i < 8000; ++i) {
    int16_t v = static_cast<int16_t>(6000 * voice(i / 8000.0));
    raw += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  }
  write_file("sync.raw", raw);
  ASSERT_EQ(run("tq8 encode --quiet sync.raw file.tqs").status, 0);
  Outcome piped = run("cat sync.raw | tq8 encode --quiet - piped.tqs");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(read("piped.tqs") == read("file.tqs"));
}

// Input read as raw although its header says it is an audio file: a
// warning names the format, and the samples are read as asked.
TEST_F(Tq8Cli, RawReadingOfAnAudioFileIsWarnedOf) {
  write_wav("in.wav", 8000, 1, 0.5);
  ASSERT_EQ(run("cp in.wav in.raw").status, 0);
  for (const char *line :
       {"tq8 encode --quiet --raw-rate 8000 in.wav out.tqs", "tq8 encode --quiet in.raw out.tqs",
        "cat in.wav | tq8 encode --quiet --raw-format s16le - out.tqs",
        "tq8 trace --raw-channels 1 in.wav --csv out.csv"}) {
    SCOPED_TRACE(line);
    Outcome r = run(line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tq8: warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WAV"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("raw"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read("out.tqs").size(),
            23u * 6);  // 44 header bytes as 22 samples, then the 4000 samples
  write_raw("plain.raw", 4000);
  EXPECT_EQ(run("tq8 encode --quiet --raw-rate 8000 plain.raw out.tqs").err, "");
}

// Raw input described by options gives what the same samples in a WAV
// file give.
TEST_F(Tq8Cli, RawOptionsDescribeTheInput) {
  write_sound("ref.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 1.3);
  std::string wav = read("ref.wav");
  write_file("s16le.pcm", wav.substr(44));  // the header of 44 bytes off
  std::string be = wav.substr(44);
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  write_file("s16be.pcm", be);
  ASSERT_EQ(run("tq8 encode --quiet ref.wav ref.tqs").status, 0);
  const char *cases[] = {
      "tq8 encode --quiet --raw-rate 16000 --raw-channels 2 s16le.pcm out.tqs",
      "tq8 encode --quiet --raw-rate 16000 --raw-channels 2 --raw-format s16be s16be.pcm out.tqs",
      "cat s16le.pcm | tq8 encode --quiet --raw-rate 16000 --raw-channels 2 - out.tqs",
  };
  for (const char *line : cases) {
    SCOPED_TRACE(line);
    unlink(path("out.tqs").c_str());
    Outcome r = run(line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out.tqs"), read("ref.tqs"));
  }
}

TEST_F(Tq8Cli, RawThroughPipes) {
  write_raw("in.raw", 8000);
  Outcome r = run("cat in.raw | tq8 encode - - | tq8 decode - - > out.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = read("out.raw");
  EXPECT_EQ(out.size(), 45u * 360);
  Outcome same = run("tq8 encode in.raw file.tqs && tq8 decode file.tqs file.raw");
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(read("file.raw"), out);  // pipes and files give the same bytes
}

// A live pipe gets every slot as it is made, and an interrupted one keeps
// everything written; an interrupted file output leaves the old file and
// no temporary file.
TEST_F(Tq8Cli, InterruptedRunsKeepWhatTheyShould) {
  write_raw("in.raw", 8000 * 3 + 100);
  write_file("keep.tqs", "precious");
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
  // tq8 reads the FIFO, fed the input and then kept open; once it has
  // had a second for the input, the signal (which a shell's background job
  // would ignore, hence env).
  auto interrupted = [&](const char *signal, const char *output) {
    return run(std::string("env --default-signal tq8 encode --quiet - ") + output +
               " < in.fifo & pid=$!; " +
               "(cat in.raw; exec sleep 10) > in.fifo & feeder=$!; sleep 1; kill -" + signal +
               " $pid; wait $pid; echo $?; kill $feeder");
  };
  for (const char *signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    Outcome live = interrupted(signal, "- > live.tqs");
    EXPECT_NE(live.out, "0\n");
    EXPECT_EQ(read("live.tqs").size(), (8000u * 3 + 100) / 180 * 6);  // every whole block
    if (std::string(signal) == "INT") {
      ASSERT_EQ(run("cp live.tqs slots.tqs").status, 0);
    }
    Outcome file = interrupted(signal, "keep.tqs");
    EXPECT_NE(file.out, "0\n");
    EXPECT_EQ(read("keep.tqs"), "precious");
    expect_no_temporary();
  }
  // The decoder likewise: every slot that has come is decoded and out.
  Outcome live = run(
      "env --default-signal tq8 decode --quiet - - < in.fifo > live.raw & pid=$!; "
      "(cat slots.tqs; exec sleep 10) > in.fifo & feeder=$!; sleep 1; kill -INT $pid; wait $pid; "
      "echo $?; kill $feeder");
  EXPECT_NE(live.out, "0\n");
  EXPECT_EQ(read("live.raw").size(), read("slots.tqs").size() / 6 * 360);
}

// Devices, FIFOs and links are written, not replaced; a replaced file keeps
// its permission bits; the input is never the output.
TEST_F(Tq8Cli, OutputsOfEveryKind) {
  write_raw("in.raw", 4000);
  ASSERT_EQ(run("tq8 encode --quiet in.raw ref.tqs").status, 0);
  std::string ref = read("ref.tqs");

  Outcome null = run("tq8 encode --quiet in.raw /dev/null && test -c /dev/null");
  EXPECT_EQ(null.status, 0) << null.err;

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  Outcome fifo = run("cat fifo > from-fifo.tqs & tq8 encode --quiet in.raw fifo; wait");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(read("from-fifo.tqs"), ref);
  struct stat st;
  ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  ASSERT_EQ(symlink("target.tqs", path("link.tqs").c_str()), 0);
  EXPECT_EQ(run("tq8 encode --quiet in.raw link.tqs").status,
            0);  // a link to a file still to be made
  EXPECT_EQ(read("target.tqs"), ref);
  ASSERT_EQ(chmod(path("target.tqs").c_str(), 0640), 0);
  write_raw("other.raw", 2000);
  EXPECT_EQ(run("tq8 encode --quiet other.raw link.tqs").status, 0);
  ASSERT_EQ(lstat(path("link.tqs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path("target.tqs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read("target.tqs").size(), 12u * 6);

  std::string name(251, 'n');  // 255 bytes with ".tqs", the longest legal name
  EXPECT_EQ(run("tq8 encode --quiet in.raw " + name + ".tqs").status, 0);
  EXPECT_EQ(read(name + ".tqs"), ref);

  // The input as output, by its name, a hard link or a symbolic link.
  std::string input = read("in.raw");
  ASSERT_EQ(link(path("in.raw").c_str(), path("hard.tqs").c_str()), 0);
  ASSERT_EQ(symlink("in.raw", path("soft.raw").c_str()), 0);
  ASSERT_EQ(symlink("in.raw", path("soft.tqs").c_str()), 0);
  for (const char *line :
       {"tq8 encode --raw-rate 8000 hard.tqs hard.tqs", "tq8 encode in.raw hard.tqs",
        "tq8 encode soft.raw soft.tqs", "tq8 encode in.raw - >> in.raw",
        "ln -s ref.tqs ref.raw && tq8 decode ref.tqs ref.raw"}) {
    SCOPED_TRACE(line);
    Outcome r = run(line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(read("in.raw"), input);
  }
  EXPECT_EQ(read("ref.tqs"), ref);
  expect_no_temporary();
}

TEST_F(Tq8Cli, HostileInputs) {
  write_raw("in.raw", 4000);
  ASSERT_EQ(run("tq8 encode --quiet in.raw ok.tqs").status, 0);
  write_wav("ok.wav", 8000, 1, 0.5);
  write_wav("hz1.wav", 1, 1, 200);
  write_wav("hz500k.wav", 500000, 1, 0.01);
  write_sound("ok.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 0.5);
  write_file("garbage.wav", std::string(1000, '\x5a'));
  write_file("empty.raw", "");
  write_file("one-byte.raw", "x");
  write_file("empty.tqs", "");
  write_file("short.tqs", "abc");
  write_file("keep.tqs", "precious");
  write_file("keep.wav", "precious");
  ASSERT_EQ(symlink("/dev/full", path("full.wav").c_str()), 0);
  ASSERT_EQ(symlink("keep.tqs", path("keep-link.svg").c_str()), 0);
  ASSERT_EQ(link(path("keep.tqs").c_str(), path("keep-hard.csv").c_str()), 0);
  write_file("pattern.txt", "0 1 0");
  write_file("blank.txt", " \n\t\n");
  struct Case {
    const char *line;
    int status;
    const char *message;   // part of the message on standard error
    const char *noOutput;  // a file that must not appear
  } cases[] = {
      {"tq8 encode missing.wav out.tqs", 1, "missing.wav", "out.tqs"},
      {"tq8 encode garbage.wav keep.tqs", 1, "garbage.wav", nullptr},
      {"tq8 encode empty.raw keep.tqs", 1, "empty", nullptr},
      {"tq8 encode one-byte.raw keep.tqs", 1, "empty", nullptr},
      {"tq8 encode - keep.tqs < empty.raw", 1, "empty", nullptr},
      {"tq8 encode hz1.wav keep.tqs", 1, "1000 to 384000 Hz", nullptr},
      {"tq8 encode hz500k.wav keep.tqs", 1, "1000 to 384000 Hz", nullptr},
      {"tq8 decode empty.tqs keep.wav", 1, "empty", nullptr},
      {"tq8 decode short.tqs keep.wav", 1, "no complete frame", nullptr},
      {"tq8 decode ok.wav keep.wav", 1, "it holds WAV (Microsoft) audio, not .TQS", nullptr},
      {"tq8 decode ok.flac keep.wav", 1, "FLAC (Free Lossless Audio Codec) audio", nullptr},
      {"cat ok.wav | tq8 decode - keep.wav", 1, "WAV (Microsoft) audio", nullptr},
      {"tq8 info ok.tqs ok.wav", 1, "cannot inspect 'ok.wav': it holds WAV (Microsoft) audio",
       nullptr},
      {"tq8 decode missing.tqs out.wav", 1, "missing.tqs", "out.wav"},
      {"tq8 decode ok.tqs out.mp3", 1, "out.mp3", "out.mp3"},
      {"tq8 decode ok.tqs full.wav", 1, "No space left on device", nullptr},
      {"tq8 encode ok.wav nodir/out.tqs", 1, "nodir/out.tqs", "nodir"},
      {"tq8 info missing.tqs", 1, "missing.tqs", nullptr},
      {"tq8 info ok.tqs > /dev/full", 1, "standard output", nullptr},
      {"tq8 trace ok.wav > /dev/full", 1, "standard output", nullptr},
      {"tq8 --help > /dev/full", 1, "standard output", nullptr},
      {"tq8 --version > /dev/full", 1, "standard output", nullptr},
      {"tq8 encode --help > /dev/full", 1, "standard output", nullptr},
      {"TQ8_PLUGIN=/nowhere/tq8codec.so tq8 encode in.raw out.tqs", 1, "/nowhere/tq8codec.so",
       "out.tqs"},
      // The command line is wrong: status 2 and the usage line.
      {"tq8 decode ok.tqs out.wav --warp 5.1", 2, "out of range: give 0.2 to 5.0", "out.wav"},
      {"tq8 decode ok.tqs out.wav --warp 0.1", 2, "out of range", "out.wav"},
      {"tq8 decode ok.tqs out.wav --warp 1.5x", 2, "'1.5x' is not a number", "out.wav"},
      {"tq8 decode ok.tqs out.wav --warp", 2, "--warp needs a value", "out.wav"},
      {"tq8 decode ok.tqs out.wav --comfort-noise -1", 2, "whole number", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss 60", 2, "mean burst", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss 5:x", 2, "P:B", "out.wav"},
      {"tq8 decode ok.tqs out.wav --ber 101", 2, "0 to 100", "out.wav"},
      {"tq8 decode ok.tqs out.wav --seed 4294967296", 2, "whole number", "out.wav"},
      {"tq8 decode ok.tqs out.wav --conceal loud", 2, "none or repeat", "out.wav"},
      {"tq8 decode ok.tqs out.wav --guard maybe", 2, "on or off", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss 5 --loss-pattern pattern.txt", 2,
       "--loss and --loss-pattern", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss-pattern missing.txt", 1, "missing.txt", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss-pattern blank.txt", 1, "holds no slot", "out.wav"},
      {"tq8 decode ok.tqs out.wav --loss-pattern keep.wav", 1, "only 0 and 1", "out.wav"},
      {"tq8 decode ok.tqs out.wav --quiet=yes", 2, "--quiet takes no value", "out.wav"},
      {"tq8 decode ok.tqs out.wav --warp=", 2, "'' is not a number", "out.wav"},
      {"tq8 decode ok.tqs out.wav -x", 2, "-x", "out.wav"},
      // An output name that says another format than the command writes.
      {"tq8 encode ok.wav out.wav", 1, "'out.wav'", "out.wav"},
      {"tq8 encode ok.wav out.FLAC", 1, "'out.FLAC'", "out.FLAC"},
      {"tq8 encode ok.wav out.mp3", 1, "'out.mp3'", "out.mp3"},
      {"tq8 encode ok.wav out.raw", 1, "'out.raw'", "out.raw"},
      {"tq8 decode ok.tqs out.tqs", 1, "'out.tqs'", "out.tqs"},
      // trace cannot write its table and its picture into one file.
      {"tq8 trace ok.wav --csv t.out --svg t.out", 2, "--csv and --svg name the same file",
       "t.out"},
      {"tq8 trace ok.wav --csv t.out --svg ./t.out", 2, "the same file", "t.out"},
      {"tq8 trace ok.wav --csv keep.tqs --svg keep-link.svg", 2, "the same file", nullptr},
      {"tq8 trace ok.wav --csv keep-hard.csv --svg keep.tqs", 2, "the same file", nullptr},
      {"tq8 encode --raw-rate 1 in.raw out.tqs", 2, "1000 to 384000", "out.tqs"},
      {"tq8 encode --raw-channels 0 in.raw out.tqs", 2, "1 to 256", "out.tqs"},
      {"tq8 encode --raw-format s12 in.raw out.tqs", 2, "s16le", "out.tqs"},
      {"tq8 encode ok.wav", 2, "usage: tq8 encode", nullptr},
      {"tq8 frobnicate", 2, "frobnicate", nullptr},
      {"tq8 decode ok.tqs out.wav --loud", 2, "--loud", "out.wav"},
      {"tq8 demo --loud", 2, "--loud", "--loud"},
      {"tq8 help frobnicate", 2, "usage", nullptr},
      {"tq8", 2, "usage", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Outcome r = run(c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    long lines = std::count(r.err.begin(), r.err.end(), '\n');
    if (c.status == 1) {
      EXPECT_EQ(lines, 1) << "one line";
    }
    if (c.status == 2) {
      EXPECT_LE(lines, 3) << "a short usage, not the whole help";
      EXPECT_NE(r.err.find("usage: tq8"), std::string::npos);
    }
    if (c.noOutput) {
      EXPECT_FALSE(exists(c.noOutput));
    }
    EXPECT_EQ(read("keep.tqs"), "precious");
    EXPECT_EQ(read("keep.wav"), "precious");
  }
  expect_no_temporary();
}

// The simulated channel: no loss and no bit errors are a plain decode; a
// seed repeats its run; a pattern loses its slots, concealed by repetition
// or by silent slots.
TEST_F(Tq8Cli, LossyChannelOptions) {
  write_raw("in.raw", 8000 * 4);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs").status, 0);
  ASSERT_EQ(run("tq8 decode --quiet in.tqs plain.raw").status, 0);
  std::string plain = read("plain.raw");
  for (const char *options :
       {"--loss 0", "--ber 0", "--loss 0:3 --ber 0 --guard on --seed 9", "--conceal none"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(run(std::string("tq8 decode --quiet in.tqs out.raw ") + options).status, 0);
    EXPECT_TRUE(read("out.raw") == plain);
  }
  Outcome a = run("tq8 decode in.tqs a.raw --loss 10:3 --ber 1 --seed 5");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.err.find("tq8: channel: "), std::string::npos) << a.err;
  ASSERT_EQ(run("tq8 decode --quiet in.tqs b.raw --seed 5 --ber 1 --loss 10:3").status, 0);
  ASSERT_EQ(run("tq8 decode --quiet in.tqs c.raw --loss 10:3 --ber 1 --seed 6").status, 0);
  EXPECT_TRUE(read("a.raw") == read("b.raw"));
  EXPECT_FALSE(read("a.raw") == read("c.raw"));
  EXPECT_EQ(read("a.raw").size(), plain.size());
  EXPECT_FALSE(read("a.raw") == plain);

  // Slots 50 and 51 lost.
  std::string pattern;
  for (int k = 0; k < 50; ++k) pattern += "0\n";
  write_file("pattern.txt", pattern + "1\n1\n");
  ASSERT_EQ(run("tq8 decode --quiet in.tqs repeat.raw --loss-pattern pattern.txt").status, 0);
  ASSERT_EQ(
      run("tq8 decode --quiet in.tqs none.raw --loss-pattern pattern.txt --conceal none").status,
      0);
  std::string repeat = read("repeat.raw"), none = read("none.raw");
  ASSERT_EQ(repeat.size(), plain.size());
  EXPECT_EQ(repeat.compare(0, 50 * 360, plain, 0, 50 * 360), 0);  // before the gap: the same
  EXPECT_NE(repeat.compare(50 * 360, 2 * 360, plain, 50 * 360, 2 * 360), 0);
  EXPECT_NE(repeat.compare(50 * 360, 2 * 360, none, 50 * 360, 2 * 360), 0);
  // Repetition keeps most of the level in the gap; the silent slot does not.
  auto power = [](const std::string &pcm, size_t from, size_t frames) {
    double e = 0;
    for (size_t i = from * 360; i < (from + frames) * 360; i += 2) {
      double v = static_cast<int16_t>((pcm[i] & 0xFF) | (pcm[i + 1] << 8));
      e += v * v;
    }
    return e;
  };
  EXPECT_GT(power(repeat, 50, 2), 0.2 * power(plain, 50, 2));
  EXPECT_LT(power(none, 51, 1), 0.01 * power(plain, 51, 1));
}

// The guard is on when the bit-error rate is above 0, unless --guard says
// otherwise: --ber 0 leaves it off. The fixture trips it once: 200 voiced
// slots at gain index 8, then one at 30.
TEST_F(Tq8Cli, GuardFollowsTheBitErrorRate) {
  std::string slots;
  auto voiced = [&](int gain) {
    const char slot[] = {'\xFC', '\x1F', '\x1E', '\x1E', static_cast<char>((gain & 0x7F) << 1), 0};
    slots.append(slot, sizeof slot);
  };
  for (int k = 0; k < 200; ++k) voiced(8);
  voiced(30);
  write_file("leap.tqs", slots);
  struct Case {
    const char *options;
    const char *guarded;
  } cases[] = {
      {"--ber 0", "0 taken for lost by the guard"},
      {"--ber 0 --guard on", "1 taken for lost by the guard"},
      {"--loss 0", "0 taken for lost by the guard"},
      {"--guard on", "1 taken for lost by the guard"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Outcome r = run(std::string("tq8 decode leap.tqs out.raw ") + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.guarded), std::string::npos) << r.err;
  }
}

// The loss pattern is read as far as there are slots: an endless one
// works, one that is bad past the last slot is not looked at, one bad
// within the slots fails, and an endless bad one fails at once.
TEST_F(Tq8Cli, LossPatternIsReadAsFarAsTheSlots) {
  write_raw("in.raw", 180 * 40);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs").status, 0);
  ASSERT_EQ(run("tq8 decode --quiet in.tqs plain.raw").status, 0);
  std::string lossy = std::string(39 * 2, ' ');
  for (int k = 0; k < 39; ++k) lossy[2 * k] = k == 20 ? '1' : '0';
  write_file("tail.txt", lossy + "1 x");  // slot 39 lost, then a fault
  write_file("fault.txt", lossy.substr(0, 20) + "2");
  ASSERT_EQ(run("tq8 decode --quiet in.tqs lost.raw --loss-pattern tail.txt").status, 0);
  // Without sanitizers, whose reservations exceed it, a limit of 1 GB of
  // memory turns reading an endless pattern whole into a crash.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  const struct {
    const char *line;
    int status;
    const char *message;
    const char *same;  // the file whose samples out.raw has, if any
  } cases[] = {
      {"yes 0 | timeout 60 tq8 decode --quiet in.tqs out.raw --loss-pattern /dev/stdin", 0, "",
       "plain.raw"},
      {"timeout 60 tq8 decode --quiet in.tqs out.raw --loss-pattern tail.txt", 0, "", "lost.raw"},
      {"timeout 60 tq8 decode --quiet in.tqs out.raw --loss-pattern /dev/zero", 1, "only 0 and 1",
       nullptr},
      {"timeout 60 tq8 decode --quiet in.tqs out.raw --loss-pattern fault.txt", 1, "only 0 and 1",
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    unlink(path("out.raw").c_str());
    Outcome r = run(limit + c.line);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.same) {
      EXPECT_TRUE(read("out.raw") == read(c.same));
    } else {
      EXPECT_FALSE(exists("out.raw"));
    }
  }
  EXPECT_FALSE(read("lost.raw") == read("plain.raw"));
  EXPECT_EQ(read("lost.raw").size(), read("plain.raw").size());
}

// NaN reads as silence and infinities as full scale, with a warning; a
// resampled tone with a few NaN in it still codes as a tone.
TEST_F(Tq8Cli, NonFiniteSamplesAreCountedAndHarmless) {
  std::vector<float> clean(16000), damaged;
  for (size_t i = 0; i < clean.size(); ++i)
    clean[i] = static_cast<float>(0.8 * voice(static_cast<double>(i) / 16000));
  damaged = clean;
  damaged[1000] = damaged[9000] = std::numeric_limits<float>::quiet_NaN();
  damaged[5000] = std::numeric_limits<float>::infinity();
  write_float_wav("clean.wav", 16000, clean);
  write_float_wav("damaged.wav", 16000, damaged);
  ASSERT_EQ(run("tq8 encode --quiet clean.wav clean.tqs").status, 0);
  Outcome r = run("tq8 encode --quiet damaged.wav damaged.tqs");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: 'damaged.wav' held 3 samples"), std::string::npos) << r.err;
  std::string a = read("clean.tqs"), b = read("damaged.tqs");
  ASSERT_EQ(a.size(), b.size());
  size_t silent = 0, differ = 0;
  for (size_t k = 0; k < b.size(); k += 6) {
    silent += (b[k] & 3) == 3;
    differ += a.compare(k, 6, b, k, 6) != 0;
  }
  EXPECT_EQ(silent, 0u);
  EXPECT_LE(differ, b.size() / 6 / 2) << "only frames near the damage change";
}

TEST_F(Tq8Cli, InfoOfKnownFiles) {
  // Silent, unvoiced, mixed and voiced slots, one slot with stray padding
  // bits, and two trailing bytes.
  const unsigned char bytes[] = {0x03, 0,    0,    0,    0,    0,    0x96, 0x46, 0,    0,    0,
                                 0,    0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01, 0xFC, 0x1F, 0x1E, 0x1E,
                                 0x02, 0x00, 0x03, 0,    0,    0,    0,    0x80, 0xAB, 0xCD};
  write_file("known.tqs", std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
  Outcome r = run("tq8 info known.tqs --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"file\": \"known.tqs\", \"frames\": 5, \"seconds\": 0.1125, \"classes\": [1, 1, 1, 2], "
      "\"frame_bits\": 19.6000, \"bit_rate\": 871.111, \"disk_bit_rate\": 2275.556, "
      "\"trailing_bytes\": 2, \"nonzero_padding_slots\": 1}\n");
  // A name that is not UTF-8: its bad bytes become U+FFFD, so that the
  // output is valid JSON.
  ASSERT_EQ(run("cp known.tqs \"$(printf 'bad\\377\\001\\316\\251.tqs')\"").status, 0);
  Outcome bad = run("tq8 info --json \"$(printf 'bad\\377\\001\\316\\251.tqs')\"");
  ASSERT_EQ(bad.status, 0) << bad.err;
  EXPECT_EQ(bad.out.rfind("{\"file\": \"bad\\ufffd\\u0001\xce\xa9.tqs\", \"frames\": 5,", 0), 0u)
      << bad.out;
  Outcome text = run("tq8 info known.tqs");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("871.1 bit/s coded"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 trailing bytes"), std::string::npos);
  EXPECT_NE(text.out.find("1 slots have bits set"), std::string::npos);

  // Several files, standard input, a long name; a missing file is reported
  // and the others still shown.
  write_raw("in.raw", 8000);
  std::string name(240, 'l');
  ASSERT_EQ(run("tq8 encode --quiet in.raw " + name + ".tqs").status, 0);
  Outcome several = run("cat known.tqs | tq8 info " + name + ".tqs - missing.tqs known.tqs");
  EXPECT_EQ(several.status, 1);
  EXPECT_NE(several.out.find(name + ".tqs: 45 frames, 1.01"), std::string::npos) << several.out;
  EXPECT_NE(several.out.find("2133.3 bit/s on disk"), std::string::npos);
  EXPECT_NE(several.out.find("standard input: 5 frames"), std::string::npos);
  EXPECT_NE(several.out.find("known.tqs: 5 frames"), std::string::npos);
  EXPECT_NE(several.err.find("missing.tqs"), std::string::npos);
}

// The offsets of the Ogg pages of a file.
std::vector<size_t> ogg_pages(const std::string &bytes) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    starts.push_back(at);
    size_t segments = static_cast<unsigned char>(bytes[at + 26]), body = 0;
    for (size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
      body += static_cast<unsigned char>(bytes[at + 27 + i]);
    at += 27 + segments + body;
  }
  return starts;
}

// 16-bit little-endian samples.
std::vector<int16_t> samples_of(const std::string &raw) {
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

int peak_of(const std::vector<int16_t> &s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

// .tq8 and .tqs carry the same frames: converted either way they are the
// same bytes, and decode to the same samples, trimmed to the stated length.
TEST_F(Tq8Cli, OggTq8RoundTrips) {
  write_wav("in.wav", 16000, 1, 3.0);  // 24000 samples at 8000 Hz
  ASSERT_EQ(run("tq8 encode -q in.wav a.tqs").status, 0);
  Outcome e = run("tq8 encode -q --tag TITLE=Vowels --tag 'COMMENT=caf\xc3\xa9 = ok' in.wav a.tq8");
  ASSERT_EQ(e.status, 0) << e.err;
  std::string tqs = read("a.tqs"), ogg = read("a.tq8");
  EXPECT_EQ(ogg.compare(0, 4, "OggS"), 0);
  // encode's summary gives the file the bit rate info gives it (its bytes
  // over the stated length), for either kind.
  for (const char *name : {"a.tqs", "a.tq8"}) {
    Outcome said = run(std::string("tq8 encode in.wav s.") + (name + 2));
    Outcome info = run(std::string("tq8 info s.") + (name + 2));
    ASSERT_EQ(said.status, 0) << said.err;
    size_t at = said.err.find(" bit/s on disk");
    ASSERT_NE(at, std::string::npos) << said.err;
    std::string rate =
        said.err.substr(said.err.rfind(", ", at) + 2, at - said.err.rfind(", ", at) - 2);
    EXPECT_NE(info.out.find(rate + " bit/s"), std::string::npos) << name << ": " << rate << "\n"
                                                                 << info.out;
  }

  // .tqs -> .tq8 -> .tqs, by name and by --format through pipes.
  ASSERT_EQ(run("tq8 convert a.tqs b.tq8 && tq8 convert b.tq8 b.tqs").status, 0);
  EXPECT_EQ(read("b.tqs"), tqs);
  ASSERT_EQ(run("cat a.tqs | tq8 convert --format ogg - - | tq8 convert - c.tqs").status, 0);
  EXPECT_EQ(read("c.tqs"), tqs);
  EXPECT_EQ(read("b.tq8"), run("cat a.tqs | tq8 convert --format ogg - -").out);

  // The encoded .tq8 decodes to exactly the input's length; the converted
  // one to the .tqs's samples after the pre-skip; a pipe gives the same.
  ASSERT_EQ(run("tq8 decode -q a.tq8 a8.raw && tq8 decode -q a.tqs as.raw").status, 0);
  EXPECT_EQ(read("a8.raw").size(), 2u * 24000);
  ASSERT_EQ(run("tq8 decode -q b.tq8 b8.raw").status, 0);
  std::string whole = read("as.raw");
  EXPECT_EQ(read("b8.raw"), whole.substr(2 * 270));
  Outcome piped = run("cat a.tq8 | tq8 decode -q - -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, read("a8.raw"));
  // The encoded .tq8 holds the .tqs's frames and, past them, the frames of
  // the zeros that carry the input's end through the encoder's delay.
  ASSERT_EQ(run("tq8 convert a.tq8 a8.tqs").status, 0);
  std::string frames = read("a8.tqs");
  EXPECT_EQ(frames.size(), 6u * ((24000 + 270 + 179) / 180));
  EXPECT_EQ(frames.substr(0, tqs.size() - 6), tqs.substr(0, tqs.size() - 6));

  // info: the container, tags, exact duration and both rates.
  Outcome info = run("tq8 info a.tq8");
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char *want : {"a.tq8: Ogg TQ8, 135 frames, 3.000 s (24000 samples at 8000 Hz)",
                           "tag: TITLE=Vowels", "tag: COMMENT=caf\xc3\xa9 = ok", "bit/s coded",
                           "bit/s in the file (", "pre-skip 270 samples, input rate 16000 Hz"})
    EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
  Outcome json = run("cat a.tq8 | tq8 info --json -");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out.rfind("{\"file\": \"standard input\", \"container\": \"ogg\", \"frames\": 135, "
                     "\"seconds\": 3.0000, \"samples\": 24000, ",
                     0),
      0u)
      << json.out;
  EXPECT_NE(json.out.find("\"tags\": [\"TITLE=Vowels\", \"COMMENT=caf\xc3\xa9 = ok\"]}"),
            std::string::npos);
  // Retagging Ogg keeps its length and adds the tag.
  ASSERT_EQ(run("tq8 convert --tag DATE=2026 a.tq8 r.tq8").status, 0);
  Outcome retagged = run("tq8 info r.tq8");
  EXPECT_NE(retagged.out.find("(24000 samples"), std::string::npos);
  EXPECT_NE(retagged.out.find("tag: DATE=2026"), std::string::npos);

  // Packet and page durations change the pages, not the frames.
  ASSERT_EQ(run("tq8 encode -q --frames-per-packet 1 --page-seconds 0.5 in.wav p.tq8").status, 0);
  EXPECT_GT(ogg_pages(read("p.tq8")).size(), ogg_pages(ogg).size() + 4);
  ASSERT_EQ(run("tq8 convert p.tq8 p.tqs").status, 0);
  EXPECT_EQ(read("p.tqs"), frames);

  if (std::system("command -v ogginfo >/dev/null 2>&1") == 0) {
    Outcome o = run("ogginfo a.tq8");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.find("WARNING"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("ERROR"), std::string::npos) << o.out;
  }
}

// A page that fails its checksum is concealed; a cut file decodes up to
// its last whole frame; convert will not invent frames unless asked.
TEST_F(Tq8Cli, DamagedOggTq8) {
  write_wav("in.wav", 8000, 1, 16.0);
  ASSERT_EQ(run("tq8 encode -q in.wav a.tq8").status, 0);
  std::string ogg = read("a.tq8");
  std::vector<size_t> pages = ogg_pages(ogg);
  ASSERT_GE(pages.size(), 5u);
  auto granule = [&](size_t page) {
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i)
      g = (g << 8) | static_cast<unsigned char>(ogg[pages[page] + 6 + static_cast<size_t>(i)]);
    return g;
  };
  std::string damaged = ogg;
  damaged[pages[3] + 60] = static_cast<char>(damaged[pages[3] + 60] ^ 0x5A);  // second audio page
  write_file("bad.tq8", damaged);
  ASSERT_EQ(run("tq8 decode -q a.tq8 good.raw").status, 0);
  Outcome d = run("tq8 decode -q bad.tq8 bad.raw");
  ASSERT_EQ(d.status, 0) << d.err;
  uint64_t lost = (granule(3) - granule(2)) / 180;
  EXPECT_NE(d.err.find("warning: 'bad.tq8': " + std::to_string(lost) +
                       " frames lost in 1 damaged page, concealed"),
            std::string::npos)
      << d.err;
  std::vector<int16_t> good = samples_of(read("good.raw")), bad = samples_of(read("bad.raw"));
  ASSERT_EQ(bad.size(), good.size());
  // The stretch of the lost page (in output samples, after the pre-skip)
  // is no louder than the speech around it.
  size_t from = static_cast<size_t>(granule(2)) - 270, to = static_cast<size_t>(granule(3)) - 270;
  int around = std::max(peak_of(good, 0, from), peak_of(good, to, good.size()));
  EXPECT_GT(around, 1000);
  EXPECT_LE(peak_of(bad, from, to), around);
  EXPECT_EQ(std::vector<int16_t>(bad.begin(), bad.begin() + static_cast<long>(from)),
            std::vector<int16_t>(good.begin(), good.begin() + static_cast<long>(from)));

  Outcome info = run("tq8 info bad.tq8");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("1 damaged page skipped, " + std::to_string(lost) + " frames lost"),
            std::string::npos)
      << info.out;

  Outcome refused = run("tq8 convert bad.tq8 bad.tqs");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(
      refused.err.find("a damaged page lost frames " + std::to_string(granule(2) / 180) + " to "),
      std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--allow-loss"), std::string::npos);
  EXPECT_FALSE(exists("bad.tqs"));
  Outcome allowed = run("tq8 convert --allow-loss bad.tq8 bad.tqs");
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("wrote " + std::to_string(lost) + " silent frames"), std::string::npos)
      << allowed.err;
  std::string slots = read("bad.tqs");
  EXPECT_EQ(slots.size(), 6 * static_cast<size_t>(granule(pages.size() - 1) / 180 + 1) - 6 +
                              6 * ((granule(pages.size() - 1) % 180) != 0));
  EXPECT_EQ(slots.substr(6 * granule(2) / 180, 6), std::string("\x03\0\0\0\0\0", 6));

  // Cut inside the last page: decoded to the last whole frame, warned of.
  write_file("cut.tq8", ogg.substr(0, (pages.back() + ogg.size()) / 2));
  Outcome cut = run("tq8 decode -q cut.tq8 cut.raw");
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("'cut.tq8': cut short"), std::string::npos) << cut.err;
  std::string cutRaw = read("cut.raw"), goodRaw = read("good.raw");
  EXPECT_GT(cutRaw.size(), 2 * static_cast<size_t>(granule(pages.size() - 2) - 270));
  EXPECT_LT(cutRaw.size(), goodRaw.size());
}

// What is neither kind, or not whole, is refused with a clear message,
// nonzero status and no output.
TEST_F(Tq8Cli, CodedInputsRefused) {
  write_wav("in.wav", 8000, 1, 1.0);
  ASSERT_EQ(run("tq8 encode -q in.wav a.tq8").status, 0);
  std::string ogg = read("a.tq8");
  std::string badHeader = ogg;
  badHeader[28 + 8] = 2;  // two channels
  write_file("header.tq8", badHeader);
  write_file("headless.tq8", ogg.substr(0, 30));
  std::string other = ogg;
  other.replace(28, 7, "OpusHea");  // another codec's first packet
  write_file("other.ogg", other);
  write_file("text.tqs",
             "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/bin/sh\n");
  write_sound("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 1.0);
  write_sound("vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 1.0);
  write_sound("opus.tq8", SF_FORMAT_OGG | SF_FORMAT_OPUS, 8000, 1, 1.0);
  const struct {
    const char *input;
    const char *message;
  } cases[] = {
      {"header.tq8", "bad Ogg TQ8 identification header"},
      {"headless.tq8", "the input ends inside the stream"},
      {"other.ogg", "audio, not .TQS slots or Ogg TQ8"},
      {"text.tqs", "neither Ogg TQ8 nor .TQS slots"},
      {"in.wav", "it holds WAV (Microsoft) audio"},
      {"in.flac", "it holds FLAC (Free Lossless Audio Codec) audio"},
      {"vorbis.ogg", "it holds OGG (OGG Container format) audio"},
      {"opus.tq8", "it holds OGG (OGG Container format) audio"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    for (std::string command : {"info", "decode", "convert"}) {
      std::string out = command == "info" ? "" : command == "decode" ? " out.raw" : " out.tqs";
      Outcome r = run("tq8 " + command + " " + c.input + out);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << command << ": " << r.err;
      EXPECT_FALSE(exists("out.raw") || exists("out.tqs"));
    }
  }
  // Tags are checked before anything is read.
  const struct {
    const char *args;
    const char *message;
  } usage[] = {
      {"--tag TITLE in.wav x.tq8", "tag 'TITLE': a tag is NAME=VALUE"},
      {"--tag =x in.wav x.tq8", "NAME is empty"},
      {"--tag 'A~B=x' in.wav x.tq8", "printable ASCII"},
      {"--tag TITLE=x in.wav x.tqs", "--tag needs an Ogg TQ8 output"},
      {"--format flac in.wav x.tq8", "format 'flac' is not ogg or tqs"},
      {"--frames-per-packet 0 in.wav x.tq8", "frames per packet '0'"},
      {"--page-seconds -1 in.wav x.tq8", "page seconds '-1'"},
  };
  for (const auto &u : usage) {
    Outcome r = run(std::string("tq8 encode ") + u.args);
    EXPECT_EQ(r.status, 2) << u.args;
    EXPECT_NE(r.err.find(u.message), std::string::npos) << u.args << ": " << r.err;
    EXPECT_FALSE(exists("x.tq8") || exists("x.tqs"));
  }
  // A stray slot cannot go into Ogg.
  write_file("stray.tqs", std::string("\x03\0\0\0\0\0\x03\0\0\0\0\x80", 12));
  Outcome stray = run("tq8 convert stray.tqs stray.tq8");
  EXPECT_EQ(stray.status, 1);
  EXPECT_NE(stray.err.find("bits set after its frame"), std::string::npos) << stray.err;
  EXPECT_FALSE(exists("stray.tq8"));
}

TEST_F(Tq8Cli, TraceHasOneRowPerEncodedFrame) {
  write_wav("in.wav", 16000, 1, 1.5);
  ASSERT_EQ(run("tq8 encode in.wav in.tqs").status, 0);
  Outcome r = run("tq8 trace in.wav --csv trace.csv --svg trace.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string csv = read("trace.csv");
  std::string tqs = read("in.tqs");
  ASSERT_EQ(
      csv.rfind("frame,time,class,class_name,pitch,pitch_hz,pv,res_energy,energy,level,lpc1,", 0),
      0u);
  long rows = std::count(csv.begin(), csv.end(), '\n') - 1;
  EXPECT_EQ(rows, static_cast<long>(tqs.size() / 6));
  // Row k describes slot k: the classes agree.
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  for (size_t k = 0; std::getline(lines, line); ++k) {
    int frameClass = line[line.find(',', line.find(',') + 1) + 1] - '0';
    ASSERT_EQ(frameClass, tqs[6 * k] & 3) << "row " << k;
  }
  std::string svg = read("trace.svg");
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // Raw input on standard input, as encode reads it.
  write_raw("in.raw", 3000);
  ASSERT_EQ(run("tq8 encode --quiet in.raw raw.tqs").status, 0);
  Outcome piped = run("cat in.raw | tq8 trace -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n') - 1,
            static_cast<long>(read("raw.tqs").size() / 6));
  Outcome missing = run("tq8 trace missing.wav --csv t2.csv");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(exists("t2.csv"));
}

// A summary line on standard error, none with --quiet; on a terminal the
// progress reaches 100 %.
TEST_F(Tq8Cli, ProgressAndSummary) {
  write_raw("in.raw", 8000 * 4);
  Outcome e = run("tq8 encode in.raw out.tqs");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
  EXPECT_NE(e.err.find("4.00 s of speech into 178 frames"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("bit/s coded, 2133.3 bit/s on disk"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("x real time"), std::string::npos) << e.err;
  Outcome d = run("tq8 decode out.tqs out.wav --warp 1.5");
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("decoded 178 frames (4.00 s) into"), std::string::npos) << d.err;
  EXPECT_EQ(run("tq8 encode --quiet in.raw q.tqs").err, "");
  EXPECT_EQ(run("tq8 decode --quiet q.tqs q.wav").err, "");
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script(1) for a terminal";
  Outcome tty = run("script -qec \"tq8 encode in.raw tty.tqs\" /dev/null");
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_NE(tty.out.find("encoding: 100%"), std::string::npos) << tty.out;
}

// --enhance: the same number of samples as plain decoding, for .TQS and Ogg
// TQ8 (trimmed as stated), at a warp and with comfort noise; other samples,
// the same on every run.
TEST_F(Tq8Cli, EnhanceKeepsTheLength) {
  write_raw("in.raw", 8000 * 2);
  ASSERT_EQ(run("tq8 encode -q in.raw in.tqs").status, 0);
  ASSERT_EQ(run("tq8 encode -q in.raw in.tq8").status, 0);
  for (std::string options : {"", " --warp 1.5", " --warp 0.5 --comfort-noise 3"}) {
    for (std::string input : {"in.tqs", "in.tq8"}) {
      SCOPED_TRACE(input + options);
      ASSERT_EQ(run("tq8 decode -q " + input + " plain.raw" + options).status, 0);
      Outcome e = run("tq8 decode -q --enhance " + input + " enhanced.raw" + options);
      ASSERT_EQ(e.status, 0) << e.err;
      EXPECT_EQ(e.err, "");
      ASSERT_EQ(read("enhanced.raw").size(), read("plain.raw").size());
      EXPECT_NE(read("enhanced.raw"), read("plain.raw"));
      ASSERT_EQ(run("tq8 decode -q " + input + " again.raw --enhance" + options).status, 0);
      EXPECT_TRUE(read("again.raw") == read("enhanced.raw"));
    }
  }
  Outcome bad = run("tq8 decode -q --enhance=1 in.tqs x.raw");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--enhance takes no value"), std::string::npos) << bad.err;
}

// Options take their value after = as well, and the usual short options
// stand for the long ones.
TEST_F(Tq8Cli, ShortOptionsAndAttachedValues) {
  write_raw("in.raw", 8000);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs").status, 0);
  ASSERT_EQ(run("tq8 decode --quiet --warp 1.5 --loss 10:2 in.tqs ref.raw").status, 0);
  Outcome e = run("tq8 encode -q in.raw short.tqs");
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "");
  EXPECT_TRUE(read("short.tqs") == read("in.tqs"));
  Outcome d = run("tq8 decode -q --warp=1.5 --loss=10:2 in.tqs attached.raw");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_TRUE(read("attached.raw") == read("ref.raw"));
  Outcome json = run("tq8 info --json=x in.tqs");
  EXPECT_EQ(json.status, 2);
  EXPECT_NE(json.err.find("--json takes no value"), std::string::npos) << json.err;
  EXPECT_EQ(run("tq8 decode -h").out, run("tq8 decode --help").out);
  // The help and the usage line show the short form beside the long one.
  Outcome help = run("tq8 encode --help");
  EXPECT_NE(help.out.find("  -q, --quiet"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  -h, --help"), std::string::npos) << help.out;
  Outcome usage = run("tq8 encode");
  EXPECT_NE(usage.err.find("-q"), std::string::npos) << usage.err;
}

// Binary output is not written to a terminal, as gzip does not.
TEST_F(Tq8Cli, BinaryOutputIsNotWrittenToATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script(1) for a terminal";
  write_raw("in.raw", 4000);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs").status, 0);
  for (const char *command :
       {"tq8 encode in.raw -", "tq8 decode in.tqs -", "tq8 decode in.tqs /dev/stdout"}) {
    SCOPED_TRACE(command);
    Outcome r = run(std::string("script -qec \"") + command + "\" /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("terminal"), std::string::npos) << r.out;
    EXPECT_LT(r.out.size(), 200u) << "no samples or slots";
  }
  Outcome text = run("script -qec \"tq8 info in.tqs\" /dev/null");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("23 frames"), std::string::npos) << text.out;
}

TEST_F(Tq8Cli, HelpAndVersion) {
  Outcome h = run("tq8 --help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("usage: tq8 encode [-q] [-h] [OPTIONS] INPUT OUTPUT.tqs"),
            std::string::npos);
  EXPECT_NE(h.out.find("TQ8_PLUGIN"), std::string::npos);
  EXPECT_NE(h.out.find("exit status"), std::string::npos);
  for (const char *command : {"encode", "decode", "info", "trace", "demo"}) {
    SCOPED_TRACE(command);
    Outcome own = run(std::string("tq8 ") + command + " --help");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out.rfind(std::string("usage: tq8 ") + command, 0), 0u) << own.out;
    EXPECT_EQ(run(std::string("tq8 help ") + command).out, own.out);
    EXPECT_NE(h.out.find(own.out), std::string::npos) << "the full help holds each command's";
  }
  EXPECT_FALSE(exists("--help"));  // demo --help runs no demo
  Outcome v = run("tq8 --version");
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out.rfind("tq8 ", 0), 0u);
  EXPECT_NE(v.out.find("plug-in "), std::string::npos);
}

// The options on the manual page and in tq8 --help are the same, and man
// shows the page.
TEST_F(Tq8Cli, ManualPageMatchesTheHelp) {
  std::string page = slurp(TQ8_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  // Every --name in a text; the page writes each hyphen as \-.
  auto options_of = [](std::string text) {
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> found;
    for (size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
      size_t end = at + 2;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
        ++end;
      if (end > at + 2) found.insert(text.substr(at, end - at));
      at = end;
    }
    return found;
  };
  Outcome help = run("tq8 --help");
  std::set<std::string> fromHelp = options_of(help.out), fromPage = options_of(page);
  EXPECT_EQ(fromPage, fromHelp);
  EXPECT_TRUE(fromHelp.count("--raw-rate") && fromHelp.count("--warp") && fromHelp.count("--json"));
  for (const char *section : {".SH SYNOPSIS", ".SH EXIT STATUS", ".SH EXAMPLES", ".SH ENVIRONMENT"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "no man(1)";
  Outcome shown = run(std::string("MANWIDTH=80 man -l '") + TQ8_MAN_PAGE + "' 2>&1 | cat");
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("--comfort-noise"), std::string::npos) << shown.out;
}

// Copied into a folder of programs, tq8 finds the plug-in in the
// installation's lib/tq8, and without it names every place it looked.
TEST_F(Tq8Cli, FindsThePluginOfAnInstallation) {
  ASSERT_EQ(
      run(std::string("mkdir -p prefix/bin prefix/lib/tq8 && cp '") + TQ8_PROGRAM + "' prefix/bin/")
          .status,
      0);
  write_raw("in.raw", 2000);
  Outcome missing = run("env -u TQ8_PLUGIN prefix/bin/tq8 encode in.raw out.tqs");
  EXPECT_EQ(missing.status, 1);
  for (const char *place : {"prefix/bin/tq8codec.so", "prefix/bin/../lib/tq8/tq8codec.so",
                            "/lib/tq8/tq8codec.so", "TQ8_PLUGIN"})
    EXPECT_NE(missing.err.find(place), std::string::npos) << place << " in " << missing.err;
  EXPECT_FALSE(exists("out.tqs"));
  ASSERT_EQ(run(std::string("cp '") + TQ8_PLUGIN_FILE + "' prefix/lib/tq8/").status, 0);
  Outcome found = run("env -u TQ8_PLUGIN prefix/bin/tq8 encode --quiet in.raw out.tqs");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(read("out.tqs").size(), 12u * 6);
}

// libsndfile and libsoxr are loaded only when an audio file or a rate
// conversion needs them, and libogg when an Ogg TQ8 file does (or
// libsndfile, which links it), which glibc's loader tells with LD_DEBUG:
// .tqs files and raw 8000 Hz samples start without them.
TEST_F(Tq8Cli, AudioLibrariesAreLoadedWhenNeeded) {
  // Raw samples that begin in silence, which no audio format's mark does.
  write_file("in.raw", std::string(360, '\0'));
  ASSERT_EQ(run("cat in.raw > long.raw").status, 0);
  write_raw("speech.raw", 4000);
  ASSERT_EQ(run("cat speech.raw >> in.raw").status, 0);
  write_wav("in8.wav", 8000, 1, 0.5);
  write_wav("in44.wav", 44100, 2, 0.5);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs && tq8 encode --quiet in.raw in.tq8").status, 0);
  const struct {
    const char *line;
    bool sndfile, soxr, ogg;
  } kCases[] = {
      {"tq8 decode --quiet in.tqs out.raw", false, false, false},
      {"tq8 decode --quiet in.tqs out.wav", false, false, false},
      {"tq8 decode --quiet in.tq8 out.raw", false, false, true},
      {"cat in.tqs | tq8 decode --quiet - - > out.raw", false, false, false},
      {"tq8 encode --quiet in.raw out.tqs", false, false, false},
      {"cat in.raw | tq8 encode --quiet - out.tq8", false, false, true},
      {"tq8 info in.tqs", false, false, false},
      {"tq8 info in.tq8", false, false, true},
      {"tq8 encode --quiet in8.wav out.tqs", true, false, true},
      {"tq8 encode --quiet --raw-rate 16000 in.raw out.tqs", false, true, false},
      {"tq8 encode --quiet in44.wav out.tqs", true, true, true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    size_t at = line.find("tq8 ");
    line.insert(at, "env LD_DEBUG=libs LD_DEBUG_OUTPUT=ld ");
    Outcome r = run("rm -f ld.*; " + line + " && cat ld.*");
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.out.find("calling init") == std::string::npos) GTEST_SKIP() << "no LD_DEBUG output";
    EXPECT_EQ(r.out.find("libsndfile") != std::string::npos, c.sndfile);
    EXPECT_EQ(r.out.find("libsoxr") != std::string::npos, c.soxr);
    EXPECT_EQ(r.out.find("libogg") != std::string::npos, c.ogg);
  }
  // A library that cannot be loaded fails the run that needs it, naming
  // it, and no other.
  ASSERT_EQ(run("mkdir broken && echo no > broken/libsndfile.so.1 && echo no > "
                "broken/libsoxr.so.0 && echo no > broken/libogg.so.0")
                .status,
            0);
  for (const char *line :
       {"tq8 decode --quiet in.tqs out.raw", "tq8 encode --quiet in.raw out.tqs"})
    EXPECT_EQ(run(std::string("LD_LIBRARY_PATH=broken ") + line).status, 0) << line;
  const struct {
    const char *line, *message;
  } kFailures[] = {
      {"tq8 encode --quiet in8.wav out.tqs",
       "tq8: cannot read 'in8.wav': libsndfile.so.1 could not be loaded"},
      {"tq8 encode --quiet --raw-rate 16000 in.raw out.tqs",
       "tq8: cannot convert 'in.raw' to 8000 Hz: libsoxr.so.0 could not be loaded"},
      {"tq8 decode --quiet in.tq8 out.raw", "tq8: libogg.so.0 could not be loaded"},
      {"tq8 encode --quiet in.raw out.tq8", "tq8: libogg.so.0 could not be loaded"},
  };
  for (const auto &f : kFailures) {
    SCOPED_TRACE(f.line);
    Outcome r = run(std::string("rm -f out.*; LD_LIBRARY_PATH=broken ") + f.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(f.message, 0), 0u) << r.err;
    // No output, and no temporary file left beside it.
    EXPECT_EQ(run("ls -a | grep -E '^(out\\.|\\.tq8-)'").out, "");
  }
}

// Input and output move in buffers of 64 KB, through files and pipes alike
// (counted by strace, where it is installed): a minute of speech takes a
// few reads and writes, not one per slot or frame.
TEST_F(Tq8Cli, ReadsAndWritesAreBuffered) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  write_raw("in.raw", 8000 * 60);
  ASSERT_EQ(run("tq8 encode --quiet in.raw in.tqs && tq8 decode --quiet in.tqs ref.raw").status, 0);
  const struct {
    const char *line;
    const char *input, *output, *expected;
  } kCases[] = {
      {"tq8 decode --quiet in.tqs out.raw", "in.tqs", "out.raw", "ref.raw"},
      {"cat in.tqs | tq8 decode --quiet - - > out.raw", "in.tqs", "out.raw", "ref.raw"},
      {"tq8 encode --quiet in.raw out.tqs", "in.raw", "out.tqs", "in.tqs"},
      {"cat in.raw | tq8 encode --quiet - - | cat > out.tqs", "in.raw", "out.tqs", "in.tqs"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    line.replace(line.find("tq8 "), 4, "strace -f -qq -y -e trace=read,write -o calls tq8 ");
    // (A leak check cannot run under strace.)
    Outcome r = run("export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0; " + line);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string calls = read("calls");
    size_t reads = 0, writes = 0;
    std::istringstream lines(calls);
    // Those of the input and the output (a pipe, or the input file and the
    // temporary file that becomes the output), by the paths strace shows.
    for (std::string l; std::getline(lines, l);) {
      bool piped = l.find("<pipe:") != std::string::npos;
      if (l.find("write(") != std::string::npos)
        writes += piped || l.find("/.tq8-") != std::string::npos;
      else if (l.find("read(") != std::string::npos)
        reads += piped || l.find(std::string("/") + c.input + ">") != std::string::npos;
    }
    EXPECT_EQ(read(c.output), read(c.expected));
    // An output is also sent on before a read of a pipe that would wait.
    size_t in = read(c.input).size(), out = read(c.output).size();
    EXPECT_LE(reads, in / 65536 + 4) << calls.substr(0, 3000);
    EXPECT_LE(writes, out / 65536 + in / 65536 + 4);
    EXPECT_GT(reads, 0u);  // the paths were seen
  }
}

}  // namespace
