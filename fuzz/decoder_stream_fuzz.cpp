// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the decoder stream as a host drives it: the plug-in module is loaded
// through the host stand-in once, and every input opens a stream on fuzzed
// ".TQS" bytes and runs a fuzzed sequence of process calls of any piece size,
// warp factors (in and out of range, NaN and infinity patterns),
// comfort-noise frames, seeks, attribute reads and preferences.
//
// Input layout:
//   byte 0       flags: bits 0-2 an allocation to fail at open (1..3 fail
//                the record, outBuffer, inBuffer), bits 3-4 how totalSize is
//                chosen (data size, 0, a fuzzed word, half the data size),
//                bit 5 a second stream opened, run and closed every 16
//                operations (its open and close prepare and undo the shared
//                FFT tables under the first stream)
//                bits 6-7 the warp of the closing replay (1.0, 0.5, 1.5, 2.3)
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations, then the compressed input
//
// What must hold, beyond no crash: a fresh stream on the input delivers
// exactly the samples of the codec core decoding the same slots (see
// compare_with_core); process returns 0..count and zero-fills
// the rest when the input has ended; every fetch asks for one 6-byte slot;
// every output sample lies within +-32000; "Position", "Percent done",
// plugin_name::kComfortNoiseFrames and every other attribute follow a model of the
// stream; the stream's slot descriptor stays inside its ring; the decoder's
// state stays finite and in range and keeps an accepted warp factor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tq8client/plinth_client.h>
#include "fuzz_support.h"
#include "plugin/internal/codec_stream.h"
#include "stream_support.h"

namespace {

PluginHost g_host;
StreamApi g_api{};

// The fetch side: the compressed input in memory (MemoryInput of the client
// header) plus what the checks need to know about the latest fetches.
struct Input {
  MemoryInput memory;
  int64_t returned = 0;  // bytes handed to the stream in all fetches
  int shortFetches = 0;  // fetches that returned less than they asked for
};

int32_t TQ8_HOSTCALL fetch(ZephWord user, void *destination, int32_t count, int32_t offset) {
  Input *in = reinterpret_cast<Input *>(user);
  FUZZ_CHECK(count == LBC_SLOT_BYTES, "fetch of %d bytes", count);
  FUZZ_CHECK(offset == -1, "fetch offset %d", offset);
  int32_t n = memory_fetch(reinterpret_cast<ZephWord>(&in->memory), destination, count, offset);
  in->returned += n;
  if (n < count) in->shortFetches += 1;
  return n;
}

// What the host can know about the stream, advanced alongside it.
struct Model {
  int32_t totalSize = 0;
  int32_t pendingSeek = 0;  // open leaves a pending seek to 0
  uint32_t position = 0;
  float warp = 1.0f;
  int32_t comfortFrames = 0;
  int32_t requested[3] = {-1, -1, -1};  // preferences 18, 19, 20
  // Sample assembly across calls: output bytes come in frames of 360, low
  // byte first; a call may end between the two bytes of a sample.
  bool haveLow = false;
  uint8_t low = 0;
};

ZephWord word(int32_t v) { return static_cast<ZephWord>(v); }

ZephWord expected_percent(const Model &m) {
  if (m.position == 0 || m.totalSize == 0) return 0;
  long double percent =
      static_cast<long double>(m.position) * 100.0L / static_cast<long double>(m.totalSize);
  return word(static_cast<int32_t>(fuzz::bits_of_float(static_cast<float>(percent))));
}

ZephWord expected_attribute(const Model &m, int32_t number) {
  switch (number) {
    case 6: return 1244;
    case 7: return 8000;
    case 8: return 0;
    case 9: return 1;
    case 10: return 1244;
    case 11: return 8000;
    case 12: return 16;
    case 13: return 1;
    case 14: return static_cast<ZephWord>(m.position);
    case 15: return expected_percent(m);
    case 16: return 6;
    case 18: return word(m.requested[0]);
    case 19: return word(m.requested[1]);
    case 20: return word(m.requested[2]);
    case 21: return word(static_cast<int32_t>(fuzz::bits_of_float(m.warp)));
    case 22: return word(m.comfortFrames);
    default: return -1;
  }
}

void check_attribute(ZubStream s, const Model &m, int32_t number) {
  ZephWord got = g_api.attribute(s, number);
  ZephWord want = expected_attribute(m, number);
  FUZZ_CHECK(got == want, "attribute %d = %lld, expected %lld", number, static_cast<long long>(got),
             static_cast<long long>(want));
}

// The slot descriptor and the output buffer bookkeeping stay in range.
void check_stream(const CodecStream *s) {
  FUZZ_CHECK(s->outAvail == 0 || s->outAvail == LBC_BLOCK_BYTES, "outAvail %d", s->outAvail);
  FUZZ_CHECK(s->outRead >= 0 && s->outRead <= s->outAvail, "outRead %d of %d", s->outRead,
             s->outAvail);
  const LbcFrameBuffer &f = s->frame;
  FUZZ_CHECK(f.size == LBC_SLOT_BYTES, "slot size %d", f.size);
  FUZZ_CHECK(f.readByte < f.size && f.readBit <= 7, "read position (%d, %d)", f.readByte,
             f.readBit);
  FUZZ_CHECK(f.writeByte < f.size && f.writeBit <= 7, "write position (%d, %d)", f.writeByte,
             f.writeBit);
  FUZZ_CHECK(f.sampleCount == 0 || f.sampleCount == LBC_FRAME_SAMPLES, "sampleCount %d",
             f.sampleCount);
  fuzz::check_decoder_state(s->codec);
  // Buffered output is the frame the codec's synthesis completed last.
  const OutputBuffer *o = static_cast<const DecoderState *>(s->codec->state)->output;
  const int16_t *completed = o->ready == 1 ? o->bufferA : o->ready == 2 ? o->bufferB : nullptr;
  if (s->outAvail == LBC_BLOCK_BYTES && completed) {
    FUZZ_CHECK(std::memcmp(s->outBuffer, completed, LBC_BLOCK_BYTES) == 0,
               "buffered output differs from the synthesized frame");
  }
}

// Feeds the bytes a process call delivered through the sample assembly: the
// first `first` bytes continue the frame at offset `start`, the rest are
// whole frames from offset 0 (every refill restarts the frame).
void check_samples(Model *m, const uint8_t *out, int32_t n, int32_t first, int32_t start) {
  int32_t offset = start;
  for (int32_t i = 0; i < n; ++i) {
    if (i == first) offset = 0;
    if (offset % 2 == 0) {
      m->low = out[i];
      m->haveLow = true;
    } else {
      FUZZ_CHECK(m->haveLow, "high byte without its low byte at %d", i);
      int16_t sample = static_cast<int16_t>(m->low | (out[i] << 8));
      FUZZ_CHECK(sample >= -fuzz::kSampleLimit && sample <= fuzz::kSampleLimit, "output sample %d",
                 sample);
      m->haveLow = false;
    }
    offset = (offset + 1) % LBC_BLOCK_BYTES;
  }
}

void process(ZubStream s, Model *m, Input *in, int32_t count) {
  CodecStream *cs = s;
  int32_t buffered = cs->outAvail - cs->outRead;
  int32_t start = cs->outRead;
  if (start % 2 == 0) m->haveLow = false;
  int fetchesBefore = in->memory.fetches;
  int64_t returnedBefore = in->returned;
  int shortBefore = in->shortFetches;

  std::vector<uint8_t> out(count > 0 ? static_cast<size_t>(count) : 1, 0xA5);
  int32_t n = g_api.process(s, out.data(), count);

  if (count <= 0) {
    FUZZ_CHECK(n == 0, "process(%d) returned %d", count, n);
    FUZZ_CHECK(in->memory.fetches == fetchesBefore, "process(%d) fetched", count);
    return;
  }
  FUZZ_CHECK(n >= 0 && n <= count, "process(%d) returned %d", count, n);
  int32_t first = buffered < count ? buffered : count;
  FUZZ_CHECK(n >= first, "process(%d) returned %d with %d bytes buffered", count, n, buffered);
  if (n < count) {
    for (int32_t i = n; i < count; ++i) {
      FUZZ_CHECK(out[static_cast<size_t>(i)] == 0, "byte %d of the zero-filled rest is %d", i,
                 out[static_cast<size_t>(i)]);
    }
    FUZZ_CHECK(in->shortFetches > shortBefore, "process(%d) returned %d without a short fetch",
               count, n);
    FUZZ_CHECK(in->memory.pos == in->memory.data.size(), "short output before the input ended");
  }
  check_samples(m, out.data(), n, first, start);

  // Model: a request beyond the buffered bytes refills, and the first
  // refill applies a pending seek.
  bool refilled = count > buffered;
  if (refilled) {
    if (m->pendingSeek != -1) m->position = static_cast<uint32_t>(m->pendingSeek);
    m->pendingSeek = -1;
  }
  m->position += static_cast<uint32_t>(in->returned - returnedBefore);
  bool fetched = in->memory.fetches != fetchesBefore;
  FUZZ_CHECK(refilled || !fetched, "fetch without a refill");

  // Comfort-noise refills count the preference down and never fetch.
  int32_t comfort = static_cast<int32_t>(g_api.attribute(s, PREF_COMFORT_NOISE));
  if (!refilled || m->comfortFrames <= 0) {
    FUZZ_CHECK(comfort == m->comfortFrames, "comfort frames %d, expected %d", comfort,
               m->comfortFrames);
  } else {
    FUZZ_CHECK(comfort >= 0 && comfort < m->comfortFrames, "comfort frames %d after %d", comfort,
               m->comfortFrames);
    if (fetched) FUZZ_CHECK(comfort == 0, "fetched with %d comfort frames pending", comfort);
  }
  m->comfortFrames = comfort;

  check_attribute(s, *m, ATTR_POSITION);
  check_attribute(s, *m, ATTR_PERCENT_DONE);
  check_stream(cs);

  // A slot fetched in full is decoded after the stream's warp is passed on:
  // an accepted factor must then be the codec's.
  const DecoderState *state = static_cast<const DecoderState *>(cs->codec->state);
  bool decodedFullSlot = in->returned - returnedBefore >= LBC_SLOT_BYTES;
  if (decodedFullSlot && fuzz::warp_accepted(m->warp)) {
    FUZZ_CHECK(state->warp == m->warp, "codec warp %g, stream warp %g",
               static_cast<double>(state->warp), static_cast<double>(m->warp));
  }
}

int32_t piece_special(uint8_t b) {
  static const int32_t kPieces[] = {0,    -1,   -360, 1,    2,    3,    5,     6,         179,
                                    180,  181,  359,  360,  361,  719,  720,   721,       1080,
                                    1800, 3599, 3600, 4096, 8191, 8192, 16384, INT32_MIN, 65536};
  return kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
}

int32_t comfort_value(uint8_t b, FuzzReader *ops) {
  if (b < 200) return b % 12;
  switch (b % 8) {
    case 0: return -1;
    case 1: return -2;
    case 2: return INT32_MIN;
    case 3: return 100;
    case 4: return 400;
    // Any word, kept to what a single input can work through: a count in
    // the billions after a call that delivered no samples makes every
    // process call spin through that many comfort-noise refills.
    case 5: return static_cast<int32_t>(ops->u16()) - 1000;
    default: return 0;
  }
}

// A short-lived second stream on the same input: two frames, then close.
void side_stream(const std::vector<uint8_t> &data) {
  Input in;
  in.memory.data = data;
  ZubStream s = g_api.open(reinterpret_cast<ZephWord>(&in), fetch, 0);
  FUZZ_CHECK(s != nullptr, "second open failed");
  Model m;
  process(s, &m, &in, 720);
  FUZZ_CHECK(g_api.close(s) == 0, "second close");
}

// The oracle of the samples: a fresh stream on (the first slots of) the
// input, read to its end at a fixed warp, must deliver exactly the PCM of the
// codec core's decoder driven alike: one decode call per refill, a new slot
// whenever the decoder needs input, the stream's slot positions.
void compare_with_core(const std::vector<uint8_t> &data, float warp) {
  const size_t kMaxSlots = 8;
  Input in;
  size_t bytes =
      data.size() < kMaxSlots * LBC_SLOT_BYTES ? data.size() : kMaxSlots * LBC_SLOT_BYTES;
  in.memory.data.assign(data.begin(), data.begin() + static_cast<long>(bytes));
  ZubStream s = g_api.open(reinterpret_cast<ZephWord>(&in), fetch, 0);
  FUZZ_CHECK(s != nullptr, "replay open failed");
  g_api.set_float(s, plugin_name::kWarpFactor, warp);
  std::vector<uint8_t> streamed;
  uint8_t piece[LBC_BLOCK_BYTES];
  for (;;) {
    int32_t n = g_api.process(s, piece, LBC_BLOCK_BYTES);
    streamed.insert(streamed.end(), piece, piece + n);
    if (n < LBC_BLOCK_BYTES) break;
  }
  FUZZ_CHECK(g_api.close(s) == 0, "replay close");

  LbcHandle *core = nullptr;
  FUZZ_CHECK(lbc_decoder_create(&core) == LBC_OK, "core decoder");
  std::vector<uint8_t> expected;
  uint8_t slot[LBC_SLOT_BYTES] = {0, 0, 0, 0, 0, 0};
  int16_t pcm[LBC_FRAME_SAMPLES];
  size_t next = 0;
  for (;;) {
    uint8_t needsInput = 0;
    FUZZ_CHECK(lbc_needs_input(core, &needsInput) == LBC_OK, "core needs input");
    if (needsInput) {
      if (next + LBC_SLOT_BYTES > bytes) break;
      std::memcpy(slot, in.memory.data.data() + next, LBC_SLOT_BYTES);
      next += LBC_SLOT_BYTES;
    }
    lbc_set_warp(core, warp);
    LbcFrameBuffer f = {pcm, 0, slot, LBC_SLOT_BYTES, 0, 0, LBC_SLOT_BYTES - 1, 7};
    FUZZ_CHECK(lbc_decode_frame(core, &f) == LBC_OK, "core decode");
    const uint8_t *samples = reinterpret_cast<const uint8_t *>(pcm);
    expected.insert(expected.end(), samples, samples + f.sampleCount * 2);
  }
  FUZZ_CHECK(lbc_decoder_destroy(&core) == LBC_OK, "core decoder destroy");
  FUZZ_CHECK(streamed.size() == expected.size(), "stream delivered %zu bytes, the core %zu",
             streamed.size(), expected.size());
  for (size_t i = 0; i < streamed.size(); ++i) {
    FUZZ_CHECK(streamed[i] == expected[i], "byte %zu of sample %zu: stream %02x, core %02x", i,
               i / 2, streamed[i], expected[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::load_plugin(&g_host, TQ8_PLUGIN_PATH);
  g_api = g_host.decoder;
  // The numbers the host finds by name are the ones the checks use.
  namespace n = plugin_name;
  FUZZ_CHECK(g_api.number(n::kWarpFactor, ZEPH_ENTRY_PREFERENCE) == PREF_WARP_FACTOR,
             "warp number");
  FUZZ_CHECK(g_api.number(n::kComfortNoiseFrames, ZEPH_ENTRY_PREFERENCE) == PREF_COMFORT_NOISE,
             "comfort number");
  FUZZ_CHECK(g_api.number(n::kPosition) == ATTR_POSITION, "position number");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput input;
  if (!split_input(data, size, &input)) return 0;
  const uint8_t flags = input.flags;
  FuzzReader &ops = input.ops;

  int failAt = flags & 7;
  if (failAt >= 1 && failAt <= 3) fuzz::check_open_failure(g_api, failAt - 1);

  Input in;
  in.memory.data.assign(input.payload, input.payload + input.payloadSize);
  Model m;
  switch ((flags >> 3) & 3) {
    case 0: m.totalSize = static_cast<int32_t>(in.memory.data.size()); break;
    case 1: m.totalSize = 0; break;
    case 2: m.totalSize = static_cast<int32_t>(ops.u32()); break;
    default: m.totalSize = static_cast<int32_t>(in.memory.data.size() / 2); break;
  }
  long live = plinth_mem_live_blocks();
  ZubStream s = g_api.open(reinterpret_cast<ZephWord>(&in), fetch, m.totalSize);
  FUZZ_CHECK(s != nullptr, "open failed");
  FUZZ_CHECK(in.memory.fetches == 0, "open fetched");
  for (int32_t number = 6; number <= 22; ++number) check_attribute(s, m, number);

  int steps = 0;
  while (!ops.done() && steps++ < 400) {
    if ((flags & 0x20) && steps % 16 == 8) side_stream(in.memory.data);
    uint8_t op = ops.u8();
    switch (op % 10) {
      case 0: process(s, &m, &in, 1 + ops.u8()); break;
      case 1: process(s, &m, &in, ops.u16() % 8193); break;
      case 2: process(s, &m, &in, piece_special(ops.u8())); break;
      case 3:
      case 4: {
        float w = op % 10 == 3 ? fuzz::float_of_bits(ops.u32()) : fuzz::interesting_warp(ops.u8());
        ZephWord previous = g_api.set_float(s, plugin_name::kWarpFactor, w);
        FUZZ_CHECK(previous == expected_attribute(m, PREF_WARP_FACTOR), "previous warp");
        m.warp = w;
        check_attribute(s, m, PREF_WARP_FACTOR);
        break;
      }
      case 5: {
        int32_t v = comfort_value(ops.u8(), &ops);
        ZephWord previous = g_api.set(s, plugin_name::kComfortNoiseFrames, v);
        FUZZ_CHECK(previous == word(m.comfortFrames), "previous comfort frames");
        m.comfortFrames = v;
        break;
      }
      case 6: {
        uint8_t kind = ops.u8();
        int32_t offset;
        switch (kind % 4) {
          case 0: offset = -2; break;
          case 1: offset = static_cast<int32_t>(ops.u32()); break;
          case 2: offset = 6 * ops.u8(); break;
          default: offset = -1 - (kind >> 2); break;
        }
        FUZZ_CHECK(g_api.seek(s, offset) == 0, "seek status");
        if (offset == -2) {
          m.pendingSeek = -1;
        } else {
          m.pendingSeek = offset;
          FUZZ_CHECK(s->outAvail == 0 && s->outRead == 0, "seek kept buffered output");
          m.haveLow = false;
        }
        break;
      }
      case 7: check_attribute(s, m, static_cast<int32_t>(ops.u8() % 34) - 4); break;
      case 8: {
        uint8_t which = ops.u8();
        ZephWord value = word(static_cast<int32_t>(ops.u32()));
        static const int32_t kOther[] = {6, 14, 15, 16, 17, 23, -1, 0, 1000};
        if (which % 2 == 0) {
          int32_t number = 18 + (which >> 1) % 3;
          ZephWord previous = g_api.setPreference(s, number, &value);
          FUZZ_CHECK(previous == word(m.requested[number - 18]), "previous of preference %d",
                     number);
          m.requested[number - 18] = static_cast<int32_t>(value);
        } else {
          int32_t number = kOther[(which >> 1) % (sizeof kOther / sizeof kOther[0])];
          FUZZ_CHECK(g_api.setPreference(s, number, &value) == -1, "preference %d accepted",
                     number);
        }
        break;
      }
      default: {
        // Drain: whole frames until the output stops.
        int32_t piece = LBC_BLOCK_BYTES * (1 + ops.u8() % 4);
        int shortBefore = in.shortFetches;
        for (int i = 0; i < 64 && in.shortFetches == shortBefore; ++i) process(s, &m, &in, piece);
        break;
      }
    }
  }
  for (int32_t number = 6; number <= 22; ++number) check_attribute(s, m, number);
  FUZZ_CHECK(g_api.close(s) == 0, "close status");
  static const float kReplayWarps[] = {1.0f, 0.5f, 1.5f, 2.3f};
  compare_with_core(in.memory.data, kReplayWarps[flags >> 6]);
  FUZZ_CHECK(plinth_mem_live_blocks() == live, "close left %ld host blocks",
             plinth_mem_live_blocks() - live);
  return 0;
}
