// The elements under GStreamer's own checks: repeated state changes with
// and without data flowing, flushing seeks through tq8parse and
// tq8oggdemux, and EOS.
// The build's plug-in folder is the only one added, with a registry file
// of the test's own.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <tq8/lbc.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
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

}  // namespace
