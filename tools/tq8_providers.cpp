// SPDX-License-Identifier: BSD-2-Clause
// Loads the TQ8 plug-in through the host stand-in and prints what the host
// sees of it: each provider, its interfaces, their entries and the
// provider-level attributes.
#include <cstdio>
#include <cstring>

#include <tq8client/plugin_names.h>
#include "plinth_host.h"

namespace {

// Falls back to "?" for an entry type outside the three known ones, so an unexpected entry still
// gets its line in the listing.
const char *kind_name(ZephWord type) {
  switch (type) {
    case ZEPH_ENTRY_FUNCTION: return "function";
    case ZEPH_ENTRY_ATTRIBUTE: return "attribute";
    case ZEPH_ENTRY_PREFERENCE: return "preference";
    default: return "?";
  }
}

// Prints a list of NUL-terminated texts closed by an empty text.
void print_text_list(const char *list) {
  const char *sep = "";
  // Each step skips a text and its NUL, so the bytes a, NUL, b, NUL, NUL print as "a", "b". A list
  // that starts with the empty text prints nothing.
  for (const char *t = list; *t; t += std::strlen(t) + 1) {
    std::printf("%s\"%s\"", sep, t);
    sep = ", ";
  }
}

// Asks the plug-in for the value by the entry's token. The entry's subtype then decides whether
// the returned word is read as a pointer to text or as a number.
void print_attribute(ProviderQueryAttributeFn query, const InterfaceEntry &e) {
  ZephWord value = query(static_cast<int32_t>(e.token));
  std::printf("      %-22s = ", reinterpret_cast<const char *>(e.name));
  if (e.subtype == ZEPH_VALUE_TEXT) {
    const char *text = reinterpret_cast<const char *>(value);
    // Lists and single texts share one value kind, so the entry's name tells them apart. Printed
    // with %s, a list would stop at its first NUL and show one text.
    if (std::strstr(reinterpret_cast<const char *>(e.name), "file types"))
      print_text_list(text);
    else
      std::printf("\"%s\"", text);
  } else {
    std::printf("%ld", static_cast<long>(value));
  }
  std::printf("\n");
}

void print_provider(ZephProvider provider) {
  std::printf("provider %ld\n", static_cast<long>(provider));
  const char *interfaces[] = {plugin_name::kCodecInterface, plugin_name::kStreamInterface};
  for (const char *name : interfaces) {
    const InterfaceEntry *entries = nullptr;
    int32_t count = 0;
    if (plinth_get_interface(provider, name, &entries, &count) != 0) continue;
    std::printf("  interface \"%s\" (%d entries)\n", name, count);
    for (int32_t i = 0; i < count; ++i) {
      const InterfaceEntry &e = entries[i];
      std::printf("    %2d %-10s %-32s", i + 1, kind_name(e.type),
                  reinterpret_cast<const char *>(e.name));
      // A function entry's token is the function's address, as the cast further down shows, so it
      // is not printed as a number.
      if (e.type != ZEPH_ENTRY_FUNCTION)
        std::printf(" number %4ld, value kind %ld", static_cast<long>(e.token),
                    static_cast<long>(e.subtype));
      std::printf("\n");
    }
  }
  const InterfaceEntry *q = plinth_find_entry(provider, plugin_name::kCodecInterface,
                                              plugin_name::kQueryAttribute, ZEPH_ENTRY_FUNCTION);
  // Attribute values can be read just through this function; without it the section is left out.
  if (!q) return;
  ProviderQueryAttributeFn query = reinterpret_cast<ProviderQueryAttributeFn>(q->token);
  const InterfaceEntry *entries = nullptr;
  int32_t count = 0;
  plinth_get_interface(provider, plugin_name::kCodecInterface, &entries, &count);
  std::printf("  attributes\n");
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].type == ZEPH_ENTRY_ATTRIBUTE) print_attribute(query, entries[i]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tq8-providers PLUGIN\n");
    return 2;
  }
  PlinthModule *module = nullptr;
  char error[256];
  if (plinth_load_module(argv[1], &module, error) != 0) {
    std::fprintf(stderr, "tq8-providers: %s\n", error);
    return 1;
  }
  // Indexes count up from 0 until the lookup returns 0, which ends the list.
  for (int32_t i = 0;; ++i) {
    ZephProvider p = plinth_find_provider(plugin_name::kCodecInterface, i);
    if (p == 0) break;
    print_provider(p);
  }
  // Runs after all printing, since the entries and the query function come from the loaded
  // plug-in. The count printed next shows whether any registration outlived it.
  plinth_unload_module(&module);
  std::printf("after unload: %d interfaces registered\n", plinth_interface_count());
  return 0;
}
