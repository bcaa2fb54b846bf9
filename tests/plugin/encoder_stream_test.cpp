// SPDX-License-Identifier: BSD-2-Clause
// The encoder stream as a host drives it: slots per request, the last
// partial block, attributes and preferences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <tq8client/plinth_client.h>

namespace {

// Builds 16-bit samples, low byte first. The index counts bytes, so 0.05 per byte advances the
// phase by 0.1 radian per sample. An odd size leaves the last byte 0.
std::vector<uint8_t> tone_pcm(int bytes) {
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  for (int i = 0; i + 1 < bytes; i += 2) {
    int16_t v = static_cast<int16_t>(8000.0 * std::sin(i * 0.05));
    data[i] = static_cast<uint8_t>(v & 0xFF);
    data[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return data;
}

// Loads the plug-in for each test and drives its encoder through a copied function table, which is
// usable only until TearDown unloads the module.
class EncoderStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(plugin_host_load(&host_, TQ8_PLUGIN_PATH, &error)) << error;
    api_ = host_.encoder;
  }
  void TearDown() override { plugin_host_unload(&host_); }
  PluginHost host_;
  StreamApi api_{};
};

// The two low bits of the first byte select the frame's length in bits. A first byte of 0x06 gives
// 6 & 3 = 2, so 15 bits.
int frame_bits(const uint8_t *slot) {
  static const int kLength[] = {38, 41, 15, 2};
  return kLength[slot[0] & 3];
}

void expect_clean_padding(const uint8_t *slot) {
  int bits = frame_bits(slot);
  // Bits are numbered from the low end of each byte. For a 41-bit frame the check starts at bit
  // 41, which is bit 1 of byte 5, and runs to the slot's end at bit 47.
  for (int b = bits; b < 48; ++b) ASSERT_EQ((slot[b / 8] >> (b % 8)) & 1, 0) << "bit " << b;
}

TEST_F(EncoderStream, SixBytesPerCallAndThePartialLastBlock) {
  MemoryInput in;
  // 820 bytes make two full blocks of 360 and a last one of 100.
  in.data = tone_pcm(820);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  uint8_t slot[6];
  EXPECT_EQ(api_.process(s, slot, 6), 6);
  EXPECT_EQ(api_.process(s, slot, 6), 6);
  expect_clean_padding(slot);
  EXPECT_EQ(in.counts, (std::vector<int32_t>{360, 360}));
  EXPECT_EQ(in.lastOffset, -1);

  std::fill(slot, slot + 6, 0xEE);
  // A short fetch ends the call even though its block was encoded, so a return of 0 here does not
  // yet mean that all slots were delivered.
  EXPECT_EQ(api_.process(s, slot, 6), 0);  // fetched 100 bytes, encoded, slot kept for later
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 6), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(in.fetches, 3);
  EXPECT_EQ(api_.get(s, plugin_name::kPosition), 820);
  EXPECT_EQ(api_.process(s, slot, 6), 6);  // the last slot
  expect_clean_padding(slot);
  // The value covers only frames encoded during the latest call, and this call encoded none.
  EXPECT_EQ(api_.get(s, plugin_name::kBitsLastFrame), 0);  // served from the buffer
  EXPECT_EQ(api_.process(s, slot, 6), 0);
  api_.close(s);
}

TEST_F(EncoderStream, ExactBlockEndsOnTheNextFetch) {
  MemoryInput in;
  in.data = tone_pcm(360);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  uint8_t out[12];
  std::fill(out, out + 12, 0xEE);
  // The first fetch is full, so the end only shows when the second slot's fetch brings nothing.
  // That empty fetch adds no slot, and the unused 6 bytes are zeroed.
  EXPECT_EQ(api_.process(s, out, 12), 6);
  EXPECT_EQ(std::vector<uint8_t>(out + 6, out + 12), std::vector<uint8_t>(6, 0));
  int bits = frame_bits(out);
  EXPECT_EQ(api_.get(s, plugin_name::kBitsLastFrame), bits);
  api_.close(s);
}

TEST_F(EncoderStream, BitsOfTheLatestCallCountEveryFrameEncoded) {
  MemoryInput in;
  in.data = tone_pcm(360 * 20);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> out(6 * 5);
  ASSERT_EQ(api_.process(s, out.data(), 30), 30);
  int sum = 0;
  for (int i = 0; i < 5; ++i) {
    sum += frame_bits(&out[6 * i]);
    expect_clean_padding(&out[6 * i]);
  }
  EXPECT_EQ(api_.get(s, plugin_name::kBitsLastFrame), sum);
  // Even an empty request counts as the latest call, so it resets the bit count to 0.
  EXPECT_EQ(api_.process(s, out.data(), 0), 0);
  EXPECT_EQ(api_.get(s, plugin_name::kBitsLastFrame), 0);
  api_.close(s);
}

TEST_F(EncoderStream, NoHostAllocationAfterOpen) {
  MemoryInput in;
  in.data = tone_pcm(360 * 3000);
  ZubStream s = open_stream(api_, &in);
  ASSERT_NE(s, nullptr);
  long calls = plinth_mem_calls();
  uint8_t out[600];
  size_t slots = 0;
  for (int32_t n; (n = api_.process(s, out, 600)) > 0;) slots += static_cast<size_t>(n) / 6;
  // Each full call yields 100 slots, so 30 calls use up the input, with exactly one slot per
  // 360-byte block.
  EXPECT_EQ(slots, 3000u);
  EXPECT_EQ(plinth_mem_calls(), calls);
  api_.close(s);
}

TEST_F(EncoderStream, AttributesAndPreferences) {
  MemoryInput in;
  in.data = tone_pcm(820);
  // Declares 1640 bytes, twice what the input holds, so reading all 820 ends at 50 percent.
  ZubStream s = open_stream(api_, &in, 1640);
  ASSERT_NE(s, nullptr);
  const struct {
    int32_t number;
    ZephWord value;
  } fixed[] = {{6, 128000}, {7, 8000}, {8, 16}, {9, 1},    {10, 0}, {11, 8000}, {12, 16},
               {13, 1},     {14, 0},   {15, 0}, {16, 360}, {17, 0}, {21, -1},   {22, -1}};
  for (const auto &f : fixed) EXPECT_EQ(api_.attribute(s, f.number), f.value) << f.number;
  EXPECT_EQ(api_.number(plugin_name::kMinimumInputBlock), 16);

  // Returns the value being replaced, -1 for a rate not requested before.
  EXPECT_EQ(api_.set(s, plugin_name::kRequestedSampleRate, 16000), -1);
  int32_t requestedRate = api_.number(plugin_name::kRequestedSampleRate, ZEPH_ENTRY_PREFERENCE);
  EXPECT_EQ(api_.attribute(s, requestedRate), 16000);
  ZephWord v = 2;
  EXPECT_EQ(api_.setPreference(s, 21, &v), -1);
  EXPECT_EQ(api_.setPreference(s, 22, &v), -1);

  uint8_t out[64];
  // Stops at the first call that does not fill a slot. By then the partial block has been fetched,
  // so the position is already final although its slot is still buffered.
  while (api_.process(s, out, 6) == 6) {
  }
  EXPECT_EQ(api_.get(s, plugin_name::kPosition), 820);
  EXPECT_EQ(api_.get_float(s, plugin_name::kPercentDone), 50.0f);
  api_.close(s);
}

}  // namespace
