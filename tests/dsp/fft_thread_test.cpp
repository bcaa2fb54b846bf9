// SPDX-License-Identifier: BSD-2-Clause
// Transforms on several threads while another thread keeps releasing the
// shared tables: every result must equal the single-threaded one bit for
// bit (tables are rebuilt identically), and the sanitizers must see no race
// and no use of freed tables.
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

TEST(FftThreadTest, TransformsSurviveConcurrentRelease) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 200;
  constexpr long kMinimumReleases = 50;
  std::vector<std::vector<float>> expected;
  for (const Job &job : kJobs) {
    std::vector<float> x = job_input(job);
    run(job, &x);
    expected.push_back(x);
  }

  std::atomic<int> running{kWorkers};
  std::atomic<int> mismatches{0};
  std::atomic<long> releases{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      // Keep transforming until the releaser has run a while too, however
      // the threads are scheduled on a busy machine.
      for (int round = 0; round < kRounds || releases.load() < kMinimumReleases; ++round) {
        for (size_t j = 0; j < 3; ++j) {
          const Job &job = kJobs[(j + w) % 3];
          std::vector<float> x = job_input(job);
          run(job, &x);
          if (x != expected[(j + w) % 3]) mismatches.fetch_add(1);
        }
      }
      running.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    while (running.load() > 0) {
      fft_release_tables();
      releases.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(releases.load(), 0);
  fft_release_tables();
}

}  // namespace
