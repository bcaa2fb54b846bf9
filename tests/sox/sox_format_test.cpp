// SPDX-License-Identifier: BSD-2-Clause
// SoX with the TQ8 format module, run as processes as its users run them:
// sox writes what tq8 encode writes and reads what tq8 decode reads, takes
// other rates and channel counts through its effects chain, maps comments
// to tags both ways, conceals damage with a warning and refuses or
// survives broken input. The module is found in a private module folder
// (private-sox). Skipped when sox or the namespace is not at hand.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech_signal.h"

namespace {

struct Outcome {
  int status;  // exit status, -1 for a signal
  std::string err;
};

std::string quote(const std::string &s) { return "'" + s + "'"; }

class SoxFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(TQ8_SOX_PROGRAM, X_OK) != 0) {
      skipReason_ = "sox is not installed (apt-get install sox)";
      return;
    }
    char pattern[] = "/tmp/tq8-sox-XXXXXX";
    if (!mkdtemp(pattern)) {
      skipReason_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    Outcome probe = run_line(sox_line(TQ8_SOX_PROGRAM, "--help-format tq8") + " >.help");
    if (probe.status == 77)
      skipReason_ = "cannot give sox a private module folder: " + probe.err;
    else if (slurp(dir_ + "/.help").find("Format: tq8") == std::string::npos)
      skipReason_ = "sox does not list the tq8 format: " + probe.err;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty() && !std::getenv("TQ8_KEEP_TEST_DIR"))
      std::system(("rm -rf " + quote(dir_)).c_str());
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
  }

  // A sox command line. In a sanitized build the runtimes are preloaded
  // into sox, whose own leaks are suppressed.
  static std::string sox_line(const char *program, const std::string &args) {
    std::string sanitizer;
    if (*TQ8_SOX_PRELOAD)
      sanitizer = "TQ8_SOX_PRELOAD=" + quote(TQ8_SOX_PRELOAD) +
                  " LSAN_OPTIONS=suppressions=" + quote(TQ8_SOX_LSAN_SUPPRESSIONS) + " ";
    return sanitizer + quote(TQ8_PRIVATE_SOX) + " " + quote(TQ8_SOX_MODULES) + " " +
           quote(TQ8_SOX_SYSTEM_MODULES) + " " + quote(program) + " " + args;
  }
  static Outcome run_line(const std::string &line) {
    std::string errFile = dir_ + "/.stderr";
    int raw = std::system(("cd " + quote(dir_) + " && TQ8_PLUGIN=" + quote(TQ8_PLUGIN_FILE) + " " +
                           line + " 2>" + quote(errFile))
                              .c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(errFile)};
    unlink(errFile.c_str());
    return r;
  }
  static std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Outcome sox(const std::string &args) { return run_line(sox_line(TQ8_SOX_PROGRAM, args)); }
  Outcome tq8(const std::string &args) { return run_line(quote(TQ8_PROGRAM) + " " + args); }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string read(const std::string &name) const { return slurp(path(name)); }
  void write(const std::string &name, const std::string &bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // Speech-like samples as a WAV file (16-bit), the signal's mono samples
  // on every channel.
  void write_speech(const std::string &name, int rate, int channels, double seconds) {
    std::vector<int16_t> mono(static_cast<size_t>(seconds * rate));
    SpeechSignal signal;
    speech_signal_init(&signal, 7);
    speech_signal_generate(&signal, mono.data(), static_cast<int32_t>(mono.size()));
    std::vector<int16_t> frames;
    for (int16_t v : mono) frames.insert(frames.end(), static_cast<size_t>(channels), v);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, frames.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);
  }

  struct Sound {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
  };
  Sound read_wav(const std::string &name) {
    Sound s;
    SF_INFO info{};
    SNDFILE *f = sf_open(path(name).c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(f, s.samples.data(), static_cast<sf_count_t>(s.samples.size()));
    sf_close(f);
    return s;
  }

  // The samples sox and tq8 decode make of one coded file are the same.
  void expect_decodes_as_tq8(const std::string &coded) {
    Outcome bySox = sox(coded + " sox.wav"), byTq8 = tq8("decode " + coded + " tq8.wav");
    ASSERT_EQ(bySox.status, 0) << bySox.err;
    ASSERT_EQ(byTq8.status, 0) << byTq8.err;
    Sound a = read_wav("sox.wav"), b = read_wav("tq8.wav");
    EXPECT_EQ(a.rate, 8000);
    EXPECT_EQ(a.channels, 1);
    EXPECT_FALSE(a.samples.empty());
    EXPECT_TRUE(a.samples == b.samples) << coded << ": " << a.samples.size() << " samples by sox, "
                                        << b.samples.size() << " by tq8";
  }

  static std::string dir_;
  static std::string skipReason_;
};

std::string SoxFormat::dir_;
std::string SoxFormat::skipReason_;

// The bytes of sox's output against tq8 encode's, for 8000 Hz mono input:
// both kinds, by name or by -t, to a file or a pipe, with SoX's comments
// against tq8's tags (a plain-text comment goes under COMMENT; SoX gives
// "Processed by SoX" when no comment is asked for).
TEST_F(SoxFormat, EncodesAsTq8Does) {
  write_speech("in.wav", 8000, 1, 3.1);
  struct Case {
    const char *sox;  // the output options and name, after "sox in.wav"
    const char *soxOutput;
    const char *tq8;  // tq8 encode's options and output, after "in.wav"
    const char *tq8Output;
  } cases[] = {
      {"sox.tqs", "sox.tqs", "", "tq8.tqs"},
      {"-t tqs - >sox.out", "sox.out", "", "tq8.tqs"},
      {"--comment '' sox.tq8", "sox.tq8", "", "tq8.tq8"},
      {"--comment '' -t tq8 sox.out", "sox.out", "", "tq8.tq8"},
      {"--comment '' SOX.TQ8", "SOX.TQ8", "", "tq8.tq8"},
      {"sox.tq8", "sox.tq8", "--tag 'COMMENT=Processed by SoX'", "tq8.tq8"},
      {"--comment TITLE=Fox --add-comment 'a plain note' sox.tq8", "sox.tq8",
       "--tag TITLE=Fox --tag 'COMMENT=a plain note'", "tq8.tq8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sox);
    std::system(("cd " + quote(dir_) + " && rm -f sox.* SOX.* tq8.*").c_str());
    Outcome bySox = sox(std::string("in.wav ") + c.sox);
    Outcome byTq8 = tq8(std::string("encode --quiet in.wav ") + c.tq8 + " " + c.tq8Output);
    ASSERT_EQ(bySox.status, 0) << bySox.err;
    ASSERT_EQ(byTq8.status, 0) << byTq8.err;
    std::string a = read(c.soxOutput), b = read(c.tq8Output);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << a.size() << " bytes by sox, " << b.size() << " by tq8";
  }
}

// A comment that cannot be an Ogg TQ8 tag refuses the .tq8 output, named
// in the message; .TQS files carry no tags and take any.
TEST_F(SoxFormat, RefusesCommentsThatAreNoTags) {
  write_speech("in.wav", 8000, 1, 0.5);
  for (const char *comment : {"=no name", "N\xc3\xa4me=value"}) {
    SCOPED_TRACE(comment);
    std::string option = std::string("--comment \"$(printf '") + comment + "')\" ";
    Outcome r = sox("in.wav " + option + "out.tq8");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("can't open output file `out.tq8': the comment '"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("' is no Ogg TQ8 tag"), std::string::npos) << r.err;
    r = sox("in.wav " + option + "out.tqs");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// sox reads both kinds as tq8 decode does, telling the kind by content
// whatever the name; an Ogg TQ8 file's tags are its comments.
TEST_F(SoxFormat, DecodesAsTq8Does) {
  write_speech("in.wav", 8000, 1, 3.1);
  ASSERT_EQ(tq8("encode --quiet in.wav slots.tqs").status, 0);
  ASSERT_EQ(tq8("encode --quiet --tag TITLE=Fox --tag 'NOTE=two words' in.wav ogg.tq8").status, 0);
  for (const char *coded : {"slots.tqs", "ogg.tq8"}) {
    SCOPED_TRACE(coded);
    expect_decodes_as_tq8(coded);
  }
  // Ogg under the slots' name, slots under Ogg's: the content decides.
  std::system(("cd " + quote(dir_) + " && cp ogg.tq8 ogg-named.tqs && cp slots.tqs slots-named.tq8")
                  .c_str());
  for (const char *coded : {"ogg-named.tqs", "slots-named.tq8"}) {
    SCOPED_TRACE(coded);
    expect_decodes_as_tq8(coded);
  }
  // Piped in, with the type given.
  Outcome piped = sox("-t tq8 - piped.wav <ogg.tq8");
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(tq8("decode --quiet ogg.tq8 ogg.wav").status, 0);
  EXPECT_TRUE(read_wav("piped.wav").samples == read_wav("ogg.wav").samples);

  Outcome info = run_line(sox_line(TQ8_SOXI_PROGRAM, "-a ogg.tq8 >comments.txt"));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(read("comments.txt"), "TITLE=Fox\nNOTE=two words\n");
  // The length soxi shows: a .TQS file's slots', an Ogg TQ8 file's stated
  // one (the input's).
  struct Length {
    const char *name;
    size_t samples;
  } lengths[] = {{"slots.tqs", read("slots.tqs").size() / 6 * 180},
                 {"ogg.tq8", static_cast<size_t>(3.1 * 8000)}};
  for (const Length &l : lengths) {
    info = run_line(sox_line(TQ8_SOXI_PROGRAM, std::string("-s ") + l.name + " >length.txt"));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(std::stoul(read("length.txt")), l.samples) << l.name;
  }
}

// Any other rate and channel count goes through SoX's rate and channel
// conversion: the file holds 8000 Hz mono of the input's duration.
TEST_F(SoxFormat, ConvertsOtherInput) {
  write_speech("in.wav", 44100, 2, 2.0);
  for (const char *out : {"out.tq8", "out.tqs"}) {
    SCOPED_TRACE(out);
    Outcome r = sox(std::string("in.wav ") + out);
    ASSERT_EQ(r.status, 0) << r.err;
    Outcome back = sox(std::string(out) + " back.wav");
    ASSERT_EQ(back.status, 0) << back.err;
    Sound s = read_wav("back.wav");
    EXPECT_EQ(s.rate, 8000);
    EXPECT_EQ(s.channels, 1);
    // Ogg states the length exactly; slots round it up to whole frames.
    if (std::string(out) == "out.tq8") {
      EXPECT_EQ(s.samples.size(), 16000u);
    } else {
      EXPECT_GE(s.samples.size(), 16000u);
      EXPECT_LT(s.samples.size(), 16000u + 180);
    }
  }
}

// A damaged page: its frames concealed as tq8 decode conceals them, the
// length kept, and SoX's warning names the loss. A file cut inside a page
// decodes up to its last whole frame with a warning.
TEST_F(SoxFormat, ConcealsDamage) {
  write_speech("in.wav", 8000, 1, 16.0);
  ASSERT_EQ(tq8("encode --quiet in.wav clean.tq8").status, 0);
  std::string bytes = read("clean.tq8");
  size_t page = bytes.find("OggS", bytes.find("OggS", bytes.find("OggS", 1) + 1) + 1);
  ASSERT_NE(page, std::string::npos);
  std::string damaged = bytes;
  damaged[page + 200] = static_cast<char>(damaged[page + 200] ^ 0x5A);
  write("damaged.tq8", damaged);
  write("cut.tq8", bytes.substr(0, bytes.size() - 100));

  struct Case {
    const char *name;
    const char *warning;
  } cases[] = {{"damaged.tq8", "lost in 1 damaged page, concealed"},
               {"cut.tq8", "cut short: read up to its last whole frame"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_decodes_as_tq8(c.name);
    size_t length = read_wav("sox.wav").samples.size();
    if (std::string(c.name) == "damaged.tq8")
      EXPECT_EQ(length, 16u * 8000);
    else
      EXPECT_LT(length, 16u * 8000);
    Outcome r = sox(std::string(c.name) + " -n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("sox WARN tq8: ") + c.name + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  }
}

// Input that is no TQ8 file is refused with SoX's failure message naming
// the fault; none crashes sox.
TEST_F(SoxFormat, RefusesBrokenInput) {
  write_speech("in.wav", 8000, 1, 1.0);
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  write("noise.tq8", noise);
  write("noise.tqs", noise);
  write("empty.tq8", "");
  write("short.tqs", std::string("\x03\x00\x00", 3));
  // (SoX tells Ogg Vorbis by content before the name: the type is forced.)
  ASSERT_EQ(sox("in.wav vorbis.ogg").status, 0);
  ASSERT_EQ(tq8("encode --quiet in.wav good.tq8").status, 0);
  write("header-only.tq8", read("good.tq8").substr(0, 40));

  struct Case {
    const char *options;
    const char *name;
    const char *message;
  } cases[] = {
      {"", "noise.tq8", "neither Ogg TQ8 nor .TQS slots"},
      {"", "noise.tqs", "neither Ogg TQ8 nor .TQS slots"},
      {"", "empty.tq8", "the input is empty"},
      {"", "short.tqs", "it holds no complete frame"},
      {"-t tq8 ", "vorbis.ogg", "another codec"},
      {"", "header-only.tq8", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = sox(std::string(c.options) + c.name + " out.wav");
    EXPECT_NE(r.status, -1) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (*c.message) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(std::string("can't open input file `") + c.name + "': "),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// play reaches the module as sox does: through libao's null driver here,
// where no sound device exists.
TEST_F(SoxFormat, Plays) {
  write_speech("in.wav", 8000, 1, 0.5);
  ASSERT_EQ(tq8("encode --quiet in.wav x.tq8").status, 0);
  std::system(("mkdir -p " + quote(path("home")) + " && echo default_driver=null >" +
               quote(path("home/.libao")))
                  .c_str());
  Outcome r = run_line("HOME=" + quote(path("home")) + " AUDIODRIVER=ao " +
                       sox_line(TQ8_PLAY_PROGRAM, "-q x.tq8"));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
