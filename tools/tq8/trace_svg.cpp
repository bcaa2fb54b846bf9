// SPDX-License-Identifier: BSD-2-Clause
// The SVG form of a trace. While coding, the input is summarised in a fixed
// number of columns; the picture folds them into pixel columns and draws
// three panels over a common time axis: the waveform's envelope, the pitch
// track coloured by frame class, and the degree of voicing. Its size is
// bounded by the plot's width, whatever the length of the input.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/utf8.h>
#include "trace.h"

namespace {

// Placement of the panels, in SVG user units (pixels).
struct Layout {
  double width = 1200, left = 60, plot = 1120;
  double panel = 150, gap = 40;
  double top(int p) const { return gap + p * (panel + gap); }
  double bottom(int p) const { return top(p) + panel; }
  double height() const { return bottom(2) + 50; }
};

const char *const kClassColours[4] = {"#1f77b4", "#9467bd", "#ff7f0e", "#999999"};
const double kPitchLowHz = 50, kPitchHighHz = 450;

void add(std::string *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string *s, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  if (n > 0) {
    size_t at = s->size();
    s->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*s)[at], static_cast<size_t>(n) + 1, format, again);
    s->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
  va_end(args);
}

// --- the summary kept while coding ---

void column_clear(TraceColumn *c) { *c = TraceColumn{}; }

int32_t frames_in(const TraceColumn &c) {
  return c.classCount[0] + c.classCount[1] + c.classCount[2] + c.classCount[3];
}

// Voiced and mixed frames: the ones with a pitch.
int32_t pitched_in(const TraceColumn &c) { return c.classCount[0] + c.classCount[1]; }

// Folds b into a.
void column_merge(TraceColumn *a, const TraceColumn &b) {
  if (b.hasSamples) {
    a->low = a->hasSamples ? std::min(a->low, b.low) : b.low;
    a->high = a->hasSamples ? std::max(a->high, b.high) : b.high;
    a->hasSamples = true;
  }
  if (pitched_in(b) > 0) {
    bool had = pitched_in(*a) > 0;
    a->pitchLow = had ? std::min(a->pitchLow, b.pitchLow) : b.pitchLow;
    a->pitchHigh = had ? std::max(a->pitchHigh, b.pitchHigh) : b.pitchHigh;
  }
  if (frames_in(b) > 0) {
    bool had = frames_in(*a) > 0;
    a->pvLow = had ? std::min(a->pvLow, b.pvLow) : b.pvLow;
    a->pvHigh = had ? std::max(a->pvHigh, b.pvHigh) : b.pvHigh;
    a->pvSum += b.pvSum;
  }
  for (int c = 0; c < 4; ++c) a->classCount[c] += b.classCount[c];
}

// Merges neighbouring columns in pairs and doubles the span.
void picture_halve(TracePicture *p) {
  for (int i = 0; i < kTraceColumns / 2; ++i) {
    TraceColumn merged = p->columns[2 * i];
    column_merge(&merged, p->columns[2 * i + 1]);
    p->columns[i] = merged;
  }
  for (int i = kTraceColumns / 2; i < kTraceColumns; ++i) column_clear(&p->columns[i]);
  p->span *= 2;
  p->used = (p->used + 1) / 2;
}

// The column of input position `at`, making room for it.
int picture_column(TracePicture *p, int64_t at) {
  int64_t offset = std::max<int64_t>(0, at - p->firstSample);
  while (offset / p->span >= kTraceColumns) picture_halve(p);
  int i = static_cast<int>(offset / p->span);
  p->used = std::max(p->used, i + 1);
  return i;
}

// --- drawing ---

// The summary folded into at most one column per pixel of the plot, over
// the input from firstSample to endSample.
std::vector<TraceColumn> pixel_columns(const TracePicture &p, int64_t endSample, int pixels) {
  std::vector<TraceColumn> out(static_cast<size_t>(pixels));
  for (TraceColumn &c : out) column_clear(&c);
  double length = static_cast<double>(std::max<int64_t>(1, endSample - p.firstSample));
  for (int i = 0; i < p.used; ++i) {
    double at = static_cast<double>(i) * static_cast<double>(p.span);
    int x = static_cast<int>(std::floor(at * pixels / length));
    column_merge(&out[static_cast<size_t>(std::clamp(x, 0, pixels - 1))], p.columns[i]);
  }
  return out;
}

double pixel_x(const Layout &l, size_t pixel) { return l.left + static_cast<double>(pixel) + 0.5; }

void svg_begin(std::string *s, const Layout &l, const std::string &title, const std::string &note) {
  add(s,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      l.width, l.height());
  *s += "<text x=\"" + std::to_string(static_cast<int>(l.left)) +
        "\" y=\"18\" font-size=\"14\">tq8 trace: " + xml_escaped(title) + "</text>\n";
  add(s, "<text x=\"%.0f\" y=\"18\" text-anchor=\"end\" fill=\"#555\">%s</text>\n", l.left + l.plot,
      note.c_str());
}

void svg_panel(std::string *s, const Layout &l, int p, const char *label) {
  add(s,
      "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n"
      "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
      l.left, l.top(p), l.plot, l.panel, l.left, l.top(p) - 6, label);
}

// A horizontal grid line with its value at the left.
void svg_scale_line(std::string *s, const Layout &l, double y, const char *label) {
  add(s,
      "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#eee\"/>"
      "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#888\">%s</text>\n",
      l.left, y, l.left + l.plot, y, l.left - 4, y + 4, label);
}

// A round tick step that gives about ten ticks over the span.
double tick_step(double span) {
  static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,   0.5,
                                 1,     2,     5,     10,   15,   30,    60,    120,   300,
                                 600,   900,   1800,  3600, 7200, 10800, 21600, 43200, 86400};
  for (double step : steps)
    if (step * 10 >= span) return step;
  return 86400 * std::ceil(span / 864000);
}

// Time as seconds below a minute, else m:ss or h:mm:ss, as fine as the step.
void time_label(double t, double step, double axisEnd, char *out, size_t size) {
  int decimals = step < 1 ? static_cast<int>(std::ceil(-std::log10(step) - 1e-9)) : 0;
  if (axisEnd < 60) {
    std::snprintf(out, size, "%.*f", decimals, t);
    return;
  }
  double whole = std::floor(t + 1e-9);
  long long total = static_cast<long long>(whole);
  double seconds = static_cast<double>(total % 60) + (t - whole);
  int width = decimals > 0 ? decimals + 3 : 2;
  if (axisEnd < 3600)
    std::snprintf(out, size, "%lld:%0*.*f", total / 60, width, decimals, seconds);
  else
    std::snprintf(out, size, "%lld:%02lld:%0*.*f", total / 3600, total / 60 % 60, width, decimals,
                  seconds);
}

// Vertical grid lines through the panels at each tick, tick labels and the
// axis title below the last panel.
void svg_time_axis(std::string *s, const Layout &l, double t0, double t1) {
  double span = std::max(t1 - t0, 1.0 / LBC_SAMPLE_RATE);
  double step = tick_step(span);
  std::string grid, ticks;
  for (double k = std::ceil(t0 / step - 1e-9);; k += 1) {
    double t = k * step + 0.0;
    if (std::fabs(t) < step * 1e-6) t = 0;  // no "-0"
    if (t > t1 + 1e-9) break;
    double x = l.left + l.plot * (t - t0) / span;
    for (int p = 0; p < 3; ++p) add(&grid, "M%.1f,%.0fV%.0f", x, l.top(p), l.bottom(p));
    add(&ticks, "M%.1f,%.0fv5", x, l.bottom(2));
    char label[64];
    time_label(t, step, t1, label, sizeof label);
    add(s, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x, l.bottom(2) + 18,
        label);
  }
  *s += "<path d=\"" + grid + "\" stroke=\"#eee\"/>\n<path d=\"" + ticks + "\" stroke=\"#444\"/>\n";
  const char *unit = t1 < 60 ? "time (s)" : t1 < 3600 ? "time (min:s)" : "time (h:min:s)";
  add(s, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
      l.left + l.plot / 2, l.bottom(2) + 36, unit);
}

// The waveform's extremes as one filled outline: the highs left to right,
// then the lows back.
void svg_waveform(std::string *s, const Layout &l, const std::vector<TraceColumn> &px) {
  double mid = l.top(0) + l.panel / 2, half = l.panel / 2 - 2;
  svg_scale_line(s, l, l.top(0) + 2, "+1");
  svg_scale_line(s, l, mid, "0");
  svg_scale_line(s, l, l.bottom(0) - 2, "\u22121");  // a minus sign, then 1
  std::string d;
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i].hasSamples)
      add(&d, "%s%.1f,%.1f", d.empty() ? "M" : "L", pixel_x(l, i),
          mid - half * px[i].high / 32768.0);
  for (size_t i = px.size(); i-- > 0;)
    if (px[i].hasSamples) add(&d, "L%.1f,%.1f", pixel_x(l, i), mid - half * px[i].low / 32768.0);
  if (!d.empty())
    *s += "<path d=\"" + d + "Z\" fill=\"#555\" stroke=\"#555\" stroke-width=\"0.8\"/>\n";
}

double pitch_y(const Layout &l, double hz) {
  hz = std::clamp(hz, kPitchLowHz, kPitchHighHz);
  return l.bottom(1) - l.panel * (hz - kPitchLowHz) / (kPitchHighHz - kPitchLowHz);
}

// Voiced and mixed frames: the range of their pitch in each pixel column,
// in the colour of the more frequent of the two. Unvoiced and silent frames
// have no pitch: marks in two rows below the panel.
void svg_pitch(std::string *s, const Layout &l, const std::vector<TraceColumn> &px) {
  for (int hz = 100; hz <= 400; hz += 100) {
    char label[16];
    std::snprintf(label, sizeof label, "%d", hz);
    svg_scale_line(s, l, pitch_y(l, hz), label);
  }
  std::string d[4];
  for (size_t i = 0; i < px.size(); ++i) {
    const TraceColumn &c = px[i];
    double x = pixel_x(l, i);
    if (pitched_in(c) > 0) {
      double y0 = pitch_y(l, c.pitchHigh), y1 = pitch_y(l, c.pitchLow);
      if (y1 - y0 < 2.5) y0 = (y0 + y1) / 2 - 1.25, y1 = y0 + 2.5;
      add(&d[c.classCount[1] > c.classCount[0] ? 1 : 0], "M%.1f,%.1fV%.1f", x, y0, y1);
    }
    for (int k = 2; k < 4; ++k)
      if (c.classCount[k] > 0) add(&d[k], "M%.1f,%.0fv4", x, l.bottom(1) + 2 + 5 * (k - 2));
  }
  for (int k = 0; k < 4; ++k)
    if (!d[k].empty())
      add(s, "<path d=\"%s\" stroke=\"%s\" stroke-width=\"%s\"/>\n", d[k].c_str(), kClassColours[k],
          k < 2 ? "2.5" : "1.2");
}

void svg_class_legend(std::string *s, const Layout &l) {
  double y = l.top(1) - 10;
  for (int c = 0; c < 4; ++c)
    add(s,
        "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/><text x=\"%.0f\" "
        "y=\"%.0f\">%s</text>\n",
        l.left + 110 + 90 * c, y, kClassColours[c], l.left + 118 + 90 * c, y + 4,
        lbc_class_name(c));
}

// Voicing from 0 to 1: the range in each pixel column as a band, and the
// column's mean as a line through it.
void svg_voicing(std::string *s, const Layout &l, const std::vector<TraceColumn> &px) {
  auto y_of = [&](double pv) { return l.bottom(2) - l.panel * std::clamp(pv, 0.0, 1.0); };
  svg_scale_line(s, l, y_of(0), "0");
  svg_scale_line(s, l, y_of(0.5), "0.5");
  svg_scale_line(s, l, y_of(1), "1");
  std::string band, mean;
  for (size_t i = 0; i < px.size(); ++i) {
    int32_t n = frames_in(px[i]);
    if (n == 0) continue;
    add(&band, "%s%.1f,%.1f", band.empty() ? "M" : "L", pixel_x(l, i), y_of(px[i].pvHigh));
    add(&mean, "%s%.1f,%.1f", mean.empty() ? "M" : "L", pixel_x(l, i), y_of(px[i].pvSum / n));
  }
  for (size_t i = px.size(); i-- > 0;)
    if (frames_in(px[i]) > 0) add(&band, "L%.1f,%.1f", pixel_x(l, i), y_of(px[i].pvLow));
  if (band.empty()) return;
  *s += "<path d=\"" + band + "Z\" fill=\"#b7dfb7\" stroke=\"#b7dfb7\" stroke-width=\"0.8\"/>\n";
  *s += "<path d=\"" + mean + "\" fill=\"none\" stroke=\"#2ca02c\" stroke-width=\"1.2\"/>\n";
}

}  // namespace

void picture_start(TracePicture *picture, int64_t firstSample) {
  picture->firstSample = firstSample;
  picture->span = 1;
  picture->used = 0;
  picture->frames = 0;
  for (TraceColumn &c : picture->columns) column_clear(&c);
}

void picture_add_samples(TracePicture *p, int64_t at, const int16_t *samples, size_t n) {
  size_t done = 0;
  while (done < n) {
    int64_t position = at + static_cast<int64_t>(done);
    TraceColumn &c = p->columns[picture_column(p, position)];
    int64_t columnEnd = p->firstSample + (static_cast<int64_t>(&c - p->columns) + 1) * p->span;
    size_t run = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(n - done), columnEnd - position));
    for (size_t i = done; i < done + run; ++i) {
      c.low = c.hasSamples ? std::min(c.low, samples[i]) : samples[i];
      c.high = c.hasSamples ? std::max(c.high, samples[i]) : samples[i];
      c.hasSamples = true;
    }
    done += run;
  }
}

void picture_add_frame(TracePicture *p, const TraceFrame &f) {
  TraceColumn &c = p->columns[picture_column(p, f.centre)];
  bool any = frames_in(c) > 0;
  c.pvLow = any ? std::min(c.pvLow, f.pv) : f.pv;
  c.pvHigh = any ? std::max(c.pvHigh, f.pv) : f.pv;
  c.pvSum += f.pv;
  if (f.frameClass < 2) {
    float hz =
        f.pitch > 0 ? static_cast<float>(LBC_SAMPLE_RATE / static_cast<double>(f.pitch)) : 0.0f;
    bool had = pitched_in(c) > 0;
    c.pitchLow = had ? std::min(c.pitchLow, hz) : hz;
    c.pitchHigh = had ? std::max(c.pitchHigh, hz) : hz;
  }
  c.classCount[f.frameClass] += 1;
  p->frames += 1;
}

std::string trace_svg(const TracePicture &picture, int64_t endSample, const std::string &name) {
  Layout l;
  std::vector<TraceColumn> px = pixel_columns(picture, endSample, static_cast<int>(l.plot));
  double t0 = static_cast<double>(picture.firstSample) / LBC_SAMPLE_RATE;
  double t1 = static_cast<double>(endSample) / LBC_SAMPLE_RATE;
  char note[128];
  std::snprintf(note, sizeof note, "%.2f s, %lld frames", t1 - t0,
                static_cast<long long>(picture.frames));
  std::string s;
  svg_begin(&s, l, name, note);
  const char *labels[3] = {"waveform", "pitch (Hz)", "voicing"};
  for (int p = 0; p < 3; ++p) svg_panel(&s, l, p, labels[p]);
  svg_time_axis(&s, l, t0, t1);
  svg_waveform(&s, l, px);
  svg_pitch(&s, l, px);
  svg_class_legend(&s, l);
  svg_voicing(&s, l, px);
  s += "</svg>\n";
  return s;
}

std::string xml_escaped(const std::string &text) {
  static const char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c < 0x20 || c == 0x7F ? kReplacement : std::string(1, static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(text, i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}
