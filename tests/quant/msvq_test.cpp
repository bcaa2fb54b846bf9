// SPDX-License-Identifier: BSD-2-Clause
// Perceptual weights, weighted distance, the survivor search and the
// reconstruction of the spectral quantizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/base/memory.h"
#include "dsp/numeric.h"
#include "quant/lsf_codebooks.h"
#include "quant/lsf_conversion.h"
#include "quant/msvq.h"

namespace {

const int D = LSF_DIMENSION;
const int E = LSF_CODEBOOK_ENTRIES;

struct Workspace {
  MsvqWorkspace *ws = nullptr;
  Workspace() { EXPECT_EQ(msvq_workspace_create(&ws), 0); }
  ~Workspace() { msvq_workspace_destroy(&ws); }
};

const float *const *real_codebooks() {
  static const float *table[LSF_CODEBOOK_STAGES];
  for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) table[k] = kLsfCodebookTables[k];
  return table;
}

// The committed tables: the three fixed rows, stage 0 strictly ascending,
// every value finite and of the stated kind.
TEST(LsfCodebooks, TableInvariants) {
  static_assert(sizeof(kLsfCodebookTables) == 6 * 16 * 10 * sizeof(float));
  const float fixedRows[3][10] = {
      {0.0773f, 0.1215f, 0.1821f, 0.2797f, 0.3490f, 0.4113f, 0.4859f, 0.5581f, 0.7712f, 0.8452f},
      {0.0684f, 0.1026f, 0.1767f, 0.3850f, 0.4750f, 0.5324f, 0.6204f, 0.6921f, 0.7967f, 0.8600f},
      {0.0707f, 0.1061f, 0.1691f, 0.2410f, 0.4016f, 0.4741f, 0.5675f, 0.6720f, 0.7509f, 0.8288f}};
  for (int e = 0; e < 3; ++e)
    for (int i = 0; i < D; ++i) EXPECT_EQ(kLsfCodebookTables[0][e * D + i], fixedRows[e][i]);
  for (int e = 0; e < E; ++e) {
    const float *row = kLsfCodebookTables[0] + e * D;
    EXPECT_GT(row[0], 0.0f) << e;
    EXPECT_LT(row[D - 1], 1.0f) << e;
    for (int i = 1; i < D; ++i) EXPECT_GT(row[i], row[i - 1]) << "entry " << e << " " << i;
  }
  for (int k = 1; k < LSF_CODEBOOK_STAGES; ++k)
    for (int j = 0; j < E * D; ++j) {
      EXPECT_TRUE(std::isfinite(kLsfCodebookTables[k][j]));
      EXPECT_LT(std::fabs(kLsfCodebookTables[k][j]), 0.2f) << "stage " << k;
    }

  const float **table = nullptr;
  ASSERT_EQ(lsf_codebooks_create(&table), 0);
  for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) EXPECT_EQ(table[k], kLsfCodebookTables[k]);
  lsf_codebooks_release(&table);
  EXPECT_EQ(table, nullptr);
  lsf_codebooks_release(&table);
}

TEST(WeightedDistance, AccumulatesInDouble) {
  float w[10], u[10], v[10];
  for (int i = 0; i < 10; ++i) {
    w[i] = 1.0f;
    u[i] = 1.0f;
    v[i] = 0.0f;
  }
  u[0] = 10000.0f;  // 1e8, then nine ones: a float sum would stay at 1e8
  EXPECT_EQ(weighted_distance(w, u, v, 10), 100000008.0f);
  w[3] = 0.5f;
  u[3] = 3.0f;
  EXPECT_EQ(weighted_distance(w + 1, u + 1, v + 1, 5), 1.0f + 1.0f + 4.5f + 1.0f + 1.0f);
}

TEST(LsfWeights, FlatEnvelopeAndFrequencyTilt) {
  const float a[10] = {};
  const float lsf[10] = {100, 500, 999, 1000, 1500, 2000, 2500, 3000, 3500, 4000};
  float w[10];
  lsf_weights(lsf, a, w);
  const float flat = 11 * 0.02247f;  // g = 11 for a flat envelope
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(w[i], flat) << i;
  for (int i = 4; i < 10; ++i) {
    const double u = lsf[i] / 4000.0;
    EXPECT_NEAR(w[i], flat * (1.0 - (u - 0.25) * 2.0 / 3.0), 1e-6) << i;
  }
  EXPECT_NEAR(w[9], flat * 0.5f, 1e-6f);
}

TEST(LsfWeights, FormantsWeighMore) {
  // One sharp resonance at 500 Hz: A(z) = 1 - 2 r cos(theta) z^-1 + r^2 z^-2.
  const double r = 0.99, theta = 2.0 * M_PI * 500.0 / 8000.0;
  float a[10] = {};
  a[0] = static_cast<float>(-2.0 * r * std::cos(theta));
  a[1] = static_cast<float>(r * r);
  const float lsf[10] = {500, 520, 600, 800, 1000, 1500, 2000, 2500, 3000, 3500};
  float w[10];
  lsf_weights(lsf, a, w);
  EXPECT_EQ(w[0], 1.0f);  // g above 180 on the resonance
  EXPECT_GT(w[1], w[2]);
  EXPECT_GT(w[2], w[3]);
  for (float x : w) {
    EXPECT_GT(x, 0.0f);
    EXPECT_LE(x, 1.0f);
  }
}

// Single-stage codebooks built by the tests; unused rows repeat row 0.
struct Codebook {
  float rows[E * D];
  const float *table[LSF_CODEBOOK_STAGES];
  Codebook() {
    for (float &x : rows) x = 0.0f;
    for (const float *&t : table) t = rows;
  }
  void set(int e, const float *v) { std::memcpy(rows + e * D, v, D * sizeof(float)); }
};

TEST(MsvqDecode, OrderingAndSpacing) {
  struct Case {
    const char *what;
    float sum[10];
    float expected[10];  // normalized, before the scaling by 4000
  };
  const float p31 = static_cast<float>(0.30f + static_cast<double>(kMsvqMinSpacing));
  const float p51 = static_cast<float>(0.50f + static_cast<double>(kMsvqMinSpacing));
  const float p52 = static_cast<float>(p51 + static_cast<double>(kMsvqMinSpacing));
  const float p510 = static_cast<float>(0.5f + static_cast<double>(kMsvqMinSpacing));
  const Case cases[] = {
      {"out of order, then too close",
       {0.10f, 0.30f, 0.25f, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.85f, 0.90f},
       {0.10f, 0.30f, p31, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.85f, 0.90f}},
      {"neighbours 0.005 apart",
       {0.10f, 0.20f, 0.30f, 0.40f, 0.50f, 0.505f, 0.70f, 0.80f, 0.85f, 0.90f},
       {0.10f, 0.20f, 0.30f, 0.40f, 0.50f, p510, 0.70f, 0.80f, 0.85f, 0.90f}},
      {"cascade",
       {0.10f, 0.20f, 0.30f, 0.40f, 0.50f, 0.50f, 0.50f, 0.80f, 0.85f, 0.90f},
       {0.10f, 0.20f, 0.30f, 0.40f, 0.50f, p51, p52, 0.80f, 0.85f, 0.90f}},
      {"already spaced",
       {0.10f, 0.11f, 0.30f, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.85f, 0.90f},
       {0.10f, 0.11f, 0.30f, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.85f, 0.90f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Codebook cb;
    cb.set(7, c.sum);
    const int16_t indices[1] = {7};
    float lsf[10];
    msvq_decode(indices, lsf, cb.table, D, 1);
    for (int i = 0; i < D; ++i) {
      EXPECT_EQ(lsf[i], static_cast<float>(c.expected[i] * 4000.0)) << i;
    }
  }
  float lsf[10];
  Codebook cb;
  const float v[10] = {0.10f, 0.30f, 0.25f, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.85f, 0.90f};
  cb.set(0, v);
  const int16_t zero[1] = {0};
  msvq_decode(zero, lsf, cb.table, D, 1);
  EXPECT_NEAR(lsf[2], 0.31 * 4000.0, 1e-3);
}

// Random targets for the search: ascending, some with neighbours far
// closer than the quantizer's spacing, with the polynomial they define.
void random_target(int32_t *seed, float *lsf, float *a) {
  const double closeShare = (next_random(seed) % 4) * 0.15;  // 0 .. 45 % close pairs
  float f = 0.0f;
  for (int i = 0; i < D; ++i) {
    const double r = next_random(seed) / 2147483647.0;
    const bool close = next_random(seed) / 2147483647.0 < closeShare;
    f += static_cast<float>(close ? 10.0 + r * 40.0 : 120.0 + r * 380.0);
    lsf[i] = f;
  }
  if (lsf[D - 1] > 3900.0f) {
    const float s = 3900.0f / lsf[D - 1];
    for (int i = 0; i < D; ++i) lsf[i] *= s;
  }
  float poly[11];
  lsf_to_lpc(lsf, D, 0.000125f, poly);
  for (int i = 0; i < D; ++i) a[i] = poly[i + 1];
}

// True when the rows of the path, summed, needed the ordering or spacing
// correction (the case in which the best survivor is sent corrected).
bool needed_correction(const int16_t *indices, int stages, const float *const *codebooks) {
  float y[10] = {};
  for (int k = 0; k < stages; ++k)
    for (int i = 0; i < D; ++i)
      y[i] = static_cast<float>(static_cast<double>(y[i]) + codebooks[k][indices[k] * D + i]);
  for (int i = 1; i < D; ++i)
    if (!(static_cast<double>(y[i]) - y[i - 1] >= kMsvqMinSpacing)) return true;
  return false;
}

// The encoder's quantized vector equals the decoder's reconstruction of
// the indices bit for bit, for six and for two stages, with and without
// the spacing correction.
TEST(MsvqEncode, QuantizedVectorEqualsDecodedIndicesBitForBit) {
  Workspace w;
  const float *const *books = real_codebooks();
  int32_t seed = 2024;
  int corrected = 0;
  const int vectors = 20000;
  for (int stages : {6, 2}) {
    for (int n = 0; n < vectors; ++n) {
      float target[10], a[10], lsf[10], decoded[10];
      random_target(&seed, target, a);
      std::memcpy(lsf, target, sizeof(lsf));
      int16_t indices[LSF_CODEBOOK_STAGES] = {};
      ASSERT_EQ(msvq_encode(lsf, a, indices, w.ws, stages, 16, D, E, books), 0);
      msvq_decode(indices, decoded, books, D, stages);
      ASSERT_EQ(std::memcmp(lsf, decoded, sizeof(lsf)), 0) << stages << " stages, vector " << n;
      for (int k = 0; k < stages; ++k) ASSERT_TRUE(indices[k] >= 0 && indices[k] < E);
      if (needed_correction(indices, stages, books)) ++corrected;
    }
  }
  EXPECT_GT(corrected, 0);  // the corrected path was exercised too
}

// With two stages the 16 survivors of stage 0 are all its entries, so the
// search is exhaustive: when the best of all 256 paths is spaced, it is the
// one sent.
TEST(MsvqEncode, TwoStageSearchFindsTheBestPath) {
  Workspace w;
  const float *const *books = real_codebooks();
  int32_t seed = 99;
  int checked = 0;
  for (int n = 0; n < 500; ++n) {
    float target[10], a[10], lsf[10], weights[10], r0[10];
    random_target(&seed, target, a);
    std::memcpy(lsf, target, sizeof(lsf));
    int16_t indices[2];
    msvq_encode(lsf, a, indices, w.ws, 2, 16, D, E, books);
    lsf_weights(target, a, weights);
    for (int i = 0; i < D; ++i) r0[i] = static_cast<float>(target[i] / 4000.0);
    float best = 3.4e38f, chosen = -1.0f;
    int16_t bestPath[2] = {0, 0};
    for (int16_t e0 = 0; e0 < E; ++e0) {
      float residual[10];
      for (int i = 0; i < D; ++i)
        residual[i] = static_cast<float>(static_cast<double>(r0[i]) - books[0][e0 * D + i]);
      for (int16_t e1 = 0; e1 < E; ++e1) {
        const float d = weighted_distance(weights, books[1] + e1 * D, residual, D);
        if (d < best) {
          best = d;
          bestPath[0] = e0;
          bestPath[1] = e1;
        }
        if (e0 == indices[0] && e1 == indices[1]) chosen = d;
      }
    }
    if (needed_correction(bestPath, 2, books)) continue;
    ++checked;
    EXPECT_EQ(chosen, best) << "vector " << n;
  }
  EXPECT_GT(checked, 250);
}

TEST(MsvqEncode, TwoStagesWriteTwoIndicesOnly) {
  Workspace w;
  float target[10], a[10];
  int32_t seed = 5;
  random_target(&seed, target, a);
  int16_t indices[LSF_CODEBOOK_STAGES] = {-7, -7, -7, -7, -7, -7};
  msvq_encode(target, a, indices, w.ws, 2, 16, D, E, real_codebooks());
  EXPECT_NE(indices[0], -7);
  EXPECT_NE(indices[1], -7);
  for (int k = 2; k < LSF_CODEBOOK_STAGES; ++k) EXPECT_EQ(indices[k], -7);
  // Decoding two stages does not read the others.
  int16_t other[LSF_CODEBOOK_STAGES] = {indices[0], indices[1], 15, 3, 9, 1};
  float x[10], y[10];
  indices[2] = indices[3] = indices[4] = indices[5] = 0;
  msvq_decode(indices, x, real_codebooks(), D, 2);
  msvq_decode(other, y, real_codebooks(), D, 2);
  EXPECT_EQ(std::memcmp(x, y, sizeof(x)), 0);
  EXPECT_EQ(std::memcmp(x, target, sizeof(x)), 0);  // target now holds the quantized vector
}

// Rows of a spaced ladder 0.08 apart, shifted by 0.001 per entry.
void ladder(int e, float *row) {
  for (int i = 0; i < D; ++i) row[i] = static_cast<float>(0.1 + 0.08 * i + 0.001 * e);
}

TEST(MsvqEncode, SurvivorChoiceAndTies) {
  const float a[10] = {};
  Workspace w;
  float target[10], lsf[10], decoded[10];
  int16_t index[1];

  {
    SCOPED_TRACE("the nearest is not spaced: the next survivor that is wins");
    // Target: a ladder. Entry 0 moves two neighbours of it to 0.005 apart
    // (nearest, but too close); entries 1..15 shift the whole ladder up by
    // 0.02, 0.022, ... (spaced, farther).
    Codebook cb;
    float row[10];
    ladder(0, target);
    ladder(0, row);
    row[4] += 0.0375f;
    row[5] -= 0.0375f;
    cb.set(0, row);
    for (int e = 1; e < E; ++e) {
      for (int i = 0; i < D; ++i) row[i] = static_cast<float>(target[i] + 0.018 + 0.002 * e);
      cb.set(e, row);
    }
    float weights[10], normalized[10];
    std::memcpy(normalized, target, sizeof(normalized));
    for (float &x : target) x *= 4000.0f;
    lsf_weights(target, a, weights);
    ASSERT_LT(weighted_distance(weights, cb.rows, normalized, D),
              weighted_distance(weights, cb.rows + D, normalized, D));
    std::memcpy(lsf, target, sizeof(lsf));
    msvq_encode(lsf, a, index, w.ws, 1, 16, D, E, cb.table);
    EXPECT_EQ(index[0], 1);
    msvq_decode(index, decoded, cb.table, D, 1);
    EXPECT_EQ(std::memcmp(lsf, decoded, sizeof(lsf)), 0);
    for (int i = 0; i < D; ++i)
      EXPECT_EQ(lsf[i], static_cast<float>(cb.rows[1 * D + i] * 4000.0)) << i;
  }
  {
    SCOPED_TRACE("all survivors too close: the best one, corrected alike");
    Codebook cb;
    for (int e = 0; e < E; ++e) {
      float row[10];
      ladder(e, row);
      row[7] = row[6];
      cb.set(e, row);
    }
    for (int i = 0; i < D; ++i) target[i] = cb.rows[9 * D + i] * 4000.0f;
    std::memcpy(lsf, target, sizeof(lsf));
    msvq_encode(lsf, a, index, w.ws, 1, 16, D, E, cb.table);
    EXPECT_EQ(index[0], 9);
    msvq_decode(index, decoded, cb.table, D, 1);
    EXPECT_EQ(std::memcmp(lsf, decoded, sizeof(lsf)), 0);
    const float row6 = cb.rows[9 * D + 6];
    EXPECT_EQ(lsf[7],
              static_cast<float>(static_cast<float>(row6 + static_cast<double>(kMsvqMinSpacing)) *
                                 4000.0));
  }
  {
    SCOPED_TRACE("a gap of exactly the float spacing passes both sides unchanged");
    // Two floats exactly 0.01f apart, just below the double 0.01. The search
    // and the reconstruction share one constant, so the vector survives
    // both. (Moving it with the double 0.01 would change it by one unit in
    // the last place only where the upper value is below 2^-7, hence the
    // negative first value.)
    Codebook cb;
    float row[10];
    ladder(0, row);
    row[0] = -0.0068359375f;
    row[1] = row[0] + kMsvqMinSpacing;
    ASSERT_EQ(static_cast<double>(row[1]) - row[0], static_cast<double>(kMsvqMinSpacing));
    ASSERT_NE(static_cast<float>(static_cast<double>(row[0]) + 0.01), row[1]);
    for (int e = 0; e < E; ++e) cb.set(e, row);
    for (int i = 0; i < D; ++i) target[i] = row[i] * 4000.0f;
    std::memcpy(lsf, target, sizeof(lsf));
    msvq_encode(lsf, a, index, w.ws, 1, 16, D, E, cb.table);
    msvq_decode(index, decoded, cb.table, D, 1);
    EXPECT_EQ(std::memcmp(lsf, decoded, sizeof(lsf)), 0);
    EXPECT_EQ(decoded[1], static_cast<float>(row[1] * 4000.0));
  }
  {
    SCOPED_TRACE("a tie at the last of two survivors: a closer arrival drops the older one");
    // Entries 2 and 5 are the same row, entry 9 is nearer but too close
    // to be sent; the rest are farther. With two survivors the insertion
    // ends with entry 9 ahead of entry 5 (entry 2, behind its twin, drops
    // out when entry 9 arrives), so entry 5 is sent.
    Codebook cb;
    float row[10];
    ladder(0, target);
    for (int e = 0; e < E; ++e) {
      for (int i = 0; i < D; ++i) row[i] = static_cast<float>(target[i] + 0.03 + 0.002 * e);
      cb.set(e, row);
    }
    for (int i = 0; i < D; ++i) row[i] = static_cast<float>(target[i] + 0.025);
    cb.set(2, row);
    cb.set(5, row);
    ladder(0, row);
    row[4] += 0.0375f;
    row[5] -= 0.0375f;
    cb.set(9, row);
    float weights[10], normalized[10];
    std::memcpy(normalized, target, sizeof(normalized));
    for (float &x : target) x *= 4000.0f;
    lsf_weights(target, a, weights);
    ASSERT_LT(weighted_distance(weights, cb.rows + 9 * D, normalized, D),
              weighted_distance(weights, cb.rows + 2 * D, normalized, D));
    ASSERT_LT(weighted_distance(weights, cb.rows + 2 * D, normalized, D),
              weighted_distance(weights, cb.rows, normalized, D));
    std::memcpy(lsf, target, sizeof(lsf));
    msvq_encode(lsf, a, index, w.ws, 1, 2, D, E, cb.table);
    EXPECT_EQ(index[0], 5);
  }
  {
    SCOPED_TRACE("equal distances: the later entry goes first");
    Codebook cb;
    for (int e = 0; e < E; ++e) {
      float row[10];
      ladder(e, row);
      cb.set(e, row);
    }
    float row[10];
    ladder(2, row);
    cb.set(11, row);  // a copy of entry 2
    ladder(2, target);
    for (float &x : target) x *= 4000.0f;
    std::memcpy(lsf, target, sizeof(lsf));
    msvq_encode(lsf, a, index, w.ws, 1, 16, D, E, cb.table);
    EXPECT_EQ(index[0], 11);
  }
}

// The search as the insertion rule states it, candidate by candidate, with
// the final choice of the first spaced survivor: the indices it sends.
void literal_search(const float *lsf, const float *a, int stages, int survivors, int entries,
                    const float *const *books, int16_t *indices) {
  float w[10];
  lsf_weights(lsf, a, w);
  float residuals[16][10], nextResiduals[16][10];
  int16_t paths[16][8] = {}, nextPaths[16][8] = {};
  for (int i = 0; i < D; ++i) residuals[0][i] = static_cast<float>(lsf[i] / 4000.0);
  int count = 1;
  for (int k = 0; k < stages; ++k) {
    float distances[16];
    int from[16], entry[16];
    for (int q = 0; q < survivors; ++q) distances[q] = 3.40282e38f;
    for (int s = 0; s < count; ++s) {
      for (int e = 0; e < entries; ++e) {
        const float d = weighted_distance(w, books[k] + e * D, residuals[s], D);
        if (!(d < distances[survivors - 1])) continue;
        int slot = survivors - 1;
        for (; slot > 0 && distances[slot - 1] >= d; --slot) {
          distances[slot] = distances[slot - 1];
          from[slot] = from[slot - 1];
          entry[slot] = entry[slot - 1];
        }
        distances[slot] = d;
        from[slot] = s;
        entry[slot] = e;
      }
    }
    count = std::min(count * entries, survivors);
    for (int q = 0; q < count; ++q) {
      std::memcpy(nextPaths[q], paths[from[q]], sizeof(paths[q]));
      nextPaths[q][k] = static_cast<int16_t>(entry[q]);
      for (int i = 0; i < D; ++i)
        nextResiduals[q][i] = static_cast<float>(static_cast<double>(residuals[from[q]][i]) -
                                                 books[k][entry[q] * D + i]);
    }
    std::memcpy(paths, nextPaths, sizeof(paths));
    std::memcpy(residuals, nextResiduals, sizeof(residuals));
  }
  int chosen = 0;
  for (int q = 0; q < count; ++q) {
    if (!needed_correction(paths[q], stages, books)) {
      chosen = q;
      break;
    }
  }
  for (int k = 0; k < stages; ++k) indices[k] = paths[chosen][k];
}

// The search picks the survivors of a stage by sorting all its candidates;
// exact ties among the deciding distances must give what the insertion
// gives (the newer candidate ahead of an equal older one, no admission for
// one equal to the last). Codebooks with duplicated rows give two
// survivors identical residuals or two entries identical distances; zero
// codebooks make every distance equal, as with a silent target; smaller
// searches leave stages with fewer candidates than survivors.
TEST(MsvqEncode, SameIndicesAsTheInsertionRuleWithTies) {
  struct Case {
    const char *what;
    int stages, survivors, entries;
    void (*edit)(float (*books)[E * D]);
  };
  const Case cases[] = {
      {"real codebooks", 6, 16, E, [](float(*)[E * D]) {}},
      {"real codebooks, two stages", 2, 16, E, [](float(*)[E * D]) {}},
      {"duplicated stage-0 rows: identical residuals", 6, 16, E,
       [](float(*b)[E * D]) {
         std::memcpy(b[0] + 7 * D, b[0] + 3 * D, D * sizeof(float));
         std::memcpy(b[0] + 12 * D, b[0] + 3 * D, D * sizeof(float));
       }},
      {"duplicated rows in every later stage", 6, 16, E,
       [](float(*b)[E * D]) {
         for (int k = 1; k < LSF_CODEBOOK_STAGES; ++k)
           std::memcpy(b[k] + (k + 8) * D, b[k] + k * D, D * sizeof(float));
       }},
      {"zero rows after stage 0: all candidates of a stage tie", 4, 16, E,
       [](float(*b)[E * D]) {
         for (int k = 1; k < LSF_CODEBOOK_STAGES; ++k)
           for (float &x : b[k]) x = 0.0f;
       }},
      {"half the rows of stage 2 zero", 6, 16, E,
       [](float(*b)[E * D]) {
         for (int j = 0; j < E * D / 2; ++j) b[2][j] = 0.0f;
       }},
      {"fewer survivors and entries", 4, 5, 7, [](float(*)[E * D]) {}},
      {"fewer candidates than survivors in stage 0", 3, 12, 5, [](float(*)[E * D]) {}},
  };
  Workspace w;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float books[LSF_CODEBOOK_STAGES][E * D];
    std::memcpy(books, kLsfCodebookTables, sizeof(books));
    c.edit(books);
    const float *table[LSF_CODEBOOK_STAGES];
    for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) table[k] = books[k];
    int32_t seed = 77;
    for (int n = 0; n < 1500; ++n) {
      float target[10], a[10], lsf[10];
      random_target(&seed, target, a);
      if (n % 3 == 0) {
        // A flat envelope and a target on a codebook row: distances of 0.
        for (float &x : a) x = 0.0f;
        for (int i = 0; i < D; ++i) target[i] = books[0][(n % E) * D + i] * 4000.0f;
      }
      std::memcpy(lsf, target, sizeof(lsf));
      int16_t got[LSF_CODEBOOK_STAGES] = {}, expected[LSF_CODEBOOK_STAGES] = {};
      ASSERT_EQ(msvq_encode(lsf, a, got, w.ws, c.stages, c.survivors, D, c.entries, table), 0);
      literal_search(target, a, c.stages, c.survivors, c.entries, table, expected);
      for (int k = 0; k < c.stages; ++k)
        ASSERT_EQ(got[k], expected[k]) << "vector " << n << " stage " << k;
    }
  }
}

TEST(MsvqWorkspace, EveryAllocationFailureLeavesNothing) {
  const long baseline = codec_alloc_live();
  for (long n = 0;; ++n) {
    MsvqWorkspace *ws = reinterpret_cast<MsvqWorkspace *>(0x1);
    codec_alloc_fail_after(n);
    const uint16_t status = msvq_workspace_create(&ws);
    codec_alloc_fail_after(-1);
    if (status == 0) {
      ASSERT_NE(ws, nullptr);
      msvq_workspace_destroy(&ws);
      EXPECT_EQ(ws, nullptr);
      EXPECT_EQ(codec_alloc_live(), baseline);
      EXPECT_EQ(n, 7);  // the record and its six buffers
      break;
    }
    EXPECT_EQ(status, 1);
    msvq_workspace_destroy(&ws);
    EXPECT_EQ(ws, nullptr);
    EXPECT_EQ(codec_alloc_live(), baseline) << n;
  }
  codec_alloc_fail_after(0);
  const float **table = reinterpret_cast<const float **>(0x1);
  EXPECT_EQ(lsf_codebooks_create(&table), 1);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(table, nullptr);
}

}  // namespace
