// SPDX-License-Identifier: BSD-2-Clause
// The long run shortened to 20 000 frames (7.5 minutes of signal): warp
// changes every hundred slots, comfort noise and damaged slots, the checks
// of long_run.h after every call. The full length runs by hand:
//   build/bench/tq8_long_run            (a million frames, see bench/long_run.cpp)
#include <gtest/gtest.h>

#include "long_run.h"

namespace {

// The run is single-threaded, so ThreadSanitizer has little to find in it
// and makes it some twenty times slower: there it runs 2000 frames, still
// one whole cycle of the warp schedule.
#if defined(__SANITIZE_THREAD__)
const int64_t kFrames = 2000;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
const int64_t kFrames = 2000;
#else
const int64_t kFrames = 20000;
#endif
#else
const int64_t kFrames = 20000;
#endif

TEST(LongRun, StateStaysFiniteOutputBoundedAndMemoryConstant) {
  LongRunOptions options{};
  options.frames = kFrames;
  options.blockFrames = kFrames / 10;
  options.seed = 7;
  struct Seen {
    int blocks = 0;
    long allocCalls = -1;
  } seen;
  LongRunResult result;
  bool ok = long_run(
      &options, &result,
      [](const LongRunBlock *b, void *user) {
        Seen *s = static_cast<Seen *>(user);
        if (s->blocks++ == 0) s->allocCalls = b->allocCalls;
        EXPECT_EQ(b->allocCalls, s->allocCalls) << "block at frame " << b->firstFrame;
        EXPECT_GT(b->outputFrames, 0) << "block at frame " << b->firstFrame;
      },
      &seen);
  ASSERT_TRUE(ok) << result.failure;
  EXPECT_EQ(result.frames, options.frames);
  EXPECT_EQ(seen.blocks, 10);
  // Every warp factor of the schedule was applied, comfort noise was made
  // and damaged slots were decoded: the run covered what it claims.
  EXPECT_EQ(result.warpsUsed, 20);
  EXPECT_GT(result.comfortRequests, 0);
  EXPECT_GT(result.damagedSlots, 0);
  EXPECT_GT(result.outputFrames, options.frames);  // the mean warp is above 1
}

}  // namespace
