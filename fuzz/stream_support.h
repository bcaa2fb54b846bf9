// Shared by the two stream harnesses: feeding a stream from memory.
#ifndef TQ8_FUZZ_STREAM_SUPPORT_H
#define TQ8_FUZZ_STREAM_SUPPORT_H

#include <cstdint>

#include "plinth_client.h"

namespace fuzz {

// memory_fetch of the client header, except that an empty input is served
// here: its data pointer is null, which memory_fetch would hand to memcpy.
inline int32_t fetch_from_memory(MemoryInput *in, void *destination, int32_t count,
                                 int32_t offset) {
  if (!in->data.empty()) {
    return memory_fetch(reinterpret_cast<ZephWord>(in), destination, count, offset);
  }
  in->fetches += 1;
  in->counts.push_back(count);
  in->lastOffset = offset;
  return 0;
}

}  // namespace fuzz

#endif
