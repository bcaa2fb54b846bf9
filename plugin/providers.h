// SPDX-License-Identifier: BSD-2-Clause
// The plug-in's two providers: process-wide state, provider-level
// functions and the entry tables they register.
#ifndef TQ8_PLUGIN_PROVIDERS_H
#define TQ8_PLUGIN_PROVIDERS_H

#include "host_interface.h"

#include <atomic>

enum { PROVIDER_ERROR_BYTES = 256 };

// One per provider, for the whole process. The last error text is kept per
// thread (as errno is): ZUB_error answers the calling thread's latest
// failure, so opens failing on several threads never race on it.
struct ProviderState {
  ZephProvider handle;
  std::atomic<int32_t> startCount;
};

extern ProviderState g_decoderProvider;
extern ProviderState g_encoderProvider;

// Copies text into the calling thread's error text of the provider
// (truncated to fit).
void provider_set_error(ProviderState *provider, const char *text);

// Process notification of the module: 1 attach (register both providers),
// 0 detach (unregister them), anything else (thread start or end) nothing.
// Always reports 1. The broker's results are not examined: hosts report a
// successful registration differently, and one that reports 0 must still
// find both providers.
enum {
  MODULE_PROCESS_DETACH = 0,
  MODULE_PROCESS_ATTACH = 1,
  MODULE_THREAD_ATTACH = 2,
  MODULE_THREAD_DETACH = 3
};
int32_t module_notification(uint32_t reason);

ZephWord TQ8_HOSTCALL PROVIDER_query_attribute(int32_t number);

// One attribute of a provider's "ZUB codec" interface: its registered name,
// number and value kind, and what PROVIDER_query_attribute answers for the
// number (the text's address when text is set, else value).
struct ProviderValue {
  const char *name;
  int32_t number;
  ZephWord kind;
  const char *text;
  ZephWord value;
};

// One attribute or preference of a "ZUB stream" interface: its entry type
// (ZEPH_ENTRY_ATTRIBUTE or ZEPH_ENTRY_PREFERENCE), registered name, number
// and value kind, and how a stream answers it. get gives the value that
// ZUB_stream_attribute reports for the number (a preference's current
// value); set, for preferences, stores the new value and returns the
// previous one. The rows of a table are registered in their order, after
// the interface's functions.
struct StreamValue {
  ZephWord entryType;
  const char *name;
  int32_t number;
  ZephWord kind;
  ZephWord (*get)(const CodecStream *stream);
  ZephWord (*set)(CodecStream *stream, const ZephWord *value);
};

// Attribute and preference numbers of the stream interfaces.
enum {
  ATTR_INPUT_BIT_RATE = 6,
  ATTR_INPUT_SAMPLE_RATE = 7,
  ATTR_INPUT_SAMPLE_WIDTH = 8,
  ATTR_INPUT_CHANNELS = 9,
  ATTR_OUTPUT_BIT_RATE = 10,
  ATTR_OUTPUT_SAMPLE_RATE = 11,
  ATTR_OUTPUT_SAMPLE_WIDTH = 12,
  ATTR_OUTPUT_CHANNELS = 13,
  ATTR_POSITION = 14,
  ATTR_PERCENT_DONE = 15,
  ATTR_MIN_INPUT_BLOCK = 16,
  ATTR_BITS_LAST_FRAME = 17,
  PREF_REQUESTED_RATE = 18,
  PREF_REQUESTED_WIDTH = 19,
  PREF_REQUESTED_CHANNELS = 20,
  PREF_WARP_FACTOR = 21,
  PREF_COMFORT_NOISE = 22
};

// Each provider's own stream and provider-level functions; the same entry
// names denote different functions in the two providers.
//
// Threads and re-entry of the stream functions:
// - A stream is driven by one thread at a time, any thread; streams are
//   independent of each other. The provider-level functions may be called
//   from any thread at any time.
// - The fetch callback runs on the thread of the process call that fetches,
//   and may call back into its own stream:
//   - ZUB_stream_process is refused: it returns 0 with its destination
//     zero-filled and fetches nothing; the outer call goes on as if it had
//     not been made.
//   - ZUB_stream_attribute and ZUB_stream_set_preference work as between
//     calls ("Position" does not count the bytes being fetched yet; a warp
//     factor set there applies to the decode that follows the fetch).
//   - ZUB_stream_seek works as between calls: it takes effect at the next
//     refill, after the slot being fetched has been decoded.
//   - ZUB_stream_close is deferred: the bytes of that fetch are discarded,
//     the process call ends at once (the rest of its destination zero-filled,
//     the bytes delivered before counted) and releases the stream as it
//     returns. The host must not use the stream after that.
namespace decoder_provider {
int32_t TQ8_HOSTCALL ZUB_startup(void);
int32_t TQ8_HOSTCALL ZUB_shutdown(void);
const char *TQ8_HOSTCALL ZUB_error(void);
ZubStream TQ8_HOSTCALL ZUB_stream_open(ZephWord user, ZubFetchFn fetch, int32_t totalSize);
int32_t TQ8_HOSTCALL ZUB_stream_process(ZubStream stream, void *destination, int32_t count);
int32_t TQ8_HOSTCALL ZUB_stream_seek(ZubStream stream, int32_t offset);
int32_t TQ8_HOSTCALL ZUB_stream_close(ZubStream stream);
extern const StreamValue kStreamValues[];
extern const int32_t kStreamValueCount;
}  // namespace decoder_provider

namespace encoder_provider {
int32_t TQ8_HOSTCALL ZUB_startup(void);
int32_t TQ8_HOSTCALL ZUB_shutdown(void);
const char *TQ8_HOSTCALL ZUB_error(void);
ZubStream TQ8_HOSTCALL ZUB_stream_open(ZephWord user, ZubFetchFn fetch, int32_t totalSize);
int32_t TQ8_HOSTCALL ZUB_stream_process(ZubStream stream, void *destination, int32_t count);
int32_t TQ8_HOSTCALL ZUB_stream_close(ZubStream stream);
extern const StreamValue kStreamValues[];
extern const int32_t kStreamValueCount;
}  // namespace encoder_provider

#endif
