// SPDX-License-Identifier: BSD-2-Clause
// tq8_long_run: one encoder and one decoder handle through a long run (by
// default a million frames, 6 h 15 min of signal), with the checks of
// tests/reliability/long_run.h after every call, and a line of figures per
// block of frames: times per call, the largest decoded sample, the largest
// value in each handle's state, the codec's allocation counters and the
// process's resident memory.
//
//   cmake --build build --target tq8_long_run
//   build/bench/tq8_long_run [frames [block-frames [seed]]]
//
// Defaults: 1000000 frames, blocks of 100000, seed 1. Exits 0 when every
// check held and the resident memory did not grow by more than 1 MiB after
// the first block; otherwise 1. The times are reported, not judged: compare
// the blocks (each block of a multiple of 2000 frames sees the same mix of
// warp factors). Use an optimized, unsanitized build for the times.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "long_run.h"

namespace {

const long kResidentSlackKiB = 1024;

struct Totals {
  int blocks;
  double firstEncode, firstDecode, lastEncode, lastDecode;
  double minEncode, maxEncode, minDecode, maxDecode;
  long firstResident, maxResident;
};

void print_block(const LongRunBlock *b, void *user) {
  Totals *t = static_cast<Totals *>(user);
  if (t->blocks == 0) {
    t->firstEncode = t->minEncode = t->maxEncode = b->encodeMicros;
    t->firstDecode = t->minDecode = t->maxDecode = b->decodeMicros;
    t->firstResident = t->maxResident = b->residentKiB;
  }
  t->blocks += 1;
  t->lastEncode = b->encodeMicros;
  t->lastDecode = b->decodeMicros;
  if (b->encodeMicros < t->minEncode) t->minEncode = b->encodeMicros;
  if (b->encodeMicros > t->maxEncode) t->maxEncode = b->encodeMicros;
  if (b->decodeMicros < t->minDecode) t->minDecode = b->decodeMicros;
  if (b->decodeMicros > t->maxDecode) t->maxDecode = b->decodeMicros;
  if (b->residentKiB > t->maxResident) t->maxResident = b->residentKiB;
  std::printf("%9lld %8.2f %8.2f %8lld %8lld %6lld %6d %11.4g %-22s %11.4g %-26s %6ld %4ld %7ld\n",
              static_cast<long long>(b->firstFrame + b->frames), b->encodeMicros, b->decodeMicros,
              static_cast<long long>(b->decodeCalls), static_cast<long long>(b->outputFrames),
              static_cast<long long>(b->comfortRequests), b->maxSample, b->maxDecoderValue,
              b->maxDecoderName, b->maxEncoderValue, b->maxEncoderName, b->allocCalls,
              b->liveBlocks, b->residentKiB);
  std::fflush(stdout);
}

long long argument(int argc, char **argv, int i, long long fallback) {
  return argc > i ? std::atoll(argv[i]) : fallback;
}

}  // namespace

int main(int argc, char **argv) {
  LongRunOptions options{};
  options.frames = argument(argc, argv, 1, 1000000);
  options.blockFrames = argument(argc, argv, 2, 100000);
  options.seed = static_cast<uint32_t>(argument(argc, argv, 3, 1));
  if (options.frames <= 0 || options.blockFrames <= 0) {
    std::fprintf(stderr, "usage: tq8_long_run [frames [block-frames [seed]]]\n");
    return 2;
  }
  std::printf("tq8_long_run: %lld frames, blocks of %lld, seed %u\n",
              static_cast<long long>(options.frames), static_cast<long long>(options.blockFrames),
              options.seed);
  std::printf("%9s %8s %8s %8s %8s %6s %6s %11s %-22s %11s %-26s %6s %4s %7s\n", "frames", "enc_us",
              "dec_us", "dec_call", "out_frm", "cn_req", "max|s|", "max_dec", "(where)", "max_enc",
              "(where)", "allocs", "live", "RSS_KiB");
  Totals totals{};
  LongRunResult result;
  auto start = std::chrono::steady_clock::now();
  bool ok = long_run(&options, &result, print_block, &totals);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "\n%lld frames encoded and decoded in %.1f s: %lld decode calls, %lld output frames "
      "(%.2f h of output), %lld comfort-noise calls, %lld damaged slots, %d warp factors\n",
      static_cast<long long>(result.frames), seconds, static_cast<long long>(result.decodeCalls),
      static_cast<long long>(result.outputFrames), result.outputFrames * 0.0225 / 3600,
      static_cast<long long>(result.comfortRequests), static_cast<long long>(result.damagedSlots),
      result.warpsUsed);
  if (totals.blocks > 0) {
    std::printf(
        "encode us/frame: first block %.2f, last %.2f (last/first %.3f), range %.2f..%.2f\n",
        totals.firstEncode, totals.lastEncode, totals.lastEncode / totals.firstEncode,
        totals.minEncode, totals.maxEncode);
    std::printf(
        "decode us/call:  first block %.2f, last %.2f (last/first %.3f), range %.2f..%.2f\n",
        totals.firstDecode, totals.lastDecode, totals.lastDecode / totals.firstDecode,
        totals.minDecode, totals.maxDecode);
  }
  bool residentOk = true;
  if (totals.firstResident >= 0) {
    long growth = totals.maxResident - totals.firstResident;
    residentOk = growth <= kResidentSlackKiB;
    std::printf("resident memory: %ld KiB after the first block, at most %ld KiB later (+%ld)\n",
                totals.firstResident, totals.maxResident, growth);
  }
  if (!ok) std::printf("FAILED: %s\n", result.failure);
  if (!residentOk)
    std::printf("FAILED: resident memory grew by more than %ld KiB\n", kResidentSlackKiB);
  if (ok && residentOk) std::printf("all checks held\n");
  return ok && residentOk ? 0 : 1;
}
