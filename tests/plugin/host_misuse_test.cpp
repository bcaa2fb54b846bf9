// SPDX-License-Identifier: BSD-2-Clause
// The plug-in under a host that breaks the rules: fetch callbacks that
// return counts outside what was asked for or call back into their own
// stream, failures on several threads at once, and a module that registers
// no providers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tq8client/plinth_client.h>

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

float percent_of(const StreamApi &api, ZubStream s) {
  return api.get_float(s, plugin_name::kPercentDone);
}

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
    EXPECT_EQ(static_cast<uint32_t>(api.get(s, plugin_name::kPosition)), c.position);
    float percent = percent_of(api, s);
    EXPECT_GE(percent, 0.0f);
    EXPECT_LE(percent, 100.0f);
    api.close(s);
  }
}

// Copies what memory_fetch copies, but once the input runs short reports
// `reported` instead, as a host that claims more than it has.
int32_t TQ8_HOSTCALL lying_at_end_fetch(ZephWord user, void *destination, int32_t count,
                                        int32_t offset) {
  LyingInput *in = reinterpret_cast<LyingInput *>(user);
  int32_t n = memory_fetch(reinterpret_cast<ZephWord>(&in->memory), destination, count, offset);
  return n < count ? in->reported : n;
}

// A host that reports more than it was asked for at the end of its input,
// or a negative count: however many calls follow, "Position" stays within
// the declared size and "Percent done" within 0..100, and every call returns
// 0..count.
TEST_F(HostMisuse, BadFetchCountsAtTheEndKeepPositionAndPercentInRange) {
  for (bool decoder : {true, false}) {
    const StreamApi &api = decoder ? host_.decoder : host_.encoder;
    const int32_t block = decoder ? 6 : 360;
    const int32_t reports[] = {INT32_MAX, block + 1, -1, INT32_MIN};
    for (int32_t reported : reports) {
      SCOPED_TRACE(testing::Message()
                   << (decoder ? "decoder" : "encoder") << " reports " << reported);
      LyingInput in;
      in.memory.data.assign(decoder ? 13 : 358, 0x11);  // ends inside a block
      in.reported = reported;
      int32_t total = static_cast<int32_t>(in.memory.data.size());
      ZubStream s = api.open(reinterpret_cast<ZephWord>(&in), lying_at_end_fetch, total);
      ASSERT_NE(s, nullptr);
      std::vector<uint8_t> out(decoder ? 360 : 6);
      const int32_t count = static_cast<int32_t>(out.size());
      for (int call = 0; call < 8; ++call) {
        int32_t n = api.process(s, out.data(), count);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, count);
        EXPECT_LE(static_cast<uint32_t>(api.get(s, plugin_name::kPosition)),
                  static_cast<uint32_t>(total))
            << "call " << call;
        float percent = percent_of(api, s);
        EXPECT_GE(percent, 0.0f) << "call " << call;
        EXPECT_LE(percent, 100.0f) << "call " << call;
      }
      api.close(s);
    }
  }
}

// What a fetch callback does to its own stream before it hands over input.
enum class Inside { Process, Attribute, Preference, Seek, Close };

struct ReentrantInput {
  MemoryInput memory;
  const StreamApi *api = nullptr;
  ZubStream stream = nullptr;
  Inside action = Inside::Process;
  bool acted = false;   // close and seek act once
  bool nested = false;  // a fetch of a nested process call does not act again
  std::vector<int32_t> innerResults;
  std::vector<uint8_t> innerOut;
};

int32_t TQ8_HOSTCALL reentrant_fetch(ZephWord user, void *destination, int32_t count,
                                     int32_t offset) {
  ReentrantInput *in = reinterpret_cast<ReentrantInput *>(user);
  const StreamApi &api = *in->api;
  switch (in->action) {
    case Inside::Process:
      if (in->nested) break;
      in->nested = true;
      // One slot's worth: an encoder stream that served it would keep it
      // buffered while the outer call encodes.
      in->innerOut.assign(6, 0xEE);
      in->innerResults.push_back(api.process(in->stream, in->innerOut.data(), 6));
      in->nested = false;
      for (uint8_t b : in->innerOut) EXPECT_EQ(b, 0) << "destination of the refused call";
      break;
    case Inside::Attribute:
      in->innerResults.push_back(static_cast<int32_t>(api.get(in->stream, plugin_name::kPosition)));
      break;
    case Inside::Preference:
      in->innerResults.push_back(
          static_cast<int32_t>(api.set(in->stream, plugin_name::kRequestedSampleRate, 11025)));
      break;
    case Inside::Seek:
      if (!in->acted) in->innerResults.push_back(api.seek(in->stream, 600));
      in->acted = true;
      break;
    case Inside::Close:
      if (!in->acted) in->innerResults.push_back(api.close(in->stream));
      in->acted = true;
      break;
  }
  return memory_fetch(reinterpret_cast<ZephWord>(&in->memory), destination, count, offset);
}

// Input for either stream: PCM of a square wave (period 40 samples) for the
// encoder, slots of pseudo-random bits (each unpacks into some frame) for
// the decoder.
std::vector<uint8_t> stream_input(bool decoder) {
  std::vector<uint8_t> data(decoder ? 60 : 1800);
  uint32_t seed = 11;
  for (size_t i = 0; i < data.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = decoder ? static_cast<uint8_t>(seed >> 24)
                      : static_cast<uint8_t>(i % 2 ? (i / 40) % 2 ? 0x30 : 0xD0 : 0);
  }
  return data;
}

// Output of `calls` process calls of `piece` bytes each; a call that
// returns less ends the run.
std::vector<uint8_t> run_calls(const StreamApi &api, ZubStream s, int32_t piece, int calls) {
  std::vector<uint8_t> all, buffer(static_cast<size_t>(piece));
  for (int i = 0; i < calls; ++i) {
    int32_t n = api.process(s, buffer.data(), piece);
    EXPECT_GE(n, 0);
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    if (n < piece) break;
  }
  return all;
}

// A fetch callback may call back into its own stream. A nested process call
// is refused (0, destination zeroed, nothing fetched), so the outer call's
// output is that of an undisturbed stream; attribute, preference and seek
// calls work as between process calls; close is deferred until the process
// call returns (under ASan a freed stream or a write past the slot buffer
// fails this).
TEST_F(HostMisuse, FetchCallbackCallingBackIntoItsStream) {
  struct Case {
    bool decoder;
    Inside action;
  };
  const Case cases[] = {
      {true, Inside::Process},    {false, Inside::Process},   {true, Inside::Attribute},
      {false, Inside::Attribute}, {true, Inside::Preference}, {false, Inside::Preference},
      {true, Inside::Seek},       {true, Inside::Close},      {false, Inside::Close},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.decoder ? "decoder" : "encoder") << " action "
                                    << static_cast<int>(c.action));
    const StreamApi &api = c.decoder ? host_.decoder : host_.encoder;
    const int32_t piece = c.decoder ? 400 : 12;  // two refills a call
    MemoryInput plain;
    plain.data = stream_input(c.decoder);
    ZubStream reference = open_stream(api, &plain);
    ASSERT_NE(reference, nullptr);
    std::vector<uint8_t> expected = run_calls(api, reference, piece, 3);
    api.close(reference);

    long liveBefore = plinth_mem_live_blocks();
    ReentrantInput in;
    in.memory.data = stream_input(c.decoder);
    in.api = &api;
    in.action = c.action;
    in.stream = api.open(reinterpret_cast<ZephWord>(&in), reentrant_fetch,
                         static_cast<int32_t>(in.memory.data.size()));
    ASSERT_NE(in.stream, nullptr);
    if (c.action == Inside::Close) {
      // The call that fetched ends at once, zero-filled, and frees the stream.
      std::vector<uint8_t> out(static_cast<size_t>(piece), 0xEE);
      EXPECT_EQ(api.process(in.stream, out.data(), piece), 0);
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
      EXPECT_EQ(in.memory.fetches, 1);
      EXPECT_EQ(plinth_mem_live_blocks(), liveBefore);
      EXPECT_EQ(in.innerResults, std::vector<int32_t>{0});
      continue;
    }
    EXPECT_EQ(run_calls(api, in.stream, piece, 3), expected);
    EXPECT_EQ(in.memory.fetches, plain.fetches);
    ASSERT_FALSE(in.innerResults.empty());
    const int32_t block = c.decoder ? 6 : 360;
    for (size_t i = 0; i < in.innerResults.size(); ++i) {
      int32_t inner = in.innerResults[i];
      switch (c.action) {
        case Inside::Process: EXPECT_EQ(inner, 0); break;
        // Each fetch sees the position before its own bytes count.
        case Inside::Attribute: EXPECT_EQ(inner, static_cast<int32_t>(i) * block); break;
        case Inside::Preference: EXPECT_EQ(inner, i == 0 ? -1 : 11025); break;
        default: EXPECT_EQ(inner, 0); break;
      }
    }
    if (c.action == Inside::Seek) {
      // The seek takes effect at the next refill, after the slot being
      // fetched was decoded: from there the position counts from 600.
      EXPECT_EQ(static_cast<uint32_t>(api.get(in.stream, plugin_name::kPosition)),
                600u + 6u * static_cast<uint32_t>(in.memory.fetches - 1));
    }
    api.close(in.stream);
    EXPECT_EQ(plinth_mem_live_blocks(), liveBefore);
  }
}

// Failures on several threads at once: each thread's error text is its
// own (TSan reports the race of a shared text), and one thread sees what it
// saw before.
TEST_F(HostMisuse, ErrorTextsArePerThread) {
  namespace n = plugin_name;
  auto startup =
      plugin_function<ZubStartupFn>(host_.decoder.provider, n::kCodecInterface, n::kStartup);
  auto shutdown =
      plugin_function<ZubShutdownFn>(host_.decoder.provider, n::kCodecInterface, n::kShutdown);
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
