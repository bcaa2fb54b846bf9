// SPDX-License-Identifier: BSD-2-Clause
// Real FFT of power-of-two sizes with process-wide tables.
//
// A real transform of n = 2N points runs a complex transform of N points on
// the buffer read as N interleaved (real, imaginary) pairs and then splits
// (forward) or first merges (inverse) the half spectrum. The complex kernels
// and the split and merge compute in single precision (every butterfly
// result is a float in a buffer anyway); the transforms match the exact DFT
// to float rounding. The tables are computed in double precision and stored
// as float.
#include "dsp/fft.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Complex sizes up to this use the split-radix kernel, larger ones the
// blocked radix-4 kernel, which also works through its first stages in
// blocks of this many points.
constexpr size_t kSplitRadixMax = 1024;
constexpr size_t kBlock = 1024;
constexpr int kSlots = 32;
constexpr float kSqrtHalf = 0.70710677f;
constexpr double kPi = 3.14159265358979323846;

// The split-radix kernel's twiddles for one sign of the exponent, for every
// block size L >= 16 of a transform: W_L^n = W^(n N / L) and W_L^3n for
// n < L/4, W_L^0 = 1 included, each in its own contiguous array. Level l
// (L = N >> l) starts at offset[l]; the levels add up to less than N/2
// entries.
struct StageTwiddles {
  const float *w1r, *w1i, *w3r, *w3i;
  size_t offset[12];
};

// The tables of one complex size N = 2^b, never changed once published.
//   twiddle: 3N/2 (cos, -sin) pairs, then for N <= 1024 the stage arrays.
//     [0, N/2): N <= 1024: W^m, W^3m for m = 1..N/4 at pairs 2(m-1), 2(m-1)+1;
//               N > 1024: W^m for m = 0..N/2-1.  W = e^(-2 pi j / N).
//     [N/2, N): split coefficients (0.5 cos t, 0.5 - 0.5 sin t),
//               t = (m + 1) pi / N, of the forward real transform.
//     [N, 3N/2): (cos(m pi / N), -sin(m pi / N)) of the inverse real transform.
//   stages: the split-radix twiddles gathered from [0, N/2), [0] for the
//     positive sign, [1] for the negative one (N <= 1024 only).
//   bitReverse: N entries, i with its b bits reversed; null for N <= 4,
//     where the permutation is trivial, and when it could not be allocated:
//     the transforms then compute the reversed indices themselves.
//
// Sharing between threads: a size's record is published in its slot with a
// release store once complete, and transforms find it with an acquire load:
// no lock and no shared write on the transform path. holders and cached
// are read and written only under gTableLock, as are the slots' stores:
// holders counts the fft_prepare calls not yet undone; cached marks a record
// built by a transform of a size nobody had prepared. A record is freed, and its slot
// emptied, when its last holder lets go and it is not cached, or by
// fft_release_tables when nobody holds it. So the tables a caller has
// prepared stay put until it undoes the preparation, whatever other threads
// prepare, undo or release meanwhile.
struct FftTables {
  float *twiddle;
  int32_t *bitReverse;
  StageTwiddles stages[2];
  int32_t holders;
  bool cached;
};

std::mutex gTableLock;
std::atomic<FftTables *> gTables[kSlots];
std::atomic<long> gFailAfter{-1};

// Zero-filled block from the standard allocator (the tables are shared by
// all handles, so they are not counted as any handle's memory).
void *table_alloc(size_t count, size_t size) {
  long left = gFailAfter.load(std::memory_order_relaxed);
  while (left >= 0 &&
         !gFailAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) return nullptr;
  return std::calloc(count, size);
}

void free_tables(FftTables *tables) {
  std::free(tables->twiddle);
  std::free(tables->bitReverse);
  tables->~FftTables();
  std::free(tables);
}

void fill_twiddles(float *tw, size_t N) {
  const size_t half = N / 2;
  if (N <= kSplitRadixMax) {
    for (size_t m = 1; m <= N / 4; ++m) {
      const double t1 = 2.0 * kPi * static_cast<double>(m) / static_cast<double>(N);
      const double t3 = 3.0 * t1;
      float *entry = tw + 4 * (m - 1);
      entry[0] = static_cast<float>(std::cos(t1));
      entry[1] = static_cast<float>(-std::sin(t1));
      entry[2] = static_cast<float>(std::cos(t3));
      entry[3] = static_cast<float>(-std::sin(t3));
    }
  } else {
    for (size_t m = 0; m < half; ++m) {
      const double t = 2.0 * kPi * static_cast<double>(m) / static_cast<double>(N);
      tw[2 * m] = static_cast<float>(std::cos(t));
      tw[2 * m + 1] = static_cast<float>(-std::sin(t));
    }
  }
  for (size_t m = 0; m < half; ++m) {
    const double t = static_cast<double>(m + 1) * kPi / static_cast<double>(N);
    float *entry = tw + 2 * (half + m);
    entry[0] = static_cast<float>(0.5 * std::cos(t));
    entry[1] = static_cast<float>(0.5 - 0.5 * std::sin(t));
  }
  for (size_t m = 0; m < half; ++m) {
    const double t = static_cast<double>(m) * kPi / static_cast<double>(N);
    float *entry = tw + 2 * (N + m);
    entry[0] = static_cast<float>(std::cos(t));
    entry[1] = static_cast<float>(-std::sin(t));
  }
}

// Entries of one sign's stage arrays for complex size N: L/4 per block size
// L >= 16.
size_t stage_entries(size_t N) {
  size_t count = 0;
  for (size_t L = N; L >= 16; L /= 2) count += L / 4;
  return count;
}

// Fills one sign's stage arrays (four arrays of stage_entries(N) floats at
// `out`) from the twiddle table's first part.
void fill_stage_twiddles(const float *tw, size_t N, bool forward, float *out, StageTwiddles *st) {
  const size_t entries = stage_entries(N);
  float *w1r = out, *w1i = out + entries, *w3r = out + 2 * entries, *w3i = out + 3 * entries;
  st->w1r = w1r;
  st->w1i = w1i;
  st->w3r = w3r;
  st->w3i = w3i;
  const float sign = forward ? 1.0f : -1.0f;
  for (size_t &offset : st->offset) offset = 0;
  size_t at = 0;
  for (size_t level = 0, stride = 1; (N >> level) >= 16; ++level, stride *= 2) {
    const size_t q = (N >> level) / 4;
    st->offset[level] = at;
    w1r[at] = 1.0f;
    w1i[at] = 0.0f;
    w3r[at] = 1.0f;
    w3i[at] = 0.0f;
    for (size_t n = 1; n < q; ++n) {
      const float *w = tw + 4 * (n * stride - 1);
      w1r[at + n] = w[0];
      w1i[at + n] = sign * w[1];
      w3r[at + n] = w[2];
      w3i[at + n] = sign * w[3];
    }
    at += q;
  }
}

void fill_bit_reverse(int32_t *table, size_t N) {
  int bits = 0;
  while ((static_cast<size_t>(1) << bits) < N) ++bits;
  for (size_t i = 0; i < N; ++i) {
    uint32_t r = 0;
    for (int bit = 0; bit < bits; ++bit)
      r |= ((static_cast<uint32_t>(i) >> bit) & 1u) << (bits - 1 - bit);
    table[i] = static_cast<int32_t>(r);
  }
}

FftTables *build_tables(int b) {
  const size_t N = static_cast<size_t>(1) << b;
  if (N > SIZE_MAX / (3 * sizeof(float))) return nullptr;
  void *record = table_alloc(1, sizeof(FftTables));
  if (!record) return nullptr;
  FftTables *tables = new (record) FftTables();
  const size_t stages = N <= kSplitRadixMax ? stage_entries(N) : 0;
  tables->twiddle = static_cast<float *>(table_alloc(3 * N + 8 * stages, sizeof(float)));
  if (!tables->twiddle) {
    free_tables(tables);
    return nullptr;
  }
  fill_twiddles(tables->twiddle, N);
  if (N <= kSplitRadixMax) {
    float *stageArrays = tables->twiddle + 3 * N;
    fill_stage_twiddles(tables->twiddle, N, false, stageArrays, &tables->stages[0]);
    fill_stage_twiddles(tables->twiddle, N, true, stageArrays + 4 * stages, &tables->stages[1]);
  }
  if (N > 4) {
    tables->bitReverse = static_cast<int32_t *>(table_alloc(N, sizeof(int32_t)));
    if (tables->bitReverse) fill_bit_reverse(tables->bitReverse, N);
  }
  return tables;
}

// The published tables of complex size 2^b, building and publishing them
// first if the slot is empty (cached: they stay until fft_release_tables).
// Caller holds gTableLock. Null if they cannot be allocated.
FftTables *publish_tables_locked(int b, bool cached) {
  FftTables *tables = gTables[b].load(std::memory_order_relaxed);
  if (tables) return tables;
  tables = build_tables(b);
  if (!tables) return nullptr;
  tables->cached = cached;
  gTables[b].store(tables, std::memory_order_release);
  return tables;
}

// The tables a transform of complex size 2^b reads: one acquire load once
// they exist; the first transform of a size nobody prepared builds them.
const FftTables *find_tables(int b) {
  const FftTables *tables = gTables[b].load(std::memory_order_acquire);
  if (tables) return tables;
  std::lock_guard<std::mutex> guard(gTableLock);
  return publish_tables_locked(b, true);
}

// ---------------------------------------------------------------------------
// Complex kernels. Fwd selects the sign of the exponent: e^(-2 pi j / N) when
// true, e^(+2 pi j / N) otherwise. Twiddles are read from the table as
// (cos, -sin) and conjugated for the positive sign.
//
// The split-radix kernel (N <= 1024) works on a copy of the data with the
// real and imaginary parts in separate arrays: every loop then does the same
// arithmetic on consecutive elements, which the compiler can map onto
// vector instructions, and the bit-reversal permutation becomes a gather
// into the caller's buffer during the final pass.

// The arrays are padded so that they do not start a multiple of 4 KB apart,
// where loads and stores of the same index would falsely alias in the
// processor's memory disambiguation.
constexpr size_t kPad = 16;

struct SplitScratch {
  float re[kSplitRadixMax + kPad];
  float im[kSplitRadixMax + kPad];
};

// The L-shaped split-radix butterfly on points n, n + L/4, n + L/2, n + 3L/4
// of a block (p0..p3 point at the four quarters):
//   p0 = a + c, p1 = b + d,
//   p2 = (t1 - s j t2) W^n, p3 = (t1 + s j t2) W^3n, t1 = a - c, t2 = b - d,
// with s the sign of the exponent.
template <bool Fwd>
[[gnu::always_inline]] inline void l_butterfly(float *r0, float *i0, float *r1, float *i1,
                                               float *r2, float *i2, float *r3, float *i3, size_t n,
                                               float w1r, float w1i, float w3r, float w3i) {
  const float ar = r0[n], ai = i0[n], br = r1[n], bi = i1[n];
  const float cr = r2[n], ci = i2[n], dr = r3[n], di = i3[n];
  r0[n] = ar + cr;
  i0[n] = ai + ci;
  r1[n] = br + dr;
  i1[n] = bi + di;
  const float t1r = ar - cr, t1i = ai - ci;
  const float t2r = br - dr, t2i = bi - di;
  const float ur = Fwd ? t1r + t2i : t1r - t2i;
  const float ui = Fwd ? t1i - t2r : t1i + t2r;
  const float vr = Fwd ? t1r - t2i : t1r + t2i;
  const float vi = Fwd ? t1i + t2r : t1i - t2r;
  r2[n] = ur * w1r - ui * w1i;
  i2[n] = ur * w1i + ui * w1r;
  r3[n] = vr * w3r - vi * w3i;
  i3[n] = vr * w3i + vi * w3r;
}

// One butterfly stage on a block of L >= 16 points: afterwards the first
// half holds the input of the even outputs, the third quarter that of
// outputs 4k + 1 and the last quarter that of outputs 4k + 3. The four
// quarters never overlap, and each iteration touches only its own n.
template <bool Fwd, size_t FixedL = 0>
[[gnu::always_inline]] inline void split_radix_stage(float *re, float *im, size_t blockSize,
                                                     const StageTwiddles *st, size_t level) {
  const size_t L = FixedL != 0 ? FixedL : blockSize;
  const size_t q = L / 4;
  float *r0 = re, *r1 = re + q, *r2 = re + 2 * q, *r3 = re + 3 * q;
  float *i0 = im, *i1 = im + q, *i2 = im + 2 * q, *i3 = im + 3 * q;
  const size_t at = st->offset[level];
  const float *w1r = st->w1r + at, *w1i = st->w1i + at;
  const float *w3r = st->w3r + at, *w3i = st->w3i + at;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#elif defined(__wasm_simd128__)
#pragma clang loop vectorize(assume_safety)
#endif
  for (size_t n = 0; n < q; ++n) {
    l_butterfly<Fwd>(r0, i0, r1, i1, r2, i2, r3, i3, n, w1r[n], w1i[n], w3r[n], w3i[n]);
  }
}

// Split-radix decimation in frequency in place on (re, im): natural order
// in, bit-reversed order out. Blocks of up to 8 points are written out,
// with special code for 2 and 4 points and sqrt(1/2) for the eighth-turn
// twiddles of 8 points.
template <bool Fwd, size_t L>
[[gnu::always_inline]] inline void split_radix_small(float *re, float *im) {
  if constexpr (L == 2) {
    const float ar = re[0], ai = im[0];
    re[0] = ar + re[1];
    im[0] = ai + im[1];
    re[1] = ar - re[1];
    im[1] = ai - im[1];
  } else if constexpr (L == 4) {
    const float ar = re[0], ai = im[0], br = re[1], bi = im[1];
    const float cr = re[2], ci = im[2], dr = re[3], di = im[3];
    const float s0r = ar + cr, s0i = ai + ci;
    const float s1r = br + dr, s1i = bi + di;
    const float t1r = ar - cr, t1i = ai - ci;
    const float t2r = br - dr, t2i = bi - di;
    re[0] = s0r + s1r;
    im[0] = s0i + s1i;
    re[1] = s0r - s1r;
    im[1] = s0i - s1i;
    re[2] = Fwd ? t1r + t2i : t1r - t2i;
    im[2] = Fwd ? t1i - t2r : t1i + t2r;
    re[3] = Fwd ? t1r - t2i : t1r + t2i;
    im[3] = Fwd ? t1i + t2r : t1i - t2r;
  } else {
    static_assert(L == 8);
    // W_8 = sqrt(1/2) (1 + s j), W_8^3 = sqrt(1/2) (-1 + s j).
    const float s = Fwd ? -kSqrtHalf : kSqrtHalf;
    l_butterfly<Fwd>(re, im, re + 2, im + 2, re + 4, im + 4, re + 6, im + 6, 0, 1.0f, 0.0f, 1.0f,
                     0.0f);
    l_butterfly<Fwd>(re, im, re + 2, im + 2, re + 4, im + 4, re + 6, im + 6, 1, kSqrtHalf, s,
                     -kSqrtHalf, s);
    split_radix_small<Fwd, 4>(re, im);
    split_radix_small<Fwd, 2>(re + 4, im + 4);
    split_radix_small<Fwd, 2>(re + 6, im + 6);
  }
}

template <bool Fwd>
void split_radix(float *re, float *im, size_t L, const StageTwiddles *st, size_t level) {
  switch (L) {
    case 1: return;
    case 2: split_radix_small<Fwd, 2>(re, im); return;
    case 4: split_radix_small<Fwd, 4>(re, im); return;
    case 8: split_radix_small<Fwd, 8>(re, im); return;
    case 16:
      split_radix_stage<Fwd, 16>(re, im, 16, st, level);
      split_radix_small<Fwd, 8>(re, im);
      split_radix_small<Fwd, 4>(re + 8, im + 8);
      split_radix_small<Fwd, 4>(re + 12, im + 12);
      return;
    default: break;
  }
  split_radix_stage<Fwd>(re, im, L, st, level);
  split_radix<Fwd>(re, im, L / 2, st, level + 1);
  split_radix<Fwd>(re + L / 2, im + L / 2, L / 4, st, level + 2);
  split_radix<Fwd>(re + 3 * L / 4, im + 3 * L / 4, L / 4, st, level + 2);
}

template <bool Fwd>
void split_radix_transform(SplitScratch *z, size_t N, const FftTables *tables) {
  split_radix<Fwd>(z->re, z->im, N, &tables->stages[Fwd ? 1 : 0], 0);
}

// The bit-reversal table of a split-radix size: the cached one, or one
// computed into local storage when it could not be allocated (and for
// N <= 4, which caches none).
const int32_t *reversal_for(const FftTables *tables, size_t N, int32_t *local) {
  if (tables->bitReverse) return tables->bitReverse;
  fill_bit_reverse(local, N);
  return local;
}

// ---------------------------------------------------------------------------
// Large sizes (N > 1024), in place on the interleaved buffer.

// Bit-reversal permutation: every pair i < rev(i) swapped once.
void bit_reverse(float *x, size_t N, const int32_t *table) {
  auto swap = [x](size_t i, size_t j) {
    const float re = x[2 * i], im = x[2 * i + 1];
    x[2 * i] = x[2 * j];
    x[2 * i + 1] = x[2 * j + 1];
    x[2 * j] = re;
    x[2 * j + 1] = im;
  };
  if (table) {
    for (size_t i = 0; i < N; ++i) {
      const size_t r = static_cast<uint32_t>(table[i]);
      if (i < r) swap(i, r);
    }
    return;
  }
  // No table: step a reversed counter alongside i (add 1 from the top bit).
  size_t r = 0;
  for (size_t i = 0; i < N; ++i) {
    if (i < r) swap(i, r);
    size_t bit = N >> 1;
    while (r & bit) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
}

// W^m of the large-size table (W^m for m < N/2), for any m < N.
template <bool Fwd>
inline void large_twiddle(const float *tw, size_t N, size_t m, float *wr, float *wi) {
  float r, i;
  if (m < N / 2) {
    r = tw[2 * m];
    i = tw[2 * m + 1];
  } else {
    r = -tw[2 * (m - N / 2)];
    i = -tw[2 * (m - N / 2) + 1];
  }
  *wr = r;
  *wi = Fwd ? i : -i;
}

// Radix-2 decimation-in-time stage on blocks of 2 points.
void radix2_pairs(float *x, size_t count) {
  for (size_t i = 0; i < count; i += 2) {
    float *p = x + 2 * i;
    const float ar = p[0], ai = p[1];
    p[0] = ar + p[2];
    p[1] = ai + p[3];
    p[2] = ar - p[2];
    p[3] = ai - p[3];
  }
}

// One radix-4 decimation-in-time stage on the complex points [0, count) of
// x: every block of 4Q points holds four transforms of Q points (of the
// input samples 4t, 4t + 2, 4t + 1, 4t + 3 of the block) and becomes the
// transform of 4Q points. Twiddles W_4Q^k = W_N^(k N / 4Q).
template <bool Fwd>
void radix4_stage(float *x, size_t count, size_t Q, const float *tw, size_t N) {
  const size_t step = N / (4 * Q);
  for (size_t base = 0; base < count; base += 4 * Q) {
    float *p0 = x + 2 * base;
    float *p1 = p0 + 2 * Q;
    float *p2 = p1 + 2 * Q;
    float *p3 = p2 + 2 * Q;
    for (size_t k = 0; k < Q; ++k) {
      const size_t i = 2 * k;
      float w1r, w1i, w2r, w2i, w3r, w3i;
      large_twiddle<Fwd>(tw, N, k * step, &w1r, &w1i);
      large_twiddle<Fwd>(tw, N, 2 * k * step, &w2r, &w2i);
      large_twiddle<Fwd>(tw, N, 3 * k * step, &w3r, &w3i);
      const float ar = p0[i], ai = p0[i + 1];
      const float br = p1[i] * w2r - p1[i + 1] * w2i;
      const float bi = p1[i] * w2i + p1[i + 1] * w2r;
      const float cr = p2[i] * w1r - p2[i + 1] * w1i;
      const float ci = p2[i] * w1i + p2[i + 1] * w1r;
      const float dr = p3[i] * w3r - p3[i + 1] * w3i;
      const float di = p3[i] * w3i + p3[i + 1] * w3r;
      const float t0r = ar + br, t0i = ai + bi;
      const float t1r = ar - br, t1i = ai - bi;
      const float t2r = cr + dr, t2i = ci + di;
      // t3 = s j (c - d)
      float t3r, t3i;
      if (Fwd) {
        t3r = ci - di;
        t3i = dr - cr;
      } else {
        t3r = di - ci;
        t3i = cr - dr;
      }
      p0[i] = t0r + t2r;
      p0[i + 1] = t0i + t2i;
      p2[i] = t0r - t2r;
      p2[i + 1] = t0i - t2i;
      p1[i] = t1r + t3r;
      p1[i + 1] = t1i + t3i;
      p3[i] = t1r - t3r;
      p3[i + 1] = t1i - t3i;
    }
  }
}

// Complex transform of N > 1024 points: bit reversal, then radix-4
// decimation in time (one radix-2 stage first when log2 N is odd). The
// stages whose blocks fit in 1024 points run block by block, so that each
// block stays in the cache through all of them.
template <bool Fwd>
void large_transform(float *x, size_t N, const float *tw, const int32_t *bitReverse) {
  bit_reverse(x, N, bitReverse);
  int bits = 0;
  while ((static_cast<size_t>(1) << bits) < N) ++bits;
  const bool odd = bits % 2 != 0;
  const size_t firstQ = odd ? 2 : 1;
  for (size_t block = 0; block < N; block += kBlock) {
    float *xb = x + 2 * block;
    if (odd) radix2_pairs(xb, kBlock);
    for (size_t Q = firstQ; 4 * Q <= kBlock; Q *= 4) radix4_stage<Fwd>(xb, kBlock, Q, tw, N);
  }
  size_t Q = firstQ;
  while (4 * Q <= kBlock) Q *= 4;
  for (; 4 * Q <= N; Q *= 4) radix4_stage<Fwd>(x, N, Q, tw, N);
}

// ---------------------------------------------------------------------------
// Real transforms.

// Forward split of one pair of bins k and N - k (1 <= k < N/2) from Z[k] =
// (ar, ai), Z[N - k] = (br, bi) and the coefficients (hc, hs) = (0.5 cos t,
// 0.5 - 0.5 sin t), t = k pi / N, for the negative sign:
//   X[k]     = (br + u, v - bi)
//   X[N - k] = (ar - u, v - ai)
// where u = hs (ar - br) + hc (ai + bi), v = hs (ai + bi) - hc (ar - br).
// For the positive sign the spectrum of a real signal is the conjugate:
// imagSign = -1.
[[gnu::always_inline]] inline void split_pair(float ar, float ai, float br, float bi, float hc,
                                              float hs, float imagSign, float *xk, float *xm) {
  const float dr = ar - br;
  const float si = ai + bi;
  const float u = hs * dr + hc * si;
  const float v = hs * si - hc * dr;
  xk[0] = br + u;
  xk[1] = (v - bi) * imagSign;
  xm[0] = ar - u;
  xm[1] = (v - ai) * imagSign;
}

// Inverse merge of one pair of bins k and N - k (1 <= k < N/2) from X[k] =
// (ar, ai), X[N - k] = (br, bi) and T^k = (c, s), T = e^(j pi / N):
//   Z[k]     = (X[k] + conj X[N - k]) + j T^k (X[k] - conj X[N - k])
//   Z[N - k] = conj of (X[k] + conj X[N - k]) - j T^k (X[k] - conj X[N - k])
[[gnu::always_inline]] inline void merge_pair(float ar, float ai, float br, float bi, float c,
                                              float s, float *zkr, float *zki, float *zmr,
                                              float *zmi) {
  const float sr = ar + br, si = ai - bi;
  const float dr = ar - br, di = ai + bi;
  const float p = c * di + s * dr;
  const float q = c * dr - s * di;
  *zkr = sr - p;
  *zki = si + q;
  *zmr = sr + p;
  *zmi = q - si;
}

void forward_split_radix(float *buffer, size_t N, const FftTables *tables, float imagSign) {
  SplitScratch z;
  for (size_t t = 0; t < N; ++t) {
    z.re[t] = buffer[2 * t];
    z.im[t] = buffer[2 * t + 1];
  }
  split_radix_transform<true>(&z, N, tables);
  int32_t localReversal[kSplitRadixMax];
  const int32_t *rev = reversal_for(tables, N, localReversal);

  // Z[k] sits at position rev(k); the bins go to the buffer in natural order.
  const float *split = tables->twiddle + N;
  buffer[0] = z.re[0] + z.im[0];
  buffer[1] = 0.0f;
  buffer[2 * N] = z.re[0] - z.im[0];
  buffer[2 * N + 1] = 0.0f;
  for (size_t k = 1; k < N / 2; ++k) {
    const size_t pk = static_cast<uint32_t>(rev[k]);
    const size_t pm = static_cast<uint32_t>(rev[N - k]);
    split_pair(z.re[pk], z.im[pk], z.re[pm], z.im[pm], split[2 * (k - 1)], split[2 * (k - 1) + 1],
               imagSign, buffer + 2 * k, buffer + 2 * (N - k));
  }
  // k = N/2 (at position 1) pairs with itself: X[N/2] = conj Z[N/2].
  buffer[N] = z.re[1];
  buffer[N + 1] = -z.im[1] * imagSign;
}

void forward_large(float *buffer, size_t N, const FftTables *tables, float imagSign) {
  large_transform<true>(buffer, N, tables->twiddle, tables->bitReverse);
  const float *split = tables->twiddle + N;
  const float z0r = buffer[0], z0i = buffer[1];
  buffer[0] = z0r + z0i;
  buffer[1] = 0.0f;
  buffer[2 * N] = z0r - z0i;
  buffer[2 * N + 1] = 0.0f;
  for (size_t k = 1; k < N / 2; ++k) {
    float *zk = buffer + 2 * k;
    float *zm = buffer + 2 * (N - k);
    split_pair(zk[0], zk[1], zm[0], zm[1], split[2 * (k - 1)], split[2 * (k - 1) + 1], imagSign, zk,
               zm);
  }
  buffer[N + 1] = -buffer[N + 1] * imagSign;
}

// imagSign -1 conjugates the spectrum as it is read (the negative sign).
void inverse_split_radix(float *buffer, size_t N, const FftTables *tables, float imagSign) {
  SplitScratch z;
  const float *rotation = tables->twiddle + 2 * N;
  const float x0 = buffer[0], xn = buffer[2 * N];
  z.re[0] = x0 + xn;
  z.im[0] = x0 - xn;
  for (size_t k = 1; k < N / 2; ++k) {
    const float *xk = buffer + 2 * k;
    const float *xm = buffer + 2 * (N - k);
    merge_pair(xk[0], xk[1] * imagSign, xm[0], xm[1] * imagSign, rotation[2 * k],
               -rotation[2 * k + 1], &z.re[k], &z.im[k], &z.re[N - k], &z.im[N - k]);
  }
  // k = N/2: T^(N/2) = j, so Z[N/2] = 2 conj X[N/2].
  z.re[N / 2] = 2.0f * buffer[N];
  z.im[N / 2] = -2.0f * buffer[N + 1] * imagSign;

  split_radix_transform<false>(&z, N, tables);
  int32_t localReversal[kSplitRadixMax];
  const int32_t *rev = reversal_for(tables, N, localReversal);
  for (size_t t = 0; t < N; ++t) {
    const size_t p = static_cast<uint32_t>(rev[t]);
    buffer[2 * t] = z.re[p];
    buffer[2 * t + 1] = z.im[p];
  }
}

void inverse_large(float *buffer, size_t N, const FftTables *tables, float imagSign) {
  const float *rotation = tables->twiddle + 2 * N;
  const float x0 = buffer[0], xn = buffer[2 * N];
  buffer[0] = x0 + xn;
  buffer[1] = x0 - xn;
  for (size_t k = 1; k < N / 2; ++k) {
    float *xk = buffer + 2 * k;
    float *xm = buffer + 2 * (N - k);
    merge_pair(xk[0], xk[1] * imagSign, xm[0], xm[1] * imagSign, rotation[2 * k],
               -rotation[2 * k + 1], &xk[0], &xk[1], &xm[0], &xm[1]);
  }
  buffer[N] = 2.0f * buffer[N];
  buffer[N + 1] = -2.0f * buffer[N + 1] * imagSign;
  large_transform<false>(buffer, N, tables->twiddle, tables->bitReverse);
}

void scale_floats(float *x, size_t count, float factor) {
  for (size_t i = 0; i < count; ++i) x[i] *= factor;
}

bool wants_scaling(int32_t flags) {
  return (flags & FFT_SCALE) != 0 && (flags & FFT_NO_SCALE) == 0;
}

}  // namespace

void fft_real_forward(float *buffer, int32_t a, int32_t flags) {
  if (a < 1 || a > kSlots - 1) return;
  const size_t n = static_cast<size_t>(1) << a;
  const size_t N = n / 2;
  // The kernel always runs with the negative sign: for a real signal the
  // positive-sign spectrum is its conjugate, applied during the split.
  const float imagSign = (flags & FFT_FORWARD) ? 1.0f : -1.0f;

  if (N == 1) {
    if (flags & FFT_TABLES_ONLY) return;
    const float x0 = buffer[0], x1 = buffer[1];
    buffer[0] = x0 + x1;
    buffer[1] = 0.0f;
    buffer[2] = x0 - x1;
    buffer[3] = 0.0f;
  } else {
    const FftTables *tables = find_tables(a - 1);
    if (!tables || (flags & FFT_TABLES_ONLY)) return;
    if (N <= kSplitRadixMax) {
      forward_split_radix(buffer, N, tables, imagSign);
    } else {
      forward_large(buffer, N, tables, imagSign);
    }
  }
  if (wants_scaling(flags)) scale_floats(buffer, n + 2, 1.0f / static_cast<float>(n));
}

void fft_real_inverse(float *buffer, int32_t a, int32_t flags) {
  if (a < 1 || a > kSlots - 1) return;
  const size_t n = static_cast<size_t>(1) << a;
  const size_t N = n / 2;
  // With the negative sign the result is the positive-sign transform of the
  // conjugate spectrum: the conjugation is applied while merging.
  const float imagSign = (flags & FFT_FORWARD) ? -1.0f : 1.0f;

  if (N == 1) {
    const float x0 = buffer[0], x1 = buffer[2];
    buffer[0] = x0 + x1;
    buffer[1] = x0 - x1;
  } else {
    const FftTables *tables = find_tables(a - 1);
    if (!tables) return;
    if (N <= kSplitRadixMax) {
      inverse_split_radix(buffer, N, tables, imagSign);
    } else {
      inverse_large(buffer, N, tables, imagSign);
    }
  }
  if (wants_scaling(flags)) scale_floats(buffer, n, 1.0f / static_cast<float>(n));
}

int fft_prepare(int32_t a) {
  if (a < 1 || a > kSlots - 1) return 1;
  if (a == 1) return 0;  // the 2-point transform needs no tables
  std::lock_guard<std::mutex> guard(gTableLock);
  FftTables *tables = publish_tables_locked(a - 1, false);
  if (!tables) return 1;
  ++tables->holders;
  return 0;
}

void fft_unprepare(int32_t a) {
  if (a < 2 || a > kSlots - 1) return;
  std::lock_guard<std::mutex> guard(gTableLock);
  FftTables *tables = gTables[a - 1].load(std::memory_order_relaxed);
  if (!tables || tables->holders == 0) return;
  if (--tables->holders == 0 && !tables->cached) {
    gTables[a - 1].store(nullptr, std::memory_order_relaxed);
    free_tables(tables);
  }
}

void fft_table_alloc_fail_after(long n) {
  gFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

void fft_release_tables() {
  std::lock_guard<std::mutex> guard(gTableLock);
  for (std::atomic<FftTables *> &slot : gTables) {
    FftTables *tables = slot.load(std::memory_order_relaxed);
    if (!tables) continue;
    if (tables->holders > 0) {
      tables->cached = false;  // freed when its last holder lets go
      continue;
    }
    slot.store(nullptr, std::memory_order_relaxed);
    free_tables(tables);
  }
}
