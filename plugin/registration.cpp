// Provider registration at load, the provider-level attribute query and the
// start-up, shut-down and error functions of both providers.
#include <cstring>

#include "lbc.h"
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

enum { CODEC_ENTRIES = 9, DECODER_STREAM_ENTRIES = 23, ENCODER_STREAM_ENTRIES = 20 };

template <typename Fn>
InterfaceEntry function_entry(const char *name, Fn fn) {
  return InterfaceEntry{ZEPH_ENTRY_FUNCTION, reinterpret_cast<ZephWord>(name),
                        reinterpret_cast<ZephWord>(fn), ZEPH_VALUE_NONE};
}

InterfaceEntry value_entry(ZephWord type, const char *name, ZephWord number, ZephWord kind) {
  return InterfaceEntry{type, reinterpret_cast<ZephWord>(name), number, kind};
}

InterfaceEntry attribute(const char *name, ZephWord number, ZephWord kind) {
  return value_entry(ZEPH_ENTRY_ATTRIBUTE, name, number, kind);
}

InterfaceEntry preference(const char *name, ZephWord number, ZephWord kind) {
  return value_entry(ZEPH_ENTRY_PREFERENCE, name, number, kind);
}

// "ZUB codec" of either provider; the two differ in their attribute
// numbers and their own three functions.
template <typename Shutdown, typename Startup, typename Error>
void fill_codec_table(InterfaceEntry *t, ZephWord inputTypes, ZephWord outputTypes,
                      ZephWord maxFrame, Shutdown shutdown, Startup startup, Error error) {
  t[0] = function_entry("PROVIDER_query_attribute", &PROVIDER_query_attribute);
  t[1] = attribute("Name", -100, ZEPH_VALUE_TEXT);
  t[2] = attribute("Version", -101, ZEPH_VALUE_VERSION);
  t[3] = attribute("Input file types", inputTypes, ZEPH_VALUE_TEXT);
  t[4] = attribute("Output file types", outputTypes, ZEPH_VALUE_TEXT);
  t[5] = attribute("Maximum frame size", maxFrame, ZEPH_VALUE_INTEGER);
  t[6] = function_entry("ZUB_shutdown", shutdown);
  t[7] = function_entry("ZUB_startup", startup);
  t[8] = function_entry("ZUB_error", error);
}

// Attributes 6..16, shared by both stream tables.
void fill_stream_attributes(InterfaceEntry *t) {
  static const char *const names[] = {
      "Input bit rate",     "Input sample rate",  "Input sample width", "Input channels",
      "Output bit rate",    "Output sample rate", "Output sample width", "Output channels",
      "Position",           "Percent done",       "Minimum input block size"};
  for (int i = 0; i < 11; ++i) {
    ZephWord number = ATTR_INPUT_BIT_RATE + i;
    t[i] = attribute(names[i], number,
                     number == ATTR_PERCENT_DONE ? ZEPH_VALUE_PERCENT : ZEPH_VALUE_INTEGER);
  }
}

void fill_requested_preferences(InterfaceEntry *t) {
  t[0] = preference("Requested sample rate", PREF_REQUESTED_RATE, ZEPH_VALUE_INTEGER);
  t[1] = preference("Requested bit width", PREF_REQUESTED_WIDTH, ZEPH_VALUE_INTEGER);
  t[2] = preference("Requested # of channels", PREF_REQUESTED_CHANNELS, ZEPH_VALUE_INTEGER);
}

// Registers both interfaces of a provider; false when the host refused one.
bool register_decoder(ZephProvider provider) {
  namespace d = decoder_provider;
  InterfaceEntry codec[CODEC_ENTRIES];
  fill_codec_table(codec, 0, 1, 4, &d::ZUB_shutdown, &d::ZUB_startup, &d::ZUB_error);
  if (ZEPH_register_interface(provider, kCodecInterface, CODEC_ENTRIES, codec) != 1) return false;

  InterfaceEntry stream[DECODER_STREAM_ENTRIES];
  stream[0] = function_entry("ZUB_stream_open", &d::ZUB_stream_open);
  stream[1] = function_entry("ZUB_stream_process", &d::ZUB_stream_process);
  stream[2] = function_entry("ZUB_stream_attribute", &d::ZUB_stream_attribute);
  stream[3] = function_entry("ZUB_stream_set_preference", &d::ZUB_stream_set_preference);
  stream[4] = function_entry("ZUB_stream_seek", &d::ZUB_stream_seek);
  stream[5] = function_entry("ZUB_stream_close", &d::ZUB_stream_close);
  fill_stream_attributes(stream + 6);
  stream[17] = attribute("Warp factor", PREF_WARP_FACTOR, ZEPH_VALUE_FLOAT);
  fill_requested_preferences(stream + 18);
  stream[21] = preference("Warp factor", PREF_WARP_FACTOR, ZEPH_VALUE_FLOAT);
  stream[22] = preference("Comfort noise frames", PREF_COMFORT_NOISE, ZEPH_VALUE_INTEGER);
  return ZEPH_register_interface(provider, kStreamInterface, DECODER_STREAM_ENTRIES, stream) == 1;
}

bool register_encoder(ZephProvider provider) {
  namespace e = encoder_provider;
  InterfaceEntry codec[CODEC_ENTRIES];
  fill_codec_table(codec, 2, 3, 5, &e::ZUB_shutdown, &e::ZUB_startup, &e::ZUB_error);
  if (ZEPH_register_interface(provider, kCodecInterface, CODEC_ENTRIES, codec) != 1) return false;

  InterfaceEntry stream[ENCODER_STREAM_ENTRIES];
  stream[0] = function_entry("ZUB_stream_open", &e::ZUB_stream_open);
  stream[1] = function_entry("ZUB_stream_process", &e::ZUB_stream_process);
  stream[2] = function_entry("ZUB_stream_attribute", &e::ZUB_stream_attribute);
  stream[3] = function_entry("ZUB_stream_set_preference", &e::ZUB_stream_set_preference);
  stream[4] = function_entry("ZUB_stream_close", &e::ZUB_stream_close);
  fill_stream_attributes(stream + 5);
  stream[16] = attribute("Actual bits encoded last frame", ATTR_BITS_LAST_FRAME,
                         ZEPH_VALUE_INTEGER);
  fill_requested_preferences(stream + 17);
  return ZEPH_register_interface(provider, kStreamInterface, ENCODER_STREAM_ENTRIES, stream) == 1;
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
    bool registered = register_decoder(g_decoderProvider.handle);
    g_encoderProvider.handle = ZEPH_alloc_provider_handle(0);
    if (registered) registered = register_encoder(g_encoderProvider.handle);
    if (!registered) {
      // No half-registered module: a host finds both providers or neither.
      ZEPH_unregister_interface(g_decoderProvider.handle, nullptr, 0, nullptr);
      ZEPH_unregister_interface(g_encoderProvider.handle, nullptr, 0, nullptr);
      return 0;
    }
  } else if (reason == MODULE_PROCESS_DETACH) {
    ZEPH_unregister_interface(g_decoderProvider.handle, nullptr, 0, nullptr);
    ZEPH_unregister_interface(g_encoderProvider.handle, nullptr, 0, nullptr);
  }
  return 1;
}

ZephWord TQ8_HOSTCALL PROVIDER_query_attribute(int32_t number) {
  switch (number) {
    case -100: return reinterpret_cast<ZephWord>(kDisplayName);
    case -101: return 256;
    case 0:
    case 3: return reinterpret_cast<ZephWord>(kCompressedTypes);
    case 1:
    case 2: return reinterpret_cast<ZephWord>(kRawTypes);
    case 4: return LBC_SLOT_BYTES;   // decoder: compressed bytes per frame
    case 5: return LBC_BLOCK_BYTES;  // encoder: PCM bytes per frame
    default: return 0;
  }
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
