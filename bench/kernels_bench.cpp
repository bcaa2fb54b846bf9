// SPDX-License-Identifier: BSD-2-Clause
// Timings of the signal-processing kernels: the three transforms of the
// codec, one large transform and the dot product at the codec's lengths.
// Built with FFTW (fftw3f), the same real transforms run through FFTW
// planned with FFTW_MEASURE, in place on the same n + 2 float layout, so
// that the ratio can be read from one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"
#include "dsp/numeric.h"

#ifdef TQ8_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<float> bench_signal(size_t count) {
  std::vector<float> x(count);
  uint32_t s = 12345u;
  for (size_t i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    x[i] = static_cast<float>((s >> 8) * (1.0 / 8388608.0) - 1.0);
  }
  return x;
}

// Transforming the same buffer again and again would let the values grow
// without bound; a scaled round trip keeps them in range, so the forward
// benchmarks copy the input in first (a copy of 2 KB at most is a small
// part of the time and is the same for both libraries).
void BM_forward(benchmark::State &state) {
  const int a = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(1) << a;
  const std::vector<float> input = bench_signal(n + 2);
  std::vector<float> x = input;
  fft_real_forward(x.data(), a, FFT_FORWARD | FFT_TABLES_ONLY);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), x.begin());
    fft_real_forward(x.data(), a, FFT_FORWARD);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("tq8");
}

void BM_inverse(benchmark::State &state) {
  const int a = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(1) << a;
  const std::vector<float> input = bench_signal(n + 2);
  std::vector<float> x = input;
  fft_real_forward(x.data(), a, FFT_FORWARD | FFT_TABLES_ONLY);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), x.begin());
    fft_real_inverse(x.data(), a, FFT_NO_SCALE);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("tq8");
}

void BM_dot_product(benchmark::State &state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<float> a = bench_signal(static_cast<size_t>(n) + 8);
  const std::vector<float> b = bench_signal(static_cast<size_t>(n) + 3);
  for (auto _ : state) {
    double d = dot_product(a.data() + 1, b.data() + 2, n);
    benchmark::DoNotOptimize(d);
  }
}

#ifdef TQ8_BENCH_FFTW
// In-place r2c and c2r on n + 2 floats, exactly the layout of the codec's
// transforms (the half spectrum as interleaved pairs).
void BM_fftw_forward(benchmark::State &state) {
  const int a = static_cast<int>(state.range(0));
  const int n = 1 << a;
  const std::vector<float> input = bench_signal(static_cast<size_t>(n) + 2);
  float *x = fftwf_alloc_real(static_cast<size_t>(n) + 2);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x, reinterpret_cast<fftwf_complex *>(x), FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), x);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  state.SetLabel("fftw");
}

void BM_fftw_inverse(benchmark::State &state) {
  const int a = static_cast<int>(state.range(0));
  const int n = 1 << a;
  const std::vector<float> input = bench_signal(static_cast<size_t>(n) + 2);
  float *x = fftwf_alloc_real(static_cast<size_t>(n) + 2);
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex *>(x), x, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), x);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  state.SetLabel("fftw");
}

#endif

// With --benchmark_repetitions, the fastest repetition is reported as well
// ("_min"): on a shared machine it is the figure least disturbed by others.
double fastest(const std::vector<double> &times) {
  return *std::min_element(times.begin(), times.end());
}

// Registered in pairs, each codec transform next to FFTW's, so that a change
// of machine load during the run affects both sides of a ratio alike.
#ifdef TQ8_BENCH_FFTW
#define TQ8_PAIR(ours, theirs, arg)                             \
  BENCHMARK(ours)->Arg(arg)->ComputeStatistics("min", fastest); \
  BENCHMARK(theirs)->Arg(arg)->ComputeStatistics("min", fastest)
#else
#define TQ8_PAIR(ours, theirs, arg) BENCHMARK(ours)->Arg(arg)->ComputeStatistics("min", fastest)
#endif

TQ8_PAIR(BM_forward, BM_fftw_forward, 9);
TQ8_PAIR(BM_forward, BM_fftw_forward, 6);
TQ8_PAIR(BM_inverse, BM_fftw_inverse, 8);
TQ8_PAIR(BM_forward, BM_fftw_forward, 16);
BENCHMARK(BM_dot_product)->Arg(30)->Arg(261)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
