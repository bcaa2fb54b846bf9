// The plug-in under a host that breaks the rules: fetch callbacks that
// return counts outside what was asked for, failures on several threads at
// once, and a module that registers no providers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plinth_client.h"

namespace {

// Copies what memory_fetch copies but reports `reported` (when set) instead
// of the bytes handed over.
struct LyingInput {
  MemoryInput memory;
  bool lie = false;
  int32_t reported = 0;
};

int32_t TQ8_HOSTCALL lying_fetch(ZephWord user, void *destination, int32_t count, int32_t offset) {
  LyingInput *in = reinterpret_cast<LyingInput *>(user);
  int32_t n = memory_fetch(reinterpret_cast<ZephWord>(&in->memory), destination, count, offset);
  return in->lie ? in->reported : n;
}

float percent_of(const StreamApi &api, ZubStream s) { return api.get_float(s, "Percent done"); }

class HostMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(plugin_host_load(&host_, TQ8_PLUGIN_PATH, &error)) << error;
  }
  void TearDown() override { plugin_host_unload(&host_); }
  PluginHost host_;
};

// A count above the request counts as the request, a negative one as 0:
// the position never passes the bytes asked for nor moves backward.
TEST_F(HostMisuse, FetchCountsOutsideTheRequestAreClamped) {
  struct Case {
    bool decoder;
    int32_t reported;
    uint32_t position;  // after one process call
    int32_t delivered;
  };
  const Case cases[] = {
      {true, 1000000, 6, 360},  {true, -5, 0, 0},  {true, 7, 6, 360},
      {false, 1000000, 360, 5}, {false, -5, 0, 0}, {false, 361, 360, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.decoder ? "decoder" : "encoder") << " " << c.reported);
    const StreamApi &api = c.decoder ? host_.decoder : host_.encoder;
    LyingInput in;
    in.memory.data.assign(c.decoder ? 60 : 3600, 0x11);
    in.lie = true;
    in.reported = c.reported;
    int32_t total = static_cast<int32_t>(in.memory.data.size());
    ZubStream s = api.open(reinterpret_cast<ZephWord>(&in), lying_fetch, total);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> out(c.decoder ? 360 : 5);
    EXPECT_EQ(api.process(s, out.data(), static_cast<int32_t>(out.size())), c.delivered);
    EXPECT_EQ(static_cast<uint32_t>(api.get(s, "Position")), c.position);
    float percent = percent_of(api, s);
    EXPECT_GE(percent, 0.0f);
    EXPECT_LE(percent, 100.0f);
    api.close(s);
  }
}

// Failures on several threads at once: each thread's error text is its
// own (TSan reports the race of a shared text), and one thread sees what it
// saw before.
TEST_F(HostMisuse, ErrorTextsArePerThread) {
  auto startup = plugin_function<ZubStartupFn>(host_.decoder.provider, "ZUB codec", "ZUB_startup");
  auto shutdown = plugin_function<ZubShutdownFn>(host_.decoder.provider, "ZUB codec", "ZUB_shutdown");
  ASSERT_NE(startup, nullptr);
  ASSERT_NE(shutdown, nullptr);
  ASSERT_EQ(startup(), 0);
  EXPECT_EQ(host_.decoder.error(), nullptr);
  std::vector<std::thread> threads;
  std::vector<std::string> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        startup();  // already started: "Already started"
        shutdown();
      }
      const char *text = host_.decoder.error();
      seen[static_cast<size_t>(t)] = text ? text : "";
    });
  }
  for (std::thread &t : threads) t.join();
  for (const std::string &text : seen) EXPECT_EQ(text, "Already started");
  EXPECT_EQ(host_.decoder.error(), nullptr);  // this thread failed nothing
  EXPECT_EQ(startup(), 2);
  EXPECT_STREQ(host_.decoder.error(), "Already started");
  EXPECT_EQ(shutdown(), 0);
  EXPECT_EQ(shutdown(), 0);
  EXPECT_EQ(shutdown(), 8);
  EXPECT_STREQ(host_.decoder.error(), "Not initialized");
}

}  // namespace

// A library that loads but registers no providers is unloaded again and
// leaves nothing behind (LeakSanitizer sees a leaked module record).
TEST(HostLoad, ModuleWithoutProvidersIsUnloaded) {
  PluginHost host;
  std::string error;
  EXPECT_FALSE(plugin_host_load(&host, TQ8_NO_PROVIDER_PATH, &error));
  EXPECT_EQ(error, "providers not found");
  EXPECT_EQ(host.module, nullptr);
  EXPECT_EQ(host.decoder.open, nullptr);
  plugin_host_unload(&host);
}
