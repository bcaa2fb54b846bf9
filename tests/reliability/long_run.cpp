// SPDX-License-Identifier: BSD-2-Clause
#include "long_run.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tq8/lbc.h>
#include "analysis/analysis_state.h"
#include "codec/base/memory.h"
#include "codec/lbc_handle.h"
#include "quant/quant_state.h"
#include "speech_signal.h"
#include "synthesis/decoder_state.h"

namespace {

// Twenty factors over the whole range, both ends included; one cycle is
// 2000 slots, so every block of a multiple of 2000 frames sees the same mix.
const float kWarps[] = {1.0f, 0.5f,  2.0f, 0.2f, 5.0f, 1.25f, 0.8f, 3.3f,  0.35f, 1.0f,
                        1.7f, 0.25f, 4.2f, 0.6f, 1.1f, 2.6f,  0.9f, 0.45f, 1.5f,  0.3f};
// Counts positions in the schedule, not different values: 1.0 is listed twice.
const int kWarpCount = sizeof kWarps / sizeof kWarps[0];
const int64_t kWarpPeriod = 100;    // slots between warp changes
// The damaged blocks are numbers 6, 13, 20 and so on, the first being slots 600 to 699.
const int64_t kDamagedEvery = 7;    // every 7th block of 100 slots is random bits
const uint32_t kComfortOdds = 400;  // a comfort burst starts at 1 in 400 calls
const int32_t kMaxComfortBurst = 12;
// Turns a decoder that never asks for input again into a reported failure instead of an endless
// loop.
const int32_t kMaxCallsPerSlot = 1000;

// A linear congruential generator whose unsigned product wraps modulo 2^32. The low bits of such a
// sequence repeat quickly, the lowest simply alternating, so the bottom eight are dropped and 24
// bits are returned.
uint32_t next_random(uint32_t *seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// Largest |value| over a state's floats, and the first non-finite one.
struct Scan {
  double maxAbs;
  // Both names are kept as bare pointers and the maximum's is handed on in LongRunBlock, so
  // callers must pass string literals or other storage that outlives the run.
  const char *maxName;
  const char *bad;
};

// Folds an array into the running scan. A null array is skipped. Non-finite values set only `bad`,
// and the first name stays until start_block resets the scan, so maxAbs remains a finite number.
void scan(Scan *s, const char *name, const float *values, int count) {
  if (!values) return;
  for (int i = 0; i < count; ++i) {
    float x = values[i];
    if (!std::isfinite(x)) {
      if (!s->bad) s->bad = name;
    } else if (std::fabs(x) > s->maxAbs) {
      s->maxAbs = std::fabs(x);
      s->maxName = name;
    }
  }
}

// The four names stand for the scalars, lsf, amplitudes and both lpc arrays, in that order. A
// failure therefore names the group, not the exact scalar or array.
void scan_params(Scan *s, const FrameParams *p, const char *names[4]) {
  if (!p) return;
  scan(s, names[0], &p->pv, 1);
  scan(s, names[0], &p->pitch, 1);
  scan(s, names[0], &p->resEnergy, 1);
  scan(s, names[1], p->lsf, LPC_ORDER);
  scan(s, names[2], p->amplitudes, MAX_HARMONICS);
  scan(s, names[3], p->lpcPoly, LPC_ORDER + 1);
  scan(s, names[3], p->lpc, LPC_ORDER);
}

// Used for both handles with the same names; the failure text of the caller tells encoder from
// decoder.
void scan_quant(Scan *s, const QuantState *q) {
  scan(s, "quant.prevLsf", q->prevLsf, LPC_ORDER);
  scan(s, "quant.smoothLsf", q->smoothLsf, LPC_ORDER);
  scan(s, "quant.noiseLevel", &q->noiseLevel, 1);
}

void scan_decoder(Scan *s, const LbcHandle *handle) {
  // The cast is unchecked, so the handle must be a decoder's; scan_encoder needs an encoder's in
  // the same way.
  const DecoderState *d = static_cast<const DecoderState *>(handle->state);
  scan(s, "decoder.warp", &d->warp, 1);
  scan(s, "decoder.effectiveWarp", &d->effectiveWarp, 1);
  const ComfortState *c = d->comfort;
  scan(s, "comfort.level", &c->level, 1);
  scan(s, "comfort.lsf", c->lsf, LPC_ORDER);
  scan(s, "lpcSynth.lastLsf", d->lpcSynth->lastLsf, LPC_SYNTH_ORDER);
  scan(s, "lpcSynth.memory", d->lpcSynth->memory, LPC_SYNTH_ORDER);
  const SynthParams *p = d->synth;
  scan(s, "synth.pitch", &p->pitch, 1);
  scan(s, "synth.pv", &p->pv, 1);
  scan(s, "synth.amplitudes", p->amplitudes, MAX_HARMONICS);
  scan(s, "synth.lsf", p->lsf, LPC_ORDER);
  scan(s, "synth.prevPitch", &p->prevPitch, 1);
  scan(s, "synth.prevPv", &p->prevPv, 1);
  scan(s, "synth.prevAmplitudes", p->prevAmplitudes, MAX_HARMONICS);
  scan(s, "synth.slowLsf", p->slowLsf, LPC_ORDER);
  const FrameHistory *h = d->history;
  scan(s, "history.pitch", &h->pitch, 1);
  scan(s, "history.pv", &h->pv, 1);
  scan(s, "history.amplitudes", h->amplitudes, MAX_HARMONICS);
  scan(s, "history.lsf", h->lsf, LPC_ORDER);
  static const char *kParams[4] = {"params.scalars", "params.lsf", "params.amplitudes",
                                   "params.lpc"};
  scan_params(s, d->params, kParams);
  const WaveState *w = d->wave;
  scan(s, "wave.table", w->table, 260);
  scan(s, "wave.step", &w->step, 1);
  scan(s, "wave.tablePhase", &w->tablePhase, 1);
  scan(s, "wave.pitchPhase", &w->pitchPhase, 1);
  scan_quant(s, handle->quant);
}

void scan_encoder(Scan *s, const LbcHandle *handle) {
  const AnalysisState *a = static_cast<const AnalysisState *>(handle->state);
  // Covers the full capacity of the ring, not just the samples now waiting in it.
  scan(s, "ring.samples", a->ring->samples, a->ring->capacity);
  scan(s, "dcBlocker.prevInput", &a->dcBlocker->prevInput, 1);
  scan(s, "dcBlocker.prevOutput", &a->dcBlocker->prevOutput, 1);
  scan(s, "voicing.referenceLevel", &a->voicing->referenceLevel, 1);
  scan(s, "voicing.previousVoicing", &a->voicing->previousVoicing, 1);
  const PitchState *p = a->pitch;
  scan(s, "pitch.highPassState", p->highPassState, PITCH_HIGH_PASS_ORDER);
  scan(s, "pitch.lowPassState", p->lowPassState, PITCH_LOW_PASS_ORDER);
  scan(s, "pitch.history", p->history, PITCH_HISTORY_LENGTH);
  scan(s, "pitch.prevCorrelationFunction", p->prevCorrelationFunction, PITCH_LAG_COUNT);
  scan(s, "pitch.prevLsf", p->prevLsf, LPC_ORDER);
  scan(s, "pitch.weightingState", p->weightingState, PITCH_WEIGHTING_ORDER);
  scan(s, "pitch.correlation", &p->correlation, 1);
  scan(s, "pitch.prevCorrelation", &p->prevCorrelation, 1);
  const VadState *v = p->vad;
  scan(s, "vad.prevLevel", &v->prevLevel, 1);
  scan(s, "vad.speechLevel", &v->speechLevel, 1);
  scan(s, "vad.backgroundLevel", &v->backgroundLevel, 1);
  scan(s, "vad.spread", &v->spread, 1);
  static const char *kParams[4] = {"analysis.params.scalars", "analysis.params.lsf",
                                   "analysis.params.amplitudes", "analysis.params.lpc"};
  scan_params(s, a->params, kParams);
  scan(s, "analysis.spectrumReal", a->spectrumReal, ANALYSIS_SPECTRUM_BINS);
  scan(s, "analysis.spectrumImag", a->spectrumImag, ANALYSIS_SPECTRUM_BINS);
  scan(s, "analysis.autocorrelation", a->autocorrelation, AUTOCORRELATION_LAGS);
  scan(s, "analysis.prevVoicing", &a->prevVoicing, 1);
  scan_quant(s, handle->quant);
}

// Everything one run carries between calls. The block record, both timers and both scans restart
// with each block; the handles, signal, random state and comfort countdown last for the whole run.
struct Run {
  const LongRunOptions *options;
  LongRunResult *result;
  LbcHandle *encoder;
  LbcHandle *decoder;
  SpeechSignal signal;
  // Drives both the damaged bits and the comfort bursts, so an extra draw for one shifts every
  // later draw of the other.
  uint32_t random;
  int32_t comfortLeft;
  long allocCalls;  // the counters once both handles exist
  long liveBlocks;
  bool warpUsed[kWarpCount];
  LongRunBlock block;
  double encodeSeconds;
  double decodeSeconds;
  Scan decoderScan;
  Scan encoderScan;
};

// Stores the message, cut to fit the result's buffer, and returns false so that a check can fail
// and leave in one statement. A second call would overwrite the first message, so callers must
// stop at once.
bool fail(Run *r, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(r->result->failure, sizeof r->result->failure, format, args);
  va_end(args);
  r->result->ok = false;
  return false;
}

// Compares both counters, since a block allocated and freed within one call leaves the live count
// unchanged and shows only in the number of calls.
bool check_memory(Run *r, int64_t frame, const char *after) {
  long calls = codec_alloc_calls(), live = codec_alloc_live();
  if (calls != r->allocCalls || live != r->liveBlocks)
    return fail(r, "frame %lld, after %s: codec allocations %ld calls / %ld live, were %ld / %ld",
                static_cast<long long>(frame), after, calls, live, r->allocCalls, r->liveBlocks);
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool encode_one(Run *r, int64_t frame, uint8_t slot[LBC_SLOT_BYTES]) {
  // Expected frame length in bits, indexed by the class in the low two bits of the slot's first
  // byte.
  static const int kBits[4] = {38, 41, 15, 2};
  int16_t pcm[LBC_FRAME_SAMPLES];
  speech_signal_generate(&r->signal, pcm, LBC_FRAME_SAMPLES);
  // The caller's slot is uninitialised and a frame may fill as little as 2 bits of it, so clearing
  // keeps stale stack bytes out of the remainder.
  std::memset(slot, 0, LBC_SLOT_BYTES);
  LbcFrameBuffer f{};
  f.pcm = pcm;
  f.sampleCount = LBC_FRAME_SAMPLES;
  f.bits = slot;
  f.size = LBC_SLOT_BYTES;
  // Only the codec call is timed; generating the signal and scanning the state stay outside the
  // interval.
  auto start = std::chrono::steady_clock::now();
  LbcStatus status = lbc_encode_frame(r->encoder, &f);
  r->encodeSeconds += seconds_since(start);
  if (status != LBC_OK)
    return fail(r, "frame %lld: lbc_encode_frame returned %d", static_cast<long long>(frame),
                status);
  // The write position after encoding is the frame length: byte 4, bit 6 means 4 * 8 + 6 = 38
  // bits, right for class 0.
  int bits = f.writeByte * 8 + f.writeBit;
  if (bits != kBits[slot[0] & 3])
    return fail(r, "frame %lld: class %d frame of %d bits", static_cast<long long>(frame),
                slot[0] & 3, bits);
  scan_encoder(&r->encoderScan, r->encoder);
  if (r->encoderScan.bad)
    return fail(r, "frame %lld: encoder state %s not finite", static_cast<long long>(frame),
                r->encoderScan.bad);
  return check_memory(r, frame, "encode");
}

// Decode calls until the decoder has taken the slot and asks for the next.
bool decode_slot(Run *r, int64_t frame, uint8_t slot[LBC_SLOT_BYTES]) {
  int16_t pcm[LBC_FRAME_SAMPLES];
  bool taken = false;
  for (int32_t calls = 0;; ++calls) {
    if (calls == kMaxCallsPerSlot)
      return fail(r, "frame %lld: %d decode calls without asking for input",
                  static_cast<long long>(frame), calls);
    uint8_t needsInput = 0;
    lbc_needs_input(r->decoder, &needsInput);
    // The decoder may already be asking for input on entry, before it has seen this slot. Without
    // `taken` the function would return at once and the slot would be lost.
    if (needsInput == 1 && taken) return true;

    // A new burst is drawn only when none is running, and lasts 1 to 12 calls. The countdown lives
    // in Run, so a burst can carry on into the next slots.
    if (r->comfortLeft == 0 && next_random(&r->random) % kComfortOdds == 0)
      r->comfortLeft = 1 + static_cast<int32_t>(next_random(&r->random) % kMaxComfortBurst);
    bool comfort = r->comfortLeft > 0;
    if (comfort) {
      // A comfort-noise call takes no slot.
      r->comfortLeft -= 1;
      lbc_request_comfort_noise(r->decoder);
      r->block.comfortRequests += 1;
    }
    uint16_t count = 0;
    uint8_t consumed = 0;
    auto start = std::chrono::steady_clock::now();
    LbcStatus status = lbc_decode_slot(r->decoder, slot, pcm, &count, &consumed);
    r->decodeSeconds += seconds_since(start);
    r->block.decodeCalls += 1;
    if (status != LBC_OK)
      return fail(r, "frame %lld: lbc_decode_slot returned %d", static_cast<long long>(frame),
                  status);
    // Latched, because a slot may need further calls after the one that consumed it, and those can
    // report 0.
    if (consumed == 1) taken = true;
    if (count != 0 && count != LBC_FRAME_SAMPLES)
      return fail(r, "frame %lld: %d samples decoded", static_cast<long long>(frame), count);
    if (count == LBC_FRAME_SAMPLES) {
      r->block.outputFrames += 1;
      for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) {
        // Negated as a 32-bit value: -32768 becomes 32768, which int16_t could not hold, and then
        // fails the limit below.
        int32_t v = pcm[i] < 0 ? -pcm[i] : pcm[i];
        if (v > 32000)
          return fail(r, "frame %lld: decoded sample %d", static_cast<long long>(frame), pcm[i]);
        if (v > r->block.maxSample) r->block.maxSample = v;
      }
    }
    scan_decoder(&r->decoderScan, r->decoder);
    if (r->decoderScan.bad)
      return fail(r, "frame %lld: decoder state %s not finite", static_cast<long long>(frame),
                  r->decoderScan.bad);
    if (!check_memory(r, frame, "decode")) return false;
  }
}

void start_block(Run *r, int64_t frame) {
  std::memset(&r->block, 0, sizeof r->block);
  r->block.firstFrame = frame;
  r->encodeSeconds = r->decodeSeconds = 0;
  // The empty name keeps maxName printable when every scanned value is zero, since only a value
  // strictly above maxAbs replaces it.
  r->decoderScan = Scan{0, "", nullptr};
  r->encoderScan = Scan{0, "", nullptr};
}

// `frame` is the number of frames completed so far, one past the block's last index. The encode
// mean is per frame, but the decode mean is per call, comfort calls included.
void finish_block(Run *r, int64_t frame, LongRunReportFn report, void *user) {
  LongRunBlock *b = &r->block;
  b->frames = frame - b->firstFrame;
  b->encodeMicros = b->frames ? 1e6 * r->encodeSeconds / b->frames : 0;
  b->decodeMicros = b->decodeCalls ? 1e6 * r->decodeSeconds / b->decodeCalls : 0;
  b->maxDecoderValue = r->decoderScan.maxAbs;
  b->maxDecoderName = r->decoderScan.maxName;
  b->maxEncoderValue = r->encoderScan.maxAbs;
  b->maxEncoderName = r->encoderScan.maxName;
  b->allocCalls = codec_alloc_calls();
  b->liveBlocks = codec_alloc_live();
  b->residentKiB = long_run_resident_kib();
  LongRunResult *res = r->result;
  // Totals grow only here, so after a failure they leave out the unfinished block, whereas
  // `frames` and `damagedSlots` are updated as the run goes.
  res->decodeCalls += b->decodeCalls;
  res->outputFrames += b->outputFrames;
  res->comfortRequests += b->comfortRequests;
  if (report) report(b, user);
}

bool run_frames(Run *r, LongRunReportFn report, void *user) {
  const LongRunOptions *o = r->options;
  // Without a positive block size the whole run is one block. With zero frames the loop never
  // starts, so the remainder by blockFrames is not reached with a zero divisor.
  int64_t blockFrames = o->blockFrames > 0 ? o->blockFrames : o->frames;
  start_block(r, 0);
  for (int64_t frame = 0; frame < o->frames; ++frame) {
    if (frame % kWarpPeriod == 0) {
      // Frame 2100 is in warp period 21, and 21 % 20 = 1 selects 0.5. Frame 0 also passes here, so
      // the first factor is set before any decoding.
      int w = static_cast<int>((frame / kWarpPeriod) % kWarpCount);
      if (lbc_set_warp(r->decoder, kWarps[w]) != LBC_OK)
        return fail(r, "frame %lld: warp %g refused", static_cast<long long>(frame), kWarps[w]);
      r->warpUsed[w] = true;
    }
    uint8_t slot[LBC_SLOT_BYTES];
    if (!encode_one(r, frame, slot)) return false;
    // Overwriting comes after encode_one has checked the true slot, so the encoder's state and its
    // checks are unaffected. The class bits become random too.
    if ((frame / kWarpPeriod) % kDamagedEvery == kDamagedEvery - 1) {
      for (uint8_t &b : slot) b = static_cast<uint8_t>(next_random(&r->random));
      r->result->damagedSlots += 1;
    }
    if (!decode_slot(r, frame, slot)) return false;
    r->result->frames = frame + 1;
    // The last frame closes a block even when it is short: 250 frames in blocks of 100 give
    // reports after 100, 200 and 250.
    if ((frame + 1) % blockFrames == 0 || frame + 1 == o->frames) {
      finish_block(r, frame + 1, report, user);
      start_block(r, frame + 1);
    }
  }
  return true;
}

}  // namespace

long long_run_resident_kib() {
#if defined(__linux__)
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  // Remains -1 if no line of the file matches.
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
#else
  return -1;
#endif
}

bool long_run(const LongRunOptions *options, LongRunResult *result, LongRunReportFn report,
              void *user) {
  std::memset(result, 0, sizeof *result);
  result->ok = true;
  Run run;
  Run *r = &run;
  // Zeroing by memset requires Run to stay plain data; a std::string member, for example, would
  // break it. It must also come before the signal is initialised, or it would wipe that state.
  std::memset(r, 0, sizeof *r);
  r->options = options;
  r->result = result;
  r->random = options->seed ^ 0x5EEDu;
  speech_signal_init(&r->signal, options->seed);
  // If the encoder cannot be created, the decoder is not attempted and its pointer stays null from
  // the memset.
  if (lbc_encoder_create(&r->encoder) != LBC_OK || lbc_decoder_create(&r->decoder) != LBC_OK) {
    fail(r, "handles could not be created");
  } else {
    // The baseline is taken after both creations, so their own allocations do not count as growth.
    r->allocCalls = codec_alloc_calls();
    r->liveBlocks = codec_alloc_live();
    // The returned flag can be dropped because fail() has already cleared result->ok. Both handles
    // are destroyed below on either path.
    run_frames(r, report, user);
  }
  lbc_encoder_destroy(&r->encoder);
  lbc_decoder_destroy(&r->decoder);
  // Counts schedule positions, so the two entries of 1.0 count separately and a full cycle gives
  // 20.
  for (bool used : r->warpUsed) result->warpsUsed += used ? 1 : 0;
  return result->ok;
}
