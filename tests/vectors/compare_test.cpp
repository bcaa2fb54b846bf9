// tq8-compare run as a process: its verdict (exit status) and its report of
// where and by how much a test output differs from the reference.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the comparison tool from outside: each test builds sample files in a fresh directory,
// runs the tool there through the shell, and matches the exit status and a piece of the captured
// text. The fixture writes one reference FLAC, and both tests derive their inputs from the same
// fixed sequence. That sequence stays within -30000..30000 except for samples 10 and 11, set to
// the two ends of the 16-bit range. Verdicts are looked for in standard output, refusals in
// standard error.
std::vector<int16_t> reference_samples() {
  std::vector<int16_t> s(1000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 7919) % 60001 - 30000);
  s[10] = 32767;
  s[11] = -32768;
  return s;
}

// The count given to sf_write_short is in single values, not frames, so 1000 values with two
// channels make 500 frames. A failed ASSERT leaves only this helper; the calling test runs on,
// marked as failed.
void write_sound(const std::string &name, const std::vector<int16_t> &s, int format,
                 int rate = 8000, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE *f = sf_open(name.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size())),
            static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// Low byte first whatever the host's byte order: -32768 becomes 00 80. The extra byte turns 1000
// samples into 2001 bytes, which no longer divide into samples.
void write_raw(const std::string &name, const std::vector<int16_t> &s, bool extraByte = false) {
  std::string bytes;
  for (int16_t v : s) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
  }
  if (extraByte) bytes.push_back('\0');
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // process reads it.
  std::ofstream(name, std::ios::binary) << bytes;
}

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Compare : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/tq8-compare-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    write_sound(path("ref.flac"), reference_samples(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string &name) { return dir_ + "/" + name; }
  // The shell splits args into words, so names in it must hold no blanks. It runs inside dir_,
  // which lets the tests use bare file names.
  Outcome compare(const std::string &args) {
    std::string out = path(".out"), err = path(".err");
    int raw = std::system(
        ("cd '" + dir_ + "' && '" TQ8_COMPARE "' " + args + " >'" + out + "' 2>'" + err + "'")
            .c_str());
    // std::system returns a wait status, not the exit code. A run ended by a signal gives -1,
    // which equals no expected status.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }
  std::string dir_;
};

// A test output made from the reference by one change, its verdict and a
// piece of the report that locates the change.
struct Case {
  const char *name;
  void (*change)(std::vector<int16_t> *);
  int status;
  const char *report;
};

// In "off by two", sample 37 differs by 1 and sample 600 by 2, so the first and the largest
// difference are at different places.
const Case kCases[] = {
    {"equal", [](std::vector<int16_t> *) {}, 0,
     "conforms: 1000 samples (reference 1000), identical"},
    {"off by one", [](std::vector<int16_t> *s) { (*s)[37] += 1, (*s)[500] -= 1; }, 0,
     "2 differ, the first at sample 37"},
    {"off by one at full scale",
     [](std::vector<int16_t> *s) { (*s)[10] = 32766, (*s)[11] = -32767; }, 0,
     "the first at sample 10"},
    {"off by two", [](std::vector<int16_t> *s) { (*s)[37] += 1, (*s)[600] -= 2; }, 1,
     "the largest by 2 at sample 600"},
    {"sign flipped", [](std::vector<int16_t> *s) { (*s)[900] = static_cast<int16_t>(-(*s)[900]); },
     1, "the first at sample 900"},
    {"one sample short", [](std::vector<int16_t> *s) { s->pop_back(); }, 1,
     "999 samples (reference 1000), lengths differ, equal over the shorter length"},
    {"one sample long", [](std::vector<int16_t> *s) { s->push_back(0); }, 1, "lengths differ"},
    {"empty", [](std::vector<int16_t> *s) { s->clear(); }, 1, "0 samples (reference 1000)"},
};

TEST_F(Compare, JudgesEachKindOfDifferenceInEveryFormat) {
  for (const Case &c : kCases) {
    // A fresh copy for each case, so changes do not add up.
    std::vector<int16_t> test = reference_samples();
    c.change(&test);
    write_raw(path("test.raw"), test);
    write_sound(path("test.wav"), test, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Both names hold the same samples but take the tool's two reading paths, headerless and
    // libsndfile; the verdict and report must agree.
    for (const char *name : {"test.raw", "test.wav"}) {
      Outcome r = compare(std::string("ref.flac ") + name);
      EXPECT_EQ(r.status, c.status) << c.name << ", " << name << ": " << r.out << r.err;
      EXPECT_NE(r.out.find(c.report), std::string::npos) << c.name << ", " << name << ": " << r.out;
    }
  }
}

TEST_F(Compare, RefusesWhatIsNotSixteenBitMonoAt8000Hz) {
  std::vector<int16_t> s = reference_samples();
  write_sound(path("16k.wav"), s, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000);
  write_sound(path("stereo.wav"), s, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2);
  write_sound(path("float.wav"), s, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  write_raw(path("odd.raw"), s, true);
  std::ofstream(path("text.wav")) << "not a sound file\n";
  struct {
    const char *args, *message;
  } cases[] = {
      {"ref.flac missing.wav", "missing.wav: "},
      {"missing.flac ref.flac", "missing.flac: "},
      {"ref.flac 16k.wav", "16000 Hz, not 8000"},
      {"ref.flac stereo.wav", "2 channels, not 1"},
      {"ref.flac float.wav", "not 16-bit PCM"},
      {"ref.flac odd.raw", "odd number of bytes"},
      {"text.wav ref.flac", "text.wav: "},
      {"ref.flac", "usage: tq8-compare REFERENCE TEST"},
      {"ref.flac ref.flac ref.flac", "usage: tq8-compare REFERENCE TEST"},
  };
  for (const auto &c : cases) {
    Outcome r = compare(c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out << r.err;
    // The fragment must be in standard error, since status 2 alone would not tell one refusal from
    // another.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
