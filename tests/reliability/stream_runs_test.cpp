// SPDX-License-Identifier: BSD-2-Clause
// The helpers that run whole inputs through the plug-in's streams keep
// the slot of the padded last block, whatever the input's length and the
// size of the requests: ceil(bytes / 360) slots, the same through the
// chained decoder as through the encoder alone.
#include <gtest/gtest.h>

#include "stream_runs.h"

namespace {

TEST(StreamRuns, EveryBlockKeepsItsSlot) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;
  // Whole blocks filling the requests exactly (64 slots a request in
  // stream_encode), a partial block after them, single samples.
  const size_t sizes[] = {
      0, 2, 358, 360, 362, 360 * 64, 360 * 64 + 2, 360 * 256 + 2, 360 * 300 + 100};
  std::vector<int16_t> speech = speech_samples(7, 301);
  std::vector<uint8_t> all = pcm_bytes(speech);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> pcm(all.begin(), all.begin() + static_cast<long>(size));
    size_t expected = (size + 359) / 360 * 6;
    std::vector<uint8_t> slots, chainedSlots, decoded;
    ASSERT_TRUE(stream_encode(host.encoder, pcm, &slots));
    EXPECT_EQ(slots.size(), expected);
    ASSERT_TRUE(stream_transcode(host, pcm, 1.0f, &chainedSlots, &decoded));
    EXPECT_EQ(chainedSlots, slots);
    EXPECT_EQ(decoded.size(), slots.size() / 6 * 360);
  }
  plugin_host_unload(&host);
}

}  // namespace
