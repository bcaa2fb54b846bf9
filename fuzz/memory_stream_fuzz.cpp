// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the driver of a plug-in stream fed from memory (tools/memory_stream,
// which the Python package and the WebAssembly module share): the same input
// goes through two streams of the loaded plug-in, once in one piece with the
// end at once and once in fuzzed pieces, each run asking the stream for a
// fuzzed number of bytes a call, with the output taken at fuzzed points. The
// decoder gets the same warp factor and comfort-noise frames on both sides.
//
// Input layout:
//   byte 0       flags: bit 0 the decoder (else the encoder), bit 1 sets a
//                warp factor, bit 2 comfort-noise frames, bit 3 repeats
//                the payload, bit 4 first opens with a host allocation
//                failing
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations (the settings first: warp, comfort
//                frames, request size, total size, repeats, failing
//                allocation), then the stream's input (PCM or ".TQS" slots)
//
// Operations (op % 8): 0 append 1+b bytes, 1 append u16 bytes, 2 append up
// to one byte before, at or after the next block or slot boundary, 3 append
// nothing, 4 append 1+b%8 whole blocks or slots, 5 run, 6 take the output,
// 7 run twice. An append is followed by a run unless bit 7 of its op is set.
// After the operations the rest of the input is appended and the stream run
// to its end.
//
// What must hold: every run succeeds on both sides; the output taken so far
// is always a prefix of the one-piece output and the whole is byte for byte
// the same; after a run before the end less than one block or slot waits,
// the encoder has delivered one slot per whole block it was given, and the
// stream's position is the input it consumed; at the end nothing waits, a
// further run delivers nothing, the encoder has made one slot per started
// block and the decoder at warp 1 without comfort noise one frame per whole
// slot; a failed open leaves nothing to close; closing frees every block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tq8client/memory_stream.h>
#include <tq8client/plinth_client.h>
#include "fuzz_support.h"
#include "providers.h"
#include "stream_support.h"

namespace {

PluginHost g_host;

// Bounds of the input per run, so that a run stays short while the queues
// still grow more than once: 32 PCM blocks or 128 slots (at most 640 frames
// of output at the largest warp).
const size_t kMaxEncoderInput = 32 * LBC_BLOCK_BYTES;
const size_t kMaxDecoderInput = 128 * LBC_SLOT_BYTES;

// The request of the one-piece side: a large one, 256 slots or 16 frames
// of PCM.
const int32_t kEncoderPiece = 256 * LBC_SLOT_BYTES;
const int32_t kDecoderPiece = 16 * LBC_BLOCK_BYTES;

// Request sizes of the pieced side: 1, around a slot, a sample, a frame and
// the command's pieces.
int32_t piece_of(FuzzReader *r) {
  static const int32_t kPieces[] = {1,   2,   3,   5,   6,   7,   11,  12,   13,
                                    179, 180, 359, 360, 361, 719, 720, 1536, 5760};
  uint8_t pick = r->u8();
  const size_t n = sizeof kPieces / sizeof kPieces[0];
  if (pick < 2 * n) return kPieces[pick % n];
  return 1 + r->u16();
}

int32_t comfort_frames_of(uint8_t pick) {
  static const int32_t kFrames[] = {0, 1, 2, 3, 4, 7, 16, 40, -1, INT32_MIN};
  return kFrames[pick % (sizeof kFrames / sizeof kFrames[0])];
}

struct Settings {
  bool decoder;
  bool setWarp;
  float warp;
  bool setComfort;
  int32_t comfortFrames;
  int32_t totalSize;
};

const StreamApi &api_of(const Settings &s) { return s.decoder ? g_host.decoder : g_host.encoder; }

void apply_settings(const Settings &settings, MemoryStream *m) {
  if (!settings.decoder) return;
  // As the bindings set them: by name, before the first run.
  if (settings.setWarp) m->api.set_float(m->stream, plugin_name::kWarpFactor, settings.warp);
  if (settings.setComfort)
    m->api.set(m->stream, plugin_name::kComfortNoiseFrames, settings.comfortFrames);
}

void open_or_fail(const Settings &settings, int32_t piece, MemoryStream *m) {
  // A request of no bytes could never end a run: refused before any stream.
  MemoryStream none;
  FUZZ_CHECK(!memory_stream_open(&none, api_of(settings), piece > 0 ? 1 - piece : piece, 0) &&
                 none.stream == nullptr,
             "a request of %d bytes was taken", piece > 0 ? 1 - piece : piece);
  FUZZ_CHECK(memory_stream_open(m, api_of(settings), piece, settings.totalSize), "open failed: %s",
             api_of(settings).error());
  apply_settings(settings, m);
}

// A host allocation failing at open: no stream, the provider's text, nothing
// left allocated, and the record may still be closed.
void check_open_failure(const Settings &settings, int k) {
  long live = plinth_mem_live_blocks();
  MemoryStream m;
  plinth_mem_fail_after(k);
  bool opened = memory_stream_open(&m, api_of(settings), 1, settings.totalSize);
  plinth_mem_fail_after(-1);
  FUZZ_CHECK(!opened && m.stream == nullptr, "open succeeded with allocation %d failing", k);
  FUZZ_CHECK(std::strcmp(api_of(settings).error(), "Out of memory") == 0, "error text '%s'",
             api_of(settings).error());
  memory_stream_close(&m);
  memory_stream_close(&m);
  FUZZ_CHECK(plinth_mem_live_blocks() == live, "failed open left %ld blocks",
             plinth_mem_live_blocks() - live);
}

// The pieced side and what its caller knows.
struct Pieced {
  MemoryStream m;
  const std::vector<uint8_t> *input;
  const std::vector<uint8_t> *whole;  // the one-piece output
  int32_t unit;                       // bytes of a PCM block or a slot
  bool decoder;
  size_t appended = 0;
  std::vector<uint8_t> taken;
};

void append(Pieced *p, size_t bytes) {
  size_t left = p->input->size() - p->appended;
  if (bytes > left) bytes = left;
  uint8_t *destination = nullptr;
  FUZZ_CHECK(memory_stream_reserve_input(&p->m, static_cast<int32_t>(bytes), &destination),
             "reserve of %zu bytes refused", bytes);
  FUZZ_CHECK(bytes == 0 || destination != nullptr, "reserve gave no place");
  if (bytes > 0) std::memcpy(destination, p->input->data() + p->appended, bytes);
  p->appended += bytes;
}

// memcmp that accepts the null data of empty vectors.
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// What is delivered so far, taken or not: a prefix of the one-piece output.
size_t check_prefix(const Pieced &p) {
  size_t held = static_cast<size_t>(memory_stream_output_size(&p.m));
  size_t total = p.taken.size() + held;
  FUZZ_CHECK(total <= p.whole->size(), "%zu bytes out in pieces, %zu in one", total,
             p.whole->size());
  FUZZ_CHECK(same_bytes(p.taken.data(), p.whole->data(), p.taken.size()),
             "taken output differs from the one-piece output");
  FUZZ_CHECK(same_bytes(memory_stream_output(&p.m), p.whole->data() + p.taken.size(), held),
             "held output differs from the one-piece output at byte %zu", p.taken.size());
  return total;
}

void take(Pieced *p) {
  const uint8_t *out = memory_stream_output(&p->m);
  p->taken.insert(p->taken.end(), out, out + memory_stream_output_size(&p->m));
  memory_stream_take(&p->m);
  FUZZ_CHECK(memory_stream_output_size(&p->m) == 0, "take left %d bytes",
             memory_stream_output_size(&p->m));
}

void run(Pieced *p) {
  MemoryStreamStatus status = memory_stream_run(&p->m, false);
  FUZZ_CHECK(status == MEMORY_STREAM_OK, "run status %d after %zu bytes", status, p->appended);
  int32_t pending = memory_stream_pending(&p->m);
  FUZZ_CHECK(pending >= 0 && pending < p->unit, "%d bytes wait after a run", pending);
  size_t consumed = p->appended - static_cast<size_t>(pending);
  ZephWord position = p->m.api.attribute(p->m.stream, ATTR_POSITION);
  FUZZ_CHECK(position == static_cast<ZephWord>(consumed), "position %lld after %zu bytes",
             static_cast<long long>(position), consumed);
  size_t out = check_prefix(*p);
  if (!p->decoder) {
    size_t slots = consumed / LBC_BLOCK_BYTES;
    FUZZ_CHECK(out == slots * LBC_SLOT_BYTES, "%zu bytes out for %zu whole blocks", out, slots);
  }
}

// The pieced side, driven by the operations.
void run_in_pieces(Pieced *p, FuzzReader *ops) {
  int steps = 0;
  while (!ops->done() && steps++ < 400) {
    uint8_t op = ops->u8();
    bool isAppend = true;
    switch (op % 8) {
      case 0: append(p, 1 + ops->u8()); break;
      case 1: append(p, ops->u16()); break;
      case 2: {
        size_t unit = static_cast<size_t>(p->unit);
        size_t boundary = (p->appended / unit + 1) * unit;
        size_t target = boundary + ops->u8() % 3 - 1;
        append(p, target > p->appended ? target - p->appended : 0);
        break;
      }
      case 3: append(p, 0); break;
      case 4: append(p, static_cast<size_t>(p->unit) * (1 + ops->u8() % 8)); break;
      case 5:
        isAppend = false;
        run(p);
        break;
      case 6:
        isAppend = false;
        take(p);
        break;
      default:
        isAppend = false;
        run(p);
        run(p);
        break;
    }
    if (isAppend && !(op & 0x80)) run(p);
  }
  append(p, p->input->size() - p->appended);
  FUZZ_CHECK(memory_stream_run(&p->m, true) == MEMORY_STREAM_OK, "final run status");
  take(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::load_plugin(&g_host, TQ8_PLUGIN_PATH);
  FUZZ_CHECK(g_host.decoder.number(plugin_name::kPosition) == ATTR_POSITION, "position number");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in;
  if (!split_input(data, size, &in)) return 0;
  FuzzReader &ops = in.ops;

  Settings settings{};
  settings.decoder = in.flags & 1;
  settings.setWarp = in.flags & 2;
  uint8_t warpPick = ops.u8();
  settings.warp =
      warpPick & 1 ? fuzz::float_of_bits(ops.u32()) : fuzz::interesting_warp(warpPick >> 1);
  settings.setComfort = in.flags & 4;
  settings.comfortFrames = comfort_frames_of(ops.u8());
  int32_t piece = piece_of(&ops);
  uint8_t totalPick = ops.u8();
  int repeats = 1 + ops.u8() % 16;
  int failAt = ops.u8() % 3;

  size_t limit = settings.decoder ? kMaxDecoderInput : kMaxEncoderInput;
  std::vector<uint8_t> input;
  for (int k = 0; k < ((in.flags & 8) ? repeats : 1) && input.size() < limit; ++k) {
    input.insert(input.end(), in.payload, in.payload + in.payloadSize);
  }
  if (input.size() > limit) input.resize(limit);
  switch (totalPick % 4) {
    case 0: settings.totalSize = static_cast<int32_t>(input.size()); break;
    case 1: settings.totalSize = 0; break;
    case 2: settings.totalSize = -1; break;
    default: settings.totalSize = static_cast<int32_t>(input.size() / 2); break;
  }

  long live = plinth_mem_live_blocks();
  if (in.flags & 16) check_open_failure(settings, failAt);

  // The whole input in one piece, ended at once.
  MemoryStream whole;
  open_or_fail(settings, settings.decoder ? kDecoderPiece : kEncoderPiece, &whole);
  uint8_t *destination = nullptr;
  FUZZ_CHECK(memory_stream_reserve_input(&whole, static_cast<int32_t>(input.size()), &destination),
             "reserve of the whole input refused");
  if (!input.empty()) std::memcpy(destination, input.data(), input.size());
  FUZZ_CHECK(memory_stream_run(&whole, true) == MEMORY_STREAM_OK, "one-piece run status");
  const uint8_t *wholeOut = memory_stream_output(&whole);
  std::vector<uint8_t> expected(wholeOut, wholeOut + memory_stream_output_size(&whole));

  Pieced p{};
  p.input = &input;
  p.whole = &expected;
  p.decoder = settings.decoder;
  p.unit = settings.decoder ? LBC_SLOT_BYTES : LBC_BLOCK_BYTES;
  open_or_fail(settings, piece, &p.m);
  run_in_pieces(&p, &ops);
  FUZZ_CHECK(p.taken.size() == expected.size() &&
                 same_bytes(p.taken.data(), expected.data(), expected.size()),
             "%zu bytes out in pieces, %zu in one", p.taken.size(), expected.size());

  for (MemoryStream *m : {&whole, &p.m}) {
    FUZZ_CHECK(memory_stream_pending(m) == 0, "%d bytes wait after the end",
               memory_stream_pending(m));
    ZephWord position = m->api.attribute(m->stream, ATTR_POSITION);
    FUZZ_CHECK(position == static_cast<ZephWord>(input.size()), "position %lld for %zu bytes",
               static_cast<long long>(position), input.size());
    memory_stream_take(m);
    FUZZ_CHECK(memory_stream_run(m, true) == MEMORY_STREAM_OK && memory_stream_output_size(m) == 0,
               "a run after the end delivered %d bytes", memory_stream_output_size(m));
  }

  if (!settings.decoder) {
    size_t slots = (input.size() + LBC_BLOCK_BYTES - 1) / LBC_BLOCK_BYTES;
    FUZZ_CHECK(expected.size() == slots * LBC_SLOT_BYTES, "%zu bytes of slots for %zu input bytes",
               expected.size(), input.size());
  } else if ((!settings.setWarp || settings.warp == 1.0f || !fuzz::warp_accepted(settings.warp)) &&
             (!settings.setComfort || settings.comfortFrames <= 0)) {
    size_t frames = input.size() / LBC_SLOT_BYTES;
    FUZZ_CHECK(expected.size() == frames * LBC_BLOCK_BYTES, "%zu bytes of PCM for %zu slots",
               expected.size(), frames);
  }

  memory_stream_close(&whole);
  memory_stream_close(&p.m);
  memory_stream_close(&p.m);
  FUZZ_CHECK(plinth_mem_live_blocks() == live, "close left %ld host blocks",
             plinth_mem_live_blocks() - live);
  return 0;
}
