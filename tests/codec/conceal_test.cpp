// SPDX-License-Identifier: BSD-2-Clause
// lbc_conceal_slot: its slots are valid after any history, a concealed run
// fades to the silent slot within the bound, and after a gap the decoder
// comes back to the clean decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <tq8/lbc.h>
#include "speech_slots.h"

namespace {

const uint8_t kSilent[LBC_SLOT_BYTES] = {3, 0, 0, 0, 0, 0};

uint32_t next(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// The gain index of a frame: its last five bits.
int gain_of(const uint8_t *slot) {
  int bits = lbc_class_bits(lbc_frame_class(slot));
  int g = 0;
  for (int i = 0; i < 5; ++i) {
    int b = bits - 5 + i;
    g |= ((slot[b / 8] >> (b % 8)) & 1) << i;
  }
  return g;
}

// Bits of the slot after its frame are all zero.
bool padding_clear(const uint8_t *slot) {
  for (int b = lbc_class_bits(lbc_frame_class(slot)); b < 8 * LBC_SLOT_BYTES; ++b) {
    if ((slot[b / 8] >> (b % 8)) & 1) return false;
  }
  return true;
}

struct Decoder {
  LbcHandle *handle = nullptr;
  Decoder() { EXPECT_EQ(lbc_decoder_create(&handle), LBC_OK); }
  ~Decoder() { lbc_decoder_destroy(&handle); }
  // One slot in, 180 samples out (warp 1).
  LbcStatus decode(const uint8_t *slot, int16_t *pcm) {
    uint16_t count = 0;
    uint8_t consumed = 0;
    LbcStatus s = lbc_decode_slot(handle, slot, pcm, &count, &consumed);
    if (s == LBC_OK && (count != LBC_FRAME_SAMPLES || consumed != 1)) return LBC_E_NO_FRAMES;
    return s;
  }
};

double frame_db(const int16_t *pcm) {
  double e = 0;
  for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) e += static_cast<double>(pcm[i]) * pcm[i];
  return 10 * std::log10(e / LBC_FRAME_SAMPLES + 1);
}

// Log-magnitude spectrum of a frame (Hann window, 32 bands of 125 Hz), dB.
std::vector<double> frame_spectrum(const int16_t *pcm) {
  std::vector<double> bands(32, 0);
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 90; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < LBC_FRAME_SAMPLES; ++n) {
      double w = 0.5 - 0.5 * std::cos(2 * pi * n / LBC_FRAME_SAMPLES);
      re += w * pcm[n] * std::cos(2 * pi * k * n / LBC_FRAME_SAMPLES);
      im -= w * pcm[n] * std::sin(2 * pi * k * n / LBC_FRAME_SAMPLES);
    }
    bands[static_cast<size_t>(k * 32 / 90)] += re * re + im * im;
  }
  for (double &b : bands) b = 10 * std::log10(b + 1);
  return bands;
}

double spectral_distance(const int16_t *a, const int16_t *b) {
  std::vector<double> x = frame_spectrum(a), y = frame_spectrum(b);
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
  return std::sqrt(d / static_cast<double>(x.size()));
}

TEST(ConcealSlot, NullArgumentsChangeNothing) {
  uint8_t out[LBC_SLOT_BYTES] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(lbc_conceal_slot(nullptr, 1, out), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_conceal_slot(kSilent, 1, nullptr), LBC_E_NULL_ARGUMENT);
  for (uint8_t b : out) EXPECT_EQ(b, 7);
}

// Any bytes as the last good slot (padding full of junk included), any run
// length: the result is a frame of the same class or the silent slot, with
// clear padding and the other indices kept, and a decoder that has decoded
// arbitrary slots before decodes it.
TEST(ConcealSlot, ValidSlotsAfterAnyHistory) {
  Decoder d;
  int16_t pcm[LBC_FRAME_SAMPLES];
  uint32_t seed = 20;
  for (int trial = 0; trial < 3000; ++trial) {
    uint8_t prev[LBC_SLOT_BYTES], out[LBC_SLOT_BYTES];
    for (uint8_t &b : prev) b = static_cast<uint8_t>(next(&seed));
    uint32_t run = next(&seed) % 12;
    if (trial % 2 == 0) {
      ASSERT_EQ(d.decode(prev, pcm), LBC_OK);  // history: any slot
    }
    ASSERT_EQ(lbc_conceal_slot(prev, run, out), LBC_OK);
    ASSERT_TRUE(padding_clear(out));
    int cls = lbc_frame_class(prev);
    if (cls == LBC_CLASS_SILENT || run > LBC_CONCEAL_FRAMES) {
      ASSERT_EQ(std::memcmp(out, kSilent, LBC_SLOT_BYTES), 0);
    } else {
      ASSERT_EQ(lbc_frame_class(out), cls);
      int bits = lbc_class_bits(cls);
      for (int b = 0; b < bits - 5; ++b)
        ASSERT_EQ((out[b / 8] >> (b % 8)) & 1, (prev[b / 8] >> (b % 8)) & 1);
      if (run == 0) {
        ASSERT_EQ(gain_of(out), gain_of(prev));
      }
    }
    ASSERT_EQ(d.decode(out, pcm), LBC_OK);
    // In place: the same array as input and output.
    uint8_t same[LBC_SLOT_BYTES];
    std::memcpy(same, prev, sizeof same);
    ASSERT_EQ(lbc_conceal_slot(same, run, same), LBC_OK);
    ASSERT_EQ(std::memcmp(same, out, LBC_SLOT_BYTES), 0);
  }
}

// From every gain of every speech class the run steps down at least one
// entry per frame, by about 3 dB per frame while the table allows, and ends
// in the silent slot after LBC_CONCEAL_FRAMES.
TEST(ConcealSlot, GainFallsEveryFrameUntilSilence) {
  const uint8_t voiced[] = {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00};  // gain 1
  const uint8_t mixed[] = {0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01};   // gain 31
  const uint8_t unvoiced[] = {0x96, 0x46, 0, 0, 0, 0};            // gain 17
  for (const uint8_t *base : {voiced, mixed, unvoiced}) {
    int bits = lbc_class_bits(lbc_frame_class(base));
    for (int g0 = 0; g0 < 32; ++g0) {
      uint8_t prev[LBC_SLOT_BYTES];
      std::memcpy(prev, base, sizeof prev);
      for (int i = 0; i < 5; ++i) {
        int b = bits - 5 + i;
        prev[b / 8] =
            static_cast<uint8_t>((prev[b / 8] & ~(1 << (b % 8))) | (((g0 >> i) & 1) << (b % 8)));
      }
      ASSERT_EQ(gain_of(prev), g0);
      int last = g0;
      for (uint32_t run = 1; run <= LBC_CONCEAL_FRAMES + 2; ++run) {
        uint8_t out[LBC_SLOT_BYTES];
        ASSERT_EQ(lbc_conceal_slot(prev, run, out), LBC_OK);
        if (run > LBC_CONCEAL_FRAMES) {
          EXPECT_EQ(std::memcmp(out, kSilent, LBC_SLOT_BYTES), 0);
          continue;
        }
        int g = gain_of(out);
        EXPECT_EQ(g, last > 0 ? std::min(last - 1, g) : 0) << "gain " << g0 << " run " << run;
        EXPECT_LE(g, std::max(0, g0 - static_cast<int>(run)));
        last = g;
      }
      // Six frames of about 3 dB: at least 15 dB down from a gain of 20 or
      // more (the table's steps are finer than 3 dB there).
      if (g0 >= 20) {
        uint8_t out[LBC_SLOT_BYTES];
        lbc_conceal_slot(prev, LBC_CONCEAL_FRAMES, out);
        EXPECT_LE(gain_of(out), g0 - 6);
      }
    }
  }
}

// Decoded: a concealed run after speech gets quieter frame by frame (a dB of
// slack for the synthesis' interpolation) and the first frame after the
// bound, where the silent slots begin, is at least 15 dB below the first
// concealed frame.
TEST(ConcealSlot, DecodedRunFades) {
  std::vector<uint8_t> slots = speech_slots(7, 400);
  int16_t pcm[LBC_FRAME_SAMPLES];
  int checked = 0;
  for (int start = 40; start + 12 < 400 && checked < 8; start += 1) {
    const uint8_t *good = &slots[static_cast<size_t>(start - 1) * LBC_SLOT_BYTES];
    if (lbc_frame_class(good) == LBC_CLASS_SILENT || gain_of(good) < 18) continue;
    if (checked > 0 && start < 40 + checked * 40) continue;  // spread over the signal
    ++checked;
    Decoder d;
    for (int k = 0; k < start; ++k) {
      ASSERT_EQ(d.decode(&slots[static_cast<size_t>(k) * LBC_SLOT_BYTES], pcm), LBC_OK);
    }
    double first = 0, previous = 0;
    for (uint32_t run = 1; run <= LBC_CONCEAL_FRAMES + 3; ++run) {
      uint8_t out[LBC_SLOT_BYTES];
      ASSERT_EQ(lbc_conceal_slot(good, run, out), LBC_OK);
      ASSERT_EQ(d.decode(out, pcm), LBC_OK);
      double db = frame_db(pcm);
      if (run >= 2) {
        EXPECT_LE(db, previous + 1.0) << "start " << start << " run " << run;
      }
      previous = db;
      if (run == 1) first = db;
      if (run == LBC_CONCEAL_FRAMES + 1) {
        EXPECT_LE(db, first - 15) << "start " << start;
      }
    }
  }
  EXPECT_GE(checked, 3);
}

// After a gap of a few concealed slots in speech, the frames decoded from
// the next good slots come back to the clean decode's level and spectrum
// within four frames: level and spectrum (not the waveform: the phases
// differ) agree with the clean decode again.
TEST(ConcealSlot, BackToTheCleanDecodeAfterAGap) {
  const int frames = 600;
  std::vector<uint8_t> slots = speech_slots(11, frames);
  std::vector<int16_t> clean(static_cast<size_t>(frames) * LBC_FRAME_SAMPLES);
  {
    Decoder d;
    for (int k = 0; k < frames; ++k) {
      ASSERT_EQ(d.decode(&slots[static_cast<size_t>(k) * LBC_SLOT_BYTES],
                         &clean[static_cast<size_t>(k) * LBC_FRAME_SAMPLES]),
                LBC_OK);
    }
  }
  int gaps = 0;
  double worstInGap = 0;
  for (int start = 50; start + 20 < frames; start += 53) {
    int length = 1 + gaps % 4;
    // Gaps in speech that goes on after them (level well above background).
    bool speech = true;
    for (int k = start - 1; k < start + length + 8; ++k) {
      if (lbc_frame_class(&slots[static_cast<size_t>(k) * LBC_SLOT_BYTES]) == LBC_CLASS_SILENT)
        speech = false;
    }
    if (!speech) continue;
    ++gaps;
    Decoder d;
    int16_t pcm[LBC_FRAME_SAMPLES];
    const uint8_t *good = nullptr;
    double levelAfter = 0, spectrumAfter = 0;
    for (int k = 0; k < start + length + 8; ++k) {
      const uint8_t *slot = &slots[static_cast<size_t>(k) * LBC_SLOT_BYTES];
      uint8_t out[LBC_SLOT_BYTES];
      if (k >= start && k < start + length) {
        ASSERT_EQ(lbc_conceal_slot(good, static_cast<uint32_t>(k - start + 1), out), LBC_OK);
        slot = out;
      } else {
        good = slot;
      }
      ASSERT_EQ(d.decode(slot, pcm), LBC_OK);
      const int16_t *ref = &clean[static_cast<size_t>(k) * LBC_FRAME_SAMPLES];
      if (k >= start && k < start + length)
        worstInGap = std::max(worstInGap, std::fabs(frame_db(pcm) - frame_db(ref)));
      if (k >= start + length + 4) {
        levelAfter += std::fabs(frame_db(pcm) - frame_db(ref));
        spectrumAfter += spectral_distance(pcm, ref);
      }
    }
    // Frames 4 to 7 after the gap, on average.
    EXPECT_LT(levelAfter / 4, 1.0) << "gap at " << start << " length " << length;
    EXPECT_LT(spectrumAfter / 4, 2.0) << "gap at " << start << " length " << length;
  }
  EXPECT_GE(gaps, 4);
  EXPECT_GT(worstInGap, 3.0);  // the gap itself did differ
}

}  // namespace
