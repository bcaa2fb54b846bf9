// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the lossy channel (channel/): the option checks and the two text
// parsers, then fuzzed slots through a channel of fuzzed options (loss model
// or loss pattern, bit errors, seed, concealment, guard), slot by slot, in
// chunks and with slots the caller reports missing. The results are checked
// against a model of the channel written here, with three more channels of
// the same seed as references: the same options passed slot by slot, the
// guard off (which shows each slot as the bit errors left it) and the guard
// and bit errors off (which shows the losses alone).
//
// Input layout:
//   byte 0       flags: bit 0 a loss pattern instead of the loss model, bit
//                1 the loss, the pattern and the concealment given as
//                text, bit 2 the input slots' padding cleared, bit 3 the
//                output decoded, bit 4 the guard on, bit 5 a concealment
//                value from the odd ones, bit 6 concealment "none" (else
//                "repeat"), bit 7 a pattern keeps the drawn loss percent
//                (which the options then refuse)
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations (the options first: loss, burst,
//                pattern, bit error rate, seed, concealment), then the
//                slots
//
// Operations (op % 4): 0 pass the next 1+b slots one by one, 1 pass the
// next 1+b slots in one call, 2 report 1+b%4 slots missing, 3 pass the rest.
// The rest of the slots (and a partial slot at the end) go in one call.
//
// What must hold: the channel starts exactly when the options lie in the
// documented ranges (a refusal gives a text and sets nothing); the parsers
// of the loss, the pattern and the concealment's name accept exactly their
// syntax; with a pattern exactly the marked slots are
// lost, without loss none; the losses do not depend on the bit errors or
// the guard, and with a mean burst of 1 no two slots in a row are lost; bit
// errors flip coded bits only, never padding, every one at a rate of 100 %
// and none at 0; the guard rejects exactly what its documented rule
// rejects; a good slot goes out as it arrived (after the bit errors), a
// lost, guarded or missing one as the concealment of the last good slot
// (whose fading and silence follow lbc.h); the counts add up; chunking and
// a second run of the same seed change nothing; a decoder accepts every
// slot that goes out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include "channel.h"
#include "fuzz_support.h"

namespace {

const uint8_t kSilentSlot[LBC_SLOT_BYTES] = {LBC_CLASS_SILENT, 0, 0, 0, 0, 0};

// The mean bursts up to which options in the documented ranges must be
// accepted; above it the channel may also refuse them (a burst so long that
// the bad state is never left).
const double kAcceptedBurst = 1000;

// Slots decoded per input at most: decoding is slow next to the channel.
const size_t kMaxDecodedSlots = 64;

// Boundaries and specials for the three percentages and the burst.
double interesting_double(uint8_t pick) {
  static const double kValues[] = {
      0.0,
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      1e-9,
      0.001,
      0.1,
      0.5,
      1.0,
      std::nextafter(1.0, 0.0),
      std::nextafter(1.0, 2.0),
      2.0,
      5.0,
      10.0,
      100.0 / 3,
      50.0,
      200.0 / 3,
      90.0,
      99.0,
      99.9999,
      std::nextafter(100.0, 0.0),
      100.0,
      std::nextafter(100.0, 200.0),
      1e6,
      std::nextafter(1e6, 2e6),
      1e300,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      -1.0,
      -std::numeric_limits<double>::denorm_min(),
  };
  return kValues[pick % (sizeof kValues / sizeof kValues[0])];
}

// A value from the list above, or one spread over 0..scale.
double draw_double(FuzzReader *r, double scale, double offset) {
  uint8_t pick = r->u8();
  if (pick < 128) return interesting_double(pick);
  return offset + scale * r->u16() / 65535.0;
}

int32_t odd_conceal(uint8_t pick) {
  static const int32_t kValues[] = {2, -1, 3, 255, INT32_MAX, INT32_MIN};
  return kValues[pick % (sizeof kValues / sizeof kValues[0])];
}

// Text drawn mostly from the characters a syntax uses.
std::string draw_text(FuzzReader *r, size_t length, const char *alphabet) {
  std::string text;
  size_t n = std::strlen(alphabet);
  for (size_t i = 0; i < length && !r->done(); ++i) {
    uint8_t c = r->u8();
    text.push_back(c < 224 ? alphabet[c % n] : static_cast<char>(c));
  }
  return text;
}

// A decimal number as loss_option_parse takes it: digits and at most one
// point, at least one digit.
bool model_decimal(const std::string &text) {
  int digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return digits > 0 && points <= 1;
}

// "P" or "P:B".
bool model_loss_text(const std::string &text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return model_decimal(text);
  return model_decimal(text.substr(0, colon)) && model_decimal(text.substr(colon + 1));
}

// Whether the header documents the options as usable; *mustAccept: usable
// with a burst of at most kAcceptedBurst.
bool model_usable(const ChannelOptions &o, bool *mustAccept) {
  bool usable = o.lossPercent >= 0 && o.lossPercent < 100 && o.meanBurst >= 1 &&
                o.bitErrorPercent >= 0 && o.bitErrorPercent <= 100 &&
                (o.conceal == CONCEAL_NONE || o.conceal == CONCEAL_REPEAT);
  for (size_t k = 0; o.lossPattern && k < o.patternCount; ++k)
    usable = usable && o.lossPattern[k] <= 1;
  if (usable && o.lossPattern != nullptr) usable = o.lossPercent == 0;
  if (usable && o.lossPattern == nullptr)
    usable = o.lossPercent / (100 - o.lossPercent) <= o.meanBurst;
  *mustAccept = usable && o.meanBurst <= kAcceptedBurst;
  return usable;
}

// Options parsed from text: the loss option and the pattern. False when a
// parser refused its text (after checking that it should have).
bool options_from_text(FuzzReader *ops, bool withPattern, ChannelOptions *o,
                       std::vector<uint8_t> *pattern) {
  std::string loss = draw_text(ops, ops->u8() % 24, "0123456789.:");
  ChannelOptions before = *o;
  const char *error = loss_option_parse(loss.c_str(), o);
  FUZZ_CHECK((error == nullptr) == model_loss_text(loss), "loss text '%s': %s", loss.c_str(),
             error ? error : "accepted");
  if (error != nullptr) {
    FUZZ_CHECK(std::memcmp(&before, o, sizeof before) == 0,
               "a refused loss text changed the options");
    return false;
  }
  FUZZ_CHECK(o->lossPercent >= 0 && o->meanBurst >= 0, "loss text '%s' gave %g:%g", loss.c_str(),
             o->lossPercent, o->meanBurst);
  if (loss.find(':') == std::string::npos) {
    FUZZ_CHECK(o->meanBurst == 1, "loss text '%s' without a burst gave burst %g", loss.c_str(),
               o->meanBurst);
  }
  if (!withPattern) return true;

  std::string text = draw_text(ops, ops->u16() % 1024, "0101 \n\t\r01");
  bool valid = true;
  std::vector<uint8_t> want;
  for (char c : text) {
    if (c == '0' || c == '1') {
      want.push_back(static_cast<uint8_t>(c - '0'));
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      valid = false;
    }
  }
  std::vector<uint8_t> parsed = {7};
  error = loss_pattern_parse(text.data(), text.size(), &parsed);
  FUZZ_CHECK((error == nullptr) == valid, "pattern text of %zu characters: %s", text.size(),
             error ? error : "accepted");
  if (error != nullptr) {
    FUZZ_CHECK(parsed.size() == 1 && parsed[0] == 7, "a refused pattern changed the pattern");
    return false;
  }
  FUZZ_CHECK(parsed == want, "pattern of %zu entries, %zu expected", parsed.size(), want.size());
  *pattern = parsed;
  return true;
}

// The concealment by name, as the command line and the bindings give it.
// False when the name is refused (after checking that it should be).
bool conceal_from_name(uint8_t pick, int32_t *mode) {
  static const char *const kNames[] = {"none", "repeat", "Repeat", "repeat ", "", "rep", "nonee"};
  const char *name = kNames[pick % (sizeof kNames / sizeof kNames[0])];
  int32_t want = std::strcmp(name, "none") == 0     ? CONCEAL_NONE
                 : std::strcmp(name, "repeat") == 0 ? CONCEAL_REPEAT
                                                    : -1;
  int32_t before = *mode;
  bool parsed = conceal_mode_parse(name, mode);
  FUZZ_CHECK(parsed == (want >= 0) && *mode == (parsed ? want : before),
             "concealment '%s': %s, mode %d", name, parsed ? "accepted" : "refused", *mode);
  FUZZ_CHECK(!parsed || std::strcmp(kConcealModeNames[*mode], name) == 0, "the name of mode %d",
             *mode);
  return parsed;
}

// A binary pattern: count entries, 8 to a byte, and perhaps one that is
// neither 0 nor 1.
void pattern_from_bits(FuzzReader *ops, std::vector<uint8_t> *pattern) {
  size_t count = ops->u16() % 1024;
  pattern->assign(count, 0);
  uint8_t bits = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k % 8 == 0) bits = ops->u8();
    (*pattern)[k] = (bits >> (k % 8)) & 1;
  }
  uint8_t bad = ops->u8();
  if (count > 0 && bad >= 240)
    (*pattern)[ops->u16() % count] = static_cast<uint8_t>(2 + bad % 8 * 36);
}

enum EventKind { PASS_ONE, PASS_CHUNK, MISSING };

struct Event {
  EventKind kind;
  size_t count;  // slots
};

// What one step of a channel passed slot by slot did.
struct Step {
  bool missing;  // reported missing by the caller
  size_t slot;   // input slot (passes only)
  bool lost;
  bool guarded;
  uint64_t flips;
  uint8_t out[LBC_SLOT_BYTES];
};

struct Trace {
  std::vector<Step> steps;
  ChannelCounts counts;
};

// Runs the events slot by slot on a new channel of the options.
void run_steps(const ChannelOptions &options, const std::vector<Event> &events,
               const std::vector<uint8_t> &slots, Trace *trace) {
  SlotChannel channel;
  FUZZ_CHECK(channel_start(&channel, &options), "channel refused options it took before");
  size_t next = 0;
  for (const Event &e : events) {
    for (size_t i = 0; i < e.count; ++i) {
      Step s{};
      ChannelCounts before = channel.counts;
      if (e.kind == MISSING) {
        s.missing = true;
        channel_conceal(&channel, s.out);
      } else {
        s.slot = next++;
        channel_pass(&channel, &slots[s.slot * LBC_SLOT_BYTES], s.out);
        s.lost = channel.counts.lost != before.lost;
        s.guarded = channel.counts.guarded != before.guarded;
      }
      s.flips = channel.counts.flippedBits - before.flippedBits;
      trace->steps.push_back(s);
    }
  }
  trace->counts = channel.counts;
}

uint64_t popcount(uint64_t v) {
  uint64_t n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

int class_bits(const uint8_t *slot) { return lbc_class_bits(lbc_frame_class(slot)); }

// The fields of a slot's frame, read by the fuzzers' own bit model.
FrameIndices fields_of(const uint8_t *slot) {
  FrameIndices f{};
  fuzz::model_unpack(fuzz::RingModel{slot, LBC_SLOT_BYTES}, 0, &f);
  return f;
}

void check_padding_clear(const uint8_t *slot, const char *what) {
  for (int bit = class_bits(slot); bit < 8 * LBC_SLOT_BYTES; ++bit) {
    FUZZ_CHECK(((slot[bit / 8] >> (bit % 8)) & 1) == 0, "%s: padding bit %d set", what, bit);
  }
}

// The concealment of lost slot `run` after the good slot `last`, as lbc.h
// describes it, checked on lbc_conceal_slot's result.
void check_concealment(const uint8_t *last, uint32_t run, const uint8_t *got) {
  check_padding_clear(got, "concealed slot");
  if (lbc_frame_class(last) == LBC_CLASS_SILENT || run > LBC_CONCEAL_FRAMES) {
    FUZZ_CHECK(std::memcmp(got, kSilentSlot, LBC_SLOT_BYTES) == 0,
               "lost slot %u after a %s frame is not the silent slot", run,
               lbc_class_name(lbc_frame_class(last)));
    return;
  }
  FrameIndices a = fields_of(last), b = fields_of(got);
  FUZZ_CHECK(a.frameClass == b.frameClass && a.voicingIndex == b.voicingIndex &&
                 a.pitchIndex == b.pitchIndex &&
                 std::memcmp(a.lsfIndices, b.lsfIndices, sizeof a.lsfIndices) == 0,
             "lost slot %u changed more than the gain", run);
  // The level falls by one gain entry or more a frame until entry 0.
  uint8_t before[LBC_SLOT_BYTES];
  FUZZ_CHECK(lbc_conceal_slot(last, run - 1, before) == LBC_OK, "conceal status");
  int16_t previous = fields_of(before).gainIndex;
  int16_t limit = previous > 0 ? static_cast<int16_t>(previous - 1) : 0;
  int cap = a.gainIndex - static_cast<int>(run);
  if (cap < 0) cap = 0;
  FUZZ_CHECK(b.gainIndex >= 0 && b.gainIndex <= cap && b.gainIndex <= limit,
             "lost slot %u: gain %d after %d (the good slot's %d)", run, b.gainIndex, previous,
             a.gainIndex);
}

// lbc_conceal_slot's own promises: lostRun 0 gives the frame itself, the
// arrays may be the same, null arguments are refused and change nothing.
void check_conceal_calls(const uint8_t *slot) {
  uint8_t out[LBC_SLOT_BYTES], clean[LBC_SLOT_BYTES] = {0};
  FUZZ_CHECK(lbc_conceal_slot(slot, 0, out) == LBC_OK, "conceal status");
  for (int bit = 0; bit < class_bits(slot); ++bit)
    clean[bit / 8] |= slot[bit / 8] & (1u << (bit % 8));
  FUZZ_CHECK(std::memcmp(out, clean, LBC_SLOT_BYTES) == 0, "lost run 0 is not the frame itself");
  uint8_t same[LBC_SLOT_BYTES], apart[LBC_SLOT_BYTES];
  std::memcpy(same, slot, LBC_SLOT_BYTES);
  FUZZ_CHECK(lbc_conceal_slot(same, 2, same) == LBC_OK &&
                 lbc_conceal_slot(slot, 2, apart) == LBC_OK &&
                 std::memcmp(same, apart, LBC_SLOT_BYTES) == 0,
             "concealment in place differs");
  std::memcpy(out, slot, LBC_SLOT_BYTES);
  FUZZ_CHECK(lbc_conceal_slot(nullptr, 1, out) == LBC_E_NULL_ARGUMENT &&
                 lbc_conceal_slot(slot, 1, nullptr) == LBC_E_NULL_ARGUMENT &&
                 std::memcmp(out, slot, LBC_SLOT_BYTES) == 0,
             "null arguments");
}

// The guard as channel.h describes it, over the slots that reach it.
struct GuardModel {
  double level = GUARD_START_LEVEL;
  int32_t rejected = 0;
  bool accept(const uint8_t *slot) {
    FrameIndices f = fields_of(slot);
    int32_t gain = f.frameClass == LBC_CLASS_SILENT ? -1 : f.gainIndex;
    FUZZ_CHECK(slot_gain_index(slot) == gain, "gain index %d, the bit model reads %d",
               slot_gain_index(slot), gain);
    if (gain < 0) return true;
    if (gain > level + GUARD_THRESHOLD_STEPS && rejected < GUARD_MAX_REJECTS) {
      ++rejected;
      return false;
    }
    // A run of rejections ended by an accepted slot: the level starts
    // afresh at its gain; otherwise the peak decays.
    double decayed = rejected >= GUARD_MAX_REJECTS ? gain : level - GUARD_DECAY_STEPS;
    level = gain > decayed ? gain : decayed;
    rejected = 0;
    return true;
  }
};

// Decodes the slots with a core decoder: each must be taken.
void decode_all(const uint8_t *slots, size_t count) {
  LbcHandle *decoder = nullptr;
  FUZZ_CHECK(lbc_decoder_create(&decoder) == LBC_OK, "decoder create");
  int16_t pcm[LBC_FRAME_SAMPLES];
  for (size_t k = 0; k < count && k < kMaxDecodedSlots; ++k) {
    uint8_t slot[LBC_SLOT_BYTES];
    std::memcpy(slot, slots + k * LBC_SLOT_BYTES, LBC_SLOT_BYTES);
    LbcFrameBuffer f{};
    f.pcm = pcm;
    f.bits = slot;
    f.size = LBC_SLOT_BYTES;
    f.writeByte = LBC_SLOT_BYTES - 1;
    f.writeBit = 7;
    LbcStatus status = lbc_decode_frame(decoder, &f);
    FUZZ_CHECK(status == LBC_OK, "slot %zu refused by the decoder: %s", k, lbc_status_text(status));
    FUZZ_CHECK(f.sampleCount == LBC_FRAME_SAMPLES, "slot %zu gave %d samples", k, f.sampleCount);
    fuzz::check_decoder_state(decoder);
  }
  FUZZ_CHECK(lbc_decoder_destroy(&decoder) == LBC_OK, "decoder destroy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in;
  if (!split_input(data, size, &in)) return 0;
  FuzzReader &ops = in.ops;
  const bool withPattern = in.flags & 1;

  // The options.
  ChannelOptions options = channel_default_options();
  std::vector<uint8_t> pattern;
  if (in.flags & 2) {
    if (!options_from_text(&ops, withPattern, &options, &pattern)) return 0;
  } else {
    options.lossPercent = draw_double(&ops, 100, 0);
    options.meanBurst = draw_double(&ops, 64, 1);
    if (withPattern) pattern_from_bits(&ops, &pattern);
  }
  // A pattern comes without a loss percent, except now and then to see it
  // refused.
  if (withPattern && !(in.flags & 128)) options.lossPercent = 0;
  uint8_t berPick = ops.u8();
  options.bitErrorPercent = berPick < 128 ? interesting_double(berPick)
                                          : (berPick & 1 ? 100.0 : 2.0) * ops.u16() / 65535.0;
  options.seed = ops.u32();
  options.guard = (in.flags & 16) ? 1 : 0;
  uint8_t concealPick = ops.u8();
  options.conceal = (in.flags & 32) ? odd_conceal(concealPick)
                                    : ((in.flags & 64) ? CONCEAL_NONE : CONCEAL_REPEAT);
  if ((in.flags & 2) && !conceal_from_name(concealPick, &options.conceal)) return 0;
  if (withPattern) {
    // A pattern of no entries loses nothing; its pointer must still be set,
    // as a null pointer selects the loss model (and the data of an empty
    // vector is null).
    static const uint8_t kNoEntries[1] = {0};
    options.lossPattern = pattern.empty() ? kNoEntries : pattern.data();
    options.patternCount = pattern.size();
  }

  bool mustAccept = false;
  bool usable = model_usable(options, &mustAccept);
  const char *refusal = channel_check_options(&options);
  SlotChannel channel;
  std::memset(&channel, 0xA5, sizeof channel);
  SlotChannel untouched = channel;
  bool started = channel_start(&channel, &options);
  FUZZ_CHECK(started == (refusal == nullptr), "start %d, check '%s'", started,
             refusal ? refusal : "none");
  if (!started) {
    FUZZ_CHECK(refusal[0] != '\0', "empty refusal text");
    FUZZ_CHECK(std::memcmp(&channel, &untouched, sizeof channel) == 0,
               "a refused start set the channel");
    FUZZ_CHECK(!mustAccept, "refused loss %g, burst %g, bit errors %g, conceal %d: %s",
               options.lossPercent, options.meanBurst, options.bitErrorPercent, options.conceal,
               refusal);
    return 0;
  }
  FUZZ_CHECK(usable, "accepted loss %g, burst %g, bit errors %g, conceal %d, pattern of %zu",
             options.lossPercent, options.meanBurst, options.bitErrorPercent, options.conceal,
             options.patternCount);

  // The slots, and the events over them.
  std::vector<uint8_t> input(in.payload, in.payload + in.payloadSize);
  size_t slotCount = input.size() / LBC_SLOT_BYTES;
  if (in.flags & 4) {
    for (size_t k = 0; k < slotCount; ++k) {
      uint8_t *slot = &input[k * LBC_SLOT_BYTES];
      for (int bit = class_bits(slot); bit < 8 * LBC_SLOT_BYTES; ++bit) {
        slot[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      }
    }
  }
  std::vector<Event> events;
  size_t planned = 0;
  while (!ops.done() && planned < slotCount) {
    uint8_t op = ops.u8();
    size_t n = 1 + ops.u8();
    if (op % 4 == 3) break;
    if (op % 4 == 2) {
      events.push_back({MISSING, 1 + n % 4});
      continue;
    }
    if (n > slotCount - planned) n = slotCount - planned;
    events.push_back({op % 4 == 0 ? PASS_ONE : PASS_CHUNK, n});
    planned += n;
  }
  size_t restSlots = slotCount - planned;

  // The channel under test: chunks through channel_pass_all, the rest and
  // the partial slot at the end in one call.
  std::vector<uint8_t> out;
  size_t next = 0;
  for (const Event &e : events) {
    if (e.kind == MISSING) {
      for (size_t i = 0; i < e.count; ++i) {
        out.resize(out.size() + LBC_SLOT_BYTES);
        channel_conceal(&channel, out.data() + out.size() - LBC_SLOT_BYTES);
      }
    } else if (e.kind == PASS_ONE) {
      for (size_t i = 0; i < e.count; ++i, ++next) {
        out.resize(out.size() + LBC_SLOT_BYTES);
        channel_pass(&channel, &input[next * LBC_SLOT_BYTES],
                     out.data() + out.size() - LBC_SLOT_BYTES);
      }
    } else {
      channel_pass_all(&channel, &input[next * LBC_SLOT_BYTES], e.count * LBC_SLOT_BYTES, &out);
      next += e.count;
    }
  }
  size_t tail = input.size() - next * LBC_SLOT_BYTES;
  channel_pass_all(&channel, input.data() + next * LBC_SLOT_BYTES, tail, &out);
  std::vector<Event> all = events;
  all.push_back({PASS_ONE, restSlots});
  size_t partial = input.size() % LBC_SLOT_BYTES;
  FUZZ_CHECK(partial == 0 || std::memcmp(&out[out.size() - partial], &input[input.size() - partial],
                                         partial) == 0,
             "the partial slot at the end changed");

  // The references: the same channel slot by slot, without the guard, and
  // without the guard and bit errors.
  Trace same, unguarded, lossOnly;
  run_steps(options, all, input, &same);
  ChannelOptions noGuard = options;
  noGuard.guard = 0;
  run_steps(noGuard, all, input, &unguarded);
  ChannelOptions noErrors = noGuard;
  noErrors.bitErrorPercent = 0;
  run_steps(noErrors, all, input, &lossOnly);

  FUZZ_CHECK(out.size() == same.steps.size() * LBC_SLOT_BYTES + partial,
             "%zu bytes out for %zu steps", out.size(), same.steps.size());
  for (size_t i = 0; i < same.steps.size(); ++i) {
    FUZZ_CHECK(std::memcmp(&out[i * LBC_SLOT_BYTES], same.steps[i].out, LBC_SLOT_BYTES) == 0,
               "step %zu differs between chunks and single slots of the same seed", i);
  }
  FUZZ_CHECK(std::memcmp(&channel.counts, &same.counts, sizeof same.counts) == 0,
             "counts differ between chunks and single slots");

  // The model, step by step.
  const bool repeat = options.conceal == CONCEAL_REPEAT;
  GuardModel guard;
  uint8_t lastGood[LBC_SLOT_BYTES];
  std::memcpy(lastGood, kSilentSlot, LBC_SLOT_BYTES);
  uint32_t run = 0;
  uint64_t passes = 0, lost = 0, guarded = 0, missing = 0, flips = 0;
  bool previousLost = false;
  for (size_t i = 0; i < same.steps.size(); ++i) {
    const Step &s = same.steps[i], &u = unguarded.steps[i], &l = lossOnly.steps[i];
    bool bad = s.missing;
    if (s.missing) {
      ++missing;
      FUZZ_CHECK(s.flips == 0, "a missing slot drew bit errors");
    } else {
      const uint8_t *slot = &input[s.slot * LBC_SLOT_BYTES];
      ++passes;
      FUZZ_CHECK(s.lost == u.lost && s.lost == l.lost,
                 "slot %zu: lost %d, without the guard %d, "
                 "without bit errors %d",
                 s.slot, s.lost, u.lost, l.lost);
      if (withPattern) {
        bool marked = s.slot < pattern.size() && pattern[s.slot] == 1;
        FUZZ_CHECK(s.lost == marked, "slot %zu: lost %d, pattern %d", s.slot, s.lost, marked);
      } else if (options.lossPercent == 0) {
        FUZZ_CHECK(!s.lost, "slot %zu lost without loss", s.slot);
      } else if (options.meanBurst == 1) {
        FUZZ_CHECK(!(s.lost && previousLost), "slot %zu: two lost in a row at burst 1", s.slot);
      }
      previousLost = s.lost;
      FUZZ_CHECK(s.flips == u.flips, "slot %zu: %llu flips, without the guard %llu", s.slot,
                 static_cast<unsigned long long>(s.flips),
                 static_cast<unsigned long long>(u.flips));
      if (s.lost) {
        ++lost;
        FUZZ_CHECK(s.flips == 0 && !s.guarded, "lost slot %zu flipped or guarded", s.slot);
        bad = true;
      } else {
        // The unguarded channel shows the slot as the bit errors left it.
        int bits = class_bits(slot);
        uint64_t diff = 0, mask = (1ull << bits) - 1;
        for (int b = 0; b < LBC_SLOT_BYTES; ++b)
          diff |= static_cast<uint64_t>(u.out[b] ^ slot[b]) << (8 * b);
        FUZZ_CHECK((diff & ~mask) == 0, "slot %zu: padding flipped (%012llx, %d coded bits)",
                   s.slot, static_cast<unsigned long long>(diff), bits);
        FUZZ_CHECK(popcount(diff) == u.flips, "slot %zu: %llu bits differ, %llu counted", s.slot,
                   static_cast<unsigned long long>(popcount(diff)),
                   static_cast<unsigned long long>(u.flips));
        if (options.bitErrorPercent == 0)
          FUZZ_CHECK(diff == 0, "slot %zu flipped at rate 0", s.slot);
        if (options.bitErrorPercent == 100) {
          FUZZ_CHECK(diff == mask, "slot %zu: not every bit flipped at rate 100", s.slot);
        }
        flips += u.flips;
        bool accepted = options.guard == 0 || guard.accept(u.out);
        FUZZ_CHECK(s.guarded == !accepted, "slot %zu: guarded %d, the model %d", s.slot, s.guarded,
                   !accepted);
        if (!accepted) {
          ++guarded;
          bad = true;
        } else {
          FUZZ_CHECK(std::memcmp(s.out, u.out, LBC_SLOT_BYTES) == 0, "good slot %zu changed",
                     s.slot);
        }
      }
    }
    if (bad) {
      ++run;
      uint8_t want[LBC_SLOT_BYTES];
      if (repeat) {
        FUZZ_CHECK(lbc_conceal_slot(lastGood, run, want) == LBC_OK, "conceal status");
        check_concealment(lastGood, run, want);
      } else {
        std::memcpy(want, kSilentSlot, LBC_SLOT_BYTES);
      }
      FUZZ_CHECK(std::memcmp(s.out, want, LBC_SLOT_BYTES) == 0,
                 "step %zu: not the concealment of "
                 "lost slot %u",
                 i, run);
    } else {
      std::memcpy(lastGood, s.out, LBC_SLOT_BYTES);
      run = 0;
    }
  }
  const ChannelCounts &c = same.counts;
  FUZZ_CHECK(c.slots == passes && c.lost == lost && c.guarded == guarded &&
                 c.concealed == lost + guarded + missing && c.flippedBits == flips,
             "counts: %llu slots, %llu lost, %llu guarded, %llu concealed, %llu flips",
             static_cast<unsigned long long>(c.slots), static_cast<unsigned long long>(c.lost),
             static_cast<unsigned long long>(c.guarded),
             static_cast<unsigned long long>(c.concealed),
             static_cast<unsigned long long>(c.flippedBits));
  if (channel_is_clear(&options) && missing == 0) {
    FUZZ_CHECK(out == input, "a clear channel changed the slots");
  }

  if (slotCount > 0) check_conceal_calls(&input[0]);
  if (in.flags & 8) decode_all(out.data(), out.size() / LBC_SLOT_BYTES);
  return 0;
}
