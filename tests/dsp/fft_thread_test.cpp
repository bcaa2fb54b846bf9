// SPDX-License-Identifier: BSD-2-Clause
// Transforms on several threads, each holding a preparation of its sizes,
// while another thread keeps preparing and undoing those sizes and others,
// and releasing the cached tables: every result must equal the
// single-threaded one bit for bit, and the sanitizers must see no race and
// no use of freed tables.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Job {
  bool inverse;
  int32_t a;
  int32_t flags;
};
// The three transforms of the codec.
const Job kJobs[] = {{false, 9, FFT_FORWARD}, {false, 6, FFT_FORWARD}, {true, 8, FFT_NO_SCALE}};

std::vector<float> job_input(const Job &job) {
  const size_t n = static_cast<size_t>(1) << job.a;
  std::vector<float> x(n + 2);
  for (size_t i = 0; i < n + 2; ++i) x[i] = static_cast<float>((i * 37 + job.a) % 101) - 50.0f;
  return x;
}

void run(const Job &job, std::vector<float> *x) {
  if (job.inverse) {
    fft_real_inverse(x->data(), job.a, job.flags);
  } else {
    fft_real_forward(x->data(), job.a, job.flags);
  }
}

TEST(FftThreadTest, PreparedTransformsSurviveOtherThreadsTableChurn) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 200;
  constexpr long kMinimumChurns = 50;
  std::vector<std::vector<float>> expected;
  for (const Job &job : kJobs) {
    std::vector<float> x = job_input(job);
    run(job, &x);
    expected.push_back(x);
  }
  fft_release_tables();

  std::atomic<int> running{kWorkers};
  std::atomic<int> mismatches{0};
  std::atomic<long> churns{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      for (const Job &job : kJobs) EXPECT_EQ(fft_prepare(job.a), 0);
      // Keep transforming until the churning thread has run a while too,
      // however the threads are scheduled on a busy machine.
      for (int round = 0; round < kRounds || churns.load() < kMinimumChurns; ++round) {
        for (size_t j = 0; j < 3; ++j) {
          const Job &job = kJobs[(j + w) % 3];
          std::vector<float> x = job_input(job);
          run(job, &x);
          if (x != expected[(j + w) % 3]) mismatches.fetch_add(1);
        }
      }
      for (const Job &job : kJobs) fft_unprepare(job.a);
      running.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    // Sizes 9 and 8 are the workers', 7 nobody else's: built and freed over
    // and over beside the tables in use.
    const int32_t sizes[] = {9, 8, 7};
    std::vector<float> x(130);
    while (running.load() > 0) {
      for (int32_t a : sizes) EXPECT_EQ(fft_prepare(a), 0);
      fft_real_forward(x.data(), 7, FFT_FORWARD);
      for (int32_t a : sizes) fft_unprepare(a);
      fft_release_tables();
      churns.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(churns.load(), 0);
  fft_release_tables();
}

}  // namespace
