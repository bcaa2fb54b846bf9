// The parameters of every encoded frame, read by name from an encoder
// handle's probe registry in a hook on its "post encode" probe, as tq8
// trace reads them.
#ifndef TQ8_PYTHON_FRAME_TRACE_H
#define TQ8_PYTHON_FRAME_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { TRACE_LPC_ORDER = 10 };

struct TraceRow {
  int32_t frameClass;  // the class as coded in the slot
  float pitch, pv, resEnergy, energy;
  int32_t level;
  float lpc[TRACE_LPC_ORDER];
};

// One row per 180-sample block of 8000 Hz speech, the last block padded
// with zero samples. Returns LBC_OK, the status of a failed encoder
// creation, or -1 when the encoder lacks a probe or value the trace reads;
// on failure with a message.
int trace_speech(const int16_t *pcm, size_t count, std::vector<TraceRow> *rows, std::string *error);

#endif
