// SPDX-License-Identifier: BSD-2-Clause
// The Windows build under Wine and the native build give the same ".TQS"
// bytes for the same PCM and the same PCM for the same ".TQS", read the same
// audio files (written here with libsndfile) and refuse the same ones with
// the same messages, and both open exactly the files named, whatever
// characters the names hold.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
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

// Speech-like sound: voiced stretches with gliding pitch and formant-like
// harmonics below 3800 Hz, noise bursts, pauses; samples in [-1, 1).
std::vector<double> speech(int rate, double seconds) {
  std::vector<double> out(static_cast<size_t>(rate * seconds));
  uint32_t seed = 12345;
  double phase = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    int segment = static_cast<int>(t / 0.4) % 5;
    double v = 0;
    if (segment < 3) {
      double f0 = 110 + 60 * std::sin(2 * M_PI * 0.7 * t) + 40 * segment;
      phase += 2 * M_PI * f0 / rate;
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
    out[i] = std::fmax(-32768, std::fmin(32767, v)) / 32768.0;
  }
  return out;
}

class CrossPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tq8-cross-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A run of either program in the test's folder: its exit status and what
  // it wrote to standard output and standard error (Wine's console ends
  // lines with CR LF; the CRs are dropped).
  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome native(const std::string &args) {
    return run(std::string("'") + TQ8_PROGRAM + "' " + args);
  }
  // Under parallel load Wine's own loader now and then dies of a signal
  // (status above 128 from the shell); such a run is tried again, three
  // times in all. Wine reads the command line and file names in the
  // locale's character set, UTF-8 here whatever the caller's.
  Outcome windows(const std::string &args, const std::string &program = TQ8_WINDOWS_BIN "/tq8.exe",
                  const std::string &environment = "") {
    Outcome r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      r = run(environment + " LC_ALL=C.UTF-8 '" + TQ8_WINE_RUN + "' '" + program + "' " + args);
      if (r.status >= 0 && r.status <= 128) break;
    }
    return r;
  }
  Outcome run(const std::string &line) {
    std::string outFile = path(".stdout"), errFile = path(".stderr");
    int raw = std::system(
        ("cd '" + dir_ + "' && " + line + " >'" + outFile + "' 2>'" + errFile + "'").c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(outFile), ""};
    for (char c : slurp(errFile))
      if (c != '\r') r.err += c;
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    return r;
  }
  std::string path(const std::string &name) { return dir_ + "/" + name; }
  // The names in a folder of the test's, sorted, "." and ".." left out.
  std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(path(folder).c_str());
    if (!d) return names;
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Twenty seconds of speech as headerless 8000 Hz 16-bit PCM.
  void write_input(const std::string &name) {
    std::string bytes;
    for (double x : speech(8000, 20)) {
      auto v = static_cast<int16_t>(std::lround(x * 32768));
      bytes.push_back(static_cast<char>(v & 0xFF));
      bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // Speech in any format libsndfile writes; the channels differ in level.
  void write_sound(const std::string &name, int format, int rate, int channels, double seconds) {
    std::vector<double> mono = speech(rate, seconds), frames;
    for (double x : mono)
      for (int c = 0; c < channels; ++c) frames.push_back(x * (1.0 - 0.1 * c));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_double(f, frames.data(), static_cast<sf_count_t>(mono.size())),
              static_cast<sf_count_t>(mono.size()));
    sf_close(f);
  }

  std::string dir_;
};

TEST_F(CrossPlatform, EncodeAndDecodeGiveIdenticalBytes) {
  write_input("in.raw");
  ASSERT_EQ(native("encode in.raw native.tqs").status, 0);
  ASSERT_EQ(windows("encode in.raw windows.tqs").status, 0);
  std::string a = slurp(path("native.tqs")), b = slurp(path("windows.tqs"));
  ASSERT_EQ(a.size(), b.size());
  size_t differentSlots = 0;
  for (size_t s = 0; s + 6 <= a.size(); s += 6)
    if (a.compare(s, 6, b, s, 6) != 0) ++differentSlots;
  std::printf("encode: %zu of %zu slots differ\n", differentSlots, a.size() / 6);
  EXPECT_EQ(differentSlots, 0u);

  for (const char *warp : {"1.0", "0.5", "1.5"}) {
    SCOPED_TRACE(warp);
    ASSERT_EQ(native(std::string("decode native.tqs native.raw --warp ") + warp).status, 0);
    ASSERT_EQ(windows(std::string("decode native.tqs windows.raw --warp ") + warp).status, 0);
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

// Files of each kind both programs read: the rates that are converted and
// the one that is not, sample formats, extensible WAV (which sox writes for
// more than two channels), FLAC, Ogg/Vorbis, Ogg/Opus and MP3.
struct SoundFile {
  const char *name;
  int format, rate, channels;
};

const SoundFile kSoundFiles[] = {
    {"pcm16_8k_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
    {"u8_8k_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 2},
    {"u8_16k_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 16000, 1},
    {"pcm16_16k_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2},
    {"pcm24_44k_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
    {"float_48k_mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1},
    {"extensible_pcm16_44k_3ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, 3},
    {"extensible_pcm24_48k_6ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 6},
    {"pcm16_44k_stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
    {"pcm24_8k_mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8000, 1},
    {"vorbis_44k_stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    {"vorbis_16k_mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 1},
    {"opus_48k_mono.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
    {"pcm16_22k_mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1},
    {"mpeg_44k_stereo.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2},
    {"mpeg_8k_mono.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1},
};

void PrintTo(const SoundFile &file, std::ostream *out) { *out << file.name; }

class CrossPlatformFiles : public CrossPlatform, public ::testing::WithParamInterface<SoundFile> {};

TEST_P(CrossPlatformFiles, EncodeMatches) {
  const SoundFile &file = GetParam();
  write_sound(file.name, file.format, file.rate, file.channels, 6.0);
  Outcome n = native(std::string("encode ") + file.name + " native.tqs");
  ASSERT_EQ(n.status, 0) << n.err;
  Outcome w = windows(std::string("encode ") + file.name + " windows.tqs");
  ASSERT_EQ(w.status, 0) << w.err;
  std::string a = slurp(path("native.tqs")), b = slurp(path("windows.tqs"));
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 0u);
  size_t differentSlots = 0;
  for (size_t s = 0; s + 6 <= a.size(); s += 6)
    if (a.compare(s, 6, b, s, 6) != 0) ++differentSlots;
  std::printf("%s: %zu of %zu slots differ\n", file.name, differentSlots, a.size() / 6);
  if (file.rate == 8000) {
    EXPECT_EQ(differentSlots, 0u);
  } else {
    // libsoxr designs its filters and FFT twiddles with the C library's sin,
    // cos and sincosf, whose last bits differ now and then between glibc and
    // MinGW-w64; the resampled samples then differ by an ulp here and there,
    // and a slot now and then.
    EXPECT_LE(differentSlots, a.size() / 6 / 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossPlatformFiles, ::testing::ValuesIn(kSoundFiles),
                         [](const ::testing::TestParamInfo<SoundFile> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(CrossPlatform, DecodeToWavAndRawGivesIdenticalFiles) {
  write_sound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 6.0);
  ASSERT_EQ(native("encode in.wav in.tqs").status, 0);
  for (const char *output : {"out.wav", "out.raw"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(windows(std::string("decode in.tqs windows_") + output).status, 0);
    ASSERT_EQ(native(std::string("decode in.tqs native_") + output).status, 0);
    std::string a = slurp(path(std::string("native_") + output));
    EXPECT_GT(a.size(), 8000u);
    EXPECT_TRUE(a == slurp(path(std::string("windows_") + output)));
  }
}

// The simulated channel draws the same losses and bit errors on both.
TEST_F(CrossPlatform, LossyChannelGivesIdenticalBytes) {
  write_sound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 6.0);
  ASSERT_EQ(native("encode in.wav in.tqs").status, 0);
  for (const char *options :
       {"--loss 10:3 --seed 7", "--ber 1 --seed 3", "--loss 5 --ber 2 --conceal none"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(windows(std::string("decode in.tqs windows.raw ") + options).status, 0);
    ASSERT_EQ(native(std::string("decode in.tqs native.raw ") + options).status, 0);
    std::string a = slurp(path("native.raw"));
    EXPECT_GT(a.size(), 8000u);
    EXPECT_TRUE(a == slurp(path("windows.raw")));
  }
}

// Ogg TQ8 written and read by either program: the same bytes, samples,
// inspection and damage report.
TEST_F(CrossPlatform, OggTq8GivesIdenticalBytes) {
  write_sound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 12.0);
  ASSERT_EQ(native("encode -q --tag TITLE=Both in.wav in.tq8").status, 0);
  ASSERT_EQ(native("convert in.tq8 in.tqs").status, 0);
  ASSERT_EQ(windows("convert in.tqs windows.tq8").status, 0);
  ASSERT_EQ(native("convert in.tqs native.tq8").status, 0);
  EXPECT_TRUE(slurp(path("native.tq8")) == slurp(path("windows.tq8")));
  ASSERT_EQ(windows("convert in.tq8 windows.tqs").status, 0);
  EXPECT_TRUE(slurp(path("in.tqs")) == slurp(path("windows.tqs")));
  std::string damaged = slurp(path("in.tq8"));
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  std::ofstream(path("bad.tq8"), std::ios::binary) << damaged;
  for (const char *input : {"in.tq8", "bad.tq8"}) {
    SCOPED_TRACE(input);
    Outcome n = native(std::string("decode -q ") + input + " native.raw");
    Outcome w = windows(std::string("decode -q ") + input + " windows.raw");
    ASSERT_EQ(n.status, 0) << n.err;
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, n.err);
    std::string a = slurp(path("native.raw"));
    EXPECT_EQ(a.size(), 2u * 96000);
    EXPECT_TRUE(a == slurp(path("windows.raw")));
    Outcome ni = native(std::string("info --json ") + input);
    Outcome wi = windows(std::string("info --json ") + input);
    EXPECT_EQ(wi.out, ni.out);
  }
}

// What neither program reads, each refuses with the same message and status.
TEST_F(CrossPlatform, RefuseTheSameFilesWithTheSameMessages) {
  std::ofstream(path("text.wav")) << "not a sound file\n";
  write_sound("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 0.0);
  write_sound("whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 1.0);
  std::string flac = slurp(path("whole.flac"));
  std::ofstream(path("cut.flac"), std::ios::binary) << flac.substr(0, 20);
  for (const char *input : {"missing.wav", "text.wav", "empty.wav", "cut.flac"}) {
    SCOPED_TRACE(input);
    Outcome n = native(std::string("encode ") + input + " out.tqs");
    Outcome w = windows(std::string("encode ") + input + " out.tqs");
    EXPECT_NE(n.status, 0);
    EXPECT_EQ(w.status, n.status);
    EXPECT_FALSE(n.err.empty());
    EXPECT_EQ(w.err, n.err);
  }
}

// Names outside any ANSI code page: Greek (whose nearest ASCII is a name of
// its own), Japanese, and characters beyond the Basic Multilingual Plane
// (two UTF-16 units each), for input and output files and for folders. The
// Windows program reads and writes exactly the files named, gives the
// native program's bytes and messages, and leaves every other file alone:
// a decoy named with the nearest ASCII, and no temporary file left behind.
TEST_F(CrossPlatform, NamesBeyondTheCodePageNameExactlyTheirFiles) {
  const struct {
    const char *folder, *name, *decoy;
  } kNames[] = {{"", "Ωmega", "Omega"}, {"日本語/", "音声", nullptr}, {"🎙/", "mic😀", nullptr}};
  write_sound("speech.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 3.0);
  ASSERT_EQ(native("encode speech.wav expected.tqs").status, 0);
  ASSERT_EQ(native("decode expected.tqs expected.wav").status, 0);
  const std::string speechWav = slurp(path("speech.wav")),
                    expectedTqs = slurp(path("expected.tqs")),
                    expectedWav = slurp(path("expected.wav"));
  for (const auto &n : kNames) {
    SCOPED_TRACE(n.name);
    const std::string folder = n.folder, name = n.name, in = folder + "in_" + name + ".wav",
                      tqs = folder + "out_" + name + ".tqs", wav = folder + "dec_" + name + ".wav";
    if (!folder.empty()) {
      ASSERT_EQ(std::system(("mkdir '" + path(folder) + "'").c_str()), 0);
    }
    std::ofstream(path(in), std::ios::binary) << speechWav;
    std::vector<std::string> expected = {"dec_" + name + ".wav", "in_" + name + ".wav",
                                         "out_" + name + ".tqs"};
    if (n.decoy) {
      for (const char *kind : {"dec_", "out_"}) {
        std::string decoy = kind + std::string(n.decoy) + (kind[0] == 'd' ? ".wav" : ".tqs");
        std::ofstream(path(folder + decoy)) << "keep\n";
        expected.push_back(decoy);
      }
      expected.insert(expected.end(), {"expected.tqs", "expected.wav", "speech.wav"});
    }
    // The output is written twice: created, then replaced. The encoder's
    // input has an ASCII name once, so that the output's name is tried
    // even where the input's fails.
    for (int pass = 0; pass < 2; ++pass) {
      Outcome e = windows("encode '" + (pass == 0 ? std::string("speech.wav") : in) + "' '" + tqs +
                          "' --quiet");
      EXPECT_EQ(e.status, 0) << e.err;
      EXPECT_TRUE(slurp(path(tqs)) == expectedTqs);
      Outcome d = windows("decode '" + tqs + "' '" + wav + "' --quiet");
      EXPECT_EQ(d.status, 0) << d.err;
      EXPECT_TRUE(slurp(path(wav)) == expectedWav);
    }
    Outcome wi = windows("info '" + tqs + "'"), ni = native("info '" + tqs + "'");
    EXPECT_EQ(wi.status, 0) << wi.err;
    EXPECT_EQ(wi.out, ni.out);
    // A name that is not there: the same message, naming it.
    const std::string missing = "encode '" + folder + "missing_" + name + ".wav' '" + tqs + "'";
    Outcome wm = windows(missing), nm = native(missing);
    EXPECT_EQ(wm.status, 1);
    EXPECT_NE(nm.err.find("missing_" + name), std::string::npos) << nm.err;
    EXPECT_EQ(wm.err, nm.err);
    if (n.decoy) {
      EXPECT_TRUE(slurp(path(folder + "out_" + n.decoy + ".tqs")) == "keep\n");
      EXPECT_TRUE(slurp(path(folder + "dec_" + n.decoy + ".wav")) == "keep\n");
    }
    std::vector<std::string> present = listing(folder);
    present.erase(std::remove_if(present.begin(), present.end(),
                                 [&](const std::string &f) {
                                   return f + "/" == kNames[1].folder ||
                                          f + "/" == kNames[2].folder;
                                 }),
                  present.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
  }
}

// The program finds the plug-in module beside itself, or where TQ8_PLUGIN
// says, by a name in the ANSI code page (the host library loads modules by
// such names): a folder named in that code page works, and one named
// outside it is not found, rather than its nearest ASCII look-alike being
// loaded.
TEST_F(CrossPlatform, PluginFolderNamedInTheCodePageOnly) {
  const struct {
    const char *folder, *lookAlike;
    bool fromEnvironment;
    int status;
  } kFolders[] = {{"café", nullptr, false, 0},
                  {"Ωmega", "Omega", false, 1},
                  {"naïve", nullptr, true, 0},
                  {"Ωhm", "Ohm", true, 1}};
  std::ofstream(path("in.raw"), std::ios::binary) << std::string(16000, '\0');
  const std::string bin = TQ8_WINDOWS_BIN;
  for (const auto &f : kFolders) {
    SCOPED_TRACE(f.folder);
    const std::string folder = path(f.folder);
    // tq8.exe with every DLL beside it (the host library, the plug-in and the
    // third-party ones), the plug-in then taken away where it must be missing.
    std::string copy =
        "mkdir '" + folder + "' && cp '" + bin + "/tq8.exe' '" + bin + "'/*.dll '" + folder + "/'";
    if (f.status != 0) copy += " && rm '" + folder + "/tq8codec.dll'";
    if (f.lookAlike)
      copy += " && mkdir '" + path(f.lookAlike) + "' && cp '" + bin + "/tq8codec.dll' '" +
              path(f.lookAlike) + "/'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    // Wine names the root of the Unix file system Z:.
    Outcome r = f.fromEnvironment ? windows("encode in.raw out.tqs --quiet", bin + "/tq8.exe",
                                            "TQ8_PLUGIN='Z:" + folder + "/tq8codec.dll'")
                                  : windows("encode in.raw out.tqs --quiet", folder + "/tq8.exe");
    EXPECT_EQ(r.status, f.status) << r.err;
    if (f.status != 0) {
      EXPECT_NE(r.err.find("cannot find the plug-in module"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
