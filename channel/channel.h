// SPDX-License-Identifier: BSD-2-Clause
// A lossy channel for ".TQS" slots and the receiver behind it, for the
// decoders' callers: slots lost by a seeded two-state (Gilbert) model or by
// a given pattern, bits flipped in the coded bits of each slot, a guard that
// takes a slot whose gain jumps implausibly far above the running level for
// lost, and the concealment of lost slots (lbc_conceal_slot, or a silent
// slot). It works on slots alone, before any decoder: the decoder and the
// bitstream stay as they are.
#ifndef TQ8_CHANNEL_CHANNEL_H
#define TQ8_CHANNEL_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tq8/lbc.h>

// What replaces a lost slot.
enum ConcealMode : int32_t {
  CONCEAL_NONE = 0,   // the silent slot: the decoder's background noise
  CONCEAL_REPEAT = 1  // lbc_conceal_slot: the last good frame, fading
};

// Names of the modes by value, as the command line and the bindings take
// them: "none", "repeat".
extern const char *const kConcealModeNames[2];
// The mode of a name; false for an unknown name.
bool conceal_mode_parse(const char *name, int32_t *mode);

// The seed of every run that names none, so that runs repeat.
enum : uint32_t { CHANNEL_DEFAULT_SEED = 1 };

// The longest mean burst the loss model takes: beyond it the chance of
// leaving the lossy state rounds to nothing.
constexpr double CHANNEL_MAX_MEAN_BURST = 1e6;

struct ChannelOptions {
  double lossPercent;          // share of slots lost, 0 <= P < 100
  double meanBurst;            // mean length of a run of lost slots, 1..CHANNEL_MAX_MEAN_BURST
  double bitErrorPercent;      // chance of each coded bit to flip, 0..100
  uint32_t seed;               // of the loss and the bit-error draws
  const uint8_t *lossPattern;  // if not null: slot k is lost when
  size_t patternCount;         // lossPattern[k] is 1 (k < patternCount);
                               // the loss model is then not used
  int32_t conceal;             // ConcealMode
  int32_t guard;               // 1: the gain guard is on
};

// Options of a channel that passes every slot unchanged: no loss, no bit
// errors, the default seed, repeat concealment, no guard.
ChannelOptions channel_default_options();

// A static text for the first unusable option, or null when all are
// usable. A loss pattern holds only 0 and 1 and comes without a loss
// percent (it replaces the loss model). The loss model needs lossPercent / (100 - lossPercent) <=
// meanBurst (with bursts of B slots on average at most B of every B + 1
// slots can go).
const char *channel_check_options(const ChannelOptions *options);

// The running level the guard compares each slot's gain with: a peak of
// the gain indices of the accepted speech frames that decays by
// GUARD_DECAY_STEPS per frame, starting at the top of the table (silent
// frames, which carry no gain, leave it alone). A slot whose gain index lies
// more than GUARD_THRESHOLD_STEPS above it is taken for damaged, but no more
// than GUARD_MAX_REJECTS slots in a row, so that a real rise of the level
// gets through. On the recorded prompts (English, Spanish, French; 65 min)
// no clean frame rises more than 8.4 steps above this level
// (bench/README.md). It stops gross jumps only: a damaged gain mostly stays
// within the range of the speech around it; how often it fires at each bit
// error rate, and why no check of the decoded level does better, is
// measured in bench/README.md.
constexpr int32_t GUARD_THRESHOLD_STEPS = 10;
constexpr int32_t GUARD_MAX_REJECTS = 2;
constexpr double GUARD_DECAY_STEPS = 0.1;
constexpr double GUARD_START_LEVEL = 31;  // the largest gain index

struct SlotGuard {
  double level;      // gain steps
  int32_t rejected;  // slots rejected in a row
};

void slot_guard_start(SlotGuard *guard);
// True when the slot is plausible; the level then follows it.
bool slot_guard_accept(SlotGuard *guard, const uint8_t *slot);
// The gain index of the slot's frame (0..31), -1 for a silent frame.
int32_t slot_gain_index(const uint8_t *slot);

// The receiver's side of concealment: the last good slot and the lost run.
struct SlotReceiver {
  uint8_t lastGood[LBC_SLOT_BYTES];  // the silent slot until a good one came
  uint32_t lostRun;
  int32_t conceal;
};

void receiver_start(SlotReceiver *receiver, int32_t conceal);
// A good slot: remembered, and copied to out.
void receiver_good(SlotReceiver *receiver, const uint8_t *slot, uint8_t *out);
// A lost slot: the slot to decode in its place goes to out.
void receiver_lost(SlotReceiver *receiver, uint8_t *out);

struct ChannelCounts {
  uint64_t slots;        // slots passed
  uint64_t lost;         // lost by the channel
  uint64_t flippedBits;  // coded bits flipped
  uint64_t guarded;      // taken for lost by the guard
  uint64_t concealed;    // replaced (lost, guarded, or asked for)
};

struct SlotChannel {
  ChannelOptions options;
  uint64_t goodToBad;  // chances per draw of 32 random bits, in 2^-32
  uint64_t badToGood;  // units (2^32: always)
  uint64_t bitFlip;
  uint64_t lossRandom;  // generator states: losses and bit errors draw
  uint64_t bitRandom;   // apart, so one never moves the other
  bool bad;             // the loss model's state
  uint64_t slotIndex;
  SlotGuard guard;
  SlotReceiver receiver;
  ChannelCounts counts;
};

// Starts a channel; false (nothing set) when channel_check_options finds a
// fault. The pattern is not copied: it must outlive the channel.
bool channel_start(SlotChannel *channel, const ChannelOptions *options);
// One slot through the channel: lost or damaged on the way, then guarded
// and concealed. out receives the slot to decode.
void channel_pass(SlotChannel *channel, const uint8_t *in, uint8_t *out);
// One slot through the channel, lost when lost is true rather than by the
// channel's pattern or loss model (for a pattern read alongside the slots);
// otherwise as channel_pass.
void channel_pass_marked(SlotChannel *channel, const uint8_t *in, bool lost, uint8_t *out);
// A slot the caller knows is missing: out receives its replacement.
void channel_conceal(SlotChannel *channel, uint8_t *out);
// Every whole slot of data through the channel, appended to out.
void channel_pass_all(SlotChannel *channel, const uint8_t *data, size_t size,
                      std::vector<uint8_t> *out);
// True when the options change nothing: no loss, no bit errors, no guard.
bool channel_is_clear(const ChannelOptions *options);

// "P" or "P:B" (loss percent, mean burst; B is 1 when left out) into the
// options; a static text for a fault, or null.
const char *loss_option_parse(const char *text, ChannelOptions *options);

// What a byte of a loss pattern is: 0 or 1, an entry; -1 white space,
// which is ignored; -2 anything else, a fault (kLossPatternFault).
int loss_pattern_byte(char c);
extern const char kLossPatternFault[];
// A loss pattern from text: one 0 or 1 per slot, white space between or
// around them ignored. A static text for the first fault, or null.
const char *loss_pattern_parse(const char *text, size_t size, std::vector<uint8_t> *pattern);
// The same from a file; *error then may name the file's failure.
bool loss_pattern_read(const char *path, std::vector<uint8_t> *pattern, const char **error);

#endif
