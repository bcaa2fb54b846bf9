// A host application's view of the plug-in, for programs and tests that
// drive it through the host stand-in: loads the module, finds both
// providers and their stream functions by their registered names, and
// feeds streams from memory. C++ only.
#ifndef TQ8_PLINTH_CLIENT_H
#define TQ8_PLINTH_CLIENT_H

#include <cstring>
#include <string>
#include <vector>

#include "plinth_host.h"

struct StreamApi {
  ZephProvider provider;
  ZubStreamOpenFn open;
  ZubStreamProcessFn process;
  ZubStreamAttributeFn attribute;
  ZubStreamSetPreferenceFn setPreference;
  ZubStreamSeekFn seek;  // null for the encoder
  ZubStreamCloseFn close;
  ZubErrorFn error;

  // The number the provider registered for an attribute or preference name.
  int32_t number(const char *name, int32_t type = ZEPH_ENTRY_ATTRIBUTE) const {
    const InterfaceEntry *e = plinth_find_entry(provider, "ZUB stream", name, type);
    return e ? static_cast<int32_t>(e->token) : -9999;
  }
  ZephWord get(ZubStream s, const char *name) const { return attribute(s, number(name)); }
  float get_float(ZubStream s, const char *name) const {
    int32_t bits = static_cast<int32_t>(get(s, name));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  ZephWord set(ZubStream s, const char *name, ZephWord value) const {
    return setPreference(s, number(name, ZEPH_ENTRY_PREFERENCE), &value);
  }
  ZephWord set_float(ZubStream s, const char *name, float value) const {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return set(s, name, bits);
  }
};

struct PluginHost {
  PlinthModule *module = nullptr;
  StreamApi decoder{};
  StreamApi encoder{};
};

template <typename Fn>
Fn plugin_function(ZephProvider provider, const char *interfaceName, const char *name) {
  const InterfaceEntry *e = plinth_find_entry(provider, interfaceName, name, ZEPH_ENTRY_FUNCTION);
  return e ? reinterpret_cast<Fn>(e->token) : nullptr;
}

inline void plugin_stream_api(ZephProvider provider, StreamApi *api) {
  api->provider = provider;
  api->open = plugin_function<ZubStreamOpenFn>(provider, "ZUB stream", "ZUB_stream_open");
  api->process = plugin_function<ZubStreamProcessFn>(provider, "ZUB stream", "ZUB_stream_process");
  api->attribute =
      plugin_function<ZubStreamAttributeFn>(provider, "ZUB stream", "ZUB_stream_attribute");
  api->setPreference = plugin_function<ZubStreamSetPreferenceFn>(provider, "ZUB stream",
                                                                 "ZUB_stream_set_preference");
  api->seek = plugin_function<ZubStreamSeekFn>(provider, "ZUB stream", "ZUB_stream_seek");
  api->close = plugin_function<ZubStreamCloseFn>(provider, "ZUB stream", "ZUB_stream_close");
  api->error = plugin_function<ZubErrorFn>(provider, "ZUB codec", "ZUB_error");
}

// Loads the module at path. The decoder provider is the one whose "ZUB
// codec" interface answers 0 for "Input file types" (the compressed list).
// When either provider is missing the module is unloaded again and
// host->module is null.
inline bool plugin_host_load(PluginHost *host, const char *path, std::string *error) {
  char text[256] = "";
  if (plinth_load_module(path, &host->module, text) != 0) {
    if (error) *error = text;
    return false;
  }
  for (int32_t i = 0;; ++i) {
    ZephProvider p = plinth_find_provider("ZUB stream", i);
    if (p == 0) break;
    const InterfaceEntry *e =
        plinth_find_entry(p, "ZUB codec", "Input file types", ZEPH_ENTRY_ATTRIBUTE);
    if (e && e->token == 0) plugin_stream_api(p, &host->decoder);
    if (e && e->token == 2) plugin_stream_api(p, &host->encoder);
  }
  if (!host->decoder.open || !host->encoder.open) {
    if (error) *error = "providers not found";
    plinth_unload_module(&host->module);
    host->decoder = StreamApi{};
    host->encoder = StreamApi{};
    return false;
  }
  return true;
}

inline void plugin_host_unload(PluginHost *host) { plinth_unload_module(&host->module); }

// Input held in memory, handed out as the fetch callback asks.
struct MemoryInput {
  std::vector<uint8_t> data;
  size_t pos = 0;
  int fetches = 0;
  std::vector<int32_t> counts;  // the count of every fetch
  int32_t lastOffset = 0;
};

inline int32_t TQ8_HOSTCALL memory_fetch(ZephWord user, void *destination, int32_t count,
                                         int32_t offset) {
  MemoryInput *in = reinterpret_cast<MemoryInput *>(user);
  in->fetches += 1;
  in->counts.push_back(count);
  in->lastOffset = offset;
  size_t left = in->data.size() - in->pos;
  size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  if (n > 0) std::memcpy(destination, in->data.data() + in->pos, n);
  in->pos += n;
  return static_cast<int32_t>(n);
}

inline ZubStream open_stream(const StreamApi &api, MemoryInput *in, int32_t totalSize = -1) {
  if (totalSize < 0) totalSize = static_cast<int32_t>(in->data.size());
  return api.open(reinterpret_cast<ZephWord>(in), memory_fetch, totalSize);
}

#endif
