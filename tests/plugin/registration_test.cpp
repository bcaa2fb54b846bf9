// SPDX-License-Identifier: BSD-2-Clause
// Provider registration as the host sees it: the real plug-in module is
// loaded through the host stand-in for every test and unloaded afterwards,
// so each test starts from the state of a fresh process.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include <tq8client/plugin_names.h>

#include "plinth_host.h"

namespace {

struct Row {
  ZephWord type;
  const char *name;
  ZephWord number;  // attributes and preferences; unused for functions
  ZephWord subtype;
};

const ZephWord F = ZEPH_ENTRY_FUNCTION, A = ZEPH_ENTRY_ATTRIBUTE, P = ZEPH_ENTRY_PREFERENCE;

// The registered names are compared with the client layer's constants, an
// independent definition of them; the kind tokens with its provider kinds.
namespace pn = plugin_name;

// clang-format off
const Row kDecoderCodec[] = {
    {F, pn::kQueryAttribute, 0, 0},   {A, pn::kName, -100, 7},
    {A, pn::kVersion, -101, 3},       {A, pn::kInputFileTypes, PROVIDER_DECODER, 7},
    {A, pn::kOutputFileTypes, 1, 7},  {A, pn::kMaximumFrameSize, 4, 2},
    {F, pn::kShutdown, 0, 0},         {F, pn::kStartup, 0, 0},
    {F, pn::kError, 0, 0}};

const Row kEncoderCodec[] = {
    {F, pn::kQueryAttribute, 0, 0},   {A, pn::kName, -100, 7},
    {A, pn::kVersion, -101, 3},       {A, pn::kInputFileTypes, PROVIDER_ENCODER, 7},
    {A, pn::kOutputFileTypes, 3, 7},  {A, pn::kMaximumFrameSize, 5, 2},
    {F, pn::kShutdown, 0, 0},         {F, pn::kStartup, 0, 0},
    {F, pn::kError, 0, 0}};

#define STREAM_ATTRIBUTES                                                              \
  {A, pn::kInputBitRate, 6, 2}, {A, pn::kInputSampleRate, 7, 2},                       \
      {A, pn::kInputSampleWidth, 8, 2}, {A, pn::kInputChannels, 9, 2},                 \
      {A, pn::kOutputBitRate, 10, 2}, {A, pn::kOutputSampleRate, 11, 2},               \
      {A, pn::kOutputSampleWidth, 12, 2}, {A, pn::kOutputChannels, 13, 2},             \
      {A, pn::kPosition, 14, 2}, {A, pn::kPercentDone, 15, 5},                         \
      {A, pn::kMinimumInputBlock, 16, 2}

const Row kDecoderStream[] = {
    {F, pn::kStreamOpen, 0, 0},
    {F, pn::kStreamProcess, 0, 0},
    {F, pn::kStreamAttribute, 0, 0},
    {F, pn::kStreamSetPreference, 0, 0},
    {F, pn::kStreamSeek, 0, 0},
    {F, pn::kStreamClose, 0, 0},
    STREAM_ATTRIBUTES,
    {A, pn::kWarpFactor, 21, 4},
    {P, pn::kRequestedSampleRate, 18, 2},
    {P, pn::kRequestedBitWidth, 19, 2},
    {P, pn::kRequestedChannels, 20, 2},
    {P, pn::kWarpFactor, 21, 4},
    {P, pn::kComfortNoiseFrames, 22, 2}};

const Row kEncoderStream[] = {
    {F, pn::kStreamOpen, 0, 0},
    {F, pn::kStreamProcess, 0, 0},
    {F, pn::kStreamAttribute, 0, 0},
    {F, pn::kStreamSetPreference, 0, 0},
    {F, pn::kStreamClose, 0, 0},
    STREAM_ATTRIBUTES,
    {A, pn::kBitsLastFrame, 17, 2},
    {P, pn::kRequestedSampleRate, 18, 2},
    {P, pn::kRequestedBitWidth, 19, 2},
    {P, pn::kRequestedChannels, 20, 2}};
// clang-format on

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256] = "";
    ASSERT_EQ(plinth_load_module(TQ8_PLUGIN_PATH, &module_, error), 0) << error;
    // The decoder registers first, under the library's own provider handle.
    decoder_ = plinth_find_provider(pn::kCodecInterface, 0);
    encoder_ = plinth_find_provider(pn::kCodecInterface, 1);
    ASSERT_NE(decoder_, 0);
    ASSERT_NE(encoder_, 0);
    ASSERT_NE(decoder_, encoder_);
  }
  void TearDown() override { plinth_unload_module(&module_); }

  template <typename Fn>
  Fn function(ZephProvider provider, const char *interfaceName, const char *name) {
    const InterfaceEntry *e = plinth_find_entry(provider, interfaceName, name, F);
    return e ? reinterpret_cast<Fn>(e->token) : nullptr;
  }

  PlinthModule *module_ = nullptr;
  ZephProvider decoder_ = 0, encoder_ = 0;
};

void expect_table(ZephProvider provider, const char *interfaceName, const Row *rows,
                  int32_t rowCount) {
  const InterfaceEntry *entries = nullptr;
  int32_t count = 0;
  ASSERT_EQ(plinth_get_interface(provider, interfaceName, &entries, &count), 0);
  ASSERT_EQ(count, rowCount) << interfaceName;
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(std::string(interfaceName) + " entry " + std::to_string(i + 1));
    EXPECT_EQ(entries[i].type, rows[i].type);
    EXPECT_STREQ(reinterpret_cast<const char *>(entries[i].name), rows[i].name);
    EXPECT_EQ(entries[i].subtype, rows[i].subtype);
    if (rows[i].type == F)
      EXPECT_NE(entries[i].token, 0);
    else
      EXPECT_EQ(entries[i].token, rows[i].number);
  }
}

TEST_F(Registration, FourTablesAsRegistered) {
  expect_table(decoder_, pn::kCodecInterface, kDecoderCodec, 9);
  expect_table(decoder_, pn::kStreamInterface, kDecoderStream, 23);
  expect_table(encoder_, pn::kCodecInterface, kEncoderCodec, 9);
  expect_table(encoder_, pn::kStreamInterface, kEncoderStream, 20);
  EXPECT_EQ(plinth_find_provider(pn::kStreamInterface, 0), decoder_);
  EXPECT_EQ(plinth_find_provider(pn::kStreamInterface, 1), encoder_);
  EXPECT_EQ(plinth_find_provider(pn::kCodecInterface, 2), 0);
  EXPECT_EQ(plinth_interface_count(), 4);
}

TEST_F(Registration, OneQueryFunctionButSeparateProviderFunctions) {
  auto q1 = function<ProviderQueryAttributeFn>(decoder_, pn::kCodecInterface, pn::kQueryAttribute);
  auto q2 = function<ProviderQueryAttributeFn>(encoder_, pn::kCodecInterface, pn::kQueryAttribute);
  EXPECT_EQ(q1, q2);
  const char *names[] = {pn::kStartup, pn::kShutdown, pn::kError};
  for (const char *n : names)
    EXPECT_NE(function<void *>(decoder_, pn::kCodecInterface, n),
              function<void *>(encoder_, pn::kCodecInterface, n))
        << n;
  const char *streamNames[] = {pn::kStreamOpen, pn::kStreamProcess, pn::kStreamAttribute,
                               pn::kStreamSetPreference, pn::kStreamClose};
  for (const char *n : streamNames)
    EXPECT_NE(function<void *>(decoder_, pn::kStreamInterface, n),
              function<void *>(encoder_, pn::kStreamInterface, n))
        << n;
  EXPECT_EQ(function<void *>(encoder_, pn::kStreamInterface, pn::kStreamSeek), nullptr);
}

TEST_F(Registration, QueryAttributeNumbers) {
  auto query =
      function<ProviderQueryAttributeFn>(decoder_, pn::kCodecInterface, pn::kQueryAttribute);
  ASSERT_NE(query, nullptr);
  const char compressed[] = ".TQS files\0*.TQS\0";  // with the literal's NUL: two NULs at the end
  const char raw[] = "Raw PCM files\0*.RAW\0";
  auto text = [&](int32_t n) { return reinterpret_cast<const char *>(query(n)); };
  EXPECT_STREQ(text(-100), "Corvane Brisane TQ8 speech codec (1200 bps)");
  EXPECT_EQ(query(-101), 256);
  EXPECT_EQ(std::memcmp(text(0), compressed, sizeof compressed), 0);
  EXPECT_EQ(std::memcmp(text(3), compressed, sizeof compressed), 0);
  EXPECT_EQ(std::memcmp(text(1), raw, sizeof raw), 0);
  EXPECT_EQ(std::memcmp(text(2), raw, sizeof raw), 0);
  EXPECT_EQ(query(4), 6);
  EXPECT_EQ(query(5), 360);
  const int32_t unlisted[] = {6, -1, -102, 21, 1000};
  for (int32_t n : unlisted) EXPECT_EQ(query(n), 0) << n;

  // A reader walking text after text stops at the empty text after the pattern.
  int texts = 0;
  for (const char *t = text(0); *t; t += std::strlen(t) + 1) ++texts;
  EXPECT_EQ(texts, 2);
}

TEST_F(Registration, StartupShutdownSequenceAndErrorTexts) {
  auto startup = function<ZubStartupFn>(decoder_, pn::kCodecInterface, pn::kStartup);
  auto shutdown = function<ZubShutdownFn>(decoder_, pn::kCodecInterface, pn::kShutdown);
  auto error = function<ZubErrorFn>(decoder_, pn::kCodecInterface, pn::kError);
  auto encStartup = function<ZubStartupFn>(encoder_, pn::kCodecInterface, pn::kStartup);
  auto encShutdown = function<ZubShutdownFn>(encoder_, pn::kCodecInterface, pn::kShutdown);
  auto encError = function<ZubErrorFn>(encoder_, pn::kCodecInterface, pn::kError);

  EXPECT_EQ(error(), nullptr);  // no error yet: null, not an empty text
  EXPECT_EQ(startup(), 0);
  EXPECT_EQ(error(), nullptr);
  EXPECT_EQ(startup(), 2);
  EXPECT_STREQ(error(), "Already started");
  EXPECT_EQ(shutdown(), 0);
  EXPECT_STREQ(error(), "Already started");  // success leaves the text
  EXPECT_EQ(shutdown(), 0);
  EXPECT_STREQ(error(), "Already started");
  EXPECT_EQ(encError(), nullptr);  // the encoder's state is its own
  EXPECT_EQ(shutdown(), 8);
  EXPECT_STREQ(error(), "Not initialized");
  EXPECT_STREQ(error(), "Not initialized");  // reading does not clear

  // The encoder's count and text are separate, and a successful start-up
  // empties its own text only.
  EXPECT_EQ(encShutdown(), 8);
  EXPECT_STREQ(encError(), "Not initialized");
  EXPECT_EQ(encStartup(), 0);
  EXPECT_EQ(encError(), nullptr);
  EXPECT_STREQ(error(), "Not initialized");
  EXPECT_EQ(startup(), 0);
  EXPECT_EQ(error(), nullptr);
  EXPECT_EQ(encStartup(), 2);
  EXPECT_STREQ(encError(), "Already started");
  EXPECT_EQ(error(), nullptr);
}

#if !defined(_WIN32)
// The module's registration is all it offers: it exports no symbol of the
// codec core or of the C++ run-time linked into it, so that a host with
// its own copy of either (another libtq8, its own libstdc++) can neither
// take the module's calls nor hand it its own.
TEST_F(Registration, ModuleExportsNeitherTheCoreNorTheRunTime) {
  void *handle = dlopen(TQ8_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  for (const char *name :
       {"lbc_decoder_create", "lbc_encode_slot", "lbc_get_info", "simd_chosen_path", "_Znwm",
        "_ZdlPv", "__cxa_throw", "__gxx_personality_v0", "_Unwind_Resume"}) {
    SCOPED_TRACE(name);
    void *found = dlsym(handle, name);
    Dl_info from{};
    // Found at all, only in one of the module's own dependencies.
    if (found && dladdr(found, &from) && from.dli_fname)
      EXPECT_EQ(std::strstr(from.dli_fname, "tq8codec"), nullptr) << from.dli_fname;
    else
      EXPECT_EQ(found, nullptr);
  }
  dlclose(handle);
}
#endif

TEST(RegistrationLifetime, UnloadRemovesEveryInterfaceAndReloadStartsFresh) {
  int32_t before = plinth_interface_count();
  for (int round = 0; round < 2; ++round) {
    PlinthModule *module = nullptr;
    char error[256] = "";
    ASSERT_EQ(plinth_load_module(TQ8_PLUGIN_PATH, &module, error), 0) << error;
    EXPECT_EQ(plinth_interface_count(), before + 4);
    ZephProvider decoder = plinth_find_provider(pn::kCodecInterface, 0);
    const InterfaceEntry *e = plinth_find_entry(decoder, pn::kCodecInterface, pn::kError, F);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<ZubErrorFn>(e->token)(), nullptr);
    e = plinth_find_entry(decoder, pn::kCodecInterface, pn::kStartup, F);
    EXPECT_EQ(reinterpret_cast<ZubStartupFn>(e->token)(), 0);  // count starts at 0 each load
    plinth_unload_module(&module);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(plinth_interface_count(), before);
    EXPECT_EQ(plinth_find_provider(pn::kStreamInterface, 0), 0);
  }
}

// Hosts report an accepted registration differently (one written from the
// interface alone reports 0): whatever the broker reports, the load succeeds
// and both providers are registered in full.
TEST(RegistrationLifetime, EveryBrokerResultStillRegistersBothProviders) {
  struct ResetResult {
    ~ResetResult() { plinth_broker_set_register_result(1); }
  } reset;
  const int32_t results[] = {0, 1, -1, 2, INT32_MAX, INT32_MIN, 0x5A5A5A5A};
  for (int32_t result : results) {
    SCOPED_TRACE(testing::Message() << "broker reports " << result);
    plinth_broker_set_register_result(result);
    PlinthModule *module = nullptr;
    char error[256] = "";
    ASSERT_EQ(plinth_load_module(TQ8_PLUGIN_PATH, &module, error), 0) << error;
    ZephProvider decoder = plinth_find_provider(pn::kCodecInterface, 0);
    ZephProvider encoder = plinth_find_provider(pn::kCodecInterface, 1);
    expect_table(decoder, pn::kCodecInterface, kDecoderCodec, 9);
    expect_table(decoder, pn::kStreamInterface, kDecoderStream, 23);
    expect_table(encoder, pn::kCodecInterface, kEncoderCodec, 9);
    expect_table(encoder, pn::kStreamInterface, kEncoderStream, 20);
    plinth_unload_module(&module);
    EXPECT_EQ(plinth_find_provider(pn::kCodecInterface, 0), 0);
  }
}

TEST(RegistrationLifetime, MissingModuleIsReported) {
  PlinthModule *module = reinterpret_cast<PlinthModule *>(1);
  char error[256] = "";
  EXPECT_EQ(plinth_load_module("/nonexistent/tq8codec.so", &module, error), -1);
  EXPECT_EQ(module, nullptr);
  EXPECT_NE(std::strstr(error, "/nonexistent/tq8codec.so"), nullptr);
}

}  // namespace
