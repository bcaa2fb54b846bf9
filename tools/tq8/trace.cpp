// tq8 trace: encodes speech on a codec handle of its own and reads the
// parameters of every frame by name from the handle's probe registry, in a
// hook on the "post encode" probe. Writes them as CSV and as an SVG picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "output_file.h"
#include "speech_input.h"
#include "lbc.h"

namespace {

struct FrameRow {
  int16_t low, high;  // the frame's input samples range over low..high
  int frameClass;
  float pitch, pv, resEnergy, energy;
  int level;
  float lpc[10];
};

// What the hook needs: the registry's operations and the value nodes.
struct TraceContext {
  const RegistryOps *ops;
  ListNode *pitch, *pv, *resEnergy, *energy, *lpc;
  FrameRow row;
};

void read_parameters(intptr_t user, ListNode *) {
  TraceContext *t = reinterpret_cast<TraceContext *>(user);
  t->ops->value_read(t->pitch, &t->row.pitch);
  t->ops->value_read(t->pv, &t->row.pv);
  t->ops->value_read(t->resEnergy, &t->row.resEnergy);
  t->ops->value_read(t->energy, &t->row.energy);
  t->ops->value_read(t->lpc, t->row.lpc);
}

// Frames are coded one per 180 samples; the parameters of call k describe
// the speech centred 270 samples before its newest sample.
double frame_time(size_t k) { return (180.0 * static_cast<double>(k + 1) - 270.0) / 8000.0; }

const char kCsvHeader[] =
    "frame,time,class,pitch,pitch_hz,pv,res_energy,energy,level,lpc1,lpc2,lpc3,lpc4,lpc5,lpc6,"
    "lpc7,lpc8,lpc9,lpc10\n";

std::string csv_row(size_t k, const FrameRow &r) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "%zu,%.5f,%d,%.4f,%.2f,%.4f,%.6g,%.6g,%d", k,
                        frame_time(k), r.frameClass, r.pitch, 8000.0 / r.pitch, r.pv,
                        r.resEnergy, r.energy, r.level);
  for (int i = 0; i < 10; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%.6f", r.lpc[i]);
  return std::string(line) + "\n";
}

// Where the rows go as they are made: the CSV written at once, the rows
// kept for the picture only when there is one to draw.
struct RowOutput {
  OutputFile *csv;              // or null
  std::vector<FrameRow> *rows;  // or null
};

bool put_row(RowOutput *out, size_t k, const FrameRow &row, std::string *error) {
  if (out->rows) out->rows->push_back(row);
  if (!out->csv) return true;
  std::string line = csv_row(k, row);
  return output_write(out->csv, line.data(), line.size(), error);
}

// Reads the input 180 samples at a time; the last block is padded with
// zero samples, as the encoder stream pads it. *samples counts the input.
bool trace_frames(SpeechInput *in, RowOutput *out, size_t *samples, std::string *error) {
  LbcHandle *encoder = nullptr;
  ProbeRegistry *registry = nullptr;
  if (lbc_encoder_create(&encoder) != LBC_OK || lbc_get_registry(encoder, &registry) != LBC_OK) {
    *error = "cannot create an encoder (out of memory)";
    return false;
  }
  TraceContext t{};
  t.ops = lbc_registry_operations(registry);
  t.pitch = t.ops->value_find(registry, "pitch");
  t.pv = t.ops->value_find(registry, "pv");
  t.resEnergy = t.ops->value_find(registry, "resEnergy");
  t.energy = t.ops->value_find(registry, "energy");
  t.lpc = t.ops->value_find(registry, "lpc");
  ListNode *probe = t.ops->probe_find(registry, "post encode");
  ListNode *hook = t.ops->hook_register(registry, "trace", read_parameters, nullptr,
                                        reinterpret_cast<intptr_t>(&t));
  if (!t.pitch || !t.pv || !t.resEnergy || !t.energy || !t.lpc || !probe || !hook ||
      t.ops->hook_attach(probe, hook, 0) != 0) {
    lbc_encoder_destroy(&encoder);
    *error = "the encoder does not offer the parameters to trace";
    return false;
  }
  int16_t block[180];
  uint8_t slot[6];
  bool ok = true;
  *samples = 0;
  for (size_t k = 0;; ++k) {
    size_t n = 0;
    std::memset(block, 0, sizeof block);
    if (!speech_read(in, block, 180, &n, error)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    *samples += n;
    t.row.low = t.row.high = block[0];
    for (size_t i = 1; i < n; ++i) {
      t.row.low = std::min(t.row.low, block[i]);
      t.row.high = std::max(t.row.high, block[i]);
    }
    std::memset(slot, 0, sizeof slot);
    FrameBuffer frame{};
    frame.pcm = block;
    frame.bits = slot;
    frame.size = sizeof slot;
    lbc_encode_frame(encoder, &frame);
    t.row.frameClass = slot[0] & 3;  // the class as coded
    int16_t level = 0;
    lbc_get_level(encoder, &level);
    t.row.level = level;
    if (!put_row(out, k, t.row, error)) {
      ok = false;
      break;
    }
    if (n < 180) break;
  }
  lbc_encoder_destroy(&encoder);
  if (ok && *samples == 0) {
    *error = "cannot trace " + in->bytes.name + ": the input is empty";
    ok = false;
  }
  return ok;
}

// Three panels over time: the waveform's envelope, the pitch track coloured
// by frame class, and the degree of voicing.
std::string svg_of(const std::vector<FrameRow> &rows, size_t samples, const std::string &title) {
  const double width = 1200, left = 60, plot = width - left - 20, panel = 150, gap = 40;
  const double height = 3 * panel + 4 * gap;
  const char *colours[4] = {"#1f77b4", "#9467bd", "#ff7f0e", "#999999"};
  const char *names[4] = {"voiced", "mixed", "unvoiced", "silent"};
  size_t frames = rows.size() > 0 ? rows.size() : 1;
  double duration = static_cast<double>(samples) / 8000.0;
  auto x_of = [&](double seconds) { return left + plot * (duration > 0 ? seconds / duration : 0); };
  char buf[512];
  std::string s;
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" "
                "height=\"100%%\" fill=\"white\"/>\n",
                width, height);
  s += buf;
  std::string escaped;
  for (char c : title) escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : std::string(1, c);
  s += "<text x=\"" + std::to_string(left) + "\" y=\"15\" font-size=\"14\">tq8 trace: " + escaped +
       "</text>\n";
  const char *labels[3] = {"waveform", "pitch (Hz)", "voicing"};
  for (int p = 0; p < 3; ++p) {
    double top = gap + p * (panel + gap);
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
                  "stroke=\"#ccc\"/>\n<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                  left, top, plot, panel, left, top - 6, labels[p]);
    s += buf;
  }
  // Waveform envelope: the largest magnitude of every 180-sample block.
  std::string path = "M";
  double mid = gap + panel / 2;
  for (size_t k = 0; k < rows.size(); ++k) {
    int peak = std::max(std::abs(static_cast<int>(rows[k].low)), std::abs(static_cast<int>(rows[k].high)));
    double h = panel / 2 * peak / 32768.0;
    std::snprintf(buf, sizeof buf, "%s%.1f,%.1f L%.1f,%.1f ", k ? " M" : "", x_of(k * 180 / 8000.0),
                  mid - h, x_of(k * 180 / 8000.0), mid + h);
    path += buf;
  }
  s += "<path d=\"" + path + "\" stroke=\"#444\" stroke-width=\"1\" fill=\"none\"/>\n";
  // Pitch: 50..450 Hz on a linear scale, one dot per frame, with grid lines.
  double top = gap + (panel + gap);
  for (int hz = 100; hz <= 400; hz += 100) {
    double y = top + panel - panel * (hz - 50.0) / 400.0;
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#eee\"/>"
                  "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#888\">%d</text>\n",
                  left, y, left + plot, y, left - 4, y + 4, hz);
    s += buf;
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    const FrameRow &r = rows[k];
    double hz = 8000.0 / r.pitch;
    double y = top + panel - panel * (std::min(450.0, std::max(50.0, hz)) - 50.0) / 400.0;
    if (r.frameClass == 2 || r.frameClass == 3) y = top + panel - 3;  // no pitch: along the floor
    std::snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.8\" fill=\"%s\"/>\n",
                  x_of(std::max(0.0, frame_time(k))), y, colours[r.frameClass]);
    s += buf;
  }
  for (int c = 0; c < 4; ++c) {
    std::snprintf(buf, sizeof buf,
                  "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/><text x=\"%.0f\" "
                  "y=\"%.0f\">%s</text>\n",
                  left + 110 + 90 * c, top - 10, colours[c], left + 118 + 90 * c, top - 6, names[c]);
    s += buf;
  }
  // Voicing 0..1.
  top = gap + 2 * (panel + gap);
  path = "M";
  for (size_t k = 0; k < rows.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%s%.1f,%.1f", k ? " L" : "", x_of(std::max(0.0, frame_time(k))),
                  top + panel - panel * rows[k].pv);
    path += buf;
  }
  s += "<path d=\"" + path + "\" stroke=\"#2ca02c\" stroke-width=\"1.2\" fill=\"none\"/>\n";
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.0f\" y=\"%.0f\">0 s</text><text x=\"%.0f\" y=\"%.0f\" "
                "text-anchor=\"end\">%.2f s, %zu frames</text>\n</svg>\n",
                left, height - 10, left + plot, height - 10, duration, frames);
  s += buf;
  return s;
}

}  // namespace

int cmd_trace(const std::vector<std::string> &args, const char *) {
  Parsed p;
  if (int status = parse("trace", args, &p)) return status;
  if (p.help) return help_of("trace");
  RawLayout raw;
  if (int status = parse_speech_options("trace", p, &raw, nullptr)) return status;
  std::string csv, svg;
  for (const auto &o : p.options) {
    if (o.first == "--csv") csv = o.second;
    if (o.first == "--svg") svg = o.second;
  }
  if (p.operands.size() != 1) return usage_error("trace", "trace takes one INPUT");
  const std::string &input = p.operands[0];
  SpeechInput in;
  std::string error;
  if (!speech_open(input, raw, &in, &error)) return fail(error);
  // The CSV goes to standard output when no file is named for either.
  if (csv.empty() && svg.empty()) csv = "-";
  OutputFile csvFile, svgFile;
  std::vector<FrameRow> rows;
  RowOutput out{csv.empty() ? nullptr : &csvFile, svg.empty() ? nullptr : &rows};
  bool ok = (csv.empty() || output_open(csv, &in.bytes.id, &csvFile, &error)) &&
            (svg.empty() || output_open(svg, &in.bytes.id, &svgFile, &error));
  if (ok && out.csv) ok = output_write(&csvFile, kCsvHeader, sizeof kCsvHeader - 1, &error);
  size_t samples = 0;
  if (ok) ok = trace_frames(&in, &out, &samples, &error);
  std::string warning = speech_warning(in);
  if (!warning.empty()) std::fprintf(stderr, "tq8: warning: %s\n", warning.c_str());
  speech_close(&in);
  if (ok && !svg.empty()) {
    std::string text = svg_of(rows, samples, input);
    ok = output_write(&svgFile, text.data(), text.size(), &error) && output_commit(&svgFile, &error);
  }
  if (ok && out.csv) ok = output_commit(&csvFile, &error);
  if (!ok) {
    output_abandon(&csvFile);
    output_abandon(&svgFile);
  }
  if (!ok) return fail(error);
  return 0;
}
