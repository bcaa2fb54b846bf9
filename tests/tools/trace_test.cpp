// SPDX-License-Identifier: BSD-2-Clause
// tq8 trace: the picture's summary and text escaping in-process, and the
// command as a process: rows against the slots of encode, ranges, inputs
// of every kind, the picture's size, and bad input.
#include "trace.h"

#include <gtest/gtest.h>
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

// A speech-like test signal at 8000 Hz: voiced stretches of gliding pitch,
// noise bursts and pauses, so that every frame class occurs.
std::vector<int16_t> test_signal(size_t n) {
  // Samples depend only on their index and a fixed seed, so a longer signal starts with exactly
  // the samples of a shorter one and every run sees the same input.
  std::vector<int16_t> pcm(n);
  uint32_t seed = 12345;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each second repeats one pattern: 0.55 s voiced, 0.2 s noise, then 0.25 s in which v stays 0.
    double t = static_cast<double>(i) / 8000.0, part = std::fmod(t, 1.0);
    // The unsigned product wraps modulo 2^32, which is well defined. Bits 16 to 30 give 0 to
    // 32767, scaled to a range from -1 to just below 1.
    seed = seed * 1103515245u + 12345u;
    double noise = static_cast<double>((seed >> 16) & 0x7FFF) / 16384.0 - 1.0;
    // Phase is summed step by step rather than computed as frequency times t, so the pitch glides
    // between 50 and 170 Hz without jumps in the waveform.
    phase += 2 * M_PI * (110 + 60 * std::sin(2 * M_PI * 0.3 * t)) / 8000.0;
    double v = 0;
    if (part < 0.55)
      for (int h = 1; h <= 10; ++h) v += 0.3 * std::sin(h * phase) / h;
    else if (part < 0.75)
      v = 0.15 * noise;
    // The ten harmonics can add up to at most 0.3 * 2.93 = 0.88, or about 17600 after scaling, so
    // the cast to 16 bits cannot overflow.
    pcm[i] = static_cast<int16_t>(std::lround(20000 * v));
  }
  return pcm;
}

std::string raw_bytes(const std::vector<int16_t> &pcm) {
  std::string bytes;
  for (int16_t s : pcm) {
    // Low byte first, whatever the byte order of the host: -2 becomes FE FF.
    bytes += static_cast<char>(s & 0xFF);
    bytes += static_cast<char>((s >> 8) & 0xFF);
  }
  return bytes;
}

// --- the summary, in-process ---

TEST(TracePicture, MergedColumnsEqualColumnsOfTheFinalSpan) {
  // The length must be large enough to force columns to merge; the assertion that span exceeds 1
  // guards this.
  std::vector<int16_t> pcm = test_signal(150001);
  const int64_t first = 1000;
  TracePicture *p = new TracePicture;
  picture_start(p, first);
  // Uneven pieces, and frames placed at every 180th position (one before
  // the first sample, which belongs to column 0).
  std::vector<int64_t> frameAt;
  // Piece lengths run 1, 8, 57, 400, 801, 608 and so on. The + 1 keeps them from reaching 0, which
  // would loop forever, and min() trims the last piece.
  for (size_t done = 0, piece = 1; done < pcm.size(); piece = piece * 7 % 1000 + 1) {
    size_t n = std::min(piece, pcm.size() - done);
    picture_add_samples(p, first + static_cast<int64_t>(done), pcm.data() + done, n);
    done += n;
    // A frame is added only once the sample at its centre is in. Frame 1 sits at offset 89, so it
    // waits until at least 90 samples are done.
    while (static_cast<int64_t>(frameAt.size()) * 180 - 91 < static_cast<int64_t>(done)) {
      TraceFrame f{};
      f.centre = first + static_cast<int64_t>(frameAt.size()) * 180 - 91;
      // Class, pitch and pv are functions of the frame's index alone, so the check below can
      // recompute them from k without keeping the frames.
      f.frameClass = static_cast<int>(frameAt.size() % 4);
      f.pitch = static_cast<float>(40 + frameAt.size() % 50);
      f.pv = static_cast<float>(frameAt.size() % 11) / 10.0f;
      picture_add_frame(p, f);
      // Frame 0 has its centre at 1000 - 91 = 909, before the first sample; the expected position
      // is clamped to 1000 so that it falls in column 0.
      frameAt.push_back(std::max(f.centre, first));
    }
  }
  ASSERT_GT(p->span, 1);
  ASSERT_LE(p->used, kTraceColumns);
  ASSERT_GT(p->used, kTraceColumns / 2);
  EXPECT_EQ(p->frames, static_cast<int64_t>(frameAt.size()));
  for (int i = 0; i < p->used; ++i) {
    SCOPED_TRACE(i);
    // Span counts samples, so column i covers pcm from i * span up to, but not including, (i + 1)
    // * span; the last column may be shorter.
    size_t from = static_cast<size_t>(i * p->span);
    size_t to = std::min(pcm.size(), from + static_cast<size_t>(p->span));
    const TraceColumn &c = p->columns[i];
    ASSERT_TRUE(c.hasSamples);
    EXPECT_EQ(c.low, *std::min_element(pcm.begin() + from, pcm.begin() + to));
    EXPECT_EQ(c.high, *std::max_element(pcm.begin() + from, pcm.begin() + to));
    int32_t counts[4] = {0, 0, 0, 0};
    // The starting limits lie outside the possible values (pv is 0 to 1, pitch about 90 to 200
    // Hz), so the first matching frame replaces them.
    float pvLow = 2, pvHigh = -1, hzLow = 1e9f, hzHigh = 0;
    for (size_t k = 0; k < frameAt.size(); ++k) {
      if ((frameAt[k] - first) / p->span != i) continue;
      counts[k % 4] += 1;
      float pv = static_cast<float>(k % 11) / 10.0f;
      pvLow = std::min(pvLow, pv), pvHigh = std::max(pvHigh, pv);
      // Only classes 0 and 1, voiced and mixed, count towards the pitch range; a column holding
      // just the other two has no pitch to compare.
      if (k % 4 < 2) {
        // Pitch is a period in samples, so 40 means 200 Hz. The comparison below is exact, so
        // dividing in double and then narrowing to float matters here.
        float hz = static_cast<float>(8000.0 / static_cast<double>(40 + k % 50));
        hzLow = std::min(hzLow, hz), hzHigh = std::max(hzHigh, hz);
      }
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.classCount[k], counts[k]);
    // Without frames the limits above still hold their starting values, which say nothing about
    // the column, so the comparison is skipped.
    if (counts[0] + counts[1] + counts[2] + counts[3] > 0) {
      EXPECT_EQ(c.pvLow, pvLow);
      EXPECT_EQ(c.pvHigh, pvHigh);
    }
    if (counts[0] + counts[1] > 0) {
      EXPECT_EQ(c.pitchLow, hzLow);
      EXPECT_EQ(c.pitchHigh, hzHigh);
    }
  }
  for (int i = p->used; i < kTraceColumns; ++i) EXPECT_FALSE(p->columns[i].hasSamples);
  delete p;
}

TEST(TracePicture, TextIsEscapedAndMadeValidUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    // Each invalid byte gets its own replacement character, so a three-byte surrogate gives three.
    // Reading resumes right after a bad byte: the '<' that interrupts a sequence is still seen and
    // escaped.
    std::string in, out;
  } cases[] = {
      {"plain name.wav", "plain name.wav"},
      {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&apos;e"},
      {"tab\there\x7f", "tab" + fffd + "here" + fffd},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", fffd + fffd},                        // bytes that never start UTF-8
      {"\xc0\xaf", fffd + fffd},                        // overlong '/'
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"x\xe2\x82", "x" + fffd + fffd},                 // cut short at the end
      {"\xe2\x82<", fffd + fffd + "&lt;"},              // cut short by markup
  };
  for (const Case &c : cases) EXPECT_EQ(xml_escaped(c.in), c.out) << c.in;
}

// --- the command, as a process ---

struct Outcome {
  // Exit code of the shell line, or -1 if the shell did not exit normally. For a pipe this is the
  // status of its last command.
  int status;
  std::string out, err;
};

// Gives each test its own temporary folder, in which it writes inputs, runs shell lines and reads
// back results, so that tests cannot see each other's files.
class TraceCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tq8-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const std::string &name) const { return dir_ + "/" + name; }

  std::string read(const std::string &name) const {
    // A file that cannot be opened reads as an empty string, the same as an empty file; exists()
    // tells the two apart.
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void write(const std::string &name, const std::string &bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a following command opens it.
    std::ofstream(file(name), std::ios::binary) << bytes;
  }

  bool exists(const std::string &name) const {
    struct stat st;
    return stat(file(name).c_str(), &st) == 0;
  }

  // Runs a shell line in the test folder; $TQ8 is the program.
  Outcome sh(const std::string &line) const {
    // The parentheses make the redirections cover the whole line, including pipes and && chains,
    // while a redirection inside the line, such as > /dev/full, still takes precedence for its own
    // command.
    std::string command =
        "cd '" + dir_ + "' && TQ8='" + TQ8_PROGRAM + "' && (" + line + ") >.out 2>.err";
    int raw = std::system(command.c_str());
    // Both captures must be read before they are removed below; removing them keeps one run's
    // output from being taken for the next one's.
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(".out"), read(".err")};
    std::remove(file(".out").c_str());
    std::remove(file(".err").c_str());
    return r;
  }

  std::string dir_;
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, so the number of lines is the header plus the rows.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  // Empty fields in the middle are kept, but an empty last one is dropped: "a,b," gives two
  // fields.
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

TEST_F(TraceCommand, RowKDescribesSlotKOfEncode) {
  const char *names[4] = {"voiced", "mixed", "unvoiced", "silent"};
  // Lengths around the 180-sample block: 1, 179 and 180 give one row, 181 gives two and 24000
  // gives 134.
  for (size_t samples : {size_t{1}, size_t{179}, size_t{180}, size_t{181}, size_t{24000}}) {
    SCOPED_TRACE(samples);
    write("in.raw", raw_bytes(test_signal(samples)));
    Outcome t = sh("$TQ8 trace in.raw");
    ASSERT_EQ(t.status, 0) << t.err;
    ASSERT_EQ(sh("$TQ8 encode in.raw in.tqs").status, 0);
    std::string tqs = read("in.tqs");
    // Each slot takes 6 bytes, and a partial block counts as a whole one.
    ASSERT_EQ(tqs.size(), 6 * ((samples + 179) / 180));
    std::vector<std::string> lines = lines_of(t.out);
    ASSERT_EQ(lines[0],
              "frame,time,class,class_name,pitch,pitch_hz,pv,res_energy,energy,level,"
              "lpc1,lpc2,lpc3,lpc4,lpc5,lpc6,lpc7,lpc8,lpc9,lpc10");
    // One row per slot, the last from the zero-padded partial block.
    size_t rows = lines.size() - 1;
    ASSERT_EQ(rows, (samples + 179) / 180);
    for (size_t k = 0; k < rows; ++k) {
      std::vector<std::string> f = fields_of(lines[k + 1]);
      ASSERT_EQ(f.size(), 20u) << lines[k + 1];
      EXPECT_EQ(f[0], std::to_string(k));
      char time[32];
      // Row 0 lies at sample -91, a slightly negative time, and row 1 at sample 89, or about
      // 0.0111 s. The comparison is on text, so the five decimals must match too.
      std::snprintf(time, sizeof time, "%.5f", (180.0 * static_cast<double>(k) + 179 - 270) / 8000);
      EXPECT_EQ(f[1], time) << "row " << k;
      int frameClass = std::stoi(f[2]);
      EXPECT_EQ(f[3], names[frameClass]);
      // The low two bits of a slot's first byte hold the class, which ties each row to the encoded
      // slot with the same index.
      EXPECT_EQ(frameClass, tqs[6 * k] & 3) << "row " << k;
    }
  }
}

TEST_F(TraceCommand, EveryKindOfInputGivesTheSameRows) {
  std::string raw = raw_bytes(test_signal(8000));
  write("in.raw", raw);
  // The same samples as a WAV file at 8000 Hz.
  auto le = [](uint32_t v, int n) {
    // Writes the low n bytes of v, least significant first: 8000 in four bytes is 40 1F 00 00.
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  // A 44-byte header for 16-bit mono PCM. The RIFF size leaves out its own first 8 bytes, hence 36
  // plus the data: 16036 for these 16000 bytes.
  write("in.wav", "RIFF" + le(36 + static_cast<uint32_t>(raw.size()), 4) + "WAVEfmt " + le(16, 4) +
                      le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) +
                      "data" + le(static_cast<uint32_t>(raw.size()), 4) + raw);
  Outcome reference = sh("$TQ8 trace in.raw");
  ASSERT_EQ(reference.status, 0) << reference.err;
  // Standard output must match byte for byte, so the lines that also write a file show that no
  // extra text gets mixed into the rows.
  for (const char *line :
       {"$TQ8 trace in.wav", "cat in.raw | $TQ8 trace -", "$TQ8 trace - < in.raw",
        "$TQ8 trace in.raw --csv out.csv && cat out.csv",
        "$TQ8 trace in.raw --csv - --svg out.svg"}) {
    SCOPED_TRACE(line);
    Outcome r = sh(line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
  }
}

TEST_F(TraceCommand, StartAndEndKeepTheRowsCentredInTheirSpan) {
  write("in.raw", raw_bytes(test_signal(3 * 8000 + 77)));
  Outcome full = sh("$TQ8 trace in.raw");
  ASSERT_EQ(full.status, 0) << full.err;
  std::vector<std::string> all = lines_of(full.out);
  struct Case {
    const char *options;
    // Bounds of -1 and 1e9 mean the option was not given. The lower one must be negative because
    // row 0 has a negative time: it stays with --end 0.25 alone but goes with --start 0.
    double start, end;
  } cases[] = {
      {"--start 1 --end 2", 1, 2},     {"--start 0.5", 0.5, 1e9}, {"--end 0.25", -1, 0.25},
      {"--start 0 --end 0.1", 0, 0.1}, {"--start 2.9", 2.9, 1e9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Outcome r = sh(std::string("$TQ8 trace in.raw --csv - --svg part.svg ") + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The very rows of the whole trace: frame numbers and values as coded
    // from the start of the input.
    std::string expected = all[0] + "\n";
    for (size_t k = 1; k < all.size(); ++k) {
      double time = std::stod(fields_of(all[k])[1]);
      // The start is included and the end is not. For 0 to 0.1 s the centres must lie in samples 0
      // to 799, which keeps frames 1 to 4.
      if (time >= c.start && time < c.end) expected += all[k] + "\n";
    }
    EXPECT_EQ(r.out, expected);
    std::string svg = read("part.svg");
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
  }
}

TEST_F(TraceCommand, PictureSizeIsBoundedAndItsTitleEscaped) {
  // Ten minutes through a pipe, whose length is not known in advance, and
  // two seconds from a file with markup in its name.
  write("long.raw", raw_bytes(test_signal(600 * 8000)));
  // 4800000 samples make 26666.7 blocks, which round up to the 26667 frames expected in the
  // picture.
  Outcome r = sh("cat long.raw | $TQ8 trace - --svg long.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = read("long.svg");
  EXPECT_LT(svg.size(), 300000u);
  EXPECT_NE(svg.find("26667 frames"), std::string::npos);
  EXPECT_NE(svg.find(">10:00<"), std::string::npos) << "the axis ends with a tick at 10:00";
  EXPECT_NE(svg.find("time (min:s)"), std::string::npos);
  EXPECT_NE(svg.find("tq8 trace: standard input<"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  write("a&b<c>.raw", raw_bytes(test_signal(16000)));
  // The quotes keep the shell from acting on the markup characters in the name.
  r = sh("$TQ8 trace 'a&b<c>.raw' --svg short.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  svg = read("short.svg");
  EXPECT_NE(svg.find("tq8 trace: a&amp;b&lt;c&gt;.raw<"), std::string::npos);
  EXPECT_NE(svg.find(">2.0<"), std::string::npos) << "the axis ends with a tick at 2.0 s";
  EXPECT_LT(svg.size(), 300000u);
}

TEST_F(TraceCommand, BadUseFailsCleanly) {
  write("ok.raw", raw_bytes(test_signal(4000)));
  write("empty.raw", "");
  write("keep.csv", "precious");
  struct Case {
    const char *line;
    // Status 1 is for inputs or outputs that fail while running, 2 for a wrong command line; only
    // the latter prints the usage text.
    int status;
    const char *message;   // part of standard error
    // Each case names a different output file, as all of them share one folder and a leftover
    // would mislead a later check. Null means there is no file to look for.
    const char *noOutput;  // a file that must not appear
  } cases[] = {
      {"$TQ8 trace missing.raw --csv o1.csv", 1, "missing.raw", "o1.csv"},
      {"$TQ8 trace missing.wav --svg o2.svg", 1, "missing.wav", "o2.svg"},
      {"$TQ8 trace empty.raw --csv o3.csv --svg o3.svg", 1, "empty", "o3.csv"},
      {"$TQ8 trace - --csv o4.csv < /dev/null", 1, "empty", "o4.csv"},
      {"$TQ8 trace ok.raw --start 1 --csv o5.csv", 1, "before --start", "o5.csv"},
      {"$TQ8 trace ok.raw --svg nodir/o6.svg --csv o6.csv", 1, "nodir/o6.svg", "o6.csv"},
      {"$TQ8 trace ok.raw > /dev/full", 1, "standard output", nullptr},
      {"$TQ8 trace empty.raw --csv keep.csv", 1, "empty", nullptr},
      {"$TQ8 trace ok.raw --start abc --csv o7.csv", 2, "'abc' is not a number", "o7.csv"},
      {"$TQ8 trace ok.raw --start -1 --csv o8.csv", 2, "'-1'", "o8.csv"},
      {"$TQ8 trace ok.raw --start 0.4 --end 0.2", 2, "--end must lie after --start", nullptr},
      {"$TQ8 trace ok.raw --end", 2, "--end needs a value", nullptr},
      {"$TQ8 trace ok.raw --csv - --svg -", 2, "only one", nullptr},
      {"$TQ8 trace ok.raw --loud", 2, "--loud", nullptr},
      {"$TQ8 trace ok.raw ok.raw", 2, "one INPUT", nullptr},
      {"$TQ8 trace", 2, "one INPUT", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Outcome r = sh(c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage:") != std::string::npos, c.status == 2) << r.err;
    if (c.noOutput) {
      EXPECT_FALSE(exists(c.noOutput));
    }
  }
  // A run that fails on its input must leave an output file that was already there unchanged.
  EXPECT_EQ(read("keep.csv"), "precious");
  Outcome listing = sh("ls -a");
  // Looks once, after all cases, for names containing .tmp- that a failed run might have left
  // behind.
  EXPECT_EQ(listing.out.find(".tmp-"), std::string::npos) << listing.out;
}

}  // namespace
