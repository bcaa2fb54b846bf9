// tq8 as a process: conversions, pipes, inspection, and every kind of bad
// input with its message, exit status and no output file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Runs a shell command line with "tq8" standing for the program.
  Outcome run(const std::string &commandLine) {
    std::string line;
    for (size_t i = 0; i < commandLine.size(); ++i) {
      bool starts = i == 0 || commandLine[i - 1] == ' ' || commandLine[i - 1] == '|';
      bool ends = i + 3 == commandLine.size() || commandLine[i + 3] == ' ';
      if (starts && ends && commandLine.compare(i, 3, "tq8") == 0) {
        line += std::string("'") + TQ8_PROGRAM + "'";
        i += 2;
      } else {
        line += commandLine[i];
      }
    }
    std::string outFile = path(".stdout"), errFile = path(".stderr");
    int raw = std::system(("cd '" + dir_ + "' && (" + line + ") >'" + outFile + "' 2>'" + errFile + "'").c_str());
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

  bool exists(const std::string &name) const {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0;
  }

  // A vowel-like test signal: harmonics of a 140 Hz pitch.
  static double voice(double t) {
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
    return 0.25 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t));
  }

  void write_wav(const std::string &name, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    int frames = static_cast<int>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) data[static_cast<size_t>(i * channels + c)] = static_cast<float>(voice(static_cast<double>(i) / rate));
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
  }

  void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
  }

  std::string dir_;
};

TEST_F(Tq8Cli, StereoWavAt44100RoundTripsToMono8000) {
  write_wav("in.wav", 44100, 2, 2.0);
  Outcome e = run("tq8 encode in.wav out.tqs");
  ASSERT_EQ(e.status, 0) << e.err;
  std::string tqs = slurp(path("out.tqs"));
  EXPECT_EQ(tqs.size(), 89u * 6);  // 16000 samples at 8000 Hz, the last block padded
  Outcome d = run("tq8 decode out.tqs back.wav");
  ASSERT_EQ(d.status, 0) << d.err;
  SF_INFO info{};
  SNDFILE *f = sf_open(path("back.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_NEAR(static_cast<double>(info.frames), 16000.0, 2 * 180.0);
  EXPECT_FALSE(exists("back.wav.tmp"));
}

TEST_F(Tq8Cli, RawThroughPipes) {
  std::string raw;
  for (int i = 0; i < 8000; ++i) {
    int16_t v = static_cast<int16_t>(20000 * voice(i / 8000.0));
    raw.push_back(static_cast<char>(v & 0xFF));
    raw.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  write_file("in.raw", raw);
  Outcome r = run("cat in.raw | tq8 encode - - | tq8 decode - - > out.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = slurp(path("out.raw"));
  EXPECT_EQ(out.size() % 360, 0u);
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 2 * 360.0);
  Outcome same = run("tq8 encode in.raw file.tqs && tq8 decode file.tqs file.raw");
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(slurp(path("file.raw")), out);  // pipes and files give the same bytes
}

TEST_F(Tq8Cli, InfoJsonOfAKnownFile) {
  // Silent, unvoiced, mixed and voiced slots, one slot with stray padding
  // bits, and two trailing bytes.
  const unsigned char bytes[] = {0x03, 0, 0, 0, 0, 0,          0x96, 0x46, 0, 0, 0, 0,
                                 0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01, 0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00,
                                 0x03, 0, 0, 0, 0, 0x80,       0xAB, 0xCD};
  write_file("known.tqs", std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
  Outcome r = run("tq8 info known.tqs --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"frames\": 5, \"seconds\": 0.1125, \"classes\": [1, 1, 1, 2], "
            "\"frame_bits\": 19.6000, \"bit_rate\": 871.111, \"trailing_bytes\": 2, "
            "\"nonzero_padding_slots\": 1}\n");
  Outcome text = run("tq8 info known.tqs");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("2 trailing bytes"), std::string::npos);
  EXPECT_NE(text.out.find("1 slots have bits set"), std::string::npos);
}

TEST_F(Tq8Cli, BadInputsFailCleanly) {
  write_wav("ok.wav", 8000, 1, 0.5);
  write_file("garbage.wav", std::string(1000, '\x5a'));
  write_file("empty.raw", "");
  write_file("empty.tqs", "");
  write_file("keep.tqs", "precious");
  ASSERT_EQ(run("tq8 encode ok.wav ok.tqs").status, 0);
  struct Case {
    const char *line;
    int status;
    const char *message;   // part of the message on standard error
    const char *noOutput;  // a file that must not appear
  } cases[] = {
      {"tq8 encode missing.wav out1.tqs", 1, "missing.wav", "out1.tqs"},
      {"tq8 encode garbage.wav out2.tqs", 1, "garbage.wav", "out2.tqs"},
      {"tq8 encode empty.raw out3.tqs", 1, "empty", "out3.tqs"},
      {"tq8 decode empty.tqs out4.wav", 1, "empty", "out4.wav"},
      {"tq8 decode missing.tqs out5.wav", 1, "missing.tqs", "out5.wav"},
      {"tq8 decode ok.tqs out6.wav --warp 5.1", 1, "5.1", "out6.wav"},
      {"tq8 decode ok.tqs out7.wav --warp 0.1", 1, "0.2 to 5.0", "out7.wav"},
      {"tq8 decode ok.tqs out8.wav --warp abc", 1, "abc", "out8.wav"},
      {"tq8 decode ok.tqs out9.mp3", 1, "out9.mp3", "out9.mp3"},
      {"tq8 encode ok.wav nodir/out10.tqs", 1, "nodir/out10.tqs", "nodir"},
      {"tq8 info missing.tqs", 1, "missing.tqs", nullptr},
      {"tq8 encode ok.wav", 2, "usage", nullptr},
      {"tq8 frobnicate", 2, "frobnicate", nullptr},
      {"tq8 decode ok.tqs out11.wav --loud", 2, "--loud", "out11.wav"},
      {"tq8", 2, "usage", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Outcome r = run(c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line";
    }
    if (c.noOutput) {
      EXPECT_FALSE(exists(c.noOutput));
    }
  }
  // A failed run never clobbers an existing file.
  Outcome r = run("tq8 encode garbage.wav keep.tqs");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(path("keep.tqs")), "precious");
  Outcome listing = run("ls -a");
  EXPECT_EQ(listing.out.find(".tmp-"), std::string::npos) << listing.out;
}

TEST_F(Tq8Cli, TraceHasOneRowPerEncodedFrame) {
  write_wav("in.wav", 16000, 1, 1.5);
  ASSERT_EQ(run("tq8 encode in.wav in.tqs").status, 0);
  Outcome r = run("tq8 trace in.wav --csv trace.csv --svg trace.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string csv = slurp(path("trace.csv"));
  std::string tqs = slurp(path("in.tqs"));
  ASSERT_EQ(csv.rfind("frame,time,class,class_name,pitch,pitch_hz,pv,res_energy,energy,level,lpc1,", 0), 0u);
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
  std::string svg = slurp(path("trace.svg"));
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  Outcome missing = run("tq8 trace missing.wav --csv t2.csv");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(exists("t2.csv"));
}

TEST_F(Tq8Cli, HelpAndVersion) {
  Outcome h = run("tq8 --help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("tq8 encode INPUT OUTPUT.tqs"), std::string::npos);
  Outcome v = run("tq8 --version");
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out.rfind("tq8 ", 0), 0u);
}

}  // namespace
