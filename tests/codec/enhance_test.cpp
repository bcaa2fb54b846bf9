// SPDX-License-Identifier: BSD-2-Clause
// The enhancer: its argument checks, output that depends only on the
// samples (not on the pieces, not on the enhancer), the decoder's output
// changed in content but not in length at any warp and with comfort noise,
// the trainer's model of the learned filter, and the level of the enhanced
// speech against the encoder's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include "codec/base/memory.h"
#include "learned_filter_fixture.h"
#include "recorded_prompts.h"
#include "speech_signal.h"
#include "synthesis/enhance.h"
#include "synthesis/learned_filter.h"

namespace {

const int kFrames = 400;  // 9 s of the speech-like signal

std::vector<int16_t> speech(uint32_t seed, int frames) {
  SpeechSignal signal;
  speech_signal_init(&signal, seed);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * LBC_FRAME_SAMPLES);
  speech_signal_generate(&signal, pcm.data(), static_cast<int32_t>(pcm.size()));
  return pcm;
}

std::vector<uint8_t> encode(const std::vector<int16_t> &pcm) {
  LbcHandle *encoder = nullptr;
  EXPECT_EQ(lbc_encoder_create(&encoder), LBC_OK);
  std::vector<uint8_t> slots(pcm.size() / LBC_FRAME_SAMPLES * LBC_SLOT_BYTES);
  for (size_t k = 0; k * LBC_FRAME_SAMPLES < pcm.size(); ++k)
    EXPECT_EQ(lbc_encode_slot(encoder, &pcm[k * LBC_FRAME_SAMPLES], &slots[k * LBC_SLOT_BYTES]),
              LBC_OK);
  lbc_encoder_destroy(&encoder);
  return slots;
}

// Decodes every slot at the warp, asking for comfort noise after every
// comfortEvery-th call (0: never); enhanced through an enhancer when one is
// given, frame by frame as a client does.
std::vector<int16_t> decode(const std::vector<uint8_t> &slots, float warp, int comfortEvery,
                            LbcEnhancer *enhancer) {
  LbcHandle *decoder = nullptr;
  EXPECT_EQ(lbc_decoder_create(&decoder), LBC_OK);
  EXPECT_EQ(lbc_set_warp(decoder, warp), LBC_OK);
  std::vector<int16_t> out;
  size_t next = 0, n = slots.size() / LBC_SLOT_BYTES;
  uint8_t need = 1;
  for (int call = 1; next < n || (lbc_needs_input(decoder, &need) == LBC_OK && !need); ++call) {
    if (comfortEvery > 0 && call % comfortEvery == 0) lbc_request_comfort_noise(decoder);
    int16_t pcm[LBC_FRAME_SAMPLES];
    uint16_t count = 0;
    uint8_t consumed = 0;
    if (lbc_decode_slot(decoder, next < n ? &slots[next * LBC_SLOT_BYTES] : nullptr, pcm, &count,
                        &consumed) != LBC_OK)
      break;
    next += consumed;
    if (enhancer) {
      EXPECT_EQ(lbc_enhance(enhancer, pcm, count), LBC_OK);
    }
    out.insert(out.end(), pcm, pcm + count);
  }
  lbc_decoder_destroy(&decoder);
  return out;
}

double power(const std::vector<int16_t> &x) {
  double sum = 0.0;
  for (int16_t v : x) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(x.size());
}

TEST(Enhancer, ChecksItsArguments) {
  EXPECT_EQ(lbc_enhancer_create(nullptr), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_enhancer_destroy(nullptr), LBC_E_NULL_ARGUMENT);
  LbcEnhancer *e = nullptr;
  EXPECT_EQ(lbc_enhance(e, nullptr, 0), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_enhancer_reset(e), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_enhancer_destroy(&e), LBC_E_BAD_HANDLE);

  codec_alloc_fail_after(0);
  e = reinterpret_cast<LbcEnhancer *>(&e);
  EXPECT_EQ(lbc_enhancer_create(&e), LBC_E_NO_MEMORY);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(e, nullptr);

  long live = codec_alloc_live();
  ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
  int16_t pcm[4] = {100, -100, 100, -100};
  EXPECT_EQ(lbc_enhance(e, nullptr, 1), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_enhance(e, nullptr, 0), LBC_OK);
  EXPECT_EQ(lbc_enhance(e, pcm, 4), LBC_OK);
  EXPECT_EQ(lbc_enhancer_reset(e), LBC_OK);
  LbcEnhancer *copy = e;
  EXPECT_EQ(lbc_enhancer_destroy(&e), LBC_OK);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(lbc_enhancer_destroy(&e), LBC_E_BAD_HANDLE);
  (void)copy;
  EXPECT_EQ(codec_alloc_live(), live);
}

// The output depends on the samples alone: the same on a second enhancer,
// after a reset, and whatever the sizes of the pieces.
TEST(Enhancer, OutputDependsOnTheSamplesOnly) {
  const std::vector<int16_t> decoded = decode(encode(speech(7, kFrames)), 1.0f, 0, nullptr);
  auto enhanced = [&](LbcEnhancer *e, size_t piece) {
    std::vector<int16_t> x = decoded;
    for (size_t at = 0; at < x.size(); at += piece) {
      uint32_t n = static_cast<uint32_t>(std::min(piece, x.size() - at));
      EXPECT_EQ(lbc_enhance(e, &x[at], n), LBC_OK);
    }
    return x;
  };
  LbcEnhancer *first = nullptr, *second = nullptr;
  ASSERT_EQ(lbc_enhancer_create(&first), LBC_OK);
  ASSERT_EQ(lbc_enhancer_create(&second), LBC_OK);
  const std::vector<int16_t> reference = enhanced(first, LBC_FRAME_SAMPLES);
  EXPECT_NE(reference, decoded);
  EXPECT_EQ(enhanced(second, LBC_FRAME_SAMPLES), reference);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{41}, size_t{1000}, decoded.size()}) {
    ASSERT_EQ(lbc_enhancer_reset(first), LBC_OK);
    EXPECT_EQ(enhanced(first, piece), reference) << "pieces of " << piece;
  }
  lbc_enhancer_destroy(&first);
  lbc_enhancer_destroy(&second);
}

// The learned filter computes what its trainer computed (in float64) on a
// stretch of decoded speech: the band gains at every hop boundary and the
// output samples, within rounding.
TEST(Enhancer, LearnedFilterMatchesItsTrainer) {
  static LearnedFilterState state;
  learned_filter_reset(&state);
  const int count = static_cast<int>(sizeof kFixtureInput / sizeof kFixtureInput[0]);
  int16_t pcm[count];
  int hops = 0;
  for (int i = 0; i < count; ++i) {
    pcm[i] = kFixtureInput[i];
    learned_filter_samples(&state, &pcm[i], 1);
    if ((i + 1) % LEARNED_HOP == 0) {
      for (int b = 0; b < LEARNED_BANDS; ++b)
        ASSERT_NEAR(state.gainsDb[b], kFixtureGains[hops][b], 1e-3)
            << "hop " << hops << ", band " << b;
      ++hops;
    }
  }
  EXPECT_EQ(hops, static_cast<int>(sizeof kFixtureGains / sizeof kFixtureGains[0]));
  int differ = 0;
  for (int i = 0; i < count; ++i) {
    ASSERT_NEAR(pcm[i], kFixtureOutput[i], 1) << i;
    differ += pcm[i] != kFixtureInput[i];
  }
  EXPECT_GT(differ, count / 2);
}

// Signals far from decoded speech (full scale, a single frequency, noise,
// an impulse train, silence) come out bounded: the band gains stop at 12
// dB and the postfilter keeps the power; on these the level moves by less
// than 6 dB (1 to 3 dB here), and silence after them is silent again.
TEST(Enhancer, StaysBoundedOnExtremeSignals) {
  const int n = 8000;
  struct Case {
    const char *name;
    int16_t (*sample)(int i, uint32_t *seed);
  };
  const Case cases[] = {
      {"full-scale square",
       [](int i, uint32_t *) -> int16_t { return (i / 20) % 2 ? 32767 : -32768; }},
      {"Nyquist", [](int i, uint32_t *) -> int16_t { return i % 2 ? 32767 : -32767; }},
      {"1 kHz",
       [](int i, uint32_t *) -> int16_t {
         const int16_t quarter[8] = {0, 23170, 32767, 23170, 0, -23170, -32767, -23170};
         return quarter[i % 8];
       }},
      {"white noise",
       [](int, uint32_t *seed) -> int16_t {
         *seed = *seed * 1664525u + 1013904223u;
         return static_cast<int16_t>(*seed >> 16);
       }},
      {"impulses", [](int i, uint32_t *) -> int16_t { return i % 57 == 0 ? 30000 : 0; }},
      {"quiet noise",
       [](int, uint32_t *seed) -> int16_t {
         *seed = *seed * 1664525u + 1013904223u;
         return static_cast<int16_t>(static_cast<int32_t>(*seed >> 29) - 4);
       }},
  };
  LbcEnhancer *e = nullptr;
  ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> x(n);
    uint32_t seed = 1;
    for (int i = 0; i < n; ++i) x[i] = c.sample(i, &seed);
    // Silence after it: the output returns to zero.
    x.insert(x.end(), 2 * LBC_FRAME_SAMPLES, 0);
    std::vector<int16_t> y = x;
    ASSERT_EQ(lbc_enhancer_reset(e), LBC_OK);
    ASSERT_EQ(lbc_enhance(e, y.data(), static_cast<uint32_t>(y.size())), LBC_OK);
    const std::vector<int16_t> xs(x.begin() + n / 2, x.begin() + n),
        ys(y.begin() + n / 2, y.begin() + n);
    const double db = 10.0 * std::log10(power(ys) / power(xs));
    EXPECT_LT(std::fabs(db), 6.0) << db << " dB";
    for (size_t j = n + LBC_FRAME_SAMPLES; j < y.size(); ++j) ASSERT_EQ(y[j], 0) << j;
  }
  lbc_enhancer_destroy(&e);
}

// The postfilter the settings offer (the default has none) depends on the
// samples alone too, and keeps digital silence silent.
TEST(Enhancer, PostfilterDependsOnTheSamplesOnly) {
  std::vector<int16_t> decoded = decode(encode(speech(5, 200)), 1.0f, 0, nullptr);
  decoded.insert(decoded.end(), 3 * LBC_FRAME_SAMPLES, 0);
  EnhanceSettings settings = enhance_default_settings();
  settings.numeratorGamma = 0.6f;
  settings.denominatorGamma = 0.7f;
  settings.tilt = 0.5f;
  static EnhanceState state;
  std::vector<int16_t> reference;
  for (size_t piece : {decoded.size(), size_t{1}, size_t{13}, size_t{LBC_FRAME_SAMPLES}}) {
    enhance_reset(&state, settings);
    std::vector<int16_t> x = decoded;
    for (size_t at = 0; at < x.size(); at += piece)
      enhance_samples(&state, &x[at], static_cast<uint32_t>(std::min(piece, x.size() - at)));
    if (reference.empty()) {
      reference = x;
      EXPECT_NE(reference, decoded);
      for (size_t j = reference.size() - LBC_FRAME_SAMPLES; j < reference.size(); ++j)
        ASSERT_EQ(reference[j], 0) << j;
    } else {
      EXPECT_EQ(x, reference) << "pieces of " << piece;
    }
  }
}

// Enhanced decoding delivers exactly the samples plain decoding does, in
// number, at every warp and with comfort noise; it changes them, leaves
// digital silence silent, and is repeatable.
TEST(Enhancer, KeepsTheDecoderTiming) {
  const std::vector<uint8_t> slots = encode(speech(3, 200));
  struct Case {
    float warp;
    int comfortEvery;
  };
  for (Case c : {Case{1.0f, 0}, Case{0.5f, 0}, Case{2.0f, 0}, Case{1.0f, 23}, Case{1.5f, 31}}) {
    SCOPED_TRACE(testing::Message() << "warp " << c.warp << ", comfort every " << c.comfortEvery);
    const std::vector<int16_t> plain = decode(slots, c.warp, c.comfortEvery, nullptr);
    LbcEnhancer *e = nullptr;
    ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
    const std::vector<int16_t> enhanced = decode(slots, c.warp, c.comfortEvery, e);
    ASSERT_EQ(enhanced.size(), plain.size());
    EXPECT_NE(enhanced, plain);
    for (size_t i = 0; i < plain.size(); ++i) {
      if (plain[i] != 0) continue;
      // A run of a frame of digital silence stays silent.
      size_t end = i;
      while (end < plain.size() && plain[end] == 0) ++end;
      if (end - i >= 2 * LBC_FRAME_SAMPLES) {
        for (size_t j = i + LBC_FRAME_SAMPLES; j < end; ++j) ASSERT_EQ(enhanced[j], 0) << j;
      }
      i = end;
    }
    ASSERT_EQ(lbc_enhancer_reset(e), LBC_OK);
    EXPECT_EQ(decode(slots, c.warp, c.comfortEvery, e), enhanced);
    lbc_enhancer_destroy(&e);
  }
}

// The samples of a 16-bit mono WAV file (its data chunk); empty if the file
// cannot be read.
std::vector<int16_t> read_wav(const std::string &path) {
  std::vector<int16_t> pcm;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return pcm;
  uint8_t header[12];
  if (std::fread(header, 1, 12, f) == 12) {
    uint8_t chunk[8];
    while (std::fread(chunk, 1, 8, f) == 8) {
      uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint32_t{chunk[7]} << 24;
      if (std::memcmp(chunk, "data", 4) != 0) {
        std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR);
        continue;
      }
      std::vector<uint8_t> bytes(size);
      bytes.resize(std::fread(bytes.data(), 1, size, f));
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        pcm.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
      break;
    }
  }
  std::fclose(f);
  return pcm;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

// The held-out rule of the enhancer's and the codebooks' training: FNV-1a
// of "language/prompt" is 0 modulo 10.
bool held_out(const std::string &key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h % 10 == 0;
}

double level_db(const std::vector<int16_t> &x, const std::vector<int16_t> &input) {
  return 10.0 * std::log10(power(x) / power(input));
}

// The decoder loses 0.7 to 1.9 dB of level on recorded speech; enhanced,
// every stretch of about 10 s of the English prompts the training held out
// has the input's level within 0.5 dB.
TEST(Enhancer, RestoresTheInputLevel) {
  const std::vector<std::string> paths = recorded_prompt_paths();
  if (paths.empty()) GTEST_SKIP() << "no " << kRecordedPromptDir;
  const size_t stretch = 10 * 8000;
  std::vector<int16_t> input;
  int stretches = 0, quiet = 0;
  for (size_t p = 0; p <= paths.size(); ++p) {
    if (p < paths.size()) {
      std::string name = paths[p].substr(paths[p].rfind('/') + 1);
      name = name.substr(0, name.size() - 4);
      if (!held_out("en/" + name) || name == "beep" || name == "beeperr") continue;
      const std::vector<int16_t> prompt = read_wav(paths[p]);
      input.insert(input.end(), prompt.begin(), prompt.end());
      if (input.size() < stretch) continue;
    }
    if (input.size() < stretch / 2) break;
    input.resize(input.size() / LBC_FRAME_SAMPLES * LBC_FRAME_SAMPLES);
    SCOPED_TRACE(testing::Message() << "stretch " << stretches << " ending at " << paths[p - 1]);
    const std::vector<uint8_t> slots = encode(input);
    LbcEnhancer *e = nullptr;
    ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
    const double plainDb = level_db(decode(slots, 1.0f, 0, nullptr), input);
    const double enhancedDb = level_db(decode(slots, 1.0f, 0, e), input);
    lbc_enhancer_destroy(&e);
    quiet += plainDb < -0.5;
    EXPECT_NEAR(enhancedDb, 0.0, 0.5) << "plain decoder " << plainDb << " dB";
    ++stretches;
    input.clear();
  }
  EXPECT_GE(stretches, 10);
  EXPECT_GE(quiet, stretches / 2);
}

// On the two short prompts of the test vectors (1.6 and 3 s; their loudest
// passages lose up to 5 dB) the enhancer gives back at least half the loss.
TEST(Enhancer, RestoresMostOfTheLevelOfShortPrompts) {
  struct Case {
    const char *slots, *input;
  };
  for (Case c :
       {Case{"prompt.tqs", "tt-weasels.wav"}, Case{"thank-you.tqs", "queue-thankyou.wav"}}) {
    SCOPED_TRACE(c.slots);
    const std::vector<int16_t> input = read_wav(std::string(kRecordedPromptDir) + "/" + c.input);
    if (input.empty()) GTEST_SKIP() << "no " << kRecordedPromptDir << "/" << c.input;
    const std::vector<uint8_t> slots = read_file(std::string(TQ8_VECTORS_DIR "/") + c.slots);
    ASSERT_FALSE(slots.empty());
    LbcEnhancer *e = nullptr;
    ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
    const double plainDb = level_db(decode(slots, 1.0f, 0, nullptr), input);
    const double enhancedDb = level_db(decode(slots, 1.0f, 0, e), input);
    lbc_enhancer_destroy(&e);
    EXPECT_LT(plainDb, -1.5);
    EXPECT_LT(std::fabs(enhancedDb), 0.5 * std::fabs(plainDb))
        << "plain decoder " << plainDb << " dB";
  }
}

}  // namespace
