// SPDX-License-Identifier: BSD-2-Clause
// tq8 trace: the parameters of every coded frame, as CSV rows written while
// coding and as an SVG picture drawn from a fixed number of per-column
// summaries, so that neither grows with the length of the input.
#ifndef TQ8_TOOL_TRACE_H
#define TQ8_TOOL_TRACE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <tq8client/frame_tracer.h>

// The samples to trace, 8000 Hz 16-bit mono, pulled in blocks: pull stores
// up to `wanted` samples and returns how many (fewer is allowed at any
// time), 0 at the end of the input, or -1 on a read error with a message in
// *error.
struct PcmSource {
  long (*pull)(void *user, int16_t *samples, size_t wanted, std::string *error);
  void *user;
};

// CSV: a header line, then one line per frame.
extern const char kTraceCsvHeader[];
std::string trace_csv_row(const TraceFrame &frame);

// The picture's summary of the input: at most kTraceColumns columns of
// `span` samples each from `firstSample`; when the input outgrows them,
// neighbouring columns merge in pairs and the span doubles.
constexpr int kTraceColumns = 2048;

struct TraceColumn {
  bool hasSamples;
  int16_t low, high;          // waveform extremes
  int32_t classCount[4];      // frames by class
  float pitchLow, pitchHigh;  // Hz, of the voiced and mixed frames
  float pvLow, pvHigh;
  double pvSum;
};

struct TracePicture {
  int64_t firstSample;
  int64_t span;
  int used;  // columns holding anything
  int64_t frames;
  TraceColumn columns[kTraceColumns];
};

void picture_start(TracePicture *picture, int64_t firstSample);
// Samples from position `at` of the input on (at >= firstSample).
void picture_add_samples(TracePicture *picture, int64_t at, const int16_t *samples, size_t n);
// A frame, placed at its analysis centre (no earlier than firstSample).
void picture_add_frame(TracePicture *picture, const TraceFrame &frame);

// The SVG document of the picture for the input from firstSample to
// endSample, titled with the input's name.
std::string trace_svg(const TracePicture &picture, int64_t endSample, const std::string &name);

// Text made safe for XML character data and attribute values: markup
// characters become entities, control characters and bytes that are not
// UTF-8 become U+FFFD.
std::string xml_escaped(const std::string &text);

#endif
