// The CSV form of a trace: one line per coded frame, written as it is coded.
#include <cstdio>

#include "lbc.h"
#include "trace.h"

const char *const kTraceClassNames[4] = {"voiced", "mixed", "unvoiced", "silent"};

bool trace_csv_header(FILE *out) {
  return std::fputs(
             "frame,time,class,class_name,pitch,pitch_hz,pv,res_energy,energy,level,"
             "lpc1,lpc2,lpc3,lpc4,lpc5,lpc6,lpc7,lpc8,lpc9,lpc10\n",
             out) >= 0;
}

bool trace_csv_row(FILE *out, const TraceFrame &r) {
  // time: the centre of the frame's analysis; pitch_hz is 0 where the
  // encoder reports no period.
  double hz = r.pitch > 0 ? LBC_SAMPLE_RATE / static_cast<double>(r.pitch) : 0.0;
  int n = std::fprintf(
      out, "%lld,%.5f,%d,%s,%.4f,%.2f,%.4f,%.6g,%.6g,%d", static_cast<long long>(r.index),
      static_cast<double>(r.centre) / LBC_SAMPLE_RATE, r.frameClass, kTraceClassNames[r.frameClass],
      r.pitch, hz, r.pv, r.resEnergy, r.energy, r.level);
  for (int i = 0; i < 10 && n >= 0; ++i) n = std::fprintf(out, ",%.6f", r.lpc[i]);
  return n >= 0 && std::fputc('\n', out) != EOF;
}
