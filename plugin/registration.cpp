// SPDX-License-Identifier: BSD-2-Clause
// Provider registration at load, the provider-level attribute query and the
// start-up, shut-down and error functions of both providers.
#include <cstring>
#include <initializer_list>

#include <tq8/lbc.h>
#include "internal/codec_stream.h"
#include "providers.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit target's layouts the host relies on.
static_assert(sizeof(InterfaceEntry) == 16, "an entry is four 32-bit words");
static_assert(sizeof(ZephWord) == 4, "attribute and preference values are 32-bit words");
#endif

ProviderState g_decoderProvider;
ProviderState g_encoderProvider;

namespace {

const char kDisplayName[] = "Corvane Brisane TQ8 speech codec (1200 bps)";
// Lists of texts closed by an empty text: description, pattern, empty.
const char kCompressedTypes[] = ".TQS files\0*.TQS\0";
const char kRawTypes[] = "Raw PCM files\0*.RAW\0";

const char kCodecInterface[] = "ZUB codec";
const char kStreamInterface[] = "ZUB stream";

// The attributes of each provider's "ZUB codec" interface, in registration
// order; PROVIDER_query_attribute answers from them.
constexpr ProviderValue kNameValue = {"Name", -100, ZEPH_VALUE_TEXT, kDisplayName, 0};
constexpr ProviderValue kVersionValue = {"Version", -101, ZEPH_VALUE_VERSION, nullptr, 256};
const ProviderValue kDecoderCodecValues[] = {
    kNameValue,
    kVersionValue,
    {"Input file types", 0, ZEPH_VALUE_TEXT, kCompressedTypes, 0},
    {"Output file types", 1, ZEPH_VALUE_TEXT, kRawTypes, 0},
    {"Maximum frame size", 4, ZEPH_VALUE_INTEGER, nullptr, LBC_SLOT_BYTES},  // compressed bytes
};
const ProviderValue kEncoderCodecValues[] = {
    kNameValue,
    kVersionValue,
    {"Input file types", 2, ZEPH_VALUE_TEXT, kRawTypes, 0},
    {"Output file types", 3, ZEPH_VALUE_TEXT, kCompressedTypes, 0},
    {"Maximum frame size", 5, ZEPH_VALUE_INTEGER, nullptr, LBC_BLOCK_BYTES},  // PCM bytes
};
const int32_t kCodecValueCount = sizeof kDecoderCodecValues / sizeof kDecoderCodecValues[0];
static_assert(sizeof kEncoderCodecValues == sizeof kDecoderCodecValues,
              "both providers register the same attributes");

// Entries at most: the decoder stream's 6 functions and 17 values.
enum { MAX_ENTRIES = 32 };

template <typename Fn>
InterfaceEntry function_entry(const char *name, Fn fn) {
  return InterfaceEntry{ZEPH_ENTRY_FUNCTION, reinterpret_cast<ZephWord>(name),
                        reinterpret_cast<ZephWord>(fn), ZEPH_VALUE_NONE};
}

InterfaceEntry value_entry(ZephWord type, const char *name, ZephWord number, ZephWord kind) {
  return InterfaceEntry{type, reinterpret_cast<ZephWord>(name), number, kind};
}

// An interface being assembled: entries in order, at most MAX_ENTRIES.
struct EntryList {
  InterfaceEntry entries[MAX_ENTRIES];
  int32_t count;
  void add(const InterfaceEntry &entry) {
    if (count < MAX_ENTRIES) entries[count++] = entry;
  }
  // Brokers differ in what they report (0, 1, other values for the same
  // success), so the result is not examined.
  void register_as(ZephProvider provider, const char *name) const {
    ZEPH_register_interface(provider, name, count, entries);
  }
};

// "ZUB codec" of either provider: the query function, the attributes, then
// the provider's own three functions.
template <typename Shutdown, typename Startup, typename Error>
void register_codec(ZephProvider provider, const ProviderValue *values, Shutdown shutdown,
                    Startup startup, Error error) {
  EntryList list = {};
  list.add(function_entry("PROVIDER_query_attribute", &PROVIDER_query_attribute));
  for (int32_t i = 0; i < kCodecValueCount; ++i) {
    list.add(value_entry(ZEPH_ENTRY_ATTRIBUTE, values[i].name, values[i].number, values[i].kind));
  }
  list.add(function_entry("ZUB_shutdown", shutdown));
  list.add(function_entry("ZUB_startup", startup));
  list.add(function_entry("ZUB_error", error));
  list.register_as(provider, kCodecInterface);
}

void add_stream_values(EntryList *list, const StreamValue *values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    list->add(value_entry(values[i].entryType, values[i].name, values[i].number, values[i].kind));
  }
}

// Registers both interfaces of a provider.
void register_decoder(ZephProvider provider) {
  namespace d = decoder_provider;
  register_codec(provider, kDecoderCodecValues, &d::ZUB_shutdown, &d::ZUB_startup, &d::ZUB_error);
  EntryList stream = {};
  stream.add(function_entry("ZUB_stream_open", &d::ZUB_stream_open));
  stream.add(function_entry("ZUB_stream_process", &d::ZUB_stream_process));
  stream.add(function_entry("ZUB_stream_attribute",
                            &table_attribute<d::kStreamValues, &d::kStreamValueCount>));
  stream.add(function_entry("ZUB_stream_set_preference",
                            &table_set_preference<d::kStreamValues, &d::kStreamValueCount>));
  stream.add(function_entry("ZUB_stream_seek", &d::ZUB_stream_seek));
  stream.add(function_entry("ZUB_stream_close", &d::ZUB_stream_close));
  add_stream_values(&stream, d::kStreamValues, d::kStreamValueCount);
  stream.register_as(provider, kStreamInterface);
}

void register_encoder(ZephProvider provider) {
  namespace e = encoder_provider;
  register_codec(provider, kEncoderCodecValues, &e::ZUB_shutdown, &e::ZUB_startup, &e::ZUB_error);
  EntryList stream = {};
  stream.add(function_entry("ZUB_stream_open", &e::ZUB_stream_open));
  stream.add(function_entry("ZUB_stream_process", &e::ZUB_stream_process));
  stream.add(function_entry("ZUB_stream_attribute",
                            &table_attribute<e::kStreamValues, &e::kStreamValueCount>));
  stream.add(function_entry("ZUB_stream_set_preference",
                            &table_set_preference<e::kStreamValues, &e::kStreamValueCount>));
  stream.add(function_entry("ZUB_stream_close", &e::ZUB_stream_close));
  add_stream_values(&stream, e::kStreamValues, e::kStreamValueCount);
  stream.register_as(provider, kStreamInterface);
}

// Each thread's last error text of the decoder (0) and encoder (1) provider.
thread_local char t_lastError[2][PROVIDER_ERROR_BYTES];

char *error_text(const ProviderState *p) { return t_lastError[p == &g_encoderProvider ? 1 : 0]; }

int32_t provider_startup(ProviderState *p) {
  // Every call counts, so each is balanced by a shut-down.
  if (p->startCount.fetch_add(1) != 0) {
    provider_set_error(p, "Already started");
    return 2;
  }
  error_text(p)[0] = '\0';
  return 0;
}

int32_t provider_shutdown(ProviderState *p) {
  int32_t count = p->startCount.load();
  while (count != 0) {
    if (p->startCount.compare_exchange_weak(count, count - 1)) return 0;
  }
  provider_set_error(p, "Not initialized");
  return 8;
}

const char *provider_error(const ProviderState *p) {
  const char *text = error_text(p);
  return text[0] != '\0' ? text : nullptr;
}

}  // namespace

void provider_set_error(ProviderState *provider, const char *text) {
  char *lastError = error_text(provider);
  std::strncpy(lastError, text, PROVIDER_ERROR_BYTES - 1);
  lastError[PROVIDER_ERROR_BYTES - 1] = '\0';
}

int32_t module_notification(uint32_t reason) {
  if (reason == MODULE_PROCESS_ATTACH) {
    g_decoderProvider.handle = ZEPH_provider_library_handle();
    register_decoder(g_decoderProvider.handle);
    g_encoderProvider.handle = ZEPH_alloc_provider_handle(0);
    register_encoder(g_encoderProvider.handle);
  } else if (reason == MODULE_PROCESS_DETACH) {
    ZEPH_unregister_interface(g_decoderProvider.handle, nullptr, 0, nullptr);
    ZEPH_unregister_interface(g_encoderProvider.handle, nullptr, 0, nullptr);
  }
  return 1;
}

// Both providers register this one function; it answers the numbers of
// either provider's attributes, and 0 for any other.
ZephWord TQ8_HOSTCALL PROVIDER_query_attribute(int32_t number) {
  for (const ProviderValue *values : {kDecoderCodecValues, kEncoderCodecValues}) {
    for (int32_t i = 0; i < kCodecValueCount; ++i) {
      if (values[i].number != number) continue;
      return values[i].text ? reinterpret_cast<ZephWord>(values[i].text) : values[i].value;
    }
  }
  return 0;
}

namespace decoder_provider {
int32_t TQ8_HOSTCALL ZUB_startup(void) { return provider_startup(&g_decoderProvider); }
int32_t TQ8_HOSTCALL ZUB_shutdown(void) { return provider_shutdown(&g_decoderProvider); }
const char *TQ8_HOSTCALL ZUB_error(void) { return provider_error(&g_decoderProvider); }
}  // namespace decoder_provider

namespace encoder_provider {
int32_t TQ8_HOSTCALL ZUB_startup(void) { return provider_startup(&g_encoderProvider); }
int32_t TQ8_HOSTCALL ZUB_shutdown(void) { return provider_shutdown(&g_encoderProvider); }
const char *TQ8_HOSTCALL ZUB_error(void) { return provider_error(&g_encoderProvider); }
}  // namespace encoder_provider
