// SPDX-License-Identifier: BSD-2-Clause
// tq8_thread_bench: how encoding and decoding scale over threads. For each
// thread count N, N threads start together, each with its own handle, and
// code the same speech; the program prints the wall-clock time, the
// process's CPU time per second of speech coded and the speed-up (N times
// the one-thread wall time over the N-thread wall time: N on a machine with
// N idle cores and nothing shared). Every thread's output is compared with
// the one-thread output. Each thread count runs five times; the fastest run
// counts, the one least disturbed by other work on a shared machine.
//
//   tq8_thread_bench [SECONDS [THREADS...]]   default: 60 s; 1 2 4 8 12 threads
//
// Speech: as for tq8_frame_bench (TQ8_BENCH_SPEECH, the English prompts, or
// the generated signal). Pin the process to idle cores with taskset on a
// shared machine.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tq8/lbc.h>
#include "bench_speech.h"

namespace {

double seconds_of(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<uint8_t> encode_all(const std::vector<int16_t> &pcm) {
  const size_t frames = pcm.size() / LBC_FRAME_SAMPLES;
  std::vector<uint8_t> slots(frames * LBC_SLOT_BYTES, 0);
  LbcHandle *encoder = nullptr;
  if (lbc_encoder_create(&encoder) != LBC_OK) return {};
  for (size_t i = 0; i < frames; ++i)
    lbc_encode_slot(encoder, pcm.data() + i * LBC_FRAME_SAMPLES, slots.data() + i * LBC_SLOT_BYTES);
  lbc_encoder_destroy(&encoder);
  return slots;
}

// Decodes as the streams feed the decoder: a new slot whenever it asks.
std::vector<int16_t> decode_all(const std::vector<uint8_t> &slots) {
  const size_t count = slots.size() / LBC_SLOT_BYTES;
  std::vector<int16_t> out;
  out.reserve(count * LBC_FRAME_SAMPLES);
  LbcHandle *decoder = nullptr;
  if (lbc_decoder_create(&decoder) != LBC_OK) return {};
  int16_t pcm[LBC_FRAME_SAMPLES];
  uint8_t slot[LBC_SLOT_BYTES] = {};
  for (size_t next = 0;;) {
    uint8_t needsInput = 0;
    lbc_needs_input(decoder, &needsInput);
    if (needsInput == 1) {
      if (next == count) break;
      std::memcpy(slot, slots.data() + next * LBC_SLOT_BYTES, LBC_SLOT_BYTES);
      ++next;
    }
    uint16_t samples = 0;
    uint8_t consumed = 0;
    lbc_decode_slot(decoder, slot, pcm, &samples, &consumed);
    if (samples != 0) out.insert(out.end(), pcm, pcm + samples);
  }
  lbc_decoder_destroy(&decoder);
  return out;
}

struct Timing {
  double wall;
  double cpu;
  bool identical;
};

// Runs work() on `threads` threads released together; identical when every
// call returned `expected`.
template <typename Work, typename Result>
Timing run_threads(int threads, Work work, const Result &expected) {
  std::atomic<int> waiting{threads};
  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      waiting.fetch_sub(1);
      while (!go.load()) std::this_thread::yield();
      if (!(work() == expected)) mismatches.fetch_add(1);
    });
  }
  while (waiting.load() > 0) std::this_thread::yield();
  const double wall0 = seconds_of(CLOCK_MONOTONIC);
  const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  go.store(true);
  for (std::thread &t : pool) t.join();
  return {seconds_of(CLOCK_MONOTONIC) - wall0, seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0,
          mismatches.load() == 0};
}

}  // namespace

int main(int argc, char **argv) {
  const int kRuns = 5;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 2, 4, 8, 12};
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: tq8_thread_bench [SECONDS [THREADS...]]\n");
    return 2;
  }
  std::string source;
  std::vector<int16_t> pcm = bench_speech(seconds, &source);
  pcm.resize(static_cast<size_t>(seconds * LBC_SAMPLE_RATE) / LBC_FRAME_SAMPLES *
             LBC_FRAME_SAMPLES);
  const double speech = static_cast<double>(pcm.size()) / LBC_SAMPLE_RATE;
  const std::vector<uint8_t> slots = encode_all(pcm);
  const std::vector<int16_t> decoded = decode_all(slots);
  std::printf("speech: %s, %.1f s per thread\n", source.c_str(), speech);
  std::printf("%-7s %7s %9s %12s %9s %s\n", "", "threads", "wall s", "CPU ms/s", "speed-up",
              "output");
  for (int pass = 0; pass < 2; ++pass) {
    const bool encoding = pass == 0;
    double wallOne = 0.0;
    for (int n : counts) {
      Timing t = {};
      bool identical = true;
      for (int run = 0; run < kRuns; ++run) {
        const Timing r = encoding ? run_threads(
                                        n, [&] { return encode_all(pcm); }, slots)
                                  : run_threads(
                                        n, [&] { return decode_all(slots); }, decoded);
        if (run == 0 || r.wall < t.wall) t = r;
        identical = identical && r.identical;
      }
      if (n == counts[0]) wallOne = t.wall / n;
      std::printf("%-7s %7d %9.3f %12.2f %9.2f %s\n", encoding ? "encode" : "decode", n, t.wall,
                  1000.0 * t.cpu / (n * speech), n * wallOne / t.wall,
                  identical ? "identical" : "DIFFERS");
    }
  }
  return 0;
}
