// SPDX-License-Identifier: BSD-2-Clause
// The lossy-channel simulator and the receiver's concealment for the
// module's Decoder: slots pass a channel before they reach the decoder
// stream, and slots known to be missing are made by its receiver.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel_session.h"
#include "wasm_status.h"

extern "C" {

// The seed of a channel that names none.
EMSCRIPTEN_KEEPALIVE uint32_t tq8_channel_default_seed() { return CHANNEL_DEFAULT_SEED; }

// The name of a concealment mode (0, 1), or null.
EMSCRIPTEN_KEEPALIVE const char *tq8_conceal_mode_name(int32_t mode) {
  return mode >= 0 && mode < 2 ? kConcealModeNames[mode] : nullptr;
}

// Opens a channel. guard: -1 for the client rule (on when ber is above 0),
// 0 off, 1 on. patternCount -1: no pattern; otherwise pattern holds that
// many 0 or 1, copied. Unusable options: WASM_E_ARGUMENT and *fault a static
// text.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_channel_open(double loss, double burst, uint32_t seed,
                                                 double ber, int32_t conceal, int32_t guard,
                                                 const uint8_t *pattern, int32_t patternCount,
                                                 ChannelSession **out, const char **fault) {
  *fault = nullptr;
  if (guard < GUARD_DEFAULT || guard > GUARD_ON) return WASM_E_ARGUMENT;
  ChannelRequest r;
  r.lossPercent = loss;
  r.meanBurst = burst;
  r.seed = seed;
  r.bitErrorPercent = ber;
  r.conceal = conceal;
  r.guard = static_cast<GuardSetting>(guard);
  r.lossPattern = pattern;  // replaced by the copy below
  r.patternCount = patternCount < 0 ? -1 : patternCount;
  ChannelOptions o;
  if ((*fault = channel_options_build(r, &o)) != nullptr) return WASM_E_ARGUMENT;
  ChannelSession *s = static_cast<ChannelSession *>(std::calloc(1, sizeof(ChannelSession)));
  if (s == nullptr) return WASM_E_NO_MEMORY;
  if (patternCount >= 0) {
    s->pattern = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(patternCount) + 1));
    if (s->pattern == nullptr) {
      std::free(s);
      return WASM_E_NO_MEMORY;
    }
    std::memcpy(s->pattern, pattern, static_cast<size_t>(patternCount));
    o.lossPattern = s->pattern;
  }
  channel_start(&s->channel, &o);
  *out = s;
  return WASM_OK;
}

// size bytes of whole slots through the channel into out (size bytes).
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_channel_pass(ChannelSession *s, const uint8_t *in, int32_t size,
                                                 uint8_t *out) {
  if (size < 0 || size % LBC_SLOT_BYTES != 0) return WASM_E_ARGUMENT;
  for (int32_t k = 0; k < size; k += LBC_SLOT_BYTES) channel_pass(&s->channel, in + k, out + k);
  return WASM_OK;
}

// The slots to play in place of n missing ones, into out (6 n bytes).
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_channel_conceal(ChannelSession *s, int32_t n, uint8_t *out) {
  if (n < 0) return WASM_E_ARGUMENT;
  for (int32_t k = 0; k < n; ++k) channel_conceal(&s->channel, out + k * LBC_SLOT_BYTES);
  return WASM_OK;
}

// Slots, lost, flipped bits, guarded, concealed.
EMSCRIPTEN_KEEPALIVE void tq8_channel_counts(const ChannelSession *s, double *out) {
  const ChannelCounts &c = s->channel.counts;
  out[0] = static_cast<double>(c.slots);
  out[1] = static_cast<double>(c.lost);
  out[2] = static_cast<double>(c.flippedBits);
  out[3] = static_cast<double>(c.guarded);
  out[4] = static_cast<double>(c.concealed);
}

EMSCRIPTEN_KEEPALIVE void tq8_channel_close(ChannelSession *s) {
  if (s == nullptr) return;
  std::free(s->pattern);
  std::free(s);
}

// A loss pattern from text (one 0 or 1 per slot) into out (room for size
// bytes); *count the slots. Faults: WASM_E_ARGUMENT and *fault.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_loss_pattern_parse(const char *text, int32_t size, uint8_t *out,
                                                       int32_t *count, const char **fault) {
  std::vector<uint8_t> pattern;
  if ((*fault = loss_pattern_parse(text, static_cast<size_t>(size), &pattern)) != nullptr)
    return WASM_E_ARGUMENT;
  if (!pattern.empty()) std::memcpy(out, pattern.data(), pattern.size());
  *count = static_cast<int32_t>(pattern.size());
  return WASM_OK;
}

}  // extern "C"
