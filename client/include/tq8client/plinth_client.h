// SPDX-License-Identifier: BSD-2-Clause
// A host application's view of the plug-in, for programs and tests that
// drive it through the host stand-in: loads the module, finds both
// providers and their stream functions by their registered names, and
// feeds streams from memory. C++ only.
#ifndef TQ8_CLIENT_PLINTH_CLIENT_H
#define TQ8_CLIENT_PLINTH_CLIENT_H

#include <cstring>
#include <string>
#include <vector>

#include <tq8client/plugin_names.h>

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
    const InterfaceEntry *e =
        plinth_find_entry(provider, plugin_name::kStreamInterface, name, type);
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
  namespace n = plugin_name;
  const char *stream = n::kStreamInterface;
  api->provider = provider;
  api->open = plugin_function<ZubStreamOpenFn>(provider, stream, n::kStreamOpen);
  api->process = plugin_function<ZubStreamProcessFn>(provider, stream, n::kStreamProcess);
  api->attribute = plugin_function<ZubStreamAttributeFn>(provider, stream, n::kStreamAttribute);
  api->setPreference =
      plugin_function<ZubStreamSetPreferenceFn>(provider, stream, n::kStreamSetPreference);
  api->seek = plugin_function<ZubStreamSeekFn>(provider, stream, n::kStreamSeek);
  api->close = plugin_function<ZubStreamCloseFn>(provider, stream, n::kStreamClose);
  api->error = plugin_function<ZubErrorFn>(provider, n::kCodecInterface, n::kError);
}

// Finds the loaded provider of the given kind by the token its "ZUB codec"
// interface registers for "Input file types", and fills *api with its
// stream functions. Returns false when no provider of that kind is loaded
// or it lacks one of the functions every stream needs (open, process,
// attribute, set preference, close).
inline bool plugin_find_stream_api(ProviderKind kind, StreamApi *api) {
  for (int32_t i = 0;; ++i) {
    ZephProvider p = plinth_find_provider(plugin_name::kStreamInterface, i);
    if (p == 0) return false;
    const InterfaceEntry *e = plinth_find_entry(p, plugin_name::kCodecInterface,
                                                plugin_name::kInputFileTypes, ZEPH_ENTRY_ATTRIBUTE);
    if (e && e->token == static_cast<ZephWord>(kind)) {
      plugin_stream_api(p, api);
      return api->open && api->process && api->attribute && api->setPreference && api->close;
    }
  }
}

// Loads the module at path and finds both providers. When either is
// missing the module is unloaded again and host->module is null.
inline bool plugin_host_load(PluginHost *host, const char *path, std::string *error) {
  char text[256] = "";
  if (plinth_load_module(path, &host->module, text) != 0) {
    if (error) *error = text;
    return false;
  }
  if (!plugin_find_stream_api(PROVIDER_DECODER, &host->decoder) ||
      !plugin_find_stream_api(PROVIDER_ENCODER, &host->encoder)) {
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
