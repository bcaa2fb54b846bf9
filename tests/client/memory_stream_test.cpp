// SPDX-License-Identifier: BSD-2-Clause
// The stream driver fed from memory, over a stub stream: a stream that
// stops short while whole input is unread has failed, and the driver and
// the sessions over it say so with the provider's error text, where
// before they took the stop for a wait and handed back short output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tq8client/memory_stream.h>
#include <tq8client/stream_sessions.h>

namespace {

// A stub provider's one stream: it fetches 6-byte units and delivers each
// as it came, and refuses the unit numbered failAt (-1: none) as a failed
// codec call does: with an error text and a short delivery.
const int32_t kUnit = 6;

struct Stub {
  ZephWord user;
  ZubFetchFn fetch;
  int32_t units;
  int32_t failAt;
  const char *error;
};
Stub g_stub;

ZubStream TQ8_HOSTCALL stub_open(ZephWord user, ZubFetchFn fetch, int32_t) {
  g_stub.user = user;
  g_stub.fetch = fetch;
  g_stub.units = 0;
  g_stub.error = "";
  return reinterpret_cast<ZubStream>(&g_stub);
}

int32_t TQ8_HOSTCALL stub_process(ZubStream, void *destination, int32_t count) {
  uint8_t *out = static_cast<uint8_t *>(destination);
  int32_t delivered = 0;
  while (count - delivered >= kUnit) {
    if (g_stub.units == g_stub.failAt) {
      g_stub.error = "Decoding: the stub refused";
      return delivered;
    }
    int32_t n = g_stub.fetch(g_stub.user, out + delivered, kUnit, -1);
    if (n < kUnit) return delivered;  // input ended or waiting
    g_stub.units += 1;
    delivered += kUnit;
  }
  return delivered;
}

// The stub registers nothing: every attribute it is asked for is its
// input unit, its minimum input block size included.
ZephWord TQ8_HOSTCALL stub_attribute(ZubStream, int32_t) { return kUnit; }
ZephWord TQ8_HOSTCALL stub_set_preference(ZubStream, int32_t, const ZephWord *) { return 0; }
int32_t TQ8_HOSTCALL stub_close(ZubStream) { return 0; }
const char *TQ8_HOSTCALL stub_error() { return g_stub.error; }

StreamApi stub_api(int32_t failAt) {
  g_stub.failAt = failAt;
  StreamApi api{};
  api.open = stub_open;
  api.process = stub_process;
  api.attribute = stub_attribute;
  api.setPreference = stub_set_preference;
  api.close = stub_close;
  api.error = stub_error;
  return api;
}

void append(MemoryStream *m, int32_t bytes) {
  uint8_t *d = nullptr;
  ASSERT_TRUE(memory_stream_reserve_input(m, bytes, &d));
  for (int32_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(i);
}

TEST(MemoryStream, WaitsForInputButReportsAFailedStream) {
  struct Case {
    int32_t failAt;
    bool ended;
    MemoryStreamStatus status;
    int32_t output;
  } cases[] = {
      {-1, false, MEMORY_STREAM_OK, 10 * kUnit},    // the partial unit waits
      {-1, true, MEMORY_STREAM_OK, 10 * kUnit},     // and is dropped at the end
      {5, false, MEMORY_STREAM_FAILED, 5 * kUnit},  // what came before the failure is kept
      {5, true, MEMORY_STREAM_FAILED, 5 * kUnit},
      {10, false, MEMORY_STREAM_OK, 10 * kUnit},  // a refusal with no whole unit left is a wait
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fail at " << c.failAt << (c.ended ? ", ended" : ""));
    MemoryStream m;
    ASSERT_TRUE(memory_stream_open(&m, stub_api(c.failAt), 4 * kUnit, 0));
    EXPECT_EQ(m.inputUnit, kUnit);
    append(&m, 10 * kUnit + 3);
    EXPECT_EQ(memory_stream_run(&m, c.ended), c.status);
    EXPECT_EQ(memory_stream_output_size(&m), c.output);
    if (c.status == MEMORY_STREAM_FAILED) {
      EXPECT_STREQ(memory_stream_status_text(&m, c.status), "Decoding: the stub refused");
    }
    memory_stream_close(&m);
  }
}

// The sessions of the Python package turn the failure into their own
// status, with the provider's text, for the feed and for the finish.
TEST(StreamSessions, FailedStreamIsAFailedFeed) {
  int16_t pcm[10 * kUnit / 2] = {};
  uint8_t out[sizeof pcm + 2 * LBC_SLOT_BYTES];
  for (int32_t failAt : {-1, 3}) {
    SCOPED_TRACE(failAt);
    EncoderSession s{};
    std::string error;
    ASSERT_TRUE(encoder_session_open(&s, stub_api(failAt), 0, &error)) << error;
    size_t written = 0;
    SessionStatus status =
        encoder_session_feed(&s, pcm, sizeof pcm / sizeof pcm[0], out, nullptr, &written);
    if (failAt < 0) {
      EXPECT_EQ(status, SESSION_OK);
      EXPECT_EQ(encoder_session_finish(&s, out, &written), SESSION_OK);
      EXPECT_EQ(written, sizeof pcm);
    } else {
      EXPECT_EQ(status, SESSION_FAILED);
      EXPECT_EQ(written, static_cast<size_t>(failAt * kUnit));
      EXPECT_STREQ(session_status_text(&s.memory, status), "Decoding: the stub refused");
    }
    encoder_session_close(&s);
  }
}

// A decoder session enhances what the stream delivers when its start asks
// for it, across feeds, as one enhancer fed every sample in order; without
// it the samples stay as delivered. (The stub delivers its input.)
TEST(StreamSessions, DecoderSessionEnhancesOnRequest) {
  std::vector<int16_t> pcm(30 * kUnit / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(8000.0 * std::sin(0.3 * static_cast<double>(i)) +
                                  3000.0 * std::sin(1.9 * static_cast<double>(i)));
  std::vector<int16_t> expected = pcm;
  LbcEnhancer *e = nullptr;
  ASSERT_EQ(lbc_enhancer_create(&e), LBC_OK);
  ASSERT_EQ(lbc_enhance(e, expected.data(), static_cast<uint32_t>(expected.size())), LBC_OK);
  lbc_enhancer_destroy(&e);
  ASSERT_NE(expected, pcm);
  for (bool enhance : {false, true}) {
    SCOPED_TRACE(enhance);
    DecoderSession s{};
    DecoderStart start;
    start.enhance = enhance;
    std::string error;
    ASSERT_TRUE(decoder_session_open(&s, stub_api(-1), 0, start, &error)) << error;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
    SampleBuffer out{};
    size_t first = 7 * kUnit + 4;  // a partial unit waits for the second feed
    EXPECT_EQ(decoder_session_feed(&s, bytes, first, &out, nullptr), SESSION_OK);
    EXPECT_EQ(decoder_session_feed(&s, bytes + first, pcm.size() * 2 - first, &out, nullptr),
              SESSION_OK);
    ASSERT_EQ(out.size, pcm.size());
    EXPECT_EQ(std::vector<int16_t>(out.data, out.data + out.size), enhance ? expected : pcm);
    sample_buffer_free(&out);
    decoder_session_close(&s);
  }
}

}  // namespace
