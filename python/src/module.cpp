// SPDX-License-Identifier: BSD-2-Clause
// The _tq8 extension: the client layer (the plug-in's streams, the input
// conversion of tq8 encode, the frame trace and the .TQS summary) bound
// for Python, with the format's facts the package shows. Statuses
// and failures become Python exceptions here and only here; the GIL is
// released while samples or slots are converted or coded.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tq8/lbc.h>
#include <tq8/version.h>
#include <tq8client/audio_probe.h>
#include <tq8client/channel_setup.h>
#include <tq8client/coded_file.h>
#include <tq8client/coded_info.h>
#include <tq8client/frame_tracer.h>
#include <tq8client/speech_convert.h>
#include <tq8client/stream_sessions.h>
#include <tq8client/stream_setup.h>
#include <tq8client/tqs_info.h>

namespace py = pybind11;

namespace {

// tq8.CodecError, a ValueError that carries the codec status as .status
// (None for a failure that has none).
PyObject *g_codecError = nullptr;

[[noreturn]] void raise_codec_error(py::object status, const std::string &text) {
  py::object error = py::reinterpret_borrow<py::object>(g_codecError)(text);
  error.attr("status") = status;
  PyErr_SetObject(g_codecError, error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_codec_error(int status, const std::string &text) {
  raise_codec_error(py::int_(status), text);
}

// The plug-in, loaded once per process through the host stand-in.
std::mutex g_loadLock;
PluginHost g_host;
bool g_loaded = false;

// Loads the module at path unless one is loaded already.
bool plugin_load(const char *path, std::string *error) {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (g_loaded) return true;
  if (!plugin_host_load(&g_host, path, error)) return false;
  g_loaded = true;
  return true;
}

// The host stand-in's broker is torn down with the other static objects at
// process exit, before the module's own unload notification would run, so
// the module is unloaded first, once no call is inside its code.
void plugin_unload() {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (!g_loaded) return;
  plugin_host_unload(&g_host);
  g_loaded = false;
}

[[noreturn]] void raise_open_failure(const std::string &text) {
  raise_codec_error(LBC_E_NO_MEMORY, "cannot open a codec stream: " + text);
}

// A feed or finish that did not end well raises CodecError: out of memory
// with the codec's status; a stream that failed or broke its contract
// without one. A stop raises what interrupted it before this is reached.
// text: session_status_text, taken before the stream closes.
void raise_on_failure(SessionStatus status, const std::string &text) {
  if (status == SESSION_OK) return;
  if (status == SESSION_NO_MEMORY) raise_codec_error(LBC_E_NO_MEMORY, text);
  if (status == SESSION_STOPPED) throw std::runtime_error(text);
  raise_codec_error(py::none(), "the stream failed: " + text);
}

// ---- Calls without the GIL ----
//
// Every call that codes, converts or reads runs its work through
// without_gil, which releases the GIL and counts the call in flight until
// it takes the GIL back: at exit the plug-in is unloaded only once no call
// is inside its code. Between pieces the work asks whether to stop: in the
// main thread when a signal handler raised (Ctrl-C), looked at every 20 ms
// at most; in any other thread once the interpreter finalizes. Such a
// thread would be ended by the interpreter as it takes the GIL back, with
// an unwind no C++ frame is written for, so it waits for the process to end
// instead (a daemon thread of a program that exits).

unsigned long g_mainThread = 0;
std::mutex g_flightLock;
std::condition_variable g_flightEnded;
int g_callsInFlight = 0;

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

class Released {
 public:
  Released() : main_(PyThread_get_thread_ident() == g_mainThread), lastLook_(Clock::now()) {
    {
      std::lock_guard<std::mutex> guard(g_flightLock);
      ++g_callsInFlight;
    }
    state_ = PyEval_SaveThread();
  }
  Released(const Released &) = delete;
  Released &operator=(const Released &) = delete;
  // Only when the work threw: the GIL is then taken back here.
  ~Released() {
    if (!ended_) take_back();
  }

  const StopCheck *check() const { return &check_; }

  // Takes the GIL back; raises the exception a stop check found.
  void end() {
    take_back();
    if (interrupted_) throw py::error_already_set();
  }

 private:
  using Clock = std::chrono::steady_clock;

  static bool stop(void *user) {
    Released *r = static_cast<Released *>(user);
    if (r->interrupted_) return true;
    if (!r->main_) return interpreter_finalizing();
    Clock::time_point now = Clock::now();
    if (now - r->lastLook_ < std::chrono::milliseconds(20)) return false;
    r->lastLook_ = now;
    PyEval_RestoreThread(r->state_);
    r->interrupted_ = PyErr_CheckSignals() != 0;
    r->state_ = PyEval_SaveThread();
    return r->interrupted_;
  }

  void take_back() {
    ended_ = true;
    {
      std::lock_guard<std::mutex> guard(g_flightLock);
      if (--g_callsInFlight == 0) g_flightEnded.notify_all();
    }
    if (!main_ && interpreter_finalizing()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(state_);
  }

  bool main_;
  Clock::time_point lastLook_;
  PyThreadState *state_ = nullptr;
  bool interrupted_ = false;
  bool ended_ = false;
  StopCheck check_{stop, this};
};

// Runs work(check) without the GIL and raises what interrupted it.
template <typename Work>
void without_gil(Work work) {
  Released released;
  work(released.check());
  released.end();
}

// At exit, once the interpreter has finished: calls still in flight (in
// daemon threads) stop at their next piece; then nothing runs the plug-in's
// code and it is unloaded before the host stand-in's broker goes.
void unload_plugin_at_exit() {
  {
    std::unique_lock<std::mutex> guard(g_flightLock);
    g_flightEnded.wait(guard, [] { return g_callsInFlight == 0; });
  }
  plugin_unload();
}

// ---- Arguments ----
int32_t size_word(size_t n) {
  return n > static_cast<size_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(n);
}

float checked_warp(double warp) {
  float factor = static_cast<float>(warp);
  if (!(factor >= LBC_MIN_WARP && factor <= LBC_MAX_WARP))
    throw py::value_error(std::string(lbc_status_text(LBC_E_WARP_RANGE)) + " (codec status " +
                          std::to_string(LBC_E_WARP_RANGE) + "): " + std::to_string(warp));
  return factor;
}

int32_t checked_comfort_frames(long long frames) {
  if (frames < 0 || frames > std::numeric_limits<int32_t>::max())
    throw py::value_error("comfort_noise must be a frame count from 0 to 2**31 - 1");
  return static_cast<int32_t>(frames);
}

// The channel's seed: a whole number that fits its 32 bits, as tq8 decode
// --seed takes it.
uint32_t checked_seed(const py::int_ &seed) {
  unsigned long long value = PyLong_AsUnsignedLongLong(seed.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    value = std::numeric_limits<unsigned long long>::max();
  }
  if (value > std::numeric_limits<uint32_t>::max())
    throw py::value_error("seed " + std::string(py::repr(seed)) +
                          " is not a whole number from 0 to " +
                          std::to_string(std::numeric_limits<uint32_t>::max()));
  return static_cast<uint32_t>(value);
}

// A vector's samples as a NumPy array that owns them, without a copy.
template <typename T>
py::array_t<T> array_of(std::vector<T> &&values) {
  auto *owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, {sizeof(T)}, owned->data(),
                        owner);
}

// Decoded samples, freed unless handed to NumPy.
struct DecodedSamples {
  SampleBuffer buffer{};
  DecodedSamples() = default;
  DecodedSamples(const DecodedSamples &) = delete;
  DecodedSamples &operator=(const DecodedSamples &) = delete;
  ~DecodedSamples() { sample_buffer_free(&buffer); }

  // The samples as a NumPy array that owns them, without a copy.
  py::array_t<int16_t> to_array() {
    SampleBuffer b = buffer;
    buffer = SampleBuffer{};
    if (b.size == 0) {
      std::free(b.data);
      return py::array_t<int16_t>(0);
    }
    if (b.size < b.capacity) {
      // Gives back the room the buffer grew by and did not use.
      void *shrunk = std::realloc(b.data, b.size * sizeof(int16_t));
      if (shrunk) b.data = static_cast<int16_t *>(shrunk);
    }
    py::capsule owner(b.data, [](void *p) { std::free(p); });
    return py::array_t<int16_t>({static_cast<py::ssize_t>(b.size)}, {sizeof(int16_t)}, b.data,
                                owner);
  }
};

py::bytes bytes_of_size(size_t size) {
  PyObject *b = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size));
  if (!b) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(b);
}

uint8_t *bytes_data(py::bytes &b) {
  return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(b.ptr()));
}

void shrink_bytes(py::bytes &b, size_t size) {
  if (static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())) == size) return;
  PyObject *p = b.release().ptr();
  if (_PyBytes_Resize(&p, static_cast<py::ssize_t>(size)) != 0) throw py::error_already_set();
  b = py::reinterpret_steal<py::bytes>(p);
}

using Pcm = py::array_t<int16_t, py::array::c_style>;

const int16_t *pcm_data(const Pcm &pcm, size_t *count) {
  if (pcm.ndim() != 1) throw py::value_error("16-bit samples must be one-dimensional");
  *count = static_cast<size_t>(pcm.shape(0));
  return pcm.data();
}

// ---- Coding ----

// Samples of any shape (frames, channels) as int16 or float32, C order.
py::array_t<int16_t> to_speech(const py::array &samples, double rate) {
  if (samples.ndim() != 2 || !(samples.flags() & py::array::c_style))
    throw py::value_error("samples must be a C-ordered (frames, channels) array");
  size_t frames = static_cast<size_t>(samples.shape(0));
  int channels = static_cast<int>(samples.shape(1));
  if (channels < 1) throw py::value_error("samples need at least one channel");
  bool int16 = samples.dtype().is(py::dtype::of<int16_t>());
  if (!int16 && !samples.dtype().is(py::dtype::of<float>()))
    throw py::value_error("samples must be int16 or float32");
  const void *in = samples.data();
  std::vector<int16_t> pcm;
  long long nonFinite = 0;
  std::string error;
  bool ok = false;
  without_gil([&](const StopCheck *check) {
    ok = int16 ? speech_from_int16(static_cast<const int16_t *>(in), frames, channels, rate, &pcm,
                                   check, &error)
               : speech_from_float(static_cast<const float *>(in), frames, channels, rate, &pcm,
                                   &nonFinite, check, &error);
  });
  if (!ok) throw py::value_error(error);
  std::string warning = non_finite_warning("the input", nonFinite);
  if (!warning.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) < 0)
    throw py::error_already_set();
  return array_of(std::move(pcm));
}

py::bytes encode_speech(const Pcm &pcm) {
  size_t count = 0;
  const int16_t *samples = pcm_data(pcm, &count);
  size_t bytes = count * sizeof(int16_t);
  size_t blocks = (bytes + LBC_BLOCK_BYTES - 1) / LBC_BLOCK_BYTES;
  py::bytes out = bytes_of_size(blocks * LBC_SLOT_BYTES);
  uint8_t *slots = bytes_data(out);
  size_t written = 0;
  std::string error, failure;
  bool opened = false;
  SessionStatus status = SESSION_OK;
  without_gil([&](const StopCheck *check) {
    EncoderSession session{};
    opened = encoder_session_open(&session, g_host.encoder, size_word(bytes), &error);
    if (!opened) return;
    status = encoder_session_feed(&session, samples, count, slots, check, &written);
    if (status == SESSION_OK) status = encoder_session_finish(&session, slots, &written);
    failure = session_status_text(&session.memory, status);
    encoder_session_close(&session);
  });
  if (!opened) raise_open_failure(error);
  raise_on_failure(status, failure);
  shrink_bytes(out, written);
  return out;
}

// What the first bytes show, as tq8 tells them: None when they are not
// audio (an Ogg TQ8 stream is not), "" when more bytes are needed to tell
// (never when whole), else libsndfile's name of the format ("WAV
// (Microsoft)").
py::object audio_format(const py::bytes &data, bool whole) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr()));
  size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
  int ogg = tq8_ogg_detect(bytes, size);
  if (ogg == TQ8_DETECT_OGG_TQ8) return py::none();
  // The start of an Ogg page, too short to tell whose: a cut file when
  // whole (the reader says so), else wait.
  if (ogg == TQ8_DETECT_SHORT && size >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
    return whole ? py::none() : py::object(py::str(""));
  int format = audio_format_of(bytes, size, whole);
  if (format == 0) return py::none();
  return py::str(format < 0 ? std::string() : audio_format_name(format));
}

// The channel options of a decode call, checked; the pattern (bytes of 0
// and 1, one per slot, or None) is kept in *pattern, which must outlive the
// channel. guard: -1 (None: the client rule decides), 0 or 1.
ChannelOptions channel_options(double loss, double burst, const py::int_ &seed,
                               const py::object &pattern, double ber, const std::string &conceal,
                               int guard, std::vector<uint8_t> *patternBytes) {
  ChannelRequest r;
  r.lossPercent = loss;
  r.meanBurst = burst;
  r.bitErrorPercent = ber;
  r.seed = checked_seed(seed);
  if (!conceal_mode_parse(conceal.c_str(), &r.conceal))
    throw py::value_error("conceal must be 'none' or 'repeat', not '" + conceal + "'");
  if (guard != GUARD_DEFAULT && guard != GUARD_OFF && guard != GUARD_ON)
    throw py::value_error("guard must be None, on or off");
  r.guard = static_cast<GuardSetting>(guard);
  if (!pattern.is_none()) {
    std::string bytes = py::cast<py::bytes>(pattern);
    patternBytes->assign(bytes.begin(), bytes.end());
    r.lossPattern = patternBytes->data();
    r.patternCount = static_cast<int64_t>(patternBytes->size());
  }
  ChannelOptions o;
  if (const char *fault = channel_options_build(r, &o)) throw py::value_error(fault);
  return o;
}

py::bytes read_loss_pattern(const std::string &path) {
  std::vector<uint8_t> pattern;
  const char *error = nullptr;
  if (!loss_pattern_read(path.c_str(), &pattern, &error))
    throw py::value_error(std::string(error) + ": " + path);
  // As tq8 decode --loss-pattern: a file without an entry is a mistake.
  if (pattern.empty()) throw py::value_error("the loss pattern holds no slot: " + path);
  return py::bytes(reinterpret_cast<const char *>(pattern.data()), pattern.size());
}

// Slots passed through a channel and decoded a piece at a time.
const size_t kChannelPieceBytes = kMemoryPieceFrames * LBC_SLOT_BYTES;

py::array_t<int16_t> decode_slots(const py::bytes &data, double warp, long long comfortFrames,
                                  bool enhance, double loss, double burst, const py::int_ &seed,
                                  const py::object &pattern, double ber, const std::string &conceal,
                                  int guard) {
  float factor = checked_warp(warp);
  int32_t comfort = checked_comfort_frames(comfortFrames);
  std::vector<uint8_t> patternBytes;
  ChannelOptions options =
      channel_options(loss, burst, seed, pattern, ber, conceal, guard, &patternBytes);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr()));
  size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
  DecodedSamples pcm;
  std::string error, failure;
  bool opened = false;
  SessionStatus status = SESSION_OK;
  without_gil([&](const StopCheck *check) {
    DecoderSession session{};
    opened = decoder_session_open(&session, g_host.decoder, size_word(size),
                                  DecoderStart{factor, comfort, enhance}, &error);
    if (!opened) return;
    if (channel_is_clear(&options)) {
      // A clear channel passes the slots unchanged.
      status = decoder_session_feed(&session, bytes, size, &pcm.buffer, check);
    } else {
      SlotChannel channel;
      channel_start(&channel, &options);
      size_t whole = size - size % LBC_SLOT_BYTES;
      std::vector<uint8_t> received;
      size_t at = 0;
      do {
        size_t n = whole - at < kChannelPieceBytes ? whole - at : kChannelPieceBytes;
        received.clear();
        channel_pass_all(&channel, bytes + at, n, &received);
        at += n;
        status =
            decoder_session_feed(&session, received.data(), received.size(), &pcm.buffer, check);
        if (status == SESSION_OK && at < whole && stop_requested(check)) status = SESSION_STOPPED;
      } while (status == SESSION_OK && at < whole);
    }
    failure = session_status_text(&session.memory, status);
    decoder_session_close(&session);
  });
  if (!opened) raise_open_failure(error);
  raise_on_failure(status, failure);
  return pcm.to_array();
}

// ---- Coded files of either kind ----

int append_bytes(void *user, const uint8_t *data, size_t size) {
  static_cast<std::vector<uint8_t> *>(user)->insert(
      static_cast<std::vector<uint8_t> *>(user)->end(), data, data + size);
  return 0;
}

// The kind of a container name ("ogg" or "tqs"), else ValueError.
int32_t checked_kind(const std::string &container) {
  int32_t kind = coded_kind_parse(container.c_str());
  if (kind == CODED_KIND_UNKNOWN || container == "tq8")
    throw py::value_error("container must be 'ogg' or 'tqs', not '" + container + "'");
  return kind;
}

// Speech encoded into a coded file of the kind, as tq8 encode writes it:
// for Ogg the encoder's pre-skip of zeros after the input, the input's
// length stated, the tags and the input's rate stored.
py::bytes encode_coded(const Pcm &pcm, const std::string &container, const py::list &tagList,
                       uint32_t inputRate, uint32_t framesPerPacket, uint32_t framesPerPage) {
  int32_t kind = checked_kind(container);
  if (kind == CODED_KIND_TQS) return encode_speech(pcm);
  CodedWriterOptions options;
  coded_writer_options_default(&options, kind);
  std::vector<std::string> tags;
  for (const py::handle &t : tagList) tags.push_back(py::cast<std::string>(t));
  std::vector<const char *> names;
  for (const std::string &t : tags) names.push_back(t.c_str());
  options.ogg.tags = names.data();
  options.ogg.tagCount = names.size();
  options.ogg.inputRate = inputRate;
  options.ogg.framesPerPacket = framesPerPacket;
  options.ogg.framesPerPage = framesPerPage;
  size_t count = 0;
  const int16_t *samples = pcm_data(pcm, &count);
  Pcm padded(static_cast<py::ssize_t>(count + coded_encoder_padding(kind, options.ogg.preSkip)));
  std::memset(padded.mutable_data(), 0, static_cast<size_t>(padded.size()) * sizeof(int16_t));
  if (count > 0) std::memcpy(padded.mutable_data(), samples, count * sizeof(int16_t));
  py::bytes slots = count > 0 ? encode_speech(padded) : py::bytes();
  std::vector<uint8_t> out;
  CodedWriter writer;
  CodedStatus status = coded_writer_open(&writer, &options, append_bytes, &out);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(slots.ptr()));
  size_t size = static_cast<size_t>(PyBytes_GET_SIZE(slots.ptr()));
  if (status == CODED_OK) status = coded_writer_write(&writer, bytes, size);
  if (status == CODED_OK)
    status = coded_writer_finish(&writer, count > 0 ? count : TQ8_OGG_LENGTH_ALL);
  std::string error = coded_writer_error_text(&writer);
  coded_writer_close(&writer);
  if (status != CODED_OK) throw py::value_error("cannot encode: " + error);
  return py::bytes(reinterpret_cast<const char *>(out.data()), out.size());
}

// Warns of damage the reader met, in the words of tq8 decode.
void warn_damage(const CodedCounters &c) {
  std::string text = coded_loss_warning(c), cut = coded_cut_warning(c);
  if (!cut.empty()) text += (text.empty() ? "" : "; ") + cut;
  if (!text.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 2) < 0)
    throw py::error_already_set();
}

// The kind of coded bytes, and its refusal as a ValueError. Any bytes that
// are not Ogg (and not audio, refused before) are slots, as the package
// has always decoded them.
int32_t coded_kind_of(const uint8_t *bytes, size_t size, const char *verb) {
  CodedReader reader;
  coded_reader_open(&reader);
  reader.anySlots = true;
  coded_reader_feed(&reader, bytes, size);
  coded_reader_end_input(&reader);
  CodedChunk chunk;
  CodedStatus status = coded_reader_read(&reader, &chunk);
  int32_t kind = reader.kind;
  std::string error = coded_reader_error_text(&reader);
  coded_reader_close(&reader);
  if (status != CODED_HEADERS && status != CODED_E_EMPTY)
    throw py::value_error(std::string("cannot ") + verb + " the data: " + error);
  return kind;
}

// Either kind decoded: a .TQS file as decode_slots decodes it; an Ogg TQ8
// file's lost frames concealed through the channel's receiver, its output
// trimmed to the stated length.
py::array_t<int16_t> decode_coded(const py::bytes &data, double warp, long long comfortFrames,
                                  bool enhance, double loss, double burst, const py::int_ &seed,
                                  const py::object &pattern, double ber, const std::string &conceal,
                                  int guard) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr()));
  size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
  if (coded_kind_of(bytes, size, "decode") != CODED_KIND_OGG)
    return decode_slots(data, warp, comfortFrames, enhance, loss, burst, seed, pattern, ber,
                        conceal, guard);
  float factor = checked_warp(warp);
  int32_t comfort = checked_comfort_frames(comfortFrames);
  std::vector<uint8_t> patternBytes;
  ChannelOptions options =
      channel_options(loss, burst, seed, pattern, ber, conceal, guard, &patternBytes);
  DecodedSamples pcm;
  std::string error, failure;
  bool opened = false;
  SessionStatus status = SESSION_OK;
  CodedReader reader;
  coded_reader_open(&reader);
  without_gil([&](const StopCheck *check) {
    DecoderSession session{};
    opened = decoder_session_open(&session, g_host.decoder, size_word(size),
                                  DecoderStart{factor, comfort, enhance}, &error);
    if (!opened) return;
    SlotChannel channel;
    channel_start(&channel, &options);
    coded_reader_feed(&reader, bytes, size);
    coded_reader_end_input(&reader);
    std::vector<uint8_t> slots;
    for (CodedStatus s = CODED_OK; status == SESSION_OK && s != CODED_END;) {
      CodedChunk chunk;
      s = coded_reader_read(&reader, &chunk);
      if (s != CODED_OK) continue;
      slots.resize(static_cast<size_t>(chunk.lostBefore + chunk.count) * LBC_SLOT_BYTES);
      coded_chunk_slots(&channel, &chunk, slots.data());
      status = decoder_session_feed(&session, slots.data(), slots.size(), &pcm.buffer, check);
      if (status == SESSION_OK && stop_requested(check)) status = SESSION_STOPPED;
    }
    failure = session_status_text(&session.memory, status);
    decoder_session_close(&session);
  });
  CodedCounters counts = reader.counts;
  CodedTrim trim;
  coded_trim_start(&trim, &reader, factor, static_cast<int64_t>(comfort) * LBC_FRAME_SAMPLES);
  coded_reader_close(&reader);
  if (!opened) raise_open_failure(error);
  raise_on_failure(status, failure);
  pcm.buffer.size = coded_trim_samples(&trim, pcm.buffer.data, pcm.buffer.size);
  warn_damage(counts);
  return pcm.to_array();
}

// ---- Streaming objects ----
//
// A mutex keeps two threads from one stream while the GIL is released; it
// is held only inside the work of without_gil. A feed that fails or is
// interrupted leaves the stream between two pieces of its input, so every
// later call raises instead of coding on from there.

[[noreturn]] void raise_broken(const std::string &why) {
  throw std::runtime_error("the stream cannot go on after " + why + "; make a new one");
}

std::string failure_of(SessionStatus status, const std::string &text) {
  return status == SESSION_STOPPED ? std::string("an interruption") : "a failure (" + text + ")";
}

struct EncoderStream {
  EncoderSession session{};
  bool open = false;
  std::string broken;  // why the stream cannot go on, or empty
  std::mutex lock;

  ~EncoderStream() { encoder_session_close(&session); }

  py::bytes feed(const Pcm &pcm) {
    size_t count = 0;
    const int16_t *samples = pcm_data(pcm, &count);
    // The kept rest is less than a block.
    size_t bytes = count * sizeof(int16_t);
    py::bytes out = bytes_of_size((bytes + LBC_BLOCK_BYTES - 1) / LBC_BLOCK_BYTES * LBC_SLOT_BYTES);
    uint8_t *slots = bytes_data(out);
    size_t written = 0;
    std::string error, before, failure;
    bool opened = true;
    SessionStatus status = SESSION_OK;
    without_gil([&](const StopCheck *check) {
      std::lock_guard<std::mutex> guard(lock);
      before = broken;
      if (!before.empty()) return;
      if (!open) {
        opened = encoder_session_open(&session, g_host.encoder, 0, &error);
        if (!opened) return;
        open = true;
      }
      status = encoder_session_feed(&session, samples, count, slots, check, &written);
      failure = session_status_text(&session.memory, status);
      if (status != SESSION_OK) broken = failure_of(status, failure);
    });
    if (!before.empty()) raise_broken(before);
    if (!opened) raise_open_failure(error);
    raise_on_failure(status, failure);
    shrink_bytes(out, written);
    return out;
  }

  py::bytes finish() {
    uint8_t slot[2 * LBC_SLOT_BYTES];
    size_t written = 0;
    std::string before, failure;
    SessionStatus status = SESSION_OK;
    without_gil([&](const StopCheck *) {
      std::lock_guard<std::mutex> guard(lock);
      before = broken;
      if (!before.empty() || !open) return;
      status = encoder_session_finish(&session, slot, &written);
      failure = session_status_text(&session.memory, status);
      encoder_session_close(&session);
      open = false;
    });
    if (!before.empty()) raise_broken(before);
    raise_on_failure(status, failure);
    return py::bytes(reinterpret_cast<const char *>(slot), written);
  }
};

// Slots concealed a piece at a time.
const int32_t kConcealPieceSlots = kMemoryPieceFrames;

// A decoder stream behind a channel: slots pass the channel (which a
// decoder made without channel options leaves unchanged) and conceal(n)
// asks its receiver for the slots to play in place of n missing ones.
struct DecoderStream {
  DecoderSession session{};
  std::vector<uint8_t> pattern;
  SlotChannel channel{};
  CodedReader reader{};  // the coded file of either kind, told by content
  CodedTrim trim{0, 0, -1, 0};
  float startWarp = 1.0f;      // an Ogg file's trimming is scaled by the first warp
  std::vector<uint8_t> slots;  // the slots of a chunk, lost frames concealed
  std::string refusal;         // why the data was refused, or empty
  bool warned = false;
  std::string broken;  // why the stream cannot go on, or empty
  std::mutex lock;

  DecoderStream(double warp, bool enhance, double loss, double burst, const py::int_ &seed,
                const py::object &lossPattern, double ber, const std::string &conceal, int guard) {
    float factor = checked_warp(warp);
    ChannelOptions options =
        channel_options(loss, burst, seed, lossPattern, ber, conceal, guard, &pattern);
    channel_start(&channel, &options);
    startWarp = factor;
    if (coded_reader_open(&reader) != CODED_OK) raise_open_failure("out of memory");
    reader.anySlots = true;
    std::string error;
    if (!decoder_session_open(&session, g_host.decoder, 0, DecoderStart{factor, 0, enhance},
                              &error))
      raise_open_failure(error);
  }
  ~DecoderStream() {
    decoder_session_close(&session);
    coded_reader_close(&reader);
  }

  // Runs work(check) on the stream under its lock and hands back its
  // samples; raises when the stream broke before or breaks now.
  template <typename Work>
  py::array_t<int16_t> decode(Work work) {
    DecodedSamples pcm;
    std::string before, failure;
    SessionStatus status = SESSION_OK;
    without_gil([&](const StopCheck *check) {
      std::lock_guard<std::mutex> guard(lock);
      before = broken;
      if (!before.empty()) return;
      status = work(&pcm.buffer, check);
      failure = session_status_text(&session.memory, status);
      if (status != SESSION_OK) broken = failure_of(status, failure);
    });
    if (!before.empty()) raise_broken(before);
    raise_on_failure(status, failure);
    return pcm.to_array();
  }

  // Reads what the reader has: a .TQS file's slots through the channel, an
  // Ogg TQ8 file's lost frames concealed first; the output trimmed to the
  // stated length.
  SessionStatus drain(SampleBuffer *pcm, const StopCheck *check) {
    SessionStatus status = SESSION_OK;
    size_t from = pcm->size;
    for (;;) {
      CodedChunk chunk;
      CodedStatus s = coded_reader_read(&reader, &chunk);
      if (s == CODED_HEADERS) {
        coded_trim_start(&trim, &reader, static_cast<double>(startWarp), 0);
        continue;
      }
      if (s != CODED_OK) {
        if (s != CODED_NEED_DATA && s != CODED_END) refusal = coded_reader_error_text(&reader);
        break;
      }
      slots.resize(static_cast<size_t>(chunk.lostBefore + chunk.count) * LBC_SLOT_BYTES);
      coded_chunk_slots(&channel, &chunk, slots.data());
      status = decoder_session_feed(&session, slots.data(), slots.size(), pcm, check);
      if (status != SESSION_OK) return status;
    }
    if (reader.kind == CODED_KIND_OGG) {
      coded_trim_update(&trim, &reader, static_cast<double>(startWarp));
      pcm->size = from + coded_trim_samples(&trim, pcm->data + from, pcm->size - from);
    }
    return status;
  }

  py::array_t<int16_t> feed(const py::bytes &data) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr()));
    size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
    py::array_t<int16_t> out = decode([&](SampleBuffer *pcm, const StopCheck *check) {
      if (coded_reader_feed(&reader, bytes, size) == CODED_E_NO_MEMORY) return SESSION_NO_MEMORY;
      // Comfort noise asked for comes with the next feed, input or none.
      SessionStatus status = decoder_session_feed(&session, nullptr, 0, pcm, check);
      return status == SESSION_OK ? drain(pcm, check) : status;
    });
    if (!refusal.empty()) throw py::value_error("cannot decode the data: " + refusal);
    return out;
  }

  // The input has ended: an Ogg file cut short gives its last frames.
  py::array_t<int16_t> finish() {
    py::array_t<int16_t> out = decode([&](SampleBuffer *pcm, const StopCheck *check) {
      if (reader.kind != CODED_KIND_OGG || reader.inputEnded) return SESSION_OK;
      coded_reader_end_input(&reader);
      return drain(pcm, check);
    });
    if (reader.kind == CODED_KIND_OGG && reader.inputEnded && !warned) {
      warned = true;
      warn_damage(reader.counts);
    }
    if (!refusal.empty()) throw py::value_error("cannot decode the data: " + refusal);
    return out;
  }

  py::array_t<int16_t> conceal(long long n) {
    if (n < 0 || n > std::numeric_limits<int32_t>::max())
      throw py::value_error("conceal takes a slot count from 0 to 2**31 - 1");
    return decode([&](SampleBuffer *pcm, const StopCheck *check) {
      std::vector<uint8_t> slots;
      SessionStatus status = SESSION_OK;
      for (long long done = 0; status == SESSION_OK && done < n; done += kConcealPieceSlots) {
        long long count = n - done < kConcealPieceSlots ? n - done : kConcealPieceSlots;
        slots.resize(static_cast<size_t>(count) * LBC_SLOT_BYTES);
        for (size_t k = 0; k < slots.size(); k += LBC_SLOT_BYTES)
          channel_conceal(&channel, &slots[k]);
        status = decoder_session_feed(&session, slots.data(), slots.size(), pcm, check);
        if (status == SESSION_OK && stop_requested(check)) status = SESSION_STOPPED;
      }
      return status;
    });
  }

  py::tuple counts() {
    ChannelCounts c{};
    without_gil([&](const StopCheck *) {
      std::lock_guard<std::mutex> guard(lock);
      c = channel.counts;
    });
    return py::make_tuple(c.slots, c.lost, c.flippedBits, c.guarded, c.concealed);
  }

  void set_warp(double warp) {
    float factor = checked_warp(warp);
    without_gil([&](const StopCheck *) {
      std::lock_guard<std::mutex> guard(lock);
      decoder_session_set_warp(&session, factor);
    });
  }

  void set_comfort_noise(long long frames) {
    int32_t n = checked_comfort_frames(frames);
    without_gil([&](const StopCheck *) {
      std::lock_guard<std::mutex> guard(lock);
      decoder_session_set_comfort_noise(&session, n);
    });
  }
};

// ---- Trace, summary, files ----

// Predictor coefficients per trace row.
constexpr int kTraceLpcOrder = sizeof(TraceFrame::lpc) / sizeof(float);

py::dict trace_columns(const Pcm &pcm) {
  size_t count = 0;
  const int16_t *samples = pcm_data(pcm, &count);
  std::vector<TraceFrame> rows;
  std::string error;
  int status = LBC_OK;
  without_gil([&](const StopCheck *check) {
    status = frame_trace_speech(samples, count, &rows, check, &error);
  });
  if (status > 0) raise_codec_error(status, error + ": " + lbc_status_text(status));
  if (status != LBC_OK) throw std::runtime_error(error);
  py::ssize_t n = static_cast<py::ssize_t>(rows.size());
  py::array_t<int32_t> cls(n), level(n);
  py::array_t<float> pitch(n), pv(n), resEnergy(n), energy(n);
  py::array_t<float> lpc({n, static_cast<py::ssize_t>(kTraceLpcOrder)});
  auto c = cls.mutable_unchecked<1>();
  auto l = level.mutable_unchecked<1>();
  auto p = pitch.mutable_unchecked<1>();
  auto v = pv.mutable_unchecked<1>();
  auto r = resEnergy.mutable_unchecked<1>();
  auto e = energy.mutable_unchecked<1>();
  auto a = lpc.mutable_unchecked<2>();
  for (py::ssize_t k = 0; k < n; ++k) {
    const TraceFrame &row = rows[static_cast<size_t>(k)];
    c(k) = row.frameClass;
    l(k) = row.level;
    p(k) = row.pitch;
    v(k) = row.pv;
    r(k) = row.resEnergy;
    e(k) = row.energy;
    for (int i = 0; i < kTraceLpcOrder; ++i) a(k, i) = row.lpc[i];
  }
  py::dict out;
  out["class"] = cls;
  out["pitch"] = pitch;
  out["pv"] = pv;
  out["res_energy"] = resEnergy;
  out["energy"] = energy;
  out["level"] = level;
  out["lpc"] = lpc;
  return out;
}

// The figures of tq8 info --json, under its keys.
py::dict tqs_info(const py::bytes &data) {
  TqsInfo info;
  tqs_info_add(&info, reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr())),
               static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
  tqs_info_end(&info);
  py::list classes;
  for (int64_t c : info.classes) classes.append(c);
  py::dict out;
  out["frames"] = info.frames;
  out["seconds"] = info.seconds;
  out["classes"] = classes;
  out["frame_bits"] = info.averageFrameBits;
  out["bit_rate"] = info.bitRate;
  out["disk_bit_rate"] = info.diskBitRate;
  out["trailing_bytes"] = info.trailingBytes;
  out["nonzero_padding_slots"] = info.nonzeroPaddingSlots;
  return out;
}

// What coded bytes of either kind hold: tqs_info's figures for .TQS, the
// keys of tq8 info --json for Ogg TQ8.
py::dict coded_info(const py::bytes &data) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr()));
  size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
  if (coded_kind_of(bytes, size, "read") != CODED_KIND_OGG) return tqs_info(data);
  CodedInfoReader r;
  coded_info_open(&r);
  CodedStatus status = coded_info_add(&r, bytes, size);
  if (status == CODED_OK) status = coded_info_end(&r);
  std::string error = coded_reader_error_text(&r.reader);
  CodedInfo info = r.info;
  coded_info_close(&r);
  if (status != CODED_OK) throw py::value_error("cannot read the data: " + error);
  const TqsInfo &t = info.slots;
  py::list classes, tags;
  for (int64_t c : t.classes) classes.append(c);
  for (const std::string &tag : info.tags) tags.append(py::str(tag));
  py::dict out;
  out["container"] = "ogg";
  out["frames"] = t.frames;
  out["seconds"] = info.seconds;
  out["samples"] = info.lengthKnown ? py::object(py::int_(info.length)) : py::none();
  out["classes"] = classes;
  out["frame_bits"] = t.averageFrameBits;
  out["bit_rate"] = t.bitRate;
  out["file_bit_rate"] = info.fileBitRate;
  out["bytes"] = info.counts.bytes;
  out["pre_skip"] = info.ogg.preSkip;
  out["input_rate"] = info.ogg.inputRate;
  out["lost_frames"] = info.counts.lost;
  out["damaged_pages"] = info.counts.damagedRegions;
  out["truncated"] = info.counts.truncated;
  out["vendor"] = py::str(info.vendor);
  out["tags"] = tags;
  return out;
}

// The names of the frame classes by number, as the first bits of a slot
// give them.
py::tuple class_names() {
  py::list names;
  for (int c = 0; lbc_class_name(c) != nullptr; ++c) names.append(lbc_class_name(c));
  return py::tuple(names);
}

py::tuple read_audio(const std::string &path) {
  AudioFile file{};
  bool missing = false;
  std::string error;
  bool ok = false;
  without_gil(
      [&](const StopCheck *check) { ok = read_audio_file(path, &file, &missing, check, &error); });
  if (!ok) {
    if (missing) {
      PyErr_SetString(PyExc_FileNotFoundError, error.c_str());
      throw py::error_already_set();
    }
    throw py::value_error(error);
  }
  auto *owned = new std::vector<float>(std::move(file.samples));
  py::capsule owner(owned, [](void *p) { delete static_cast<std::vector<float> *>(p); });
  py::ssize_t channels = file.channels;
  py::array_t<float> samples(
      {static_cast<py::ssize_t>(file.frames), channels},
      {static_cast<py::ssize_t>(sizeof(float)) * channels, static_cast<py::ssize_t>(sizeof(float))},
      owned->data(), owner);
  return py::make_tuple(samples, file.rate);
}

void load_plugin(const std::string &path) {
  std::string error;
  bool ok = false;
  without_gil([&](const StopCheck *) { ok = plugin_load(path.c_str(), &error); });
  if (!ok) {
    PyErr_SetString(PyExc_ImportError,
                    ("cannot load the tq8 plug-in " + path + ": " + error).c_str());
    throw py::error_already_set();
  }
}

}  // namespace

PYBIND11_MODULE(_tq8, m) {
  m.doc() = "Compiled core of the tq8 package; use the tq8 module.";
  g_codecError = PyErr_NewException("tq8.CodecError", PyExc_ValueError, nullptr);
  m.add_object("CodecError", py::handle(g_codecError));
  m.attr("__version__") = TQ8_VERSION_STRING;

  m.attr("SAMPLE_RATE") = LBC_SAMPLE_RATE;
  m.attr("FRAME_SAMPLES") = LBC_FRAME_SAMPLES;
  m.attr("SLOT_BYTES") = LBC_SLOT_BYTES;
  m.attr("ANALYSIS_DELAY") = LBC_ANALYSIS_DELAY;
  m.attr("CLASS_NAMES") = class_names();
  m.attr("MIN_WARP") = LBC_MIN_WARP;
  m.attr("MAX_WARP") = LBC_MAX_WARP;
  // Whether a decoder enhances its output unless asked: the client layer's default.
  m.attr("DEFAULT_ENHANCE") = DecoderStart{}.enhance;

  g_mainThread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.def("load_plugin", &load_plugin, py::arg("path"));
  // After the interpreter's last object is gone, before C++ static objects.
  Py_AtExit(unload_plugin_at_exit);
  m.def("to_speech", &to_speech, py::arg("samples"), py::arg("rate"));
  m.def("encode_speech", &encode_speech, py::arg("pcm"));
  m.def("decode_slots", &decode_slots, py::arg("data"), py::arg("warp"), py::arg("comfort_noise"),
        py::arg("enhance"), py::arg("loss"), py::arg("burst"), py::arg("seed"),
        py::arg("loss_pattern"), py::arg("ber"), py::arg("conceal"), py::arg("guard"));
  m.def("read_loss_pattern", &read_loss_pattern, py::arg("path"));
  m.def("audio_format", &audio_format, py::arg("data"), py::arg("whole"));
  m.attr("AUDIO_PROBE_BYTES") = kAudioProbeBytes;
  m.attr("DEFAULT_SEED") = static_cast<uint32_t>(CHANNEL_DEFAULT_SEED);
  m.def("trace_columns", &trace_columns, py::arg("pcm"));
  m.def("tqs_info", &tqs_info, py::arg("data"));
  m.def("coded_info", &coded_info, py::arg("data"));
  m.def(
      "coded_kind",
      [](const py::bytes &data) {
        return coded_kind_name(
            coded_kind_of(reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr())),
                          static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())), "read"));
      },
      py::arg("data"));
  m.def("encode_coded", &encode_coded, py::arg("pcm"), py::arg("container"), py::arg("tags"),
        py::arg("input_rate"), py::arg("frames_per_packet"), py::arg("frames_per_page"));
  m.def("decode_coded", &decode_coded, py::arg("data"), py::arg("warp"), py::arg("comfort_noise"),
        py::arg("enhance"), py::arg("loss"), py::arg("burst"), py::arg("seed"),
        py::arg("loss_pattern"), py::arg("ber"), py::arg("conceal"), py::arg("guard"));
  m.def(
      "container_of_name",
      [](const std::string &path) { return coded_kind_name(coded_kind_of_name(path.c_str())); },
      py::arg("path"));
  m.attr("DEFAULT_FRAMES_PER_PACKET") = TQ8_OGG_DEFAULT_FRAMES_PER_PACKET;
  m.attr("DEFAULT_FRAMES_PER_PAGE") = TQ8_OGG_DEFAULT_FRAMES_PER_PAGE;
  m.def("read_audio", &read_audio, py::arg("path"));
  m.def("status_text", &lbc_status_text, py::arg("status"));

  py::class_<EncoderStream>(m, "EncoderStream")
      .def(py::init<>())
      .def("feed", &EncoderStream::feed, py::arg("pcm"))
      .def("finish", &EncoderStream::finish);
  py::class_<DecoderStream>(m, "DecoderStream")
      .def(py::init<double, bool, double, double, const py::int_ &, const py::object &, double,
                    const std::string &, int>(),
           py::arg("warp"), py::arg("enhance"), py::arg("loss"), py::arg("burst"), py::arg("seed"),
           py::arg("loss_pattern"), py::arg("ber"), py::arg("conceal"), py::arg("guard"))
      .def("feed", &DecoderStream::feed, py::arg("data"))
      .def("finish", &DecoderStream::finish)
      .def("conceal", &DecoderStream::conceal, py::arg("slots"))
      .def("counts", &DecoderStream::counts)
      .def("set_warp", &DecoderStream::set_warp, py::arg("warp"))
      .def("set_comfort_noise", &DecoderStream::set_comfort_noise, py::arg("frames"));
}
