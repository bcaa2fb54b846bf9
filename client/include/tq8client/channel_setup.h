// SPDX-License-Identifier: BSD-2-Clause
// The channel options of a client's decoder, built in one place with the
// one rule for the gain guard: it is on when the bit-error rate is above
// 0, unless the caller sets it explicitly (tq8 decode --guard, guard= in
// Python and JavaScript).
#ifndef TQ8_CLIENT_CHANNEL_SETUP_H
#define TQ8_CLIENT_CHANNEL_SETUP_H

#include <cstddef>
#include <cstdint>

#include "channel.h"

// What the caller said of the guard.
enum GuardSetting : int32_t {
  GUARD_DEFAULT = -1,  // nothing: the rule decides
  GUARD_OFF = 0,
  GUARD_ON = 1
};

// Whether the guard is on for that bit-error rate and setting.
bool channel_guard_on(double bitErrorPercent, GuardSetting guard);

// A channel as a client's user describes it.
struct ChannelRequest {
  double lossPercent = 0;
  double meanBurst = 1;
  uint32_t seed = CHANNEL_DEFAULT_SEED;
  double bitErrorPercent = 0;
  int32_t conceal = CONCEAL_REPEAT;
  GuardSetting guard = GUARD_DEFAULT;
  // The slots marked 1 are lost, -1: no pattern (the loss model).
  const uint8_t *lossPattern = nullptr;
  int64_t patternCount = -1;
};

// The options of request into *options, checked: null, or a static text
// for the first unusable option (channel_check_options). A pattern of no
// entries loses nothing.
const char *channel_options_build(const ChannelRequest &request, ChannelOptions *options);

#endif
