// SPDX-License-Identifier: BSD-2-Clause
// The channel options a client builds: the one guard rule and the pattern.
#include <gtest/gtest.h>

#include <cstdint>

#include <tq8client/channel_setup.h>

namespace {

TEST(ChannelSetup, GuardIsOnWithBitErrorsUnlessSetExplicitly) {
  struct Case {
    double ber;
    GuardSetting guard;
    bool on;
  } cases[] = {
      {0, GUARD_DEFAULT, false}, {0.5, GUARD_DEFAULT, true}, {100, GUARD_DEFAULT, true},
      {0, GUARD_ON, true},       {0.5, GUARD_OFF, false},    {0.5, GUARD_ON, true},
      {0, GUARD_OFF, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "ber " << c.ber << ", setting " << c.guard);
    EXPECT_EQ(channel_guard_on(c.ber, c.guard), c.on);
    ChannelRequest r;
    r.bitErrorPercent = c.ber;
    r.guard = c.guard;
    ChannelOptions o{};
    ASSERT_EQ(channel_options_build(r, &o), nullptr);
    EXPECT_EQ(o.guard, c.on ? 1 : 0);
    EXPECT_EQ(o.bitErrorPercent, c.ber);
  }
}

// A pattern replaces the loss model, even one of no entries (which loses
// nothing); without one the model is used, and unusable options are named.
TEST(ChannelSetup, PatternsAndFaults) {
  ChannelRequest r;
  ChannelOptions o{};
  ASSERT_EQ(channel_options_build(r, &o), nullptr);
  EXPECT_EQ(o.lossPattern, nullptr);
  EXPECT_TRUE(channel_is_clear(&o));

  r.patternCount = 0;
  ASSERT_EQ(channel_options_build(r, &o), nullptr);
  EXPECT_NE(o.lossPattern, nullptr);
  EXPECT_EQ(o.patternCount, 0u);

  const uint8_t pattern[] = {0, 1, 1};
  r.lossPattern = pattern;
  r.patternCount = 3;
  ASSERT_EQ(channel_options_build(r, &o), nullptr);
  EXPECT_EQ(o.lossPattern, pattern);
  r.lossPercent = 5;  // a pattern comes without a loss percent
  EXPECT_NE(channel_options_build(r, &o), nullptr);

  ChannelRequest bad;
  bad.bitErrorPercent = 101;
  EXPECT_NE(channel_options_build(bad, &o), nullptr);
}

}  // namespace
