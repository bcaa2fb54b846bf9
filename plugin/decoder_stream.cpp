// The decoder provider's stream functions. Streams are not available yet:
// open always fails, so no other function here is reached with a stream.
#include "providers.h"

namespace decoder_provider {

ZubStream TQ8_HOSTCALL ZUB_stream_open(ZephWord, ZubFetchFn, int32_t) { return nullptr; }
int32_t TQ8_HOSTCALL ZUB_stream_process(ZubStream, void *, int32_t) { return 0; }
ZephWord TQ8_HOSTCALL ZUB_stream_attribute(ZubStream, int32_t) { return -1; }
ZephWord TQ8_HOSTCALL ZUB_stream_set_preference(ZubStream, int32_t, const ZephWord *) {
  return -1;
}
int32_t TQ8_HOSTCALL ZUB_stream_seek(ZubStream, int32_t) { return 0; }
int32_t TQ8_HOSTCALL ZUB_stream_close(ZubStream) { return 0; }

}  // namespace decoder_provider
