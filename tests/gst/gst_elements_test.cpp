// SPDX-License-Identifier: BSD-2-Clause
// The elements under GStreamer's own checks: repeated state changes with
// and without data flowing, flushing seeks through tq8parse and
// tq8oggdemux, EOS, and random and damaged input to each element that
// takes a stream from outside.
// The build's plug-in folder is the only one added, with a registry file
// of the test's own.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <tq8/lbc.h>
#include <tq8container/rtp_tq8.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Under LeakSanitizer: GLib keeps caches of its own until exit (one block
// of 16 KB here), which are not this code's leaks.
extern "C" const char *__lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

const std::string kVectors = TQ8_VECTORS_DIR;
char g_registry[] = "/tmp/tq8-gst-registry-XXXXXX";

void remove_registry() { unlink(g_registry); }

bool gst_ready() {
  static bool ready = [] {
    int fd = mkstemp(g_registry);
    if (fd >= 0) close(fd);
    unlink(g_registry);  // GStreamer writes it anew
    std::atexit(remove_registry);
    setenv("GST_REGISTRY", g_registry, 1);
    setenv("GST_PLUGIN_PATH", TQ8_GST_PLUGIN_DIR, 1);
    // Scanned in this process: a sanitized plug-in loads only here.
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
    GstElement *probe = gst_element_factory_make("tq8dec", nullptr);
    if (!probe) return false;
    gst_object_unref(probe);
    return true;
  }();
  return ready;
}

#define REQUIRE_GST() \
  if (!gst_ready()) GTEST_SKIP() << "the tq8 GStreamer plug-in cannot be loaded"

struct Pipeline {
  GstElement *element = nullptr;
  explicit Pipeline(const std::string &description) {
    GError *error = nullptr;
    element = gst_parse_launch(description.c_str(), &error);
    if (error) {
      ADD_FAILURE() << description << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Pipeline() {
    if (element) {
      gst_element_set_state(element, GST_STATE_NULL);
      gst_object_unref(element);
    }
  }
  GstElement *get(const char *name) const { return gst_bin_get_by_name(GST_BIN(element), name); }
};

// Waits for EOS or an error; true at EOS. An error's text goes to *text.
bool wait_eos(GstElement *pipeline, std::string *text) {
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *message = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  if (!message) {
    *text = "timed out";
    return false;
  }
  bool eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (!eos) {
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    *text = error ? error->message : "error";
    if (error) g_error_free(error);
  }
  gst_message_unref(message);
  return eos;
}

std::string tqs(const char *name) { return kVectors + "/" + name; }

// The pipelines of each element family, ending in fakesink.
const char *const kFamilies[] = {
    "filesrc location=%V/thank-you.tqs ! tq8parse ! tq8dec ! fakesink",
    "filesrc location=%V/levels.flac ! flacparse ! flacdec ! tq8enc ! tq8oggmux ! fakesink",
    "filesrc location=%V/thank-you.tqs ! tq8parse ! rtptq8pay ! rtptq8depay ! tq8dec ! fakesink",
    "filesrc location=%V/levels-pages.tq8 ! tq8oggdemux ! tq8dec ! fakesink",
    "filesrc location=%V/levels-pages.tq8 ! tq8oggdemux ! tq8dec enhance=true ! fakesink",
};

std::string with_vectors(const char *pattern) {
  std::string s = pattern;
  for (size_t at; (at = s.find("%V")) != std::string::npos;) s.replace(at, 2, kVectors);
  return s;
}

TEST(GstElements, StateChangesRepeatedlyToEosAndMidStream) {
  REQUIRE_GST();
  for (const char *family : kFamilies) {
    Pipeline p(with_vectors(family));
    ASSERT_NE(p.element, nullptr);
    for (int round = 0; round < 3; ++round) {
      // To its end, then back; then up and down without waiting.
      ASSERT_NE(gst_element_set_state(p.element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
      std::string text;
      EXPECT_TRUE(wait_eos(p.element, &text)) << family << ": " << text;
      ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
      gst_element_set_state(p.element, GST_STATE_PLAYING);
      gst_element_set_state(p.element, GST_STATE_PAUSED);
      ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
  }
}

// tq8dec takes enhance when it starts: the property changes in NULL and
// READY, and a change while it runs is refused, so that it always tells
// what the element does.
TEST(GstElements, EnhanceChangesOnlyWhileStopped) {
  REQUIRE_GST();
  Pipeline p("filesrc location=" + tqs("thank-you.tqs") + " ! tq8parse ! tq8dec name=d ! fakesink");
  ASSERT_NE(p.element, nullptr);
  GstElement *d = p.get("d");
  auto enhance = [d] {
    gboolean on = FALSE;
    g_object_get(d, "enhance", &on, nullptr);
    return on == TRUE;
  };
  EXPECT_FALSE(enhance());
  ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  g_object_set(d, "enhance", TRUE, nullptr);
  EXPECT_TRUE(enhance());
  ASSERT_NE(gst_element_set_state(p.element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(p.element, nullptr, nullptr, 10 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  g_object_set(d, "enhance", FALSE, nullptr);
  EXPECT_TRUE(enhance());
  ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  g_object_set(d, "enhance", FALSE, nullptr);
  EXPECT_FALSE(enhance());
  gst_object_unref(d);
}

guint64 pull_samples(GstAppSink *sink, GstClockTime *firstPts) {
  guint64 samples = 0;
  *firstPts = GST_CLOCK_TIME_NONE;
  while (GstSample *sample = gst_app_sink_pull_sample(sink)) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (*firstPts == GST_CLOCK_TIME_NONE) *firstPts = GST_BUFFER_PTS(buffer);
    samples += gst_buffer_get_size(buffer) / sizeof(int16_t);
    gst_sample_unref(sample);
  }
  return samples;
}

TEST(GstElements, FlushingSeekThroughTheParserRestartsOnASlot) {
  REQUIRE_GST();
  std::string path = tqs("thank-you.tqs");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  guint64 slots = static_cast<guint64>(info.st_size) / LBC_SLOT_BYTES;
  Pipeline p("filesrc location=" + path +
             " ! tq8parse ! tq8dec ! appsink name=sink sync=false max-buffers=0");
  ASSERT_NE(p.element, nullptr);
  GstElement *sink = p.get("sink");
  ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
  ASSERT_EQ(gst_element_get_state(p.element, nullptr, nullptr, 10 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  // 1.0 s is 44.4 frames: the parser resumes on the slot at or before it
  // and the decoder clips its output to the segment's start.
  GstClockTime target = GST_SECOND;
  ASSERT_TRUE(gst_element_seek_simple(p.element, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, target));
  gst_element_set_state(p.element, GST_STATE_PLAYING);
  GstClockTime first = GST_CLOCK_TIME_NONE;
  guint64 samples = pull_samples(GST_APP_SINK(sink), &first);
  gst_object_unref(sink);
  EXPECT_EQ(first, target);
  // No frame concealed across the jump, none lost after it.
  EXPECT_EQ(samples, slots * LBC_FRAME_SAMPLES - LBC_SAMPLE_RATE);
}

// The decoded output of a pipeline ending in appsink "sink": each buffer's
// time and samples.
struct Piece {
  GstClockTime pts;
  guint64 samples;
};

std::vector<Piece> pull_pieces(GstAppSink *sink) {
  std::vector<Piece> pieces;
  while (GstSample *sample = gst_app_sink_pull_sample(sink)) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    pieces.push_back({GST_BUFFER_PTS(buffer), gst_buffer_get_size(buffer) / sizeof(int16_t)});
    gst_sample_unref(sample);
  }
  return pieces;
}

TEST(GstElements, FlushingSeekInAnOggFileResumesAtTheTarget) {
  REQUIRE_GST();
  // Pages of 0.9 s: targets on the first page, on a later one, and on a
  // page's first sample.
  const std::string pipeline =
      "filesrc location=" + tqs("levels-pages.tq8") +
      " ! tq8oggdemux ! tq8dec ! appsink name=sink sync=false max-buffers=0";
  std::vector<Piece> whole;
  {
    Pipeline p(pipeline);
    ASSERT_NE(p.element, nullptr);
    GstElement *sink = p.get("sink");
    gst_element_set_state(p.element, GST_STATE_PLAYING);
    whole = pull_pieces(GST_APP_SINK(sink));
    gst_object_unref(sink);
  }
  ASSERT_FALSE(whole.empty());
  const GstClockTime targets[] = {GST_SECOND / 2, GST_SECOND, 4 * GST_SECOND,
                                  9 * GST_SECOND / 10 * 3};
  for (GstClockTime target : targets) {
    // What the whole run played from the target on.
    guint64 expected = 0;
    for (const Piece &piece : whole) {
      GstClockTime end =
          piece.pts + gst_util_uint64_scale_int(piece.samples, GST_SECOND, LBC_SAMPLE_RATE);
      if (end > target)
        expected += piece.pts >= target
                        ? piece.samples
                        : gst_util_uint64_scale(end - target, LBC_SAMPLE_RATE, GST_SECOND);
    }
    Pipeline p(pipeline);
    ASSERT_NE(p.element, nullptr);
    GstElement *sink = p.get("sink");
    ASSERT_EQ(gst_element_set_state(p.element, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
    ASSERT_EQ(gst_element_get_state(p.element, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    // The duration: the last page's granule position (274 frames), in the
    // timeline of the decoded output with the pre-skip.
    gint64 duration = 0;
    EXPECT_TRUE(gst_element_query_duration(p.element, GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, static_cast<gint64>(49320 * (GST_SECOND / LBC_SAMPLE_RATE)));
    ASSERT_TRUE(gst_element_seek_simple(p.element, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, target))
        << target;
    gst_element_set_state(p.element, GST_STATE_PLAYING);
    std::vector<Piece> after = pull_pieces(GST_APP_SINK(sink));
    gst_object_unref(sink);
    ASSERT_FALSE(after.empty()) << target;
    EXPECT_EQ(after.front().pts, target);
    guint64 samples = 0;
    for (const Piece &piece : after) samples += piece.samples;
    // Nothing lost or concealed across the jump, and the stated length kept.
    EXPECT_EQ(samples, expected) << target;
  }
}

// ---- Random and damaged input ----

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One of four kinds of damage: bytes flipped, the end cut, a stretch
// overwritten, bytes inserted.
Bytes mutate(const Bytes &base, std::mt19937 &rng, int kind) {
  Bytes out = base;
  if (out.empty()) return out;
  std::uniform_int_distribution<size_t> at(0, out.size() - 1);
  switch (kind) {
    case 0:
      for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
        out[at(rng)] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1: out.resize(at(rng)); break;
    case 2: {
      size_t from = at(rng), n = 1 + rng() % 64;
      for (size_t i = from; i < out.size() && i < from + n; ++i)
        out[i] = static_cast<uint8_t>(rng());
      break;
    }
    default: {
      Bytes noise(1 + rng() % 32);
      for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at(rng)), noise.begin(), noise.end());
    }
  }
  return out;
}

Bytes random_bytes(std::mt19937 &rng, size_t most) {
  Bytes out(rng() % (most + 1));
  for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct Outcome {
  bool ended = false;  // EOS or an error message came in time
  bool eos = false;
  std::string error;
  guint64 samples = 0;  // decoded samples out of the element named "dec"
};

GstPadProbeReturn count_samples(GstPad *, GstPadProbeInfo *info, gpointer user) {
  if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
    *static_cast<guint64 *>(user) += gst_buffer_get_size(buffer) / sizeof(int16_t);
  return GST_PAD_PROBE_OK;
}

// Runs a pipeline with an appsrc named "src" (when there is one) fed the
// buffers, then EOS.
Outcome run_fed(const std::string &description, const std::vector<Bytes> &buffers) {
  Outcome outcome;
  Pipeline p(description);
  if (!p.element) return outcome;
  GstElement *dec = p.get("dec");
  GstPad *decoded = gst_element_get_static_pad(dec, "src");
  gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, count_samples, &outcome.samples, nullptr);
  gst_object_unref(decoded);
  gst_object_unref(dec);
  gst_element_set_state(p.element, GST_STATE_PLAYING);
  if (GstElement *src = p.get("src")) {
    for (const Bytes &b : buffers)
      if (gst_app_src_push_buffer(
              GST_APP_SRC(src),
              b.empty() ? gst_buffer_new() : gst_buffer_new_memdup(b.data(), b.size())) !=
          GST_FLOW_OK)
        break;
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
  }
  std::string text;
  outcome.eos = wait_eos(p.element, &text);
  outcome.ended = outcome.eos || text != "timed out";
  if (!outcome.eos) outcome.error = text;
  return outcome;
}

// Splits bytes into pieces of random sizes, as a source would hand them.
std::vector<Bytes> pieces_of(const Bytes &bytes, std::mt19937 &rng) {
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 700));
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return pieces;
}

// 500 seeded inputs: bytes into tq8parse, RTP packets into rtptq8depay and
// Ogg files into tq8oggdemux (pushed, and read from a file in pull mode),
// random or damaged copies of real streams. Each run ends in EOS or an
// error message, never a crash or a hang; slots and packets decode to
// whole frames, and a slot stream damaged in place keeps its length (its
// damaged slots concealed).
TEST(GstElements, RandomAndDamagedInputEndsInEosOrAnError) {
  REQUIRE_GST();
  std::mt19937 rng(2626);
  const Bytes tqsBase = read_file(tqs("thank-you.tqs"));
  const Bytes oggBases[] = {read_file(tqs("levels-pages.tq8")), read_file(tqs("low-male.tq8"))};
  ASSERT_FALSE(tqsBase.empty());
  const char *const kParse =
      "appsrc name=src caps=audio/x-tq8,framed=false ! tq8parse ! tq8dec name=dec ! fakesink";
  for (int i = 0; i < 200; ++i) {
    int kind = i % 5;
    Bytes input = kind == 4 ? random_bytes(rng, 3000) : mutate(tqsBase, rng, kind);
    // Flips after the first slot leave the length: every slot is decoded or concealed.
    if (kind == 0) std::copy(tqsBase.begin(), tqsBase.begin() + LBC_SLOT_BYTES, input.begin());
    Outcome o = run_fed(kParse, pieces_of(input, rng));
    ASSERT_TRUE(o.ended) << "tq8parse input " << i << " hung";
    EXPECT_TRUE(o.eos || !o.error.empty()) << i;
    if (o.eos) EXPECT_EQ(o.samples % LBC_FRAME_SAMPLES, 0u) << i;
    if (kind == 0) EXPECT_EQ(o.samples, tqsBase.size() / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES) << i;
  }

  const char *const kDepay =
      "appsrc name=src format=time do-timestamp=true "
      "caps=application/x-rtp,media=audio,encoding-name=TQ8,clock-rate=8000,payload=96 ! "
      "rtptq8depay ! tq8dec name=dec ! fakesink";
  for (int i = 0; i < 150; ++i) {
    std::vector<Bytes> packets;
    uint16_t sequence = static_cast<uint16_t>(rng());
    uint32_t timestamp = static_cast<uint32_t>(rng());
    size_t slot = 0, slots = tqsBase.size() / LBC_SLOT_BYTES;
    for (int n = 1 + static_cast<int>(rng() % 20); n > 0 && slot < slots; --n) {
      size_t count = std::min<size_t>(1 + rng() % 8, slots - slot);
      Bytes packet(12 + 8 * count);
      packet[0] = 0x80;
      packet[1] = 96;
      packet[2] = static_cast<uint8_t>(sequence >> 8);
      packet[3] = static_cast<uint8_t>(sequence);
      for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<uint8_t>(timestamp >> (24 - 8 * b));
      size_t bytes = 0;
      ASSERT_EQ(tq8_rtp_pack(tqsBase.data() + slot * LBC_SLOT_BYTES, count, packet.data() + 12,
                             packet.size() - 12, &bytes),
                TQ8C_OK);
      packet.resize(12 + bytes);
      int damage = static_cast<int>(rng() % 6);
      if (damage < 4) packet = mutate(packet, rng, damage);
      if (damage == 4) packet = random_bytes(rng, 80);
      packets.push_back(packet);
      slot += count;
      sequence = static_cast<uint16_t>(sequence + (rng() % 8 == 0 ? rng() % 5000 : 1));
      timestamp += static_cast<uint32_t>(count * LBC_FRAME_SAMPLES);
    }
    Outcome o = run_fed(kDepay, packets);
    ASSERT_TRUE(o.ended) << "rtptq8depay input " << i << " hung";
    EXPECT_TRUE(o.eos || !o.error.empty()) << i;
    if (o.eos) EXPECT_EQ(o.samples % LBC_FRAME_SAMPLES, 0u) << i;
  }

  char path[] = "/tmp/tq8-gst-damaged-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (int i = 0; i < 150; ++i) {
    int kind = i % 5;
    const Bytes &base = oggBases[i % 2];
    Bytes input = kind == 4 ? random_bytes(rng, 2000) : mutate(base, rng, kind);
    Outcome o;
    if (i % 3 == 0) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char *>(input.data()),
                 static_cast<std::streamsize>(input.size()));
      o = run_fed(
          std::string("filesrc location=") + path + " ! tq8oggdemux ! tq8dec name=dec ! fakesink",
          {});
    } else {
      o = run_fed(
          "appsrc name=src caps=application/x-tq8-ogg ! tq8oggdemux ! tq8dec name=dec ! fakesink",
          pieces_of(input, rng));
    }
    ASSERT_TRUE(o.ended) << "tq8oggdemux input " << i << " hung";
    EXPECT_TRUE(o.eos || !o.error.empty()) << i;
  }
  unlink(path);
}

}  // namespace
