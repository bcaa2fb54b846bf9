// SPDX-License-Identifier: BSD-2-Clause
// The CSV form of a trace: one line per coded frame, written as it is coded.
#include <cstdio>
#include <string>

#include <tq8/lbc.h>
#include "trace.h"

const char kTraceCsvHeader[] =
    "frame,time,class,class_name,pitch,pitch_hz,pv,res_energy,energy,level,"
    "lpc1,lpc2,lpc3,lpc4,lpc5,lpc6,lpc7,lpc8,lpc9,lpc10\n";

std::string trace_csv_row(const TraceFrame &r) {
  // time: the centre of the frame's analysis; pitch_hz is 0 where the
  // encoder reports no period.
  double hz = r.pitch > 0 ? LBC_SAMPLE_RATE / static_cast<double>(r.pitch) : 0.0;
  char text[512];
  int n = std::snprintf(text, sizeof text, "%lld,%.5f,%d,%s,%.4f,%.2f,%.4f,%.6g,%.6g,%d",
                        static_cast<long long>(r.index),
                        static_cast<double>(r.centre) / LBC_SAMPLE_RATE, r.frameClass,
                        lbc_class_name(r.frameClass), r.pitch, hz, r.pv, r.resEnergy, r.energy,
                        r.level);
  std::string row(text, n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < 10; ++i) {
    n = std::snprintf(text, sizeof text, ",%.6f", r.lpc[i]);
    row.append(text, n > 0 ? static_cast<size_t>(n) : 0);
  }
  row += '\n';
  return row;
}
