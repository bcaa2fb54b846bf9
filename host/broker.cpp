// SPDX-License-Identifier: BSD-2-Clause
// The interface broker: providers, their named interfaces and the broker's
// own copies of the registered entries.
#include <mutex>
#include <string>
#include <vector>

#include "broker_state.h"
#include "plinth_host.h"

namespace {

struct Interface {
  ZephProvider provider;
  std::string name;
  std::vector<InterfaceEntry> entries;
};

// Initialised ahead of every constructor of default priority: where a
// module is linked into the program itself (the WebAssembly build), its load
// notification registers from such a constructor, in whatever order the
// linker placed the objects.
#define TQ8_BROKER_STATE __attribute__((init_priority(101)))
std::mutex g_lock TQ8_BROKER_STATE;
std::vector<Interface> g_interfaces TQ8_BROKER_STATE;  // in registration order
ZephProvider g_nextProvider = 1;
ZephProvider g_loadingProvider = 0;
int32_t g_registerResult = 1;  // what an accepted registration reports

Interface *find_interface(ZephProvider provider, const char *name) {
  for (Interface &i : g_interfaces)
    if (i.provider == provider && i.name == name) return &i;
  return nullptr;
}

}  // namespace

void broker_set_loading_provider(ZephProvider provider) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_loadingProvider = provider;
}

ZephProvider broker_new_provider() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_nextProvider++;
}

extern "C" {

ZephProvider TQ8_HOSTCALL ZEPH_provider_library_handle(void) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_loadingProvider != 0) return g_loadingProvider;
  }
  // Called outside a load (a module linked directly): a provider of its own.
  return broker_new_provider();
}

ZephProvider TQ8_HOSTCALL ZEPH_alloc_provider_handle(ZephWord) { return broker_new_provider(); }

int32_t TQ8_HOSTCALL ZEPH_register_interface(ZephProvider provider, const char *name, int32_t count,
                                             const InterfaceEntry *entries) {
  if (provider == 0 || !name || count < 0 || (count > 0 && !entries)) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  // Registering a name again replaces the provider's earlier interface.
  Interface *existing = find_interface(provider, name);
  std::vector<InterfaceEntry> copy(entries, entries + count);
  if (existing) {
    existing->entries = std::move(copy);
  } else {
    g_interfaces.push_back(Interface{provider, name, std::move(copy)});
  }
  return g_registerResult;
}

int32_t TQ8_HOSTCALL ZEPH_unregister_interface(ZephProvider provider, const char *name, int32_t,
                                               const InterfaceEntry *) {
  std::lock_guard<std::mutex> guard(g_lock);
  int32_t removed = 0;
  for (size_t i = 0; i < g_interfaces.size();) {
    if (g_interfaces[i].provider == provider && (!name || g_interfaces[i].name == name)) {
      g_interfaces.erase(g_interfaces.begin() + static_cast<long>(i));
      ++removed;
    } else {
      ++i;
    }
  }
  return removed > 0 ? 1 : 0;
}

ZephProvider plinth_find_provider(const char *interfaceName, int32_t index) {
  if (!interfaceName || index < 0) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  for (const Interface &i : g_interfaces)
    if (i.name == interfaceName && index-- == 0) return i.provider;
  return 0;
}

int32_t plinth_get_interface(ZephProvider provider, const char *interfaceName,
                             const InterfaceEntry **entries, int32_t *count) {
  if (!interfaceName) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  Interface *i = find_interface(provider, interfaceName);
  if (!i) return -1;
  if (entries) *entries = i->entries.data();
  if (count) *count = static_cast<int32_t>(i->entries.size());
  return 0;
}

const InterfaceEntry *plinth_find_entry(ZephProvider provider, const char *interfaceName,
                                        const char *entryName, int32_t type) {
  if (!interfaceName || !entryName) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  Interface *i = find_interface(provider, interfaceName);
  if (!i) return nullptr;
  for (const InterfaceEntry &e : i->entries)
    if (e.type == type && std::string(reinterpret_cast<const char *>(e.name)) == entryName)
      return &e;
  return nullptr;
}

void plinth_broker_set_register_result(int32_t result) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_registerResult = result;
}

int32_t plinth_interface_count(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int32_t>(g_interfaces.size());
}

}  // extern "C"
