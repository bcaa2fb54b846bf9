// SPDX-License-Identifier: BSD-2-Clause
// A Decoder's channel as the JavaScript interface holds it: the client's
// slot channel and the session's copy of its loss pattern.
#ifndef TQ8_WASM_CHANNEL_SESSION_H
#define TQ8_WASM_CHANNEL_SESSION_H

#include <cstdint>

#include <tq8client/channel_setup.h>

struct ChannelSession {
  SlotChannel channel;
  uint8_t *pattern;  // the session's copy of the loss pattern, or null
};

#endif
