// SPDX-License-Identifier: BSD-2-Clause
// The lossy-channel simulator, the gain guard and the receiver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "speech_slots.h"

namespace {

std::vector<uint8_t> pass(const ChannelOptions &o, const std::vector<uint8_t> &in,
                          ChannelCounts *counts = nullptr) {
  SlotChannel c;
  EXPECT_TRUE(channel_start(&c, &o));
  std::vector<uint8_t> out;
  channel_pass_all(&c, in.data(), in.size(), &out);
  if (counts) *counts = c.counts;
  return out;
}

// A voiced slot of the given gain index (pitch 127, envelope 15 0 15 0 15 0).
std::vector<uint8_t> voiced_slot(int gain) {
  std::vector<uint8_t> s = {0xFC, 0x1F, 0x1E, 0x1E, 0x00, 0x00};
  s[4] = static_cast<uint8_t>((gain & 0x7F) << 1);
  EXPECT_EQ(slot_gain_index(s.data()), gain);
  return s;
}

TEST(ChannelOptions, ChecksEachRange) {
  struct Case {
    double loss, burst, ber;
    int32_t conceal;
    bool usable;
  } cases[] = {
      {0, 1, 0, CONCEAL_REPEAT, true},
      {50, 1, 0, CONCEAL_NONE, true},
      {50.1, 1, 0, CONCEAL_REPEAT, false},  // bursts of 1 let at most half go
      {75, 3, 0, CONCEAL_REPEAT, true},
      {99.9, 1000, 100, CONCEAL_REPEAT, true},
      {100, 1000, 0, CONCEAL_REPEAT, false},
      {-1, 1, 0, CONCEAL_REPEAT, false},
      {5, 0.5, 0, CONCEAL_REPEAT, false},
      {0, 1, 100.5, CONCEAL_REPEAT, false},
      {0, 1, -0.1, CONCEAL_REPEAT, false},
      {0, 1, 0, 2, false},
      {NAN, 1, 0, CONCEAL_REPEAT, false},
      {1, NAN, 0, CONCEAL_REPEAT, false},
      {5, CHANNEL_MAX_MEAN_BURST, 0, CONCEAL_REPEAT, true},
      {5, 2 * CHANNEL_MAX_MEAN_BURST, 0, CONCEAL_REPEAT, false},
  };
  for (const Case &c : cases) {
    ChannelOptions o = channel_default_options();
    o.lossPercent = c.loss;
    o.meanBurst = c.burst;
    o.bitErrorPercent = c.ber;
    o.conceal = c.conceal;
    EXPECT_EQ(channel_check_options(&o) == nullptr, c.usable)
        << c.loss << " " << c.burst << " " << c.ber;
    SlotChannel ch;
    EXPECT_EQ(channel_start(&ch, &o), c.usable);
  }
}

// A loss pattern replaces the loss model, so a loss percent with it is
// refused rather than ignored; a pattern of no entries is a pattern.
TEST(ChannelOptions, PatternComesWithoutLossPercent) {
  static const uint8_t kNone[1] = {0};
  ChannelOptions o = channel_default_options();
  o.lossPattern = kNone;
  o.patternCount = 0;
  EXPECT_EQ(channel_check_options(&o), nullptr);
  o.lossPercent = 5;
  ASSERT_NE(channel_check_options(&o), nullptr);
  EXPECT_NE(std::string(channel_check_options(&o)).find("pattern"), std::string::npos);
}

// A refusal names the range the value left.
TEST(ChannelOptions, BurstRefusalNamesItsRange) {
  ChannelOptions o = channel_default_options();
  for (double burst : {0.5, 2 * CHANNEL_MAX_MEAN_BURST}) {
    o.meanBurst = burst;
    const char *text = channel_check_options(&o);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "mean burst must be 1 to 1000000 slots") << burst;
  }
}

TEST(ChannelOptions, LossSpecAndPatternText) {
  ChannelOptions o = channel_default_options();
  EXPECT_EQ(loss_option_parse("5", &o), nullptr);
  EXPECT_EQ(o.lossPercent, 5);
  EXPECT_EQ(o.meanBurst, 1);
  EXPECT_EQ(loss_option_parse("2.5:3", &o), nullptr);
  EXPECT_EQ(o.lossPercent, 2.5);
  EXPECT_EQ(o.meanBurst, 3);
  for (const char *bad : {"", ":", "5:", ":3", "x", "5:3:1", "-1", "1e2", "5 "}) {
    ChannelOptions p = channel_default_options();
    EXPECT_NE(loss_option_parse(bad, &p), nullptr) << bad;
    EXPECT_EQ(p.lossPercent, 0) << bad;
  }
  std::vector<uint8_t> pattern;
  const char text[] = "0\n1\n1 0\t1\r\n";
  EXPECT_EQ(loss_pattern_parse(text, sizeof text - 1, &pattern), nullptr);
  EXPECT_EQ(pattern, (std::vector<uint8_t>{0, 1, 1, 0, 1}));
  EXPECT_NE(loss_pattern_parse("0 2", 3, &pattern), nullptr);
  EXPECT_EQ(pattern.size(), 5u);  // unchanged by the failure
  const char *error = nullptr;
  EXPECT_FALSE(loss_pattern_read("/nonexistent/pattern.txt", &pattern, &error));
  EXPECT_NE(error, nullptr);
  int32_t mode = -1;
  EXPECT_TRUE(conceal_mode_parse("none", &mode));
  EXPECT_EQ(mode, CONCEAL_NONE);
  EXPECT_TRUE(conceal_mode_parse("repeat", &mode));
  EXPECT_EQ(mode, CONCEAL_REPEAT);
  EXPECT_FALSE(conceal_mode_parse("silence", &mode));
}

// No loss and no bit errors pass every byte as it came (a partial last
// slot included), with and without the guard, which clean speech never
// trips.
TEST(SlotChannel, ClearChannelPassesSlotsUnchanged) {
  std::vector<uint8_t> in = speech_slots(3, 3000);
  in.push_back(0x96);  // a partial slot at the end
  ChannelOptions o = channel_default_options();
  EXPECT_EQ(pass(o, in), in);
  o.guard = 1;
  ChannelCounts counts{};
  EXPECT_EQ(pass(o, in, &counts), in);
  EXPECT_EQ(counts.guarded, 0u);
  EXPECT_EQ(counts.slots, 3000u);
}

TEST(SlotChannel, SameSeedSameRunOtherSeedOtherRun) {
  std::vector<uint8_t> in = speech_slots(5, 4000);
  ChannelOptions o = channel_default_options();
  o.lossPercent = 5;
  o.meanBurst = 2;
  o.bitErrorPercent = 1;
  o.guard = 1;
  std::vector<uint8_t> a = pass(o, in), b = pass(o, in);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, in);
  o.seed = 2;
  EXPECT_NE(pass(o, in), a);
  // The loss draws do not depend on the bit errors: the same slots are lost
  // with and without them.
  o.seed = 9;
  o.bitErrorPercent = 0;
  o.guard = 0;
  o.conceal = CONCEAL_NONE;
  std::vector<uint8_t> lossOnly = pass(o, in);
  o.bitErrorPercent = 2;
  std::vector<uint8_t> both = pass(o, in);
  const uint8_t silent[LBC_SLOT_BYTES] = {3, 0, 0, 0, 0, 0};
  for (size_t k = 0; k < in.size(); k += LBC_SLOT_BYTES) {
    bool lost = std::memcmp(&lossOnly[k], silent, 6) == 0 && std::memcmp(&in[k], silent, 6) != 0;
    if (lost) {
      EXPECT_EQ(std::memcmp(&both[k], silent, 6), 0) << k / 6;
    }
  }
}

// The loss model's share of lost slots and mean burst length over a long
// run, for bursts of 1 (never two lost slots in a row) and of 3.
TEST(SlotChannel, GilbertModelMeetsRateAndBurst) {
  std::vector<uint8_t> in(200000 * LBC_SLOT_BYTES, 0);
  for (size_t k = 0; k < in.size(); k += LBC_SLOT_BYTES) in[k] = 0x96;  // unvoiced, gain 0
  for (double burst : {1.0, 3.0}) {
    for (double loss : {1.0, 10.0, 20.0}) {
      ChannelOptions o = channel_default_options();
      o.lossPercent = loss;
      o.meanBurst = burst;
      o.conceal = CONCEAL_NONE;
      ChannelCounts counts{};
      std::vector<uint8_t> out = pass(o, in, &counts);
      size_t runs = 0, lost = 0, longest = 0, run = 0;
      for (size_t k = 0; k < out.size(); k += LBC_SLOT_BYTES) {
        if (out[k] == 3) {
          ++lost;
          if (run++ == 0) ++runs;
          longest = std::max(longest, run);
        } else {
          run = 0;
        }
      }
      EXPECT_EQ(lost, counts.lost);
      EXPECT_NEAR(100.0 * lost / 200000, loss, loss * 0.08) << loss << ":" << burst;
      EXPECT_NEAR(static_cast<double>(lost) / runs, burst, burst * 0.08) << loss << ":" << burst;
      if (burst == 1.0) {
        EXPECT_EQ(longest, 1u);
      }
    }
  }
}

// Bit errors fall on the coded bits alone, at the asked rate: the padding
// after each frame (as the sender coded it) stays zero.
TEST(SlotChannel, BitErrorsOnlyInCodedBits) {
  std::vector<uint8_t> in = speech_slots(8, 20000);
  ChannelOptions o = channel_default_options();
  o.bitErrorPercent = 2;
  ChannelCounts counts{};
  std::vector<uint8_t> out = pass(o, in, &counts);
  uint64_t coded = 0, flipped = 0;
  for (size_t k = 0; k < in.size(); k += LBC_SLOT_BYTES) {
    int bits = lbc_class_bits(lbc_frame_class(&in[k]));
    coded += static_cast<uint64_t>(bits);
    for (int b = 0; b < 8 * LBC_SLOT_BYTES; ++b) {
      int d = ((in[k + b / 8] ^ out[k + b / 8]) >> (b % 8)) & 1;
      if (b >= bits) {
        ASSERT_EQ(d, 0) << "slot " << k / 6 << " bit " << b;
      }
      flipped += static_cast<uint64_t>(d);
    }
  }
  EXPECT_EQ(flipped, counts.flippedBits);
  EXPECT_NEAR(100.0 * static_cast<double>(flipped) / static_cast<double>(coded), 2.0, 0.1);
}

// A pattern loses exactly its slots (those past its end are kept); repeat
// concealment fades the last good frame, none plays the silent slot.
TEST(SlotChannel, PatternAndConcealment) {
  std::vector<uint8_t> in;
  for (int k = 0; k < 12; ++k) {
    std::vector<uint8_t> s = voiced_slot(20);
    in.insert(in.end(), s.begin(), s.end());
  }
  std::vector<uint8_t> pattern = {0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
  ChannelOptions o = channel_default_options();
  o.lossPattern = pattern.data();
  o.patternCount = pattern.size();
  o.lossPercent = 0;
  std::vector<uint8_t> out = pass(o, in);
  int expected[] = {20, -2, -2, 20, -2, -2, -2, -2, -2, -2, -1, 20};
  for (int k = 0; k < 12; ++k) {
    const uint8_t *slot = &out[static_cast<size_t>(k) * LBC_SLOT_BYTES];
    if (expected[k] == -2) {
      uint32_t run = k < 3 ? static_cast<uint32_t>(k) : static_cast<uint32_t>(k - 3);
      uint8_t want[LBC_SLOT_BYTES];
      lbc_conceal_slot(voiced_slot(20).data(), run, want);
      EXPECT_EQ(std::memcmp(slot, want, 6), 0) << k;
      EXPECT_LT(slot_gain_index(slot), 20);
    } else {
      EXPECT_EQ(slot_gain_index(slot), expected[k]) << k;  // -1: silent
    }
  }
  o.conceal = CONCEAL_NONE;
  out = pass(o, in);
  EXPECT_EQ(slot_gain_index(&out[6]), -1);
  EXPECT_EQ(slot_gain_index(&out[18]), 20);
  // Slots the caller knows are missing continue the receiver's run.
  SlotChannel c;
  o.conceal = CONCEAL_REPEAT;
  o.lossPattern = nullptr;
  ASSERT_TRUE(channel_start(&c, &o));
  uint8_t slot[LBC_SLOT_BYTES];
  channel_conceal(&c, slot);
  EXPECT_EQ(slot_gain_index(slot), -1);  // nothing good yet: the silent slot
  channel_pass(&c, voiced_slot(20).data(), slot);
  channel_conceal(&c, slot);
  channel_conceal(&c, slot);
  uint8_t want[LBC_SLOT_BYTES];
  lbc_conceal_slot(voiced_slot(20).data(), 2, want);
  EXPECT_EQ(std::memcmp(slot, want, 6), 0);
  EXPECT_EQ(c.counts.concealed, 3u);
}

// The guard takes a slot whose gain leaps far above the running level for
// lost, but lets a lasting rise through after GUARD_MAX_REJECTS slots.
TEST(SlotGuard, RejectsLeapsButNotALastingRise) {
  SlotGuard g;
  slot_guard_start(&g);
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(slot_guard_accept(&g, voiced_slot(8).data()));
  EXPECT_TRUE(slot_guard_accept(&g, voiced_slot(8 + GUARD_THRESHOLD_STEPS).data()));
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(slot_guard_accept(&g, voiced_slot(8).data()));
  EXPECT_FALSE(slot_guard_accept(&g, voiced_slot(24).data()));
  EXPECT_TRUE(slot_guard_accept(&g, voiced_slot(9).data()));
  const uint8_t silent[LBC_SLOT_BYTES] = {3, 0, 0, 0, 0, 0};
  EXPECT_TRUE(slot_guard_accept(&g, silent));
  for (int k = 0; k < GUARD_MAX_REJECTS; ++k)
    EXPECT_FALSE(slot_guard_accept(&g, voiced_slot(30).data()));
  EXPECT_TRUE(slot_guard_accept(&g, voiced_slot(30).data()));
  EXPECT_TRUE(slot_guard_accept(&g, voiced_slot(29).data()));
}

}  // namespace
