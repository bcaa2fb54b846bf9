// SPDX-License-Identifier: BSD-2-Clause
// The decoder stream as a host drives it: piece sizes, end of input,
// attributes and preferences, seek, comfort-noise frames, open failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <tq8client/plinth_client.h>

namespace {

namespace n = plugin_name;

// Slots of pseudo-random bits: every bit pattern unpacks into some frame.
std::vector<uint8_t> random_slots(int slots, uint32_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(slots) * 6);
  for (uint8_t &b : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed always yields the same bytes and a
    // failing test can be repeated. The top byte is used because the low bits of such a generator
    // repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Loads the plug-in afresh for each test and unloads it afterwards. Tests reach the decoder
// through api_, a copy of the host's function table, so it must not be used once TearDown has run.
class DecoderStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here makes GoogleTest skip the test body, so no test calls through an empty
    // api_.
    ASSERT_TRUE(plugin_host_load(&host_, TQ8_PLUGIN_PATH, &error)) << error;
    api_ = host_.decoder;
  }
  void TearDown() override { plugin_host_unload(&host_); }

  // Decodes the whole input with requests of the given sizes in turn.
  std::vector<uint8_t> decode_all(const std::vector<uint8_t> &slots,
                                  const std::vector<int32_t> &pieces, float warp = 1.0f) {
    // The stream is given the address of this local, so it has to be closed before the function
    // returns.
    MemoryInput in;
    in.data = slots;
    ZubStream s = open_stream(api_, &in);
    EXPECT_NE(s, nullptr);
    api_.set_float(s, n::kWarpFactor, warp);
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(8192);
    // Runs until a call returns less than it was asked for, which marks the end of input. Pieces
    // must be positive and at most 8192: a list of zeros would never end the loop, and a larger
    // piece would overrun the buffer.
    for (size_t i = 0;; ++i) {
      int32_t piece = pieces[i % pieces.size()];
      int32_t n = api_.process(s, buffer.data(), piece);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      if (n < piece) break;
    }
    api_.close(s);
    return pcm;
  }

  PluginHost host_;
  StreamApi api_{};
};

TEST_F(DecoderStream, PieceSizesDoNotChangeTheOutput) {
  std::vector<uint8_t> slots = random_slots(120, 7);
  std::vector<uint8_t> whole = decode_all(slots, {8192});
  EXPECT_GT(whole.size(), 0u);
  // A frame is 180 samples of 2 bytes, 360 in all, and the output ends on a frame boundary.
  EXPECT_EQ(whole.size() % 360, 0u);
  // Sizes such as 7 and 100 do not divide 360, so requests start and stop inside frames and some
  // straddle two of them. The mixed list changes the size on each call.
  const std::vector<std::vector<int32_t>> patterns = {{1},   {7},    {100},
                                                      {360}, {4096}, {1, 7, 100, 360, 4096}};
  for (const auto &pattern : patterns) {
    SCOPED_TRACE(pattern.size() == 1 ? std::to_string(pattern[0]) : "mixed");
    EXPECT_EQ(decode_all(slots, pattern), whole);
  }
}

TEST_F(DecoderStream, RequestsAreServedFromTheCurrentFrame) {
  MemoryInput in;
  in.data = random_slots(4, 3);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  uint8_t buffer[400];
  // An empty or negative request returns 0 before any input is fetched, as the fetch count below
  // confirms.
  EXPECT_EQ(api_.process(s, buffer, 0), 0);
  EXPECT_EQ(api_.process(s, buffer, -5), 0);
  EXPECT_EQ(in.fetches, 0);
  EXPECT_EQ(api_.process(s, buffer, 100), 100);
  EXPECT_EQ(in.fetches, 1);
  EXPECT_EQ(in.counts[0], 6);
  // With no seek pending the callback receives offset -1, meaning it should carry on from where it
  // is.
  EXPECT_EQ(in.lastOffset, -1);
  // 100 + 260 = 360, exactly the rest of the first frame. One byte more would need another slot.
  EXPECT_EQ(api_.process(s, buffer, 260), 260);
  EXPECT_EQ(in.fetches, 1);  // served from the same frame
  api_.close(s);
}

TEST_F(DecoderStream, ShortInputEndsTheOutputWithZeros) {
  MemoryInput in;
  in.data = random_slots(3, 11);
  in.data.resize(13);  // two slots and one byte
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  // The 0xEE fill shows that the zeros found after the output were written by the call.
  std::vector<uint8_t> buffer(4000, 0xEE);
  int32_t n = api_.process(s, buffer.data(), 4000);
  // The fetches bring 6, 6 and 1 bytes, and the short third one ends the call. Two whole slots
  // give at most 2 * 360 = 720 bytes of output.
  EXPECT_EQ(in.fetches, 3);
  EXPECT_EQ(n % 360, 0);
  EXPECT_LE(n, 720);
  for (int32_t i = n; i < 4000; ++i) ASSERT_EQ(buffer[i], 0) << i;
  // The stray byte counts towards the position although it completes no slot: 6 + 6 + 1 = 13.
  EXPECT_EQ(api_.get(s, n::kPosition), 13);
  EXPECT_EQ(api_.process(s, buffer.data(), 10), 0);  // fetches again, still ended
  EXPECT_EQ(in.fetches, 4);
  api_.close(s);
}

TEST_F(DecoderStream, AttributesAndPreferences) {
  MemoryInput in;
  in.data = random_slots(40, 5);
  // The last argument declares the input size, 40 slots * 6 = 240 bytes, which "Percent done" is
  // measured against.
  ZubStream s = open_stream(api_, &in, 240);
  ASSERT_NE(s, nullptr);
  const struct {
    const char *name;
    ZephWord value;
  } fixed[] = {
      {n::kInputBitRate, 1244},    {n::kInputSampleRate, 8000}, {n::kInputSampleWidth, 0},
      {n::kInputChannels, 1},      {n::kOutputBitRate, 1244},   {n::kOutputSampleRate, 8000},
      {n::kOutputSampleWidth, 16}, {n::kOutputChannels, 1},     {n::kPosition, 0},
      {n::kPercentDone, 0},        {n::kMinimumInputBlock, 6}};
  for (const auto &f : fixed) EXPECT_EQ(api_.get(s, f.name), f.value) << f.name;
  EXPECT_EQ(api_.attribute(s, 17), -1);
  EXPECT_EQ(api_.attribute(s, 99), -1);
  EXPECT_EQ(api_.get_float(s, n::kWarpFactor), 1.0f);

  const char *requested[] = {n::kRequestedSampleRate, n::kRequestedBitWidth, n::kRequestedChannels};
  for (const char *name : requested) {
    int32_t number = api_.number(name, ZEPH_ENTRY_PREFERENCE);
    // A requested value reads as -1 until it is set. Each set returns the value it replaces, so
    // the calls below return -1 and then 44100.
    EXPECT_EQ(api_.attribute(s, number), -1) << name;
    EXPECT_EQ(api_.set(s, name, 44100), -1) << name;
    EXPECT_EQ(api_.set(s, name, 22050), 44100) << name;
    EXPECT_EQ(api_.attribute(s, number), 22050) << name;
  }
  EXPECT_EQ(api_.get(s, n::kOutputSampleRate), 8000);  // requests change nothing
  ZephWord v = 5;
  EXPECT_EQ(api_.setPreference(s, 17, &v), -1);

  // A warp outside the codec's range is stored and reported as given.
  api_.set_float(s, n::kWarpFactor, 7.5f);
  EXPECT_EQ(api_.get_float(s, n::kWarpFactor), 7.5f);
  EXPECT_EQ(api_.set(s, n::kComfortNoiseFrames, 3), 0);
  EXPECT_EQ(api_.attribute(s, api_.number(n::kComfortNoiseFrames, ZEPH_ENTRY_PREFERENCE)), 3);
  EXPECT_EQ(api_.set(s, n::kComfortNoiseFrames, 0), 3);
  api_.set_float(s, n::kWarpFactor, 1.0f);

  // Percent done after 120 of 240 bytes.
  std::vector<uint8_t> buffer(360 * 20);
  while (api_.get(s, n::kPosition) < 120) api_.process(s, buffer.data(), 360);
  // Each fetch adds 6 to the position, so 120 is reached after 20 slots.
  EXPECT_EQ(api_.get(s, n::kPosition), 120);
  EXPECT_EQ(api_.get_float(s, n::kPercentDone), 50.0f);
  api_.close(s);
}

TEST_F(DecoderStream, SeekDiscardsBufferedOutputAndCancelKeepsPosition) {
  MemoryInput in;
  in.data = random_slots(40, 9);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  uint8_t buffer[360];
  // Takes 100 of the 360 bytes, leaving 260 buffered for the seek to discard.
  ASSERT_EQ(api_.process(s, buffer, 100), 100);
  int fetches = in.fetches;
  EXPECT_EQ(api_.seek(s, 600), 0);
  EXPECT_EQ(api_.seek(s, -2), 0);  // cancels the seek; the output is already gone
  // Still the one slot fetched so far, since the cancelled seek never reached a fetch.
  EXPECT_EQ(api_.get(s, n::kPosition), 6);
  ASSERT_EQ(api_.process(s, buffer, 10), 10);
  EXPECT_GT(in.fetches, fetches);  // the rest of the first frame was discarded
  EXPECT_EQ(api_.get(s, n::kPosition), 6 * in.fetches);

  ASSERT_EQ(api_.seek(s, 600), 0);
  // Earlier fetches counted from 0, so only those made after the seek may be added to 600. A
  // single fetch would give 606.
  fetches = in.fetches;
  ASSERT_EQ(api_.process(s, buffer, 10), 10);
  EXPECT_EQ(api_.get(s, n::kPosition), 600 + 6 * (in.fetches - fetches));
  api_.close(s);
}

TEST_F(DecoderStream, ComfortNoiseFramesRepeatTheLastFrame) {
  MemoryInput in;
  in.data = random_slots(40, 13);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> last(360), frame(360);
  // Reading whole frames leaves nothing buffered, so the next call must start a new frame, and
  // last holds the fifth one for comparison.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(api_.process(s, last.data(), 360), 360);
  int fetches = in.fetches;
  api_.set(s, n::kComfortNoiseFrames, 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(api_.process(s, frame.data(), 360), 360);
    EXPECT_EQ(frame, last) << "repeat " << i;
  }
  EXPECT_EQ(in.fetches, fetches);  // repeats fetch nothing
  // The preference doubles as a countdown: set to 2, it reads 0 once both repeats are handed out.
  EXPECT_EQ(api_.attribute(s, api_.number(n::kComfortNoiseFrames, ZEPH_ENTRY_PREFERENCE)), 0);
  api_.close(s);
}

TEST_F(DecoderStream, ComfortNoiseBeforeAnyDecodeHandsOutSilence) {
  MemoryInput in;
  in.data = random_slots(4, 17);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  api_.set(s, n::kComfortNoiseFrames, 1);
  std::vector<uint8_t> frame(360, 0xEE);
  ASSERT_EQ(api_.process(s, frame.data(), 360), 360);
  EXPECT_EQ(frame, std::vector<uint8_t>(360, 0));  // never the host memory's old contents
  EXPECT_EQ(in.fetches, 0);
  api_.close(s);
}

TEST_F(DecoderStream, NoHostAllocationAfterOpen) {
  MemoryInput in;
  in.data = random_slots(3000, 21);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  // Taken after open, so that only calls made while decoding are counted.
  long calls = plinth_mem_calls();
  std::vector<uint8_t> buffer(1000);
  int frames = 0;
  for (int32_t n; (n = api_.process(s, buffer.data(), 1000)) > 0;) {
    // Despite its name this sums bytes, and the check after the loop divides by 360 to get frames.
    frames += n;
    // With steps of 1000 this holds once per 36000 bytes, or 100 frames. The warp then alternates:
    // 1.7 at 36000, 0.6 at 72000, so changing it mid-stream is covered too.
    if (frames % 36000 < 1000)
      api_.set_float(s, n::kWarpFactor, frames % 72000 < 1000 ? 0.6f : 1.7f);
  }
  // The limit lies below the 3000 slots supplied because the number of frames depends on the warp.
  EXPECT_GT(frames / 360, 2500);
  EXPECT_EQ(plinth_mem_calls(), calls);
  api_.close(s);
}

TEST(StreamOpen, EveryHostAllocationFailureIsReported) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;
  const StreamApi *apis[] = {&host.decoder, &host.encoder};
  for (const StreamApi *api : apis) {
    long live = plinth_mem_live_blocks();
    MemoryInput in;
    // Lets n allocations succeed and fails the next, raising n until open no longer reaches the
    // failure. With three allocations, n = 0, 1 and 2 fail in turn and n = 3 succeeds.
    for (long n = 0;; ++n) {
      long calls = plinth_mem_calls();
      plinth_mem_fail_after(n);
      ZubStream s = open_stream(*api, &in);
      // Switches the forced failure off again, so that it cannot hit later allocations.
      plinth_mem_fail_after(-1);
      if (plinth_mem_calls() - calls <= n) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(n, 3);  // record and two buffers
        api->close(s);
        EXPECT_EQ(plinth_mem_live_blocks(), live);
        break;
      }
      EXPECT_EQ(s, nullptr) << n;
      ASSERT_NE(api->error(), nullptr);
      EXPECT_STREQ(api->error(), "Out of memory");
      // A failed open must give back the blocks it had already obtained.
      EXPECT_EQ(plinth_mem_live_blocks(), live) << n;
    }
  }
  plugin_host_unload(&host);
}

}  // namespace
