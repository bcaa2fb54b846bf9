// SPDX-License-Identifier: BSD-2-Clause
/* The interface between the plug-in and its host audio library: the
 * broker and allocator functions the host offers, the input callback of a
 * stream, the registration record, and the shapes of the entries the plug-in
 * registers, through which the host drives it.
 *
 * Words that may carry a pointer (the InterfaceEntry fields, attribute and
 * preference values, the stream's user value) are pointer-sized integers:
 * 32 bits on the 32-bit Windows target, 64 bits on a 64-bit build.
 *
 * Calling convention: every host-visible function and the fetch callback use
 * TQ8_HOSTCALL, which is __stdcall on 32-bit Windows (the convention of the
 * Windows system interfaces) and the platform default elsewhere. */
#ifndef TQ8_HOST_INTERFACE_H
#define TQ8_HOST_INTERFACE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TQ8_HOSTCALL __stdcall
#else
#define TQ8_HOSTCALL
#endif

#if defined(_WIN32)
#define TQ8_HOST_EXPORT __declspec(dllexport)
#define TQ8_HOST_IMPORT __declspec(dllimport)
#else
#define TQ8_HOST_EXPORT __attribute__((visibility("default")))
#define TQ8_HOST_IMPORT
#endif

/* The host library exports these; everyone else imports them. */
#ifdef TQ8_BUILDING_HOST
#define TQ8_HOST_API TQ8_HOST_EXPORT
#else
#define TQ8_HOST_API TQ8_HOST_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t ZephWord;
typedef ZephWord ZephProvider;

/* Entry kinds. */
enum { ZEPH_ENTRY_FUNCTION = 0, ZEPH_ENTRY_ATTRIBUTE = 1, ZEPH_ENTRY_PREFERENCE = 2 };

/* Value kinds of attribute and preference entries. */
enum {
  ZEPH_VALUE_NONE = 0,
  ZEPH_VALUE_INTEGER = 2,
  ZEPH_VALUE_VERSION = 3,
  ZEPH_VALUE_FLOAT = 4,
  ZEPH_VALUE_PERCENT = 5,
  ZEPH_VALUE_TEXT = 7
};

/* One registered entry. name points to constant NUL-terminated text; token
 * is a function's address or an attribute or preference number. */
typedef struct InterfaceEntry {
  ZephWord type;
  ZephWord name;
  ZephWord token;
  ZephWord subtype;
} InterfaceEntry;

/* Input callback of a stream: writes up to count bytes of input to
 * destination and returns how many it wrote; a short count means the input
 * has ended. offset is always -1. */
typedef int32_t(TQ8_HOSTCALL *ZubFetchFn)(ZephWord user, void *destination, int32_t count,
                                          int32_t offset);

/* Broker. */
TQ8_HOST_API ZephProvider TQ8_HOSTCALL ZEPH_provider_library_handle(void);
TQ8_HOST_API ZephProvider TQ8_HOSTCALL ZEPH_alloc_provider_handle(ZephWord reserved);
TQ8_HOST_API int32_t TQ8_HOSTCALL ZEPH_register_interface(ZephProvider provider, const char *name,
                                                          int32_t count,
                                                          const InterfaceEntry *entries);
/* A null name removes every interface of the provider. */
TQ8_HOST_API int32_t TQ8_HOSTCALL ZEPH_unregister_interface(ZephProvider provider, const char *name,
                                                            int32_t count,
                                                            const InterfaceEntry *entries);

/* Allocator: a block of at least size bytes (not cleared), or null. */
TQ8_HOST_API void *TQ8_HOSTCALL OLM_mem_alloc_lock(uint32_t size);
TQ8_HOST_API void TQ8_HOSTCALL OLM_mem_free_lock(void *block);

/* Shapes of the registered functions, for the host that calls them. */
typedef struct CodecStream *ZubStream;
typedef ZephWord(TQ8_HOSTCALL *ProviderQueryAttributeFn)(int32_t number);
typedef int32_t(TQ8_HOSTCALL *ZubStartupFn)(void);
typedef int32_t(TQ8_HOSTCALL *ZubShutdownFn)(void);
typedef const char *(TQ8_HOSTCALL *ZubErrorFn)(void);
typedef ZubStream(TQ8_HOSTCALL *ZubStreamOpenFn)(ZephWord user, ZubFetchFn fetch,
                                                 int32_t totalSize);
typedef int32_t(TQ8_HOSTCALL *ZubStreamProcessFn)(ZubStream stream, void *destination,
                                                  int32_t count);
typedef ZephWord(TQ8_HOSTCALL *ZubStreamAttributeFn)(ZubStream stream, int32_t number);
typedef ZephWord(TQ8_HOSTCALL *ZubStreamSetPreferenceFn)(ZubStream stream, int32_t number,
                                                         const ZephWord *value);
typedef int32_t(TQ8_HOSTCALL *ZubStreamSeekFn)(ZubStream stream, int32_t offset);
typedef int32_t(TQ8_HOSTCALL *ZubStreamCloseFn)(ZubStream stream);

#ifdef __cplusplus
}
#endif

#endif /* TQ8_HOST_INTERFACE_H */
