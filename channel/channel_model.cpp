// SPDX-License-Identifier: BSD-2-Clause
// The channel's losses and bit errors: an integer generator (so that a seed
// gives the same run on every platform), the two-state loss model, the bit
// flips, and the path of one slot through channel, guard and receiver.
#include <cstring>

#include "channel.h"

namespace {

// SplitMix64: a 64-bit state stepped by a constant and mixed.
uint64_t next_random(uint64_t *state) {
  *state += 0x9E3779B97F4A7C15ull;
  uint64_t z = *state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// True with the chance threshold / 2^32.
bool draw(uint64_t *state, uint64_t threshold) { return (next_random(state) >> 32) < threshold; }

uint64_t chance_threshold(double probability) {
  if (probability <= 0) return 0;
  if (probability >= 1) return 1ull << 32;
  return static_cast<uint64_t>(probability * 4294967296.0 + 0.5);
}

// A generator state for stream `stream` of a seed.
uint64_t seeded_state(uint32_t seed, uint64_t stream) {
  uint64_t state = (static_cast<uint64_t>(seed) << 8) | stream;
  next_random(&state);
  return state;
}

// Flips each coded bit of the slot with the channel's chance; the padding
// after the frame is not on the channel.
void flip_coded_bits(SlotChannel *channel, uint8_t *slot) {
  if (channel->bitFlip == 0) return;
  int bits = lbc_class_bits(lbc_frame_class(slot));
  for (int i = 0; i < bits; ++i) {
    if (draw(&channel->bitRandom, channel->bitFlip)) {
      slot[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
      ++channel->counts.flippedBits;
    }
  }
}

// Whether the slot at the channel's position is lost.
bool slot_lost(SlotChannel *channel) {
  const ChannelOptions &o = channel->options;
  if (o.lossPattern != nullptr) {
    return channel->slotIndex < o.patternCount && o.lossPattern[channel->slotIndex] != 0;
  }
  if (channel->goodToBad == 0) return false;
  if (channel->bad) {
    if (draw(&channel->lossRandom, channel->badToGood)) channel->bad = false;
  } else {
    if (draw(&channel->lossRandom, channel->goodToBad)) channel->bad = true;
  }
  return channel->bad;
}

}  // namespace

const char *const kConcealModeNames[2] = {"none", "repeat"};

bool conceal_mode_parse(const char *name, int32_t *mode) {
  for (int32_t m = 0; m < 2; ++m) {
    if (std::strcmp(name, kConcealModeNames[m]) == 0) {
      *mode = m;
      return true;
    }
  }
  return false;
}

ChannelOptions channel_default_options() {
  ChannelOptions o{};
  o.meanBurst = 1;
  o.seed = CHANNEL_DEFAULT_SEED;
  o.conceal = CONCEAL_REPEAT;
  return o;
}

const char *channel_check_options(const ChannelOptions *o) {
  // Written so that NaN fails each range.
  if (!(o->lossPercent >= 0 && o->lossPercent < 100))
    return "loss must be at least 0 and below 100 percent";
  if (!(o->meanBurst >= 1 && o->meanBurst <= CHANNEL_MAX_MEAN_BURST)) {
    return "mean burst must be 1 to 1000000 slots";
  }
  if (!(o->bitErrorPercent >= 0 && o->bitErrorPercent <= 100))
    return "bit error rate must be 0 to 100 percent";
  if (o->conceal != CONCEAL_NONE && o->conceal != CONCEAL_REPEAT) return "unknown concealment";
  if (o->lossPattern != nullptr && o->lossPercent != 0) {
    return "a loss pattern replaces the loss model: give no loss percent with it";
  }
  for (size_t k = 0; o->lossPattern && k < o->patternCount; ++k)
    if (o->lossPattern[k] > 1) return "a loss pattern holds only 0 and 1, one per slot";
  if (o->lossPattern == nullptr && o->lossPercent / (100 - o->lossPercent) > o->meanBurst) {
    return "loss too high for that mean burst (at most B / (B + 1) of the slots can go)";
  }
  return nullptr;
}

bool channel_is_clear(const ChannelOptions *o) {
  return o->lossPattern == nullptr && o->lossPercent == 0 && o->bitErrorPercent == 0 &&
         o->guard == 0;
}

bool channel_start(SlotChannel *channel, const ChannelOptions *options) {
  if (channel_check_options(options) != nullptr) return false;
  SlotChannel c{};
  c.options = *options;
  // Gilbert model: the bad state (every slot lost) lasts B slots on average,
  // so it is left with chance 1/B; entered with chance p such that the share
  // of bad slots p / (p + 1/B) is the loss rate.
  double loss = options->lossPercent / 100;
  double leave = 1 / options->meanBurst;
  c.badToGood = chance_threshold(leave);
  c.goodToBad = chance_threshold(loss * leave / (1 - loss));
  c.bitFlip = chance_threshold(options->bitErrorPercent / 100);
  c.lossRandom = seeded_state(options->seed, 1);
  c.bitRandom = seeded_state(options->seed, 2);
  slot_guard_start(&c.guard);
  receiver_start(&c.receiver, options->conceal);
  *channel = c;
  return true;
}

void channel_pass(SlotChannel *channel, const uint8_t *in, uint8_t *out) {
  channel_pass_marked(channel, in, slot_lost(channel), out);
}

void channel_pass_marked(SlotChannel *channel, const uint8_t *in, bool lost, uint8_t *out) {
  ++channel->counts.slots;
  ++channel->slotIndex;
  uint8_t slot[LBC_SLOT_BYTES];
  std::memcpy(slot, in, sizeof slot);
  if (!lost) flip_coded_bits(channel, slot);
  if (lost) {
    ++channel->counts.lost;
  } else if (channel->options.guard != 0 && !slot_guard_accept(&channel->guard, slot)) {
    ++channel->counts.guarded;
    lost = true;
  }
  if (lost) {
    ++channel->counts.concealed;
    receiver_lost(&channel->receiver, out);
  } else {
    receiver_good(&channel->receiver, slot, out);
  }
}

void channel_conceal(SlotChannel *channel, uint8_t *out) {
  ++channel->counts.concealed;
  receiver_lost(&channel->receiver, out);
}

void channel_pass_all(SlotChannel *channel, const uint8_t *data, size_t size,
                      std::vector<uint8_t> *out) {
  size_t whole = size - size % LBC_SLOT_BYTES;
  size_t at = out->size();
  out->resize(at + size);
  for (size_t k = 0; k < whole; k += LBC_SLOT_BYTES)
    channel_pass(channel, data + k, out->data() + at + k);
  // A partial slot at the end goes on as it is, as the decoder would read it.
  if (whole < size) std::memcpy(out->data() + at + whole, data + whole, size - whole);
}
