// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/channel_setup.h>

// An explicit setting wins over the error rate. Under GUARD_DEFAULT, 0.5 percent of bit errors
// turns the guard on and 0 leaves it off; any value other than GUARD_DEFAULT and GUARD_ON counts
// as off.
bool channel_guard_on(double bitErrorPercent, GuardSetting guard) {
  if (guard == GUARD_DEFAULT) return bitErrorPercent > 0;
  return guard == GUARD_ON;
}

const char *channel_options_build(const ChannelRequest &request, ChannelOptions *options) {
  ChannelOptions o = channel_default_options();
  o.lossPercent = request.lossPercent;
  o.meanBurst = request.meanBurst;
  o.seed = request.seed;
  o.bitErrorPercent = request.bitErrorPercent;
  o.conceal = request.conceal;
  o.guard = channel_guard_on(request.bitErrorPercent, request.guard) ? 1 : 0;
  // A negative count means no pattern was asked for, so the default pattern fields stay.
  if (request.patternCount >= 0) {
    // A null pattern selects the loss model, so an empty one points here.
    static const uint8_t kNoEntries[1] = {0};
    o.lossPattern =
        request.patternCount > 0 && request.lossPattern ? request.lossPattern : kNoEntries;
    o.patternCount = static_cast<size_t>(request.patternCount);
  }
  *options = o;
  // *options has been overwritten by now, whatever the check answers.
  return channel_check_options(&o);
}
