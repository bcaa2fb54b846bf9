// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the encoder stream as a host drives it: the plug-in module is loaded
// through the host stand-in once, and every input opens a stream on PCM built
// from a fuzzed description (raw samples, silence, DC, full-scale square
// waves, clicks, sines, noise, alternating full scale, ramps, chirps,
// overdriven sines, repeats) and pulls the ".TQS" output in fuzzed piece
// sizes between attribute reads. A second encoder of the static core, fed the
// same blocks, gives the expected slots and exposes the analysis state.
//
// Input layout:
//   byte 0       flags: bits 0-1 an allocation to fail at open (1..3),
//                bits 2-3 how totalSize is chosen, bit 4 the rest is raw
//                PCM instead of a description, bit 5 drops the last byte
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations, then the PCM description
//
// What must hold: every slot is 6 bytes holding one frame of 2, 15, 38 or 41
// bits with every bit after the frame 0, and equals the core encoder's slot
// for the same block; one slot per 360 input bytes (the last block padded
// with zeros); process returns 0..count and zero-fills the rest when the
// input has ended; "Actual bits encoded last frame", "Position", "Percent
// done" and the other attributes follow a model of the stream; the analysis
// state stays finite, the voicing within 0..1 and every index within its
// field.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tq8client/plinth_client.h>
#include "analysis/analysis_state.h"
#include "codec/base/memory.h"
#include "fuzz_support.h"
#include "providers.h"
#include "stream_support.h"

namespace {

PluginHost g_host;
StreamApi g_api{};

const int kMaxSamples = LBC_FRAME_SAMPLES * 40;  // 40 frames, 0.9 s, per input

int16_t clamp16(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// Amplitudes that matter most: full scale both ways, zero, tiny.
int16_t level_of(uint8_t b) {
  switch (b % 8) {
    case 0: return 32767;
    case 1: return -32768;
    case 2: return 0;
    case 3: return 1;
    case 4: return -1;
    default: return static_cast<int16_t>((b - 128) * 256);
  }
}

// Builds the PCM from its description: segments of a kind byte, a length
// byte (16 samples a unit) and the kind's parameters.
void build_pcm(FuzzReader *r, std::vector<int16_t> *pcm) {
  while (!r->done() && static_cast<int>(pcm->size()) < kMaxSamples) {
    uint8_t kind = r->u8();
    int count = 16 * (1 + r->u8());
    if (static_cast<int>(pcm->size()) + count > kMaxSamples) {
      count = kMaxSamples - static_cast<int>(pcm->size());
    }
    switch (kind % 12) {
      case 0:  // raw samples from the description
        for (int i = 0; i < count && !r->done(); ++i)
          pcm->push_back(static_cast<int16_t>(r->u16()));
        break;
      case 1:  // silence
        pcm->insert(pcm->end(), static_cast<size_t>(count), 0);
        break;
      case 2: {  // DC
        int16_t v = level_of(r->u8());
        pcm->insert(pcm->end(), static_cast<size_t>(count), v);
        break;
      }
      case 3: {  // square wave, full scale unless told otherwise
        int period = 2 + r->u8();
        int high = 1 + r->u8() % (period - 1 > 0 ? period - 1 : 1);
        int16_t a = level_of(r->u8());
        int16_t b = a == 32767 ? -32768 : (a == -32768 ? 32767 : static_cast<int16_t>(-a));
        for (int i = 0; i < count; ++i) pcm->push_back(i % period < high ? a : b);
        break;
      }
      case 4: {  // clicks on a DC floor
        int spacing = 1 + r->u8() * 4;
        int16_t click = level_of(r->u8());
        int16_t floor = static_cast<int16_t>(static_cast<int8_t>(r->u8()));
        for (int i = 0; i < count; ++i) pcm->push_back(i % spacing == 0 ? click : floor);
        break;
      }
      case 5: {  // sine
        double f = r->u8() * 16.0 / 8000.0;
        double a = (r->u8() + 1) * 128.0;
        for (int i = 0; i < count; ++i) pcm->push_back(clamp16(a * std::sin(2.0 * M_PI * f * i)));
        break;
      }
      case 6: {  // white noise
        uint32_t seed = r->u16() + 1u;
        int shift = r->u8() % 16;
        for (int i = 0; i < count; ++i) {
          seed = seed * 1664525u + 1013904223u;
          pcm->push_back(static_cast<int16_t>(static_cast<int32_t>(seed) >> (16 + shift)));
        }
        break;
      }
      case 7: {  // alternating samples: all energy at 4000 Hz
        int16_t a = level_of(r->u8());
        for (int i = 0; i < count; ++i) {
          pcm->push_back(i % 2 ? a : (a == -32768 ? 32767 : static_cast<int16_t>(-a)));
        }
        break;
      }
      case 8: {  // ramp over the full range
        int period = 2 + r->u16() % 2000;
        for (int i = 0; i < count; ++i) {
          pcm->push_back(clamp16(-32768.0 + 65535.0 * (i % period) / (period - 1)));
        }
        break;
      }
      case 9: {  // chirp
        double f0 = r->u8() * 16.0, f1 = r->u8() * 16.0;
        double a = (r->u8() + 1) * 128.0;
        double phase = 0.0;
        for (int i = 0; i < count; ++i) {
          double f = f0 + (f1 - f0) * i / count;
          phase += 2.0 * M_PI * f / 8000.0;
          pcm->push_back(clamp16(a * std::sin(phase)));
        }
        break;
      }
      case 10: {  // overdriven sine: clipped at full scale
        double f = (r->u8() + 1) * 8.0 / 8000.0;
        double gain = 1.0 + r->u8();
        for (int i = 0; i < count; ++i) {
          pcm->push_back(clamp16(32767.0 * gain * std::sin(2.0 * M_PI * f * i)));
        }
        break;
      }
      default: {  // repeat what came before, period 1..256 samples back
        size_t back = 1 + r->u8();
        if (pcm->size() < back) {
          pcm->insert(pcm->end(), static_cast<size_t>(count), 0);
          break;
        }
        for (int i = 0; i < count; ++i) pcm->push_back((*pcm)[pcm->size() - back]);
        break;
      }
    }
  }
}

// A delivered slot: one frame, nothing after it.
void check_slot(const uint8_t *slot, size_t index) {
  int length = lbc_class_bits(lbc_frame_class(slot));
  for (int bit = length; bit < 48; ++bit) {
    FUZZ_CHECK(((slot[bit / 8] >> (bit % 8)) & 1) == 0,
               "slot %zu: bit %d set after a frame of %d bits", index, bit, length);
  }
}

void check_analysis(const LbcHandle *encoder) {
  const AnalysisState *a = static_cast<const AnalysisState *>(encoder->state);
  const FrameParams *p = a->params;
  fuzz::check_finite(p->pv, "params.pv");
  FUZZ_CHECK(p->pv >= 0.0f && p->pv <= 1.0f, "pv %g", static_cast<double>(p->pv));
  fuzz::check_finite(p->pitch, "params.pitch");
  FUZZ_CHECK(p->pitch > 0.0f, "pitch %g", static_cast<double>(p->pitch));
  fuzz::check_finite(p->resEnergy, "params.resEnergy");
  FUZZ_CHECK(p->resEnergy >= 0.0f, "resEnergy %g", static_cast<double>(p->resEnergy));
  fuzz::check_finite(p->lsf, LPC_ORDER, "params.lsf");
  fuzz::check_finite(p->amplitudes, MAX_HARMONICS, "params.amplitudes");
  fuzz::check_finite(p->lpcPoly, LPC_ORDER + 1, "params.lpcPoly");
  fuzz::check_finite(p->lpc, LPC_ORDER, "params.lpc");
  fuzz::check_finite(a->spectrumReal, ANALYSIS_SPECTRUM_BINS, "spectrumReal");
  fuzz::check_finite(a->spectrumImag, ANALYSIS_SPECTRUM_BINS, "spectrumImag");
  fuzz::check_finite(a->autocorrelation, AUTOCORRELATION_LAGS, "autocorrelation");
  fuzz::check_finite(a->prevVoicing, "prevVoicing");
  fuzz::check_finite(a->ring->samples, a->ring->capacity, "ring");
  FUZZ_CHECK(a->ring->position >= 0 && a->ring->position < a->ring->capacity, "ring position %d",
             a->ring->position);
  fuzz::check_finite(a->dcBlocker->prevInput, "dcBlocker.prevInput");
  fuzz::check_finite(a->dcBlocker->prevOutput, "dcBlocker.prevOutput");
  fuzz::check_finite(a->voicing->referenceLevel, "voicing.referenceLevel");
  fuzz::check_finite(a->voicing->previousVoicing, "voicing.previousVoicing");
  const PitchState *t = a->pitch;
  fuzz::check_finite(t->highPassState, PITCH_HIGH_PASS_ORDER, "pitch.highPassState");
  fuzz::check_finite(t->lowPassState, PITCH_LOW_PASS_ORDER, "pitch.lowPassState");
  fuzz::check_finite(t->history, PITCH_HISTORY_LENGTH, "pitch.history");
  fuzz::check_finite(t->prevCorrelationFunction, PITCH_LAG_COUNT, "pitch.prevCorrelationFunction");
  fuzz::check_finite(t->prevLsf, LPC_ORDER, "pitch.prevLsf");
  fuzz::check_finite(t->weightingState, PITCH_WEIGHTING_ORDER, "pitch.weightingState");
  fuzz::check_finite(t->correlation, "pitch.correlation");
  fuzz::check_finite(t->prevCorrelation, "pitch.prevCorrelation");
  const VadState *v = t->vad;
  fuzz::check_finite(v->prevLevel, "vad.prevLevel");
  fuzz::check_finite(v->speechLevel, "vad.speechLevel");
  fuzz::check_finite(v->backgroundLevel, "vad.backgroundLevel");
  fuzz::check_finite(v->spread, "vad.spread");

  const FrameIndices &q = encoder->quant->indices;
  FUZZ_CHECK(q.frameClass >= 0 && q.frameClass <= 3, "frameClass %d", q.frameClass);
  FUZZ_CHECK(q.voicingIndex >= 0 && q.voicingIndex <= 7, "voicingIndex %d", q.voicingIndex);
  FUZZ_CHECK(q.pitchIndex >= 0 && q.pitchIndex <= 127, "pitchIndex %d", q.pitchIndex);
  for (int i = 0; i < LSF_STAGES; ++i) {
    FUZZ_CHECK(q.lsfIndices[i] >= 0 && q.lsfIndices[i] <= 15, "lsfIndices[%d] %d", i,
               q.lsfIndices[i]);
  }
  FUZZ_CHECK(q.gainIndex >= 0 && q.gainIndex <= 31, "gainIndex %d", q.gainIndex);
  int16_t level = -1;
  FUZZ_CHECK(lbc_get_level(const_cast<LbcHandle *>(encoder), &level) == LBC_OK && level >= 0,
             "encoder level %d", level);
}

struct Input {
  MemoryInput memory;
  int blocks = 0;  // fetches that returned at least one byte
  int shortFetches = 0;
};

int32_t TQ8_HOSTCALL fetch(ZephWord user, void *destination, int32_t count, int32_t offset) {
  Input *in = reinterpret_cast<Input *>(user);
  FUZZ_CHECK(count == LBC_BLOCK_BYTES, "fetch of %d bytes", count);
  FUZZ_CHECK(offset == -1, "fetch offset %d", offset);
  int32_t n = memory_fetch(reinterpret_cast<ZephWord>(&in->memory), destination, count, offset);
  if (n > 0) in->blocks += 1;
  if (n < count) in->shortFetches += 1;
  return n;
}

struct Run {
  ZubStream stream;
  Input in;
  LbcHandle *mirror;              // core encoder fed the same blocks
  std::vector<uint8_t> expected;  // the mirror's slots, 6 bytes each
  std::vector<int> frameBits;     // the mirror's frame lengths
  std::vector<uint8_t> tqs;       // bytes the stream delivered
  int32_t totalSize;
  int32_t requested[3] = {-1, -1, -1};
  int32_t bitsLastCall = 0;
};

// The core encoder encodes block k as the stream must have.
void mirror_block(Run *run, int k) {
  uint8_t block[LBC_BLOCK_BYTES];
  std::memset(block, 0, sizeof block);
  size_t start = static_cast<size_t>(k) * LBC_BLOCK_BYTES;
  size_t n = run->in.memory.data.size() - start;
  if (n > LBC_BLOCK_BYTES) n = LBC_BLOCK_BYTES;
  std::memcpy(block, run->in.memory.data.data() + start, n);
  int16_t samples[LBC_FRAME_SAMPLES];
  std::memcpy(samples, block, sizeof samples);
  uint8_t slot[LBC_SLOT_BYTES] = {0, 0, 0, 0, 0, 0};
  LbcFrameBuffer f;
  std::memset(&f, 0, sizeof f);
  f.pcm = samples;
  f.bits = slot;
  f.size = LBC_SLOT_BYTES;
  FUZZ_CHECK(lbc_encode_frame(run->mirror, &f) == LBC_OK, "core encode");
  int bits = f.writeByte * 8 + f.writeBit;
  FUZZ_CHECK(bits == lbc_class_bits(lbc_frame_class(slot)), "frame of %d bits", bits);
  FUZZ_CHECK(f.readByte == 0 && f.readBit == 0, "encode moved the read position");
  run->expected.insert(run->expected.end(), slot, slot + LBC_SLOT_BYTES);
  run->frameBits.push_back(bits);
  check_analysis(run->mirror);
}

ZephWord word(int32_t v) { return static_cast<ZephWord>(v); }

ZephWord expected_attribute(const Run &run, int32_t number) {
  switch (number) {
    case 6: return 128000;
    case 7: return 8000;
    case 8: return 16;
    case 9: return 1;
    case 10: return 0;
    case 11: return 8000;
    case 12: return 16;
    case 13: return 1;
    case 14: return static_cast<ZephWord>(static_cast<uint32_t>(run.in.memory.pos));
    case 15: {
      uint32_t position = static_cast<uint32_t>(run.in.memory.pos);
      if (position == 0 || run.totalSize == 0) return 0;
      long double percent =
          static_cast<long double>(position) * 100.0L / static_cast<long double>(run.totalSize);
      return word(static_cast<int32_t>(fuzz::bits_of_float(static_cast<float>(percent))));
    }
    case 16: return 360;
    case 17: return word(run.bitsLastCall);
    case 18: return word(run.requested[0]);
    case 19: return word(run.requested[1]);
    case 20: return word(run.requested[2]);
    default: return -1;
  }
}

void check_attribute(const Run &run, int32_t number) {
  ZephWord got = g_api.attribute(run.stream, number);
  ZephWord want = expected_attribute(run, number);
  FUZZ_CHECK(got == want, "attribute %d = %lld, expected %lld", number, static_cast<long long>(got),
             static_cast<long long>(want));
}

// One process call. Returns the bytes delivered.
int32_t process(Run *run, int32_t count) {
  int blocksBefore = run->in.blocks;
  int shortBefore = run->in.shortFetches;
  int fetchesBefore = run->in.memory.fetches;
  std::vector<uint8_t> out(count > 0 ? static_cast<size_t>(count) : 1, 0xA5);
  int32_t n = g_api.process(run->stream, out.data(), count);

  for (int k = blocksBefore; k < run->in.blocks; ++k) mirror_block(run, k);
  run->bitsLastCall = 0;
  for (int k = blocksBefore; k < run->in.blocks; ++k)
    run->bitsLastCall += run->frameBits[static_cast<size_t>(k)];

  if (count <= 0) {
    FUZZ_CHECK(n == 0, "process(%d) returned %d", count, n);
    FUZZ_CHECK(run->in.memory.fetches == fetchesBefore, "process(%d) fetched", count);
  } else {
    FUZZ_CHECK(n >= 0 && n <= count, "process(%d) returned %d", count, n);
    if (n < count) {
      FUZZ_CHECK(run->in.shortFetches > shortBefore,
                 "process(%d) returned %d without a short fetch", count, n);
      for (int32_t i = n; i < count; ++i) {
        FUZZ_CHECK(out[static_cast<size_t>(i)] == 0, "byte %d of the zero-filled rest is %d", i,
                   out[static_cast<size_t>(i)]);
      }
    }
  }
  size_t from = run->tqs.size();
  run->tqs.insert(run->tqs.end(), out.begin(), out.begin() + (n > 0 ? n : 0));
  FUZZ_CHECK(run->tqs.size() <= run->expected.size(), "%zu bytes out for %zu encoded slots",
             run->tqs.size(), run->expected.size() / LBC_SLOT_BYTES);
  for (size_t i = from; i < run->tqs.size(); ++i) {
    FUZZ_CHECK(run->tqs[i] == run->expected[i], "slot %zu byte %zu is %02x, the core made %02x",
               i / LBC_SLOT_BYTES, i % LBC_SLOT_BYTES, run->tqs[i], run->expected[i]);
  }
  for (size_t slot = from / LBC_SLOT_BYTES; (slot + 1) * LBC_SLOT_BYTES <= run->tqs.size();
       ++slot) {
    if ((slot + 1) * LBC_SLOT_BYTES > from) check_slot(&run->tqs[slot * LBC_SLOT_BYTES], slot);
  }
  check_attribute(*run, ATTR_BITS_LAST_FRAME);
  check_attribute(*run, ATTR_POSITION);
  return n;
}

int32_t piece_special(uint8_t b) {
  static const int32_t kPieces[] = {0,  -1, -6, 1,   2,   3,   5,   6,    7,        11,
                                    12, 13, 18, 359, 360, 361, 600, 4096, INT32_MIN};
  return kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
}

void open_failure(int k) {
  long codecLive = codec_alloc_live();
  fuzz::check_open_failure(g_api, k);
  FUZZ_CHECK(codec_alloc_live() == codecLive, "core blocks changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::load_plugin(&g_host, TQ8_PLUGIN_PATH);
  g_api = g_host.encoder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput input;
  if (!split_input(data, size, &input)) return 0;
  const uint8_t flags = input.flags;
  FuzzReader &ops = input.ops;
  FuzzReader description{input.payload, input.payloadSize};

  int failAt = flags & 3;
  if (failAt != 0) open_failure(failAt - 1);

  Run run;
  if (flags & 0x10) {
    size_t n = description.size;
    if (n > static_cast<size_t>(kMaxSamples) * 2) n = static_cast<size_t>(kMaxSamples) * 2;
    run.in.memory.data.assign(description.data, description.data + n);
  } else {
    std::vector<int16_t> pcm;
    build_pcm(&description, &pcm);
    run.in.memory.data.resize(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      uint16_t v = static_cast<uint16_t>(pcm[i]);
      run.in.memory.data[2 * i] = static_cast<uint8_t>(v & 0xFF);
      run.in.memory.data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  if ((flags & 0x20) && !run.in.memory.data.empty()) run.in.memory.data.pop_back();

  size_t bytes = run.in.memory.data.size();
  switch ((flags >> 2) & 3) {
    case 0: run.totalSize = static_cast<int32_t>(bytes); break;
    case 1: run.totalSize = 0; break;
    case 2: run.totalSize = static_cast<int32_t>(ops.u32()); break;
    default: run.totalSize = static_cast<int32_t>(bytes / 2); break;
  }

  long live = plinth_mem_live_blocks();
  long codecLive = codec_alloc_live();
  FUZZ_CHECK(lbc_encoder_create(&run.mirror) == LBC_OK, "core encoder");
  run.stream = g_api.open(reinterpret_cast<ZephWord>(&run.in), fetch, run.totalSize);
  FUZZ_CHECK(run.stream != nullptr, "open failed");
  for (int32_t number = 5; number <= 23; ++number) check_attribute(run, number);

  int steps = 0;
  while (!ops.done() && steps++ < 300) {
    uint8_t op = ops.u8();
    switch (op % 6) {
      case 0: process(&run, 1 + ops.u8()); break;
      case 1: process(&run, piece_special(ops.u8())); break;
      case 2: check_attribute(run, static_cast<int32_t>(ops.u8() % 30) - 3); break;
      case 3: {
        uint8_t which = ops.u8();
        ZephWord value = word(static_cast<int32_t>(ops.u32()));
        static const int32_t kOther[] = {6, 14, 16, 17, 21, 22, 23, -1};
        if (which % 2 == 0) {
          int32_t number = 18 + (which >> 1) % 3;
          ZephWord previous = g_api.setPreference(run.stream, number, &value);
          FUZZ_CHECK(previous == word(run.requested[number - 18]), "previous of preference %d",
                     number);
          run.requested[number - 18] = static_cast<int32_t>(value);
        } else {
          int32_t number = kOther[(which >> 1) % (sizeof kOther / sizeof kOther[0])];
          FUZZ_CHECK(g_api.setPreference(run.stream, number, &value) == -1,
                     "preference %d accepted", number);
        }
        break;
      }
      case 4: process(&run, 6 * (1 + ops.u8() % 8)); break;
      default: {
        // Several calls of one small piece size.
        int32_t piece = 1 + ops.u8() % 13;
        int calls = 1 + ops.u8() % 16;
        for (int i = 0; i < calls; ++i) process(&run, piece);
        break;
      }
    }
  }
  // Drain: after the input ends the last slot comes out with the next call,
  // and every call after that delivers nothing.
  int emptyCalls = 0;
  for (int i = 0; i < 400 && emptyCalls < 2; ++i) {
    if (process(&run, 36) == 0) emptyCalls += 1;
  }
  size_t slots = (bytes + LBC_BLOCK_BYTES - 1) / LBC_BLOCK_BYTES;
  FUZZ_CHECK(run.tqs.size() == slots * LBC_SLOT_BYTES, "%zu bytes of output for %zu input bytes",
             run.tqs.size(), bytes);
  for (int32_t number = 5; number <= 23; ++number) check_attribute(run, number);

  FUZZ_CHECK(g_api.close(run.stream) == 0, "close status");
  FUZZ_CHECK(lbc_encoder_destroy(&run.mirror) == LBC_OK, "core encoder destroy");
  FUZZ_CHECK(plinth_mem_live_blocks() == live, "close left %ld host blocks",
             plinth_mem_live_blocks() - live);
  FUZZ_CHECK(codec_alloc_live() == codecLive, "core encoder left %ld blocks",
             codec_alloc_live() - codecLive);
  return 0;
}
