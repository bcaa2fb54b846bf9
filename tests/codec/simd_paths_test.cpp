// SPDX-License-Identifier: BSD-2-Clause
// Every vector path this build and CPU have gives the scalar path's results
// bit for bit: the whole codec on speech and noise, and the kernels (the
// quantizer search and its weights, the lag correlations, the running
// maximum, the autocorrelation, the pitch filters) on random
// inputs that reach their ties and edge cases. Each path is forced with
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
#include "analysis/lag_search.h"
#include "analysis/pitch_estimator.h"
#include "codec/base/simd.h"
#include "quant/msvq.h"
#include "speech_signal.h"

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
  std::memcpy(bits.data(), x, n * sizeof(float));
  return bits;
}

// The quantizer search on random frames with random codebooks, some of
// whose rows repeat (equal distances: the insertion decides) and some of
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
            if (e > 0 && pick < 0.2f) {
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

}  // namespace
