// Provider registration as the host sees it: the real plug-in module is
// loaded through the host stand-in for every test and unloaded afterwards,
// so each test starts from the state of a fresh process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plinth_host.h"

namespace {

struct Row {
  ZephWord type;
  const char *name;
  ZephWord number;  // attributes and preferences; unused for functions
  ZephWord subtype;
};

const ZephWord F = ZEPH_ENTRY_FUNCTION, A = ZEPH_ENTRY_ATTRIBUTE, P = ZEPH_ENTRY_PREFERENCE;

const Row kDecoderCodec[] = {
    {F, "PROVIDER_query_attribute", 0, 0}, {A, "Name", -100, 7},
    {A, "Version", -101, 3},               {A, "Input file types", 0, 7},
    {A, "Output file types", 1, 7},        {A, "Maximum frame size", 4, 2},
    {F, "ZUB_shutdown", 0, 0},             {F, "ZUB_startup", 0, 0},
    {F, "ZUB_error", 0, 0}};

const Row kEncoderCodec[] = {
    {F, "PROVIDER_query_attribute", 0, 0}, {A, "Name", -100, 7},
    {A, "Version", -101, 3},               {A, "Input file types", 2, 7},
    {A, "Output file types", 3, 7},        {A, "Maximum frame size", 5, 2},
    {F, "ZUB_shutdown", 0, 0},             {F, "ZUB_startup", 0, 0},
    {F, "ZUB_error", 0, 0}};

#define STREAM_ATTRIBUTES                                                              \
  {A, "Input bit rate", 6, 2}, {A, "Input sample rate", 7, 2},                         \
      {A, "Input sample width", 8, 2}, {A, "Input channels", 9, 2},                    \
      {A, "Output bit rate", 10, 2}, {A, "Output sample rate", 11, 2},                 \
      {A, "Output sample width", 12, 2}, {A, "Output channels", 13, 2},                \
      {A, "Position", 14, 2}, {A, "Percent done", 15, 5},                              \
      {A, "Minimum input block size", 16, 2}

const Row kDecoderStream[] = {
    {F, "ZUB_stream_open", 0, 0},
    {F, "ZUB_stream_process", 0, 0},
    {F, "ZUB_stream_attribute", 0, 0},
    {F, "ZUB_stream_set_preference", 0, 0},
    {F, "ZUB_stream_seek", 0, 0},
    {F, "ZUB_stream_close", 0, 0},
    STREAM_ATTRIBUTES,
    {A, "Warp factor", 21, 4},
    {P, "Requested sample rate", 18, 2},
    {P, "Requested bit width", 19, 2},
    {P, "Requested # of channels", 20, 2},
    {P, "Warp factor", 21, 4},
    {P, "Comfort noise frames", 22, 2}};

const Row kEncoderStream[] = {
    {F, "ZUB_stream_open", 0, 0},
    {F, "ZUB_stream_process", 0, 0},
    {F, "ZUB_stream_attribute", 0, 0},
    {F, "ZUB_stream_set_preference", 0, 0},
    {F, "ZUB_stream_close", 0, 0},
    STREAM_ATTRIBUTES,
    {A, "Actual bits encoded last frame", 17, 2},
    {P, "Requested sample rate", 18, 2},
    {P, "Requested bit width", 19, 2},
    {P, "Requested # of channels", 20, 2}};

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256] = "";
    ASSERT_EQ(plinth_load_module(TQ8_PLUGIN_PATH, &module_, error), 0) << error;
    // The decoder registers first, under the library's own provider handle.
    decoder_ = plinth_find_provider("ZUB codec", 0);
    encoder_ = plinth_find_provider("ZUB codec", 1);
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
  expect_table(decoder_, "ZUB codec", kDecoderCodec, 9);
  expect_table(decoder_, "ZUB stream", kDecoderStream, 23);
  expect_table(encoder_, "ZUB codec", kEncoderCodec, 9);
  expect_table(encoder_, "ZUB stream", kEncoderStream, 20);
  EXPECT_EQ(plinth_find_provider("ZUB stream", 0), decoder_);
  EXPECT_EQ(plinth_find_provider("ZUB stream", 1), encoder_);
  EXPECT_EQ(plinth_find_provider("ZUB codec", 2), 0);
  EXPECT_EQ(plinth_interface_count(), 4);
}

TEST_F(Registration, OneQueryFunctionButSeparateProviderFunctions) {
  auto q1 = function<ProviderQueryAttributeFn>(decoder_, "ZUB codec", "PROVIDER_query_attribute");
  auto q2 = function<ProviderQueryAttributeFn>(encoder_, "ZUB codec", "PROVIDER_query_attribute");
  EXPECT_EQ(q1, q2);
  const char *names[] = {"ZUB_startup", "ZUB_shutdown", "ZUB_error"};
  for (const char *n : names)
    EXPECT_NE(function<void *>(decoder_, "ZUB codec", n), function<void *>(encoder_, "ZUB codec", n))
        << n;
  const char *streamNames[] = {"ZUB_stream_open", "ZUB_stream_process", "ZUB_stream_attribute",
                               "ZUB_stream_set_preference", "ZUB_stream_close"};
  for (const char *n : streamNames)
    EXPECT_NE(function<void *>(decoder_, "ZUB stream", n),
              function<void *>(encoder_, "ZUB stream", n))
        << n;
  EXPECT_EQ(function<void *>(encoder_, "ZUB stream", "ZUB_stream_seek"), nullptr);
}

TEST_F(Registration, QueryAttributeNumbers) {
  auto query = function<ProviderQueryAttributeFn>(decoder_, "ZUB codec", "PROVIDER_query_attribute");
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
  auto startup = function<ZubStartupFn>(decoder_, "ZUB codec", "ZUB_startup");
  auto shutdown = function<ZubShutdownFn>(decoder_, "ZUB codec", "ZUB_shutdown");
  auto error = function<ZubErrorFn>(decoder_, "ZUB codec", "ZUB_error");
  auto encStartup = function<ZubStartupFn>(encoder_, "ZUB codec", "ZUB_startup");
  auto encShutdown = function<ZubShutdownFn>(encoder_, "ZUB codec", "ZUB_shutdown");
  auto encError = function<ZubErrorFn>(encoder_, "ZUB codec", "ZUB_error");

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

TEST(RegistrationLifetime, UnloadRemovesEveryInterfaceAndReloadStartsFresh) {
  int32_t before = plinth_interface_count();
  for (int round = 0; round < 2; ++round) {
    PlinthModule *module = nullptr;
    char error[256] = "";
    ASSERT_EQ(plinth_load_module(TQ8_PLUGIN_PATH, &module, error), 0) << error;
    EXPECT_EQ(plinth_interface_count(), before + 4);
    ZephProvider decoder = plinth_find_provider("ZUB codec", 0);
    const InterfaceEntry *e = plinth_find_entry(decoder, "ZUB codec", "ZUB_error", F);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<ZubErrorFn>(e->token)(), nullptr);
    e = plinth_find_entry(decoder, "ZUB codec", "ZUB_startup", F);
    EXPECT_EQ(reinterpret_cast<ZubStartupFn>(e->token)(), 0);  // count starts at 0 each load
    plinth_unload_module(&module);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(plinth_interface_count(), before);
    EXPECT_EQ(plinth_find_provider("ZUB stream", 0), 0);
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
    ZephProvider decoder = plinth_find_provider("ZUB codec", 0);
    ZephProvider encoder = plinth_find_provider("ZUB codec", 1);
    expect_table(decoder, "ZUB codec", kDecoderCodec, 9);
    expect_table(decoder, "ZUB stream", kDecoderStream, 23);
    expect_table(encoder, "ZUB codec", kEncoderCodec, 9);
    expect_table(encoder, "ZUB stream", kEncoderStream, 20);
    plinth_unload_module(&module);
    EXPECT_EQ(plinth_find_provider("ZUB codec", 0), 0);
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
