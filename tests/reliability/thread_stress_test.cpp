// SPDX-License-Identifier: BSD-2-Clause
// Encoders and decoders on several threads at once, created, run for 25 to
// 150 frames and destroyed over and over (565 frames a round), so that the
// shared FFT tables are built, counted and freed while other threads
// transform. Every
// piece of work must give the same bytes as the same work alone on one
// thread, through the lbc_ handles and through the plug-in's streams; the
// ThreadSanitizer configuration runs this test too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tq8/lbc.h>
#include "stream_runs.h"

namespace {

const int kThreads = 4;

// One piece of work: a signal, its length and the decoder's warp factor.
// The lengths differ so that the threads' destroys fall at different times.
struct Work {
  uint32_t seed;
  int32_t frames;
  float warp;
};
const Work kWork[] = {{11, 40, 1.0f},  {12, 150, 0.5f}, {13, 70, 1.5f}, {14, 25, 2.0f},
                      {15, 110, 0.8f}, {16, 50, 1.0f},  {17, 90, 0.3f}, {18, 30, 3.0f}};
const int kWorkCount = sizeof kWork / sizeof kWork[0];

struct Output {
  std::vector<uint8_t> slots;
  std::vector<uint8_t> pcm;
  bool ok = false;
  bool operator==(const Output &o) const { return ok == o.ok && slots == o.slots && pcm == o.pcm; }
};

// The lbc_ handles driven as the streams drive them: the encoder one frame
// at a time, the decoder given each slot as soon as it asks for input.
Output lbc_transcode(const std::vector<int16_t> &pcm, float warp) {
  Output out;
  LbcHandle *encoder = nullptr, *decoder = nullptr;
  if (lbc_encoder_create(&encoder) != LBC_OK || lbc_decoder_create(&decoder) != LBC_OK ||
      lbc_set_warp(decoder, warp) != LBC_OK) {
    lbc_encoder_destroy(&encoder);
    lbc_decoder_destroy(&decoder);
    return out;
  }
  out.ok = true;
  for (size_t start = 0; start + LBC_FRAME_SAMPLES <= pcm.size(); start += LBC_FRAME_SAMPLES) {
    int16_t frame[LBC_FRAME_SAMPLES];
    std::memcpy(frame, pcm.data() + start, sizeof frame);
    uint8_t slot[LBC_SLOT_BYTES] = {};
    out.ok &= lbc_encode_slot(encoder, frame, slot) == LBC_OK;
    out.slots.insert(out.slots.end(), slot, slot + LBC_SLOT_BYTES);

    for (bool taken = false;;) {
      uint8_t needsInput = 0;
      lbc_needs_input(decoder, &needsInput);
      if (needsInput == 1 && taken) break;
      taken |= needsInput == 1;
      int16_t decoded[LBC_FRAME_SAMPLES];
      uint16_t count = 0;
      uint8_t consumed = 0;
      out.ok &= lbc_decode_slot(decoder, slot, decoded, &count, &consumed) == LBC_OK;
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(decoded);
      if (count == LBC_FRAME_SAMPLES) out.pcm.insert(out.pcm.end(), bytes, bytes + sizeof decoded);
    }
  }
  lbc_encoder_destroy(&encoder);
  lbc_decoder_destroy(&decoder);
  return out;
}

class ThreadStress : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Work &w : kWork) inputs_.push_back(speech_samples(w.seed, w.frames));
  }

  Output run_core(int i) const {
    // The native byte order is little-endian on every target of the build,
    // so these bytes compare with the stream's.
    return lbc_transcode(inputs_[i], kWork[i].warp);
  }

  Output run_streams(const PluginHost &host, int i) const {
    Output out;
    out.ok = stream_transcode(host, pcm_bytes(inputs_[i]), kWork[i].warp, &out.slots, &out.pcm);
    return out;
  }

  // Runs every piece of work once on this thread, then on kThreads threads
  // at once each piece `rounds` times (every thread starting elsewhere in
  // the list), and compares every result with the single-threaded one.
  template <typename Run>
  void stress(Run run, int rounds, std::vector<Output> *reference) {
    for (int i = 0; i < kWorkCount; ++i) {
      reference->push_back(run(i));
      ASSERT_TRUE(reference->back().ok) << "work " << i;
      ASSERT_FALSE(reference->back().pcm.empty()) << "work " << i;
    }
    std::atomic<int> waiting{kThreads};
    std::mutex lock;
    std::vector<std::string> mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int k = 0; k < rounds * kWorkCount; ++k) {
          int i = (3 * t + k) % kWorkCount;
          if (!(run(i) == (*reference)[i])) {
            std::lock_guard<std::mutex> guard(lock);
            mismatches.push_back("thread " + std::to_string(t) + " work " + std::to_string(i));
          }
        }
      });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first: " << mismatches[0];
  }

  std::vector<std::vector<int16_t>> inputs_;
};

TEST_F(ThreadStress, CoreHandlesGiveTheSingleThreadedBytes) {
  std::vector<Output> reference;
  stress([this](int i) { return run_core(i); }, 1, &reference);
}

TEST_F(ThreadStress, PluginStreamsGiveTheSingleThreadedBytes) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;
  long hostBlocks = plinth_mem_live_blocks();
  std::vector<Output> reference;
  stress([&](int i) { return run_streams(host, i); }, 1, &reference);
  EXPECT_EQ(plinth_mem_live_blocks(), hostBlocks);
  // The streams are a thin layer over the handles: the same bytes.
  for (int i = 0; i < kWorkCount; ++i) EXPECT_TRUE(run_core(i) == reference[i]) << "work " << i;
  plugin_host_unload(&host);
}

}  // namespace
