// SPDX-License-Identifier: BSD-2-Clause
// An encoder handle with a hook on its "post encode" probe that reads the
// parameters of every frame it codes by name from the handle's registry
// ("pitch", "pv", "resEnergy", "energy", "lpc"), beside the slot and the
// level the frame call gives.
#ifndef TQ8_CLIENT_FRAME_TRACER_H
#define TQ8_CLIENT_FRAME_TRACER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/stop_check.h>

// One coded frame: slot `index` of the encoded input and the parameters the
// encoder's registry shows after coding it.
struct TraceFrame {
  int64_t index;
  int64_t centre;  // input sample the analysis is centred on (before 0 for slot 0)
  int frameClass;  // as coded in the slot
  float pitch, pv, resEnergy, energy;
  int level;
  float lpc[LBC_LPC_ORDER];
};

// The input sample slot k's analysis is centred on: LBC_ANALYSIS_DELAY
// samples before the newest sample of block k.
inline int64_t frame_centre(int64_t k) {
  return LBC_FRAME_SAMPLES * k + (LBC_FRAME_SAMPLES - 1) - LBC_ANALYSIS_DELAY;
}

struct FrameTracer {
  LbcHandle *encoder;
  const LbcRegistryOps *ops;
  LbcListNode *pitch, *pv, *resEnergy, *energy, *lpc;
  TraceFrame frame;  // the last frame coded
  int64_t frames;    // frames coded so far
};

// The encoder misses a probe or value the trace reads.
enum { FRAME_TRACER_NO_PARAMETERS = -1 };

// Creates the encoder and attaches the hook. Returns LBC_OK, the status of
// a failed create, or FRAME_TRACER_NO_PARAMETERS; on failure nothing is
// left to close.
int frame_tracer_open(FrameTracer *t);
// Codes one block of LBC_FRAME_SAMPLES samples (the caller pads a short
// last block with zeros) into slot (LBC_SLOT_BYTES, may be null) and fills
// t->frame. Returns the frame call's status.
LbcStatus frame_tracer_code(FrameTracer *t, int16_t *block, uint8_t *slot);
void frame_tracer_close(FrameTracer *t);

// One row per 180-sample block of 8000 Hz speech, the last block padded
// with zero samples. Returns LBC_OK, the status of a failed encoder
// creation or frame call, or FRAME_TRACER_NO_PARAMETERS; on failure with a
// message. check (may be null) is asked between pieces; a stop returns
// LBC_OK with the rows made so far.
int frame_trace_speech(const int16_t *pcm, size_t count, std::vector<TraceFrame> *rows,
                       const StopCheck *check, std::string *error);

#endif
