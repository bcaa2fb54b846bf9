// SPDX-License-Identifier: BSD-2-Clause
/* The stand-in host's own functions, beyond the broker and allocator the
 * plug-in uses: loading and unloading a plug-in module, looking up the
 * providers and entries it registered, and test switches of the allocator. */
#ifndef TQ8_PLINTH_HOST_H
#define TQ8_PLINTH_HOST_H

#include "host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlinthModule PlinthModule;

/* Loads the plug-in file at path; its load notification registers its
 * providers. Returns 0 and the module, or -1 with a message in the
 * 256-byte buffer `error` (which may be null). */
TQ8_HOST_API int32_t plinth_load_module(const char *path, PlinthModule **module, char *error);
/* Unloads the module (its unload notification unregisters its providers)
 * and clears the reference. */
TQ8_HOST_API void plinth_unload_module(PlinthModule **module);

/* The index-th provider (0 first, in registration order) that has an
 * interface of the given name, or 0 when there is none. */
TQ8_HOST_API ZephProvider plinth_find_provider(const char *interfaceName, int32_t index);
/* The broker's copy of a provider's interface: its entries and count.
 * Returns 0, or -1 when the provider has no such interface. */
TQ8_HOST_API int32_t plinth_get_interface(ZephProvider provider, const char *interfaceName,
                                          const InterfaceEntry **entries, int32_t *count);
/* The entry of that name and kind in the interface, or null. */
TQ8_HOST_API const InterfaceEntry *plinth_find_entry(ZephProvider provider,
                                                     const char *interfaceName,
                                                     const char *entryName, int32_t type);
/* Registered interfaces of all providers together. */
TQ8_HOST_API int32_t plinth_interface_count(void);
/* Broker test switch: the value ZEPH_register_interface reports for a
 * registration it accepts (the interface is kept whatever it reports), to
 * stand in for hosts that report success differently. 1 until set. */
TQ8_HOST_API void plinth_broker_set_register_result(int32_t result);

/* Allocator test switches: blocks still allocated, allocations made so far,
 * and making the allocation n calls from now fail (negative: off). */
TQ8_HOST_API long plinth_mem_live_blocks(void);
TQ8_HOST_API long plinth_mem_calls(void);
TQ8_HOST_API void plinth_mem_fail_after(long n);

#ifdef __cplusplus
}
#endif

#endif
