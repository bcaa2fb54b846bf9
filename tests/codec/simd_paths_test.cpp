// SPDX-License-Identifier: BSD-2-Clause
// Every vector path this build and CPU have gives the scalar path's results
// bit for bit: the whole codec on speech and noise, and the kernels (the
// quantizer search and its weights, the lag correlations, the running
// maximum, the autocorrelation, the pitch filters, the real transforms, the
// output rounding) on random inputs that reach their ties and edge cases. Each path is forced with
// simd_force_path.
#include <gtest/gtest.h>
#include "recorded_prompts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include "analysis/analysis_helpers.h"
#include "analysis/harmonic_analysis.h"
#include "analysis/lag_search.h"
#include "analysis/pitch_estimator.h"
#include "codec/base/simd.h"
#include "dsp/fft.h"
#include "quant/msvq.h"
#include "speech_signal.h"
#include "synthesis/excitation.h"
#include "synthesis/output_buffer.h"

namespace {

const size_t kPromptSamples = 60 * 8000;  // the first minute of the prompts, in name order

const char *path_name(SimdPath path) {
  switch (path) {
    case SIMD_SCALAR: return "scalar";
    case SIMD_SSE2: return "SSE2";
    case SIMD_AVX2: return "AVX2";
  }
  return "?";
}

// The vector paths to compare with the scalar one.
std::vector<SimdPath> vector_paths() {
  std::vector<SimdPath> paths;
  for (SimdPath p : {SIMD_SSE2, SIMD_AVX2}) {
    if (simd_path_available(p)) paths.push_back(p);
  }
  return paths;
}

class SimdPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    chosen_ = simd_path();
    std::string names = "scalar";
    for (SimdPath p : vector_paths()) names += std::string(", ") + path_name(p);
    RecordProperty("paths", names);
    std::printf("paths compared: %s (default %s)\n", names.c_str(), path_name(chosen_));
  }
  void TearDown() override { simd_force_path(chosen_); }
  SimdPath chosen_ = SIMD_SCALAR;
};

// The samples of a 16-bit mono 8000 Hz WAV file, or nothing.
std::vector<int16_t> read_wav(const std::string &name) {
  std::vector<int16_t> pcm;
  FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) return pcm;
  std::vector<uint8_t> bytes;
  uint8_t block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                 static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return pcm;
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      format = bytes[body] == 1 && bytes[body + 2] == 1 && u32(body + 4) == 8000 &&
               bytes[body + 14] == 16;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && format) {
      pcm.resize(size / 2);
      for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(bytes[body + 2 * i] | bytes[body + 2 * i + 1] << 8);
      }
      break;
    }
    at = body + size + (size & 1);
  }
  return pcm;
}

// The corpus: the speech-like signal, noise at three levels with silences
// between, and (when installed) a minute of recorded prompts.
std::vector<int16_t> corpus() {
  std::vector<int16_t> pcm(static_cast<size_t>(1500) * LBC_FRAME_SAMPLES);
  SpeechSignal signal;
  speech_signal_init(&signal, 29);
  speech_signal_generate(&signal, pcm.data(), static_cast<int32_t>(pcm.size()));
  std::mt19937 random(4);
  for (int level : {32767, 3000, 40}) {
    std::uniform_int_distribution<int> noise(-level, level);
    for (int i = 0; i < 100 * LBC_FRAME_SAMPLES; ++i)
      pcm.push_back(static_cast<int16_t>(noise(random)));
    pcm.insert(pcm.end(), 20 * LBC_FRAME_SAMPLES, 0);
  }
  const std::vector<std::string> names = recorded_prompt_paths();
  size_t prompts = 0;
  for (const std::string &name : names) {
    if (prompts >= kPromptSamples) break;
    const std::vector<int16_t> one = read_wav(name);
    pcm.insert(pcm.end(), one.begin(), one.end());
    prompts += one.size();
  }
  if (names.empty()) std::printf("no recorded prompts in %s\n", kRecordedPromptDir);
  pcm.resize(pcm.size() / LBC_FRAME_SAMPLES * LBC_FRAME_SAMPLES);
  return pcm;
}

// The slots of the corpus and the samples decoded from them.
void encode_and_decode(const std::vector<int16_t> &pcm, std::vector<uint8_t> *slots,
                       std::vector<int16_t> *decoded) {
  LbcHandle *encoder = nullptr;
  LbcHandle *decoder = nullptr;
  ASSERT_EQ(lbc_encoder_create(&encoder), LBC_OK);
  ASSERT_EQ(lbc_decoder_create(&decoder), LBC_OK);
  const size_t frames = pcm.size() / LBC_FRAME_SAMPLES;
  slots->assign(frames * LBC_SLOT_BYTES, 0);
  decoded->clear();
  for (size_t k = 0; k < frames; ++k) {
    ASSERT_EQ(lbc_encode_slot(encoder, &pcm[k * LBC_FRAME_SAMPLES], &(*slots)[k * LBC_SLOT_BYTES]),
              LBC_OK);
  }
  for (size_t next = 0; next < frames;) {
    int16_t out[LBC_FRAME_SAMPLES];
    uint16_t count = 0;
    uint8_t consumed = 0;
    ASSERT_EQ(lbc_decode_slot(decoder, &(*slots)[next * LBC_SLOT_BYTES], out, &count, &consumed),
              LBC_OK);
    next += consumed;
    decoded->insert(decoded->end(), out, out + count);
  }
  lbc_encoder_destroy(&encoder);
  lbc_decoder_destroy(&decoder);
}

#if defined(TQ8_SIMD_AVX2)
// The codec's own CPU check (cpuid and the saved register state) agrees
// with the compiler's on this machine.
TEST(SimdCpuCheck, AgreesWithTheCompilersCheck) {
  __builtin_cpu_init();
  EXPECT_EQ(simd_path_available(SIMD_AVX2), __builtin_cpu_supports("avx2") != 0);
}
#endif

TEST_F(SimdPaths, CodecOutputIsTheScalarPathsOnSpeechAndNoise) {
  const std::vector<int16_t> pcm = corpus();
  ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
  std::vector<uint8_t> slots;
  std::vector<int16_t> decoded;
  encode_and_decode(pcm, &slots, &decoded);
  for (SimdPath path : vector_paths()) {
    SCOPED_TRACE(path_name(path));
    ASSERT_EQ(simd_force_path(path), 0);
    std::vector<uint8_t> pathSlots;
    std::vector<int16_t> pathDecoded;
    encode_and_decode(pcm, &pathSlots, &pathDecoded);
    const auto slot = std::mismatch(slots.begin(), slots.end(), pathSlots.begin());
    EXPECT_TRUE(slot.first == slots.end())
        << "first different slot " << (slot.first - slots.begin()) / LBC_SLOT_BYTES;
    const auto sample = std::mismatch(decoded.begin(), decoded.end(), pathDecoded.begin());
    EXPECT_TRUE(sample.first == decoded.end())
        << "first different sample " << sample.first - decoded.begin();
  }
}

std::vector<uint32_t> bits_of(const float *x, size_t n) {
  std::vector<uint32_t> bits(n);
  if (n > 0) std::memcpy(bits.data(), x, n * sizeof(float));
  return bits;
}

// The quantizer search on random frames with random codebooks, some of
// whose rows repeat (equal distances: the insertion decides; the last row
// too, whose distances the tie check reads last) and some of
// which are huge (distances past the largest admitted one), for every
// number of survivors the vector paths group differently.
TEST_F(SimdPaths, QuantizerSearchIsTheScalarPaths) {
  struct Case {
    int stages, survivors, entries, dimension;
  };
  const Case cases[] = {{1, 1, 16, 10}, {2, 2, 16, 10},  {3, 3, 7, 10},   {4, 5, 16, 10},
                        {6, 8, 16, 4},  {8, 13, 16, 10}, {8, 16, 16, 10}, {5, 16, 2, 1}};
  // A fresh workspace for every search: when fewer candidates than
  // survivors are admitted, the search reads origins left by the last one.
  auto search = [](float *lsf, const float *a, int16_t *indices, const Case &c,
                   const float *const *tables) {
    MsvqWorkspace *ws = nullptr;
    ASSERT_EQ(msvq_workspace_create(&ws), 0);
    EXPECT_EQ(
        msvq_encode(lsf, a, indices, ws, c.stages, c.survivors, c.dimension, c.entries, tables), 0);
    msvq_workspace_destroy(&ws);
  };
  std::mt19937 random(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.stages << " stages, " << c.survivors << " survivors, "
                                    << c.entries << " entries, dimension " << c.dimension);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<std::vector<float>> books(static_cast<size_t>(c.stages));
      std::vector<const float *> tables;
      for (int k = 0; k < c.stages; ++k) {
        std::vector<float> &book = books[static_cast<size_t>(k)];
        const float scale = 0.25f / static_cast<float>(k + 1);
        for (int e = 0; e < c.entries; ++e) {
          const float pick = unit(random);
          for (int i = 0; i < c.dimension; ++i) {
            // Every other trial the last row repeats the one before: ties
            // at the end of the distances' order too.
            if (e > 0 && (pick < 0.2f || (trial % 2 == 1 && e == c.entries - 1))) {
              book.push_back(book[static_cast<size_t>((e - 1) * c.dimension + i)]);
            } else if (trial % 10 == 9 && pick > 0.9f) {
              book.push_back(3e19f);
            } else {
              book.push_back(scale * (unit(random) - 0.5f) +
                             (k == 0 ? (i + 1) / (c.dimension + 1.0f) * 0.5f : 0.0f));
            }
          }
        }
        tables.push_back(book.data());
      }
      float lsf[MSVQ_MAX_DIMENSION], a[MSVQ_MAX_DIMENSION];
      for (int i = 0; i < MSVQ_MAX_DIMENSION; ++i) {
        lsf[i] = 4000.0f * (i + unit(random)) / (MSVQ_MAX_DIMENSION + 1);
        a[i] = unit(random) - 0.5f;
      }
      float expected[MSVQ_MAX_DIMENSION];
      int16_t expectedIndices[MSVQ_MAX_STAGES] = {};
      std::memcpy(expected, lsf, sizeof lsf);
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      search(expected, a, expectedIndices, c, tables.data());
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(path_name(path));
        ASSERT_EQ(simd_force_path(path), 0);
        float got[MSVQ_MAX_DIMENSION];
        int16_t indices[MSVQ_MAX_STAGES] = {};
        std::memcpy(got, lsf, sizeof lsf);
        search(got, a, indices, c, tables.data());
        EXPECT_EQ(std::vector<int16_t>(indices, indices + c.stages),
                  std::vector<int16_t>(expectedIndices, expectedIndices + c.stages));
        EXPECT_EQ(bits_of(got, static_cast<size_t>(c.dimension)),
                  bits_of(expected, static_cast<size_t>(c.dimension)));
      }
    }
  }
}

// A tie the sorting network cannot settle, placed where the tie check reads
// last: of 256 stage-two candidates, 15 unspaced ones are best; the 16th,
// the only spaced one, is survivor 12 plus row 14, and row 15 equals row 14.
// The insertion puts the later of equal candidates first, so row 15 is kept
// and, being the first spaced reconstruction, chosen.
TEST_F(SimdPaths, QuantizerTieInTheLastCandidatesGoesToTheInsertion) {
  const int kDimension = 2;
  std::vector<float> first, second;
  for (int s = 0; s < MSVQ_MAX_ENTRIES; ++s) {
    const float offset = s == 12 ? 0.0f : s == 13 ? 0.0065f : 0.0003f * static_cast<float>(s + 1);
    first.insert(first.end(), kDimension, 0.3f + offset);
  }
  for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
    const float low = e == 0 ? 0.0f : e >= 14 ? -0.006f : 0.5f;
    const float high = e == 0 ? 0.0f : e >= 14 ? 0.006f : 0.5f;
    second.push_back(low);
    second.push_back(high);
  }
  const float *tables[] = {first.data(), second.data()};
  std::vector<SimdPath> paths = vector_paths();
  paths.insert(paths.begin(), SIMD_SCALAR);
  for (SimdPath path : paths) {
    SCOPED_TRACE(path_name(path));
    ASSERT_EQ(simd_force_path(path), 0);
    MsvqWorkspace *ws = nullptr;
    ASSERT_EQ(msvq_workspace_create(&ws), 0);
    float lsf[kDimension] = {1200.0f, 1200.0f};  // 0.3 each: equal weights
    const float a[kDimension] = {0.0f, 0.0f};
    int16_t indices[2] = {};
    EXPECT_EQ(msvq_encode(lsf, a, indices, ws, 2, MSVQ_MAX_SURVIVORS, kDimension, MSVQ_MAX_ENTRIES,
                          tables),
              0);
    msvq_workspace_destroy(&ws);
    EXPECT_EQ(indices[0], 12);
    EXPECT_EQ(indices[1], 15);
  }
}

// The lag correlation function and the running maximum on random signals:
// full-range and tiny values, a constant signal, silence, and for the
// maximum repeated values, signed zeros and NaN.
TEST_F(SimdPaths, LagCorrelationsAndMaximumAreTheScalarPaths) {
  PitchState *state = nullptr;
  ASSERT_EQ(pitch_state_create(&state), 0);
  std::mt19937 random(90);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int kInputs = 2 * PITCH_DECIMATED_LENGTH;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> x(kInputs);
    const float scale = trial % 4 == 0 ? 30000.0f : trial % 4 == 1 ? 1e-3f : 1.0f;
    for (float &v : x) v = trial == 0 ? 0.0f : trial == 1 ? 0.5f : scale * normal(random);
    std::vector<float> expected = x;
    ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
    correlation_function(expected.data(), expected.data(), state);
    for (SimdPath path : vector_paths()) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " trial " << trial);
      ASSERT_EQ(simd_force_path(path), 0);
      std::vector<float> got = x;
      correlation_function(got.data(), got.data(), state);
      EXPECT_EQ(bits_of(got.data(), PITCH_LAG_COUNT), bits_of(expected.data(), PITCH_LAG_COUNT));
    }
  }
  pitch_state_destroy(&state);

  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + trial % 70;
    std::vector<float> x(static_cast<size_t>(n));
    for (float &v : x) {
      const int pick = static_cast<int>(random() % 10);
      v = pick == 0 ? 0.0f : pick == 1 ? -0.0f : pick == 2 ? 1.0f : normal(random);
    }
    if (trial % 7 == 3) x[random() % static_cast<size_t>(n)] = NAN;
    ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
    int32_t expectedIndex = -1;
    float expectedValue = 0.0f;
    find_max(x.data(), n, &expectedIndex, &expectedValue);
    for (SimdPath path : vector_paths()) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " length " << n);
      ASSERT_EQ(simd_force_path(path), 0);
      int32_t index = -1;
      float value = 0.0f;
      find_max(x.data(), n, &index, &value);
      EXPECT_EQ(index, expectedIndex);
      EXPECT_EQ(bits_of(&value, 1), bits_of(&expectedValue, 1));
    }
  }
}

// The autocorrelation on random inputs at the lengths where the lag lanes
// split into the common groups, each lane's own groups and its tail, and
// beyond the lanes' limits (more lags, shorter or longer inputs).
TEST_F(SimdPaths, AutocorrelationIsTheScalarPath) {
  std::mt19937 random(29);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int kLags[] = {1, 4, 11, 12, 13};
  const int kLengths[] = {1, 5, 11, 12, 13, 14, 15, 16, 23, 180, 181, 182, 183, 261, 512, 513};
  for (int K : kLags) {
    for (int n : kLengths) {
      std::vector<float> x(static_cast<size_t>(n));
      for (float &v : x) v = (n % 3 == 0 ? 30000.0f : 1.0f) * normal(random);
      std::vector<float> expected(static_cast<size_t>(K));
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      autocorrelation(K, x.data(), n, expected.data());
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(testing::Message() << path_name(path) << " K " << K << " n " << n);
        ASSERT_EQ(simd_force_path(path), 0);
        std::vector<float> got(static_cast<size_t>(K));
        autocorrelation(K, x.data(), n, got.data());
        EXPECT_EQ(bits_of(got.data(), got.size()), bits_of(expected.data(), expected.size()));
      }
    }
  }
}

// The pitch weighting and low-pass filters in one pass: outputs and states
// on random filters and inputs, and on signed zeros (the last tap's lane,
// which has no state to add, must keep a -0.0).
TEST_F(SimdPaths, FilterCascadeIsTheScalarPath) {
  std::mt19937 random(10);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int kFirst = 10, kSecond = 3, kLength = 60;
  for (int trial = 0; trial < 60; ++trial) {
    const bool zeros = trial % 3 == 0;  // zero filters and state, signed-zero input
    float first[2 * kFirst + 1], second[2 * kSecond + 1];
    float firstState[kFirst], secondState[kSecond];
    // Small feedback taps keep the random filters from overflowing.
    for (int j = 0; j <= 2 * kFirst; ++j) first[j] = zeros ? 0.0f : 0.05f * normal(random);
    for (int j = 0; j <= 2 * kSecond; ++j) second[j] = zeros ? 0.0f : 0.1f * normal(random);
    if (zeros) first[0] = second[0] = 1.0f;
    for (float &v : firstState) v = zeros ? -0.0f : normal(random);
    for (float &v : secondState) v = zeros ? -0.0f : normal(random);
    std::vector<float> x(kLength);
    for (float &v : x) v = zeros ? (random() % 2 ? -0.0f : 0.0f) : 1000.0f * normal(random);

    std::vector<float> expected = x;
    float expectedFirst[kFirst], expectedSecond[kSecond];
    std::memcpy(expectedFirst, firstState, sizeof firstState);
    std::memcpy(expectedSecond, secondState, sizeof secondState);
    ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
    iir_filter_cascade(expected.data(), expected.data(), kLength, first, kFirst, expectedFirst,
                       second, kSecond, expectedSecond);
    for (SimdPath path : vector_paths()) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " trial " << trial);
      ASSERT_EQ(simd_force_path(path), 0);
      std::vector<float> got = x;
      float gotFirst[kFirst], gotSecond[kSecond];
      std::memcpy(gotFirst, firstState, sizeof firstState);
      std::memcpy(gotSecond, secondState, sizeof secondState);
      iir_filter_cascade(got.data(), got.data(), kLength, first, kFirst, gotFirst, second, kSecond,
                         gotSecond);
      EXPECT_EQ(bits_of(got.data(), got.size()), bits_of(expected.data(), expected.size()));
      EXPECT_EQ(bits_of(gotFirst, kFirst), bits_of(expectedFirst, kFirst));
      EXPECT_EQ(bits_of(gotSecond, kSecond), bits_of(expectedSecond, kSecond));
    }
  }
}

// The spectrum's bins and powers on random windows of every length class:
// full-range, tiny (products below the float range) and zero samples.
TEST_F(SimdPaths, SpectrumBinsAreTheScalarPaths) {
  ASSERT_EQ(fft_prepare(SPECTRUM_FFT_ORDER), 0);
  std::mt19937 random(8);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float kScales[] = {32767.0f, 1e-25f, 0.0f};
  for (float scale : kScales) {
    for (int32_t length : {221, 241, 261}) {
      std::vector<float> x(static_cast<size_t>(length));
      for (float &v : x) v = scale * unit(random);
      std::vector<float> buffer(SPECTRUM_BUFFER_LENGTH);
      float re[SPECTRUM_BINS], im[SPECTRUM_BINS], power[SPECTRUM_BINS];
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      compute_spectrum(x.data(), length, buffer.data(), SPECTRUM_FFT_ORDER, re, im, power);
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(testing::Message()
                     << path_name(path) << " scale " << scale << " length " << length);
        ASSERT_EQ(simd_force_path(path), 0);
        float gotRe[SPECTRUM_BINS], gotIm[SPECTRUM_BINS], gotPower[SPECTRUM_BINS];
        compute_spectrum(x.data(), length, buffer.data(), SPECTRUM_FFT_ORDER, gotRe, gotIm,
                         gotPower);
        EXPECT_EQ(bits_of(gotRe, SPECTRUM_BINS), bits_of(re, SPECTRUM_BINS));
        EXPECT_EQ(bits_of(gotIm, SPECTRUM_BINS), bits_of(im, SPECTRUM_BINS));
        EXPECT_EQ(bits_of(gotPower, SPECTRUM_BINS), bits_of(power, SPECTRUM_BINS));
      }
    }
  }
  fft_unprepare(SPECTRUM_FFT_ORDER);
}

// The pitch refinement (its match costs) on random spectra over the range
// of pitches and window lengths: ordinary and tiny values, signed zeros.
TEST_F(SimdPaths, PitchRefinementIsTheScalarPaths) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float kScales[] = {1000.0f, 1e-30f, 0.0f};
  for (float scale : kScales) {
    for (int trial = 0; trial < 60; ++trial) {
      float re[SPECTRUM_BINS], im[SPECTRUM_BINS], power[SPECTRUM_BINS];
      for (int k = 0; k < SPECTRUM_BINS; ++k) {
        re[k] = scale * unit(random);
        im[k] = trial % 3 == 2 ? -0.0f : scale * unit(random);
        power[k] = re[k] * re[k] + im[k] * im[k];
      }
      const int32_t length = 221 + 20 * (trial % 3);
      const float start = 8.0f + 174.0f * (unit(random) + 1.0f) / 2.0f;
      float expected = start;
      float expectedErrors[SPECTRUM_MAX_HARMONICS] = {};
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      refine_pitch(&expected, re, im, power, length, expectedErrors);
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(testing::Message()
                     << path_name(path) << " scale " << scale << " trial " << trial);
        ASSERT_EQ(simd_force_path(path), 0);
        float got = start;
        float errors[SPECTRUM_MAX_HARMONICS] = {};
        refine_pitch(&got, re, im, power, length, errors);
        EXPECT_EQ(bits_of(&got, 1), bits_of(&expected, 1));
        EXPECT_EQ(bits_of(errors, SPECTRUM_MAX_HARMONICS),
                  bits_of(expectedErrors, SPECTRUM_MAX_HARMONICS));
      }
    }
  }
}

// The quantizer's perceptual weights on random polynomials of ordinary,
// zero and huge coefficients (the last reach the power limits).
TEST_F(SimdPaths, PerceptualWeightsAreTheScalarPaths) {
  std::mt19937 random(12);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float kScales[] = {1.0f, 0.0f, 4.0f, 1e20f};
  for (float scale : kScales) {
    for (int trial = 0; trial < 50; ++trial) {
      float lsf[MSVQ_MAX_DIMENSION], a[MSVQ_MAX_DIMENSION];
      for (int i = 0; i < MSVQ_MAX_DIMENSION; ++i) {
        lsf[i] = 4000.0f * (i + unit(random)) / (MSVQ_MAX_DIMENSION + 1);
        a[i] = scale * (unit(random) - 0.5f);
      }
      float expected[MSVQ_MAX_DIMENSION];
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      lsf_weights(lsf, a, expected);
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(testing::Message() << path_name(path) << " scale " << scale);
        ASSERT_EQ(simd_force_path(path), 0);
        float got[MSVQ_MAX_DIMENSION];
        lsf_weights(lsf, a, got);
        EXPECT_EQ(bits_of(got, MSVQ_MAX_DIMENSION), bits_of(expected, MSVQ_MAX_DIMENSION));
      }
    }
  }
}

// Bits of x, with every NaN as one value: a NaN's payload depends on which
// operand of an operation the compiler puts first.
std::vector<uint32_t> bits_or_nan(const float *x, size_t n) {
  std::vector<uint32_t> bits = bits_of(x, n);
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) bits[i] = 0x7fc00000u;
  }
  return bits;
}

// The real transforms, forward and inverse, both signs, scaled or not, at
// every size the split-radix kernel takes and the first the large one does,
// on random values of ordinary and huge size, and on inputs with signed
// zeros, infinities, NaN and subnormals.
TEST_F(SimdPaths, RealTransformsAreTheScalarPaths) {
  std::mt19937 random(31);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const float kSpecial[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-41f, -1e-41f, 3e38f};
  const int32_t kFlags[] = {FFT_FORWARD, 0, FFT_FORWARD | FFT_SCALE, FFT_SCALE};
  for (int32_t a = 1; a <= 12; ++a) {
    const size_t n = static_cast<size_t>(1) << a;
    for (int kind = 0; kind < 4; ++kind) {
      // 0: unit values, 1: large values, 2: sparse with signed zeros, 3: specials.
      std::vector<float> x(n + 2);
      for (float &v : x) {
        const float g = normal(random);
        v = kind == 0   ? g
            : kind == 1 ? 3e4f * g
            : kind == 2 ? (random() % 4 == 0 ? g : (random() % 2 ? -0.0f : 0.0f))
                        : (random() % 8 == 0 ? kSpecial[random() % 8] : g);
      }
      for (int32_t flags : kFlags) {
        for (bool inverse : {false, true}) {
          std::vector<float> expected = x;
          ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
          (inverse ? fft_real_inverse : fft_real_forward)(expected.data(), a, flags);
          for (SimdPath path : vector_paths()) {
            SCOPED_TRACE(testing::Message() << path_name(path) << " a " << a << " kind " << kind
                                            << " flags " << flags << " inverse " << inverse);
            ASSERT_EQ(simd_force_path(path), 0);
            std::vector<float> got = x;
            (inverse ? fft_real_inverse : fft_real_forward)(got.data(), a, flags);
            EXPECT_EQ(bits_or_nan(got.data(), got.size()),
                      bits_or_nan(expected.data(), expected.size()));
          }
        }
      }
    }
  }
}

// The waveform building: every component count up to past the table's
// bins, phase indices of any value (negative ones included), amplitudes
// with signed zeros, infinities and NaN.
TEST_F(SimdPaths, WaveformBuildingIsTheScalarPaths) {
  std::mt19937 random(9);
  std::normal_distribution<float> normal(0.0f, 2000.0f);
  for (int trial = 0; trial < 40; ++trial) {
    float A[EXCITATION_GRID + 40];
    int32_t ph[EXCITATION_GRID + 40];
    for (float &a : A) {
      a = trial % 4 == 0 ? (random() % 2 ? -0.0f : 0.0f) : normal(random);
      if (trial % 5 == 0 && random() % 9 == 0) a = random() % 2 ? NAN : -INFINITY;
    }
    for (int32_t &p : ph) p = static_cast<int32_t>(random());
    const int32_t n2 = trial < 20 ? trial : static_cast<int32_t>(random() % (EXCITATION_GRID + 40));
    float expected[WAVE_TABLE_ENTRIES] = {};
    ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
    build_waveform(A, ph, n2, expected);
    for (SimdPath path : vector_paths()) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " trial " << trial << " n2 " << n2);
      ASSERT_EQ(simd_force_path(path), 0);
      float got[WAVE_TABLE_ENTRIES] = {};
      build_waveform(A, ph, n2, got);
      EXPECT_EQ(bits_or_nan(got, WAVE_TABLE_ENTRIES), bits_or_nan(expected, WAVE_TABLE_ENTRIES));
    }
  }
}

// The waveform reading: every count up to past two groups of four and the
// block lengths, steps that stay on one point or cross several, phases
// near the wrap, on tables of random values with signed zeros and on a
// table with infinities and NaN. The returned phase too.
TEST_F(SimdPaths, WaveformReadingIsTheScalarPaths) {
  std::mt19937 random(44);
  std::normal_distribution<float> normal(0.0f, 1000.0f);
  const float kSteps[] = {0.001f, 0.37f, 1.0f, 2.0479f, 3.9f};
  const float kPhases[] = {0.0f, 0.2499f, 0.999999f, -0.0f};
  std::vector<int32_t> counts;
  for (int32_t c = 0; c <= 13; ++c) counts.push_back(c);
  for (int32_t c : {45, 60, 90, 119, 180}) counts.push_back(c);
  for (int kind = 0; kind < 3; ++kind) {
    float table[WAVE_TABLE_ENTRIES];
    for (float &v : table) {
      v = kind == 0 ? normal(random) : (random() % 2 ? -0.0f : 0.0f);
      if (kind == 2 && random() % 16 == 0) v = random() % 2 ? NAN : -INFINITY;
    }
    for (float step : kSteps) {
      for (float phase : kPhases) {
        for (int32_t count : counts) {
          float expected[180];
          ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
          const float expectedEnd = read_waveform(expected, count, table, step, phase);
          for (SimdPath path : vector_paths()) {
            SCOPED_TRACE(testing::Message() << path_name(path) << " kind " << kind << " step "
                                            << step << " phase " << phase << " count " << count);
            ASSERT_EQ(simd_force_path(path), 0);
            float got[180];
            const float end = read_waveform(got, count, table, step, phase);
            EXPECT_EQ(bits_or_nan(got, static_cast<size_t>(count)),
                      bits_or_nan(expected, static_cast<size_t>(count)));
            EXPECT_EQ(end, expectedEnd);
          }
        }
      }
    }
  }
}

// The amplitude resampling between pitches from far below to far above
// one another (and equal), for every harmonic count around the vector
// groups and past the source's end, on random amplitudes with signed zeros,
// infinities and NaN.
TEST_F(SimdPaths, AmplitudeResamplingIsTheScalarPaths) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> pitch(8.0f, 180.0f);
  std::normal_distribution<float> normal(0.0f, 300.0f);
  const int32_t kTotals[] = {90, 7, 1};
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t total = kTotals[trial % 3];
    std::vector<float> src(static_cast<size_t>(total));
    for (float &v : src) {
      v = trial % 5 == 0 ? (random() % 2 ? -0.0f : 0.0f) : normal(random);
      if (trial % 7 == 0 && random() % 10 == 0) v = random() % 2 ? NAN : INFINITY;
    }
    const float srcPitch = pitch(random);
    const float dstPitch = trial % 11 == 0 ? srcPitch : trial % 13 == 0 ? 1e-30f : pitch(random);
    for (int32_t n = 0; n <= total + 2; n += (n < 12 ? 1 : 7)) {
      std::vector<float> expected(static_cast<size_t>(total));
      ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
      resample_amplitudes(srcPitch, dstPitch, n, src.data(), expected.data(), total);
      for (SimdPath path : vector_paths()) {
        SCOPED_TRACE(testing::Message() << path_name(path) << " trial " << trial << " n " << n);
        ASSERT_EQ(simd_force_path(path), 0);
        std::vector<float> got(static_cast<size_t>(total), 1.0f);
        resample_amplitudes(srcPitch, dstPitch, n, src.data(), got.data(), total);
        EXPECT_EQ(bits_or_nan(got.data(), got.size()),
                  bits_or_nan(expected.data(), expected.size()));
      }
    }
  }
}

// The cross-fade with the wave state's cached gains against crossfade_add,
// on every path, over a run of lengths that repeat and change (a stale
// cache would show), odd blocks included.
TEST_F(SimdPaths, CachedCrossfadeIsCrossfadeAdd) {
  const struct {
    int32_t blk, ov;
  } kCases[] = {{60, 60}, {60, 60}, {81, 79}, {60, 60}, {180, 180}, {3, 1},
                {2, 2},   {1, 1},   {45, 45}, {90, 88}, {90, 88},   {180, 180}};
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, 5000.0f);
  std::vector<SimdPath> paths = vector_paths();
  paths.push_back(SIMD_SCALAR);
  for (SimdPath path : paths) {
    ASSERT_EQ(simd_force_path(path), 0);
    WaveState *wave = nullptr;
    ASSERT_EQ(wave_state_create(&wave), 0);
    for (const auto &c : kCases) {
      SCOPED_TRACE(testing::Message() << path_name(path) << " blk " << c.blk << " ov " << c.ov);
      float old[180], fresh[180], expected[180], got[180];
      for (int i = 0; i < 180; ++i) {
        old[i] = normal(random);
        fresh[i] = i % 17 == 0 ? -0.0f : normal(random);
        expected[i] = got[i] = i % 13 == 0 ? -0.0f : normal(random);
      }
      for (int i = 20; i < 28; ++i) old[i] = fresh[i] = expected[i] = got[i] = -0.0f;
      crossfade_add(old, fresh, c.ov, c.blk, expected);
      crossfade_add_cached(wave, old, fresh, c.ov, c.blk, got);
      EXPECT_EQ(bits_of(got, 180), bits_of(expected, 180));
    }
    wave_state_destroy(&wave);
  }
}

// The excitation of random calls (pitches, voicings, amplitude sets,
// lengths of one to three blocks, pitch jumps and glides) carried from
// call to call in one wave state: the output and the state on every path.
TEST_F(SimdPaths, ExcitationIsTheScalarPaths) {
  std::mt19937 random(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Call {
    float amplitudes[EXCITATION_GRID];
    float pitch, pv;
    int16_t length, blocks;
  };
  std::vector<Call> calls(400);
  const int16_t kLengths[][2] = {{180, 3}, {180, 1}, {90, 1}, {177, 3}, {120, 2}, {179, 1}};
  for (size_t k = 0; k < calls.size(); ++k) {
    Call &c = calls[k];
    for (float &a : c.amplitudes) a = 3000.0f * unit(random) * unit(random);
    if (k % 9 == 0) c.amplitudes[random() % EXCITATION_GRID] = -0.0f;
    const float last = k > 0 ? calls[k - 1].pitch : 50.0f;
    c.pitch = k % 4 == 0 ? 8.0f + 172.0f * unit(random) : last * (0.95f + 0.1f * unit(random));
    c.pv = k % 5 == 0 ? 0.0f : unit(random);
    c.length = kLengths[k % std::size(kLengths)][0];
    c.blocks = kLengths[k % std::size(kLengths)][1];
  }
  auto run = [&](std::vector<float> *out, std::vector<uint32_t> *state) {
    WaveState *wave = nullptr;
    ASSERT_EQ(wave_state_create(&wave), 0);
    for (size_t k = 1; k < calls.size(); ++k) {
      const Call &c = calls[k], &p = calls[k - 1];
      float buffer[180] = {};
      synthesize_excitation(wave, c.amplitudes, p.amplitudes, c.pitch, p.pitch, c.pv, p.pv,
                            c.length, c.blocks, buffer);
      out->insert(out->end(), buffer, buffer + c.length);
      const std::vector<uint32_t> table = bits_of(wave->table, WAVE_TABLE_ENTRIES);
      state->insert(state->end(), table.begin(), table.end());
      for (float v : {wave->step, wave->tablePhase, wave->pitchPhase})
        state->push_back(bits_of(&v, 1)[0]);
      state->push_back(static_cast<uint32_t>(wave->seed));
    }
    wave_state_destroy(&wave);
  };
  std::vector<float> expected;
  std::vector<uint32_t> expectedState;
  ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
  run(&expected, &expectedState);
  for (SimdPath path : vector_paths()) {
    SCOPED_TRACE(path_name(path));
    ASSERT_EQ(simd_force_path(path), 0);
    std::vector<float> got;
    std::vector<uint32_t> gotState;
    run(&got, &gotState);
    EXPECT_EQ(bits_of(got.data(), got.size()), bits_of(expected.data(), expected.size()));
    EXPECT_EQ(gotState, expectedState);
  }
}

// The output rounding: halves to even, signed zeros, the 16-bit limits and
// beyond, infinities and NaN, at every position of a group of four and in
// calls that complete a frame and carry samples into the next.
TEST_F(SimdPaths, OutputRoundingIsTheScalarPaths) {
  const float kValues[] = {0.5f,     1.5f,  2.5f,        -0.5f,          -1.5f,
                           -2.5f,    -0.0f, 0.49999997f, 32767.5f,       -32768.5f,
                           32766.5f, 4e9f,  -4e9f,       INFINITY,       -INFINITY,
                           NAN,      -NAN,  123.4f,      -2147483648.0f, 1e-40f};
  std::mt19937 random(8);
  std::vector<float> samples(5 * OUTPUT_FRAME);
  for (float &v : samples) {
    v = random() % 3 == 0 ? kValues[random() % std::size(kValues)]
                          : static_cast<float>(static_cast<int>(random() % 70000) - 35000) / 2.0f;
  }
  const int16_t kLengths[] = {180, 1, 3, 90, 179, 181, 100, 7};
  auto run = [&](std::vector<int16_t> *frames) {
    OutputBuffer *output = nullptr;
    ASSERT_EQ(output_buffer_create(&output), 0);
    size_t at = 0;
    for (int16_t length : kLengths) {
      store_output(output, length, samples.data() + at);
      at += static_cast<size_t>(std::min<int>(length, OUTPUT_FRAME));
      frames->insert(frames->end(), output->bufferA, output->bufferA + OUTPUT_FRAME);
      frames->insert(frames->end(), output->bufferB, output->bufferB + OUTPUT_FRAME);
    }
    output_buffer_destroy(&output);
  };
  std::vector<int16_t> expected;
  ASSERT_EQ(simd_force_path(SIMD_SCALAR), 0);
  run(&expected);
  for (SimdPath path : vector_paths()) {
    SCOPED_TRACE(path_name(path));
    ASSERT_EQ(simd_force_path(path), 0);
    std::vector<int16_t> got;
    run(&got);
    EXPECT_EQ(got, expected);
  }
  // The values themselves on every path, in groups of four with and
  // without a lane the vector conversion cannot represent.
  const float kIn[] = {2.5f, 3.5f,  -2.5f,    -0.0f,     32767.5f, -32768.5f,
                       4e9f, -4e9f, INFINITY, -INFINITY, NAN,      0.49999997f};
  const int16_t kOut[] = {2, 4, -2, 0, 32767, -32768, 32767, -32768, 32767, -32768, 0, 0};
  std::vector<SimdPath> paths = vector_paths();
  paths.push_back(SIMD_SCALAR);
  for (SimdPath path : paths) {
    SCOPED_TRACE(path_name(path));
    ASSERT_EQ(simd_force_path(path), 0);
    OutputBuffer *output = nullptr;
    ASSERT_EQ(output_buffer_create(&output), 0);
    store_output(output, static_cast<int16_t>(std::size(kIn)), kIn);
    EXPECT_EQ(std::vector<int16_t>(output->bufferA, output->bufferA + std::size(kOut)),
              std::vector<int16_t>(std::begin(kOut), std::end(kOut)));
    output_buffer_destroy(&output);
  }
}

}  // namespace
