// SPDX-License-Identifier: BSD-2-Clause
// The gain guard never fires on clean speech: every English prompt of
// Debian's asterisk-core-sounds-en-wav, encoded, passes the guard untouched.
#include <gtest/gtest.h>
#include <sndfile.h>
#include "recorded_prompts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "channel.h"

namespace {

TEST(GuardCorpus, NeverFiresOnTheRecordedPrompts) {
  const std::vector<std::string> names = recorded_prompt_paths();
  if (names.empty()) GTEST_SKIP() << "no recorded prompts in " << kRecordedPromptDir;
  LbcHandle *enc = nullptr;
  ASSERT_EQ(lbc_encoder_create(&enc), LBC_OK);
  // One guard over all prompts in a row, as one long stream, and a fresh
  // one for each prompt.
  SlotGuard all;
  slot_guard_start(&all);
  size_t frames = 0;
  for (const std::string &name : names) {
    SF_INFO info{};
    SNDFILE *f = sf_open(name.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << name;
    ASSERT_EQ(info.samplerate, 8000) << name;
    ASSERT_EQ(info.channels, 1) << name;
    std::vector<int16_t> pcm(static_cast<size_t>(info.frames));
    pcm.resize(static_cast<size_t>(sf_read_short(f, pcm.data(), info.frames)));
    sf_close(f);
    pcm.resize((pcm.size() + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES * LBC_FRAME_SAMPLES, 0);
    SlotGuard one;
    slot_guard_start(&one);
    for (size_t at = 0; at < pcm.size(); at += LBC_FRAME_SAMPLES) {
      uint8_t slot[LBC_SLOT_BYTES];
      ASSERT_EQ(lbc_encode_slot(enc, &pcm[at], slot), LBC_OK);
      ASSERT_TRUE(slot_guard_accept(&all, slot)) << name << " frame " << at / LBC_FRAME_SAMPLES;
      ASSERT_TRUE(slot_guard_accept(&one, slot)) << name << " frame " << at / LBC_FRAME_SAMPLES;
      ++frames;
    }
  }
  lbc_encoder_destroy(&enc);
  EXPECT_GT(frames, 10000u);
}

}  // namespace
