// SPDX-License-Identifier: BSD-2-Clause
// Shared by the two stream harnesses: loading the plug-in once and opening
// a stream under an allocation failure of the host's allocator.
#ifndef TQ8_FUZZ_STREAM_SUPPORT_H
#define TQ8_FUZZ_STREAM_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tq8client/plinth_client.h>
#include "fuzz_support.h"

namespace fuzz {

// Loads the plug-in at path through the host stand-in, or aborts. The
// module stays loaded: its coverage counters must outlive the run.
inline void load_plugin(PluginHost *host, const char *path) {
  std::string error;
  if (!plugin_host_load(host, path, &error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    std::abort();
  }
}

// Opening with host allocation k failing: null, the provider's error text,
// nothing left allocated.
inline void check_open_failure(const StreamApi &api, int k) {
  MemoryInput in;
  long live = plinth_mem_live_blocks();
  plinth_mem_fail_after(k);
  ZubStream s = open_stream(api, &in, 0);
  plinth_mem_fail_after(-1);
  FUZZ_CHECK(s == nullptr, "open succeeded with allocation %d failing", k);
  FUZZ_CHECK(std::strcmp(api.error(), "Out of memory") == 0, "error text '%s'", api.error());
  FUZZ_CHECK(plinth_mem_live_blocks() == live, "open failure left %ld blocks",
             plinth_mem_live_blocks() - live);
}

}  // namespace fuzz

#endif
