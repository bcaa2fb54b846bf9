// SPDX-License-Identifier: BSD-2-Clause
// Corpus list, hold-out rule, WAV reading and the frame sources.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "analysis/analysis_state.h"
#include "analysis/envelope_fit.h"
#include "analysis/input_conditioning.h"
#include "codec/base/probe_registry.h"
#include "quant/lsf_conversion.h"
#include "quant/msvq.h"
#include "train_codebooks.h"

// Turns a tab-separated list of recordings into weighted LSF training vectors, split into training
// and held-out sets by a hash of each file's key. extract_frames hands the files to worker
// threads, where extract_file reads the WAV, lets the chosen frame source analyse all of it, and
// filters the frames against the file's loudest one. Each worker writes to the slot of its own
// file, and the slots are merged afterwards in list order, so the output order does not depend on
// the threads. The frame sources build their filter, ring or encoder state anew per file; the
// cached window is the one thing they share.
bool read_corpus_list(const std::string &listPath, Corpus *corpus, std::string *error) {
  std::ifstream in(listPath);
  if (!in) {
    *error = "cannot open " + listPath;
    return false;
  }
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // Skipped lines have already been counted, so the number in an error message is the line's
    // real position in the list.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    // The split yields no field after a final tab, so a line that ends right after the key gives
    // three fields and is rejected.
    if (fields.size() != 4 || (fields[0] != "male" && fields[0] != "female")) {
      *error = listPath + ":" + std::to_string(lineNumber) + ": expected sex, speaker, key, path";
      return false;
    }
    // A speaker's index is the order of first appearance in the list. Later stages use it to
    // address per-speaker statistics, so the speakers vector must not be reordered once files
    // refer to it.
    int speaker = -1;
    for (size_t i = 0; i < corpus->speakers.size(); ++i) {
      if (corpus->speakers[i] == fields[1]) speaker = static_cast<int>(i);
    }
    if (speaker < 0) {
      speaker = static_cast<int>(corpus->speakers.size());
      corpus->speakers.push_back(fields[1]);
    }
    CorpusFile file;
    file.male = fields[0] == "male";
    file.speaker = speaker;
    file.key = fields[2];
    file.path = fields[3];
    file.heldOut = is_held_out(file.key);
    corpus->files.push_back(file);
  }
  return true;
}

bool is_held_out(const std::string &key) {
  uint32_t h = 2166136261u;
  // Taking the bytes as unsigned keeps the hash, and with it the split, the same on platforms
  // where plain char is signed.
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  return h % 10u == 0u;
}

bool read_wav(const std::string &path, std::vector<int16_t> *pcm, std::string *error) {
  SF_INFO info = {};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  // There is no resampling or downmixing: lags, window length and LSF scaling further on all
  // assume 8000 Hz mono.
  if (info.samplerate != 8000 || info.channels != 1) {
    *error = path + ": not 8000 Hz mono";
    sf_close(file);
    return false;
  }
  // The buffer is sized from the header's frame count and then cut to what was really read, so a
  // file shorter than its header claims yields fewer samples, not trailing zeros. With one channel
  // a frame is one sample.
  pcm->assign(static_cast<size_t>(info.frames), 0);
  const sf_count_t got = sf_readf_short(file, pcm->data(), info.frames);
  pcm->resize(static_cast<size_t>(got < 0 ? 0 : got));
  sf_close(file);
  return true;
}

// ---- The fixed-window frame source -------------------------------------

enum { FRAME = 180, FIXED_WINDOW = 241 };

static const float *fixed_window() {
  // The static initializer runs once even when several threads arrive together. A null result is
  // cached too, which extract_frames turns into an error before any worker starts.
  static const float *window = [] {
    float *w = nullptr;
    if (kaiser_half_window(&w, FIXED_WINDOW, 6.0f) != 0) return static_cast<const float *>(nullptr);
    normalize_half_window(w, FIXED_WINDOW);
    return static_cast<const float *>(w);
  }();
  return window;
}

// Largest normalized correlation of the frame with itself shifted by a lag
// of 20..147 samples (400 Hz down to 54 Hz). A stand-in for the encoder's
// voicing decision until that exists: frames above 0.45 count as voiced.
static double periodicity(const float *x, int n) {
  // Starting from 0 means a frame with no positive correlation at any lag reports 0, which counts
  // as unvoiced.
  double best = 0.0;
  for (int lag = 20; lag <= 147; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // The overlap shrinks as the lag grows: with 241 samples, lag 20 compares 221 pairs and lag
    // 147 compares 94. Dividing by the energies of the two overlapping parts keeps these lags
    // comparable.
    for (int i = 0; i + lag < n; ++i) {
      xy += static_cast<double>(x[i]) * x[i + lag];
      xx += static_cast<double>(x[i]) * x[i];
      yy += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    if (xx > 0.0 && yy > 0.0) best = std::fmax(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// The encoder's input conditioning and envelope fit with a fixed window of
// 241 samples: every 180 input samples, the window centred 270 samples
// before the newest is read from the ring. Two frames of zeros after the
// file bring its last samples to the window centre.
static void fixed_window_frames(const int16_t *pcm, size_t count, std::vector<AnalysisFrame> *out) {
  const float *window = fixed_window();
  DcBlocker blocker = {0.0f, 0.0f, 0.99f};
  float ringSamples[INPUT_RING_CAPACITY] = {};
  SampleRing ring = {INPUT_RING_CAPACITY, 0, ringSamples};
  // Rounds up to whole blocks, then adds the two flush blocks: 1000 samples give 6 + 2 = 8 frames.
  // The flush is 360 samples, more than the 270 by which the window centre lags.
  const size_t blocks = (count + FRAME - 1) / FRAME + 2;
  for (size_t b = 0; b < blocks; ++b) {
    int16_t input[FRAME] = {};
    for (size_t i = 0; i < FRAME && b * FRAME + i < count; ++i) input[i] = pcm[b * FRAME + i];
    float conditioned[FRAME];
    dc_block(&blocker, input, FRAME, conditioned);
    ring_write(&ring, 0, FRAME, conditioned);
    float frame[FIXED_WINDOW];
    ring_read(&ring, ANALYSIS_DELAY, FIXED_WINDOW, frame);
    AnalysisFrame f;
    // Voicing is measured before apply_window, which overwrites the frame in place; the taper
    // would otherwise lower the correlation at long lags.
    f.voiced = periodicity(frame, FIXED_WINDOW) > 0.45;
    f.speech = true;
    apply_window(frame, window, frame, FIXED_WINDOW);
    float resEnergy = 0.0f;
    float r[ENVELOPE_COEFFS];
    fit_envelope(frame, FIXED_WINDOW, f.a, &resEnergy, 0.994f, r);
    // The floor keeps the logarithm finite for digital silence, whose level becomes -100 dB.
    f.level = static_cast<float>(10.0 * std::log10(std::fmax(r[0], 1e-10)));
    out->push_back(f);
  }
}

// The encoder's own analysis, one fresh encoder state per file: its window
// length choice, envelope, voice activity and voicing. The class follows the
// codec's decision: silent when the activity flag is 0, unvoiced (two
// stages) when the voicing is not above 0.05, else six stages.
static void encoder_frames(const int16_t *pcm, size_t count, std::vector<AnalysisFrame> *out) {
  LbcProbeRegistry *registry = registry_create();
  AnalysisState *state = nullptr;
  // The analysis state is created on top of the registry, so the registry has to exist first.
  if (registry && analysis_create(&state, registry) == 0) {
    const size_t blocks = (count + FRAME - 1) / FRAME + 2;
    for (size_t b = 0; b < blocks; ++b) {
      int16_t input[FRAME] = {};
      for (size_t i = 0; i < FRAME && b * FRAME + i < count; ++i) input[i] = pcm[b * FRAME + i];
      analyze_frame(input, state);
      // The parameters belong to the encoder state, so the values needed are copied into the frame
      // before the next block is analysed.
      const FrameParams *params = state->params;
      AnalysisFrame f;
      std::copy(params->lpcPoly, params->lpcPoly + ENVELOPE_COEFFS, f.a);
      f.level = static_cast<float>(10.0 * std::log10(std::fmax(state->autocorrelation[0], 1e-10)));
      f.speech = params->speechFlag != 0;
      f.voiced = params->pv > 0.05;
      out->push_back(f);
    }
  } else {
    std::fprintf(stderr, "train-codebooks: encoder state allocation failed\n");
  }
  // The registry goes first, as in the codec's handles.
  if (registry) registry_destroy(registry);
  analysis_destroy(&state);
}

const FrameSource kFrameSources[] = {
    {"encoder",
     "the encoder's analysis (window length by pitch, envelope fit with expansion 0.994, "
     "voice activity, voicing); classes as the codec decides them",
     encoder_frames},
    {"fixed241",
     "DC blocker, ring, Kaiser window of 241 samples centred 270 samples back, "
     "envelope fit with expansion 0.994; voiced when the normalized correlation at a lag of "
     "20..147 samples exceeds 0.45",
     fixed_window_frames},
};
// Derived from the table, so a new source needs just a new entry.
const int kFrameSourceCount = sizeof(kFrameSources) / sizeof(kFrameSources[0]);

// ---- Extraction --------------------------------------------------------

struct FileFrames {
  std::vector<TrainingFrame> frames;
  ExtractionCounts counts;
  // Empty means success. Workers cannot return a status, so the merge loop in extract_frames
  // checks this instead.
  std::string error;
};

// Goes over the analysed frames twice, because the silence rule and the level bins are relative to
// a peak that is known only once the whole file has been seen.
static void extract_file(const CorpusFile &file, const FrameSource &source,
                         const SilenceRule &silence, double maleWeight, FileFrames *result) {
  std::vector<int16_t> pcm;
  if (!read_wav(file.path, &pcm, &result->error)) return;
  std::vector<AnalysisFrame> analysed;
  source.run(pcm.data(), pcm.size(), &analysed);
  double peak = -1e30;
  for (const AnalysisFrame &f : analysed) peak = std::fmax(peak, f.level);
  for (const AnalysisFrame &f : analysed) {
    ++result->counts.frames;
    // A frame at 58 dB in a file peaking at 70 dB lies 12 dB below and lands in bin 2. Distances
    // of 95 dB or more share the last bin.
    const int below =
        std::min(LEVEL_BINS - 1, std::max(0, static_cast<int>((peak - f.level) / 5.0)));
    const int absolute = std::min(LEVEL_BINS - 1, std::max(0, static_cast<int>(f.level / 5.0)));
    // Both histograms are filled before the silence test, so they also show what the thresholds
    // discard.
    ++result->counts.belowPeak[file.male][f.voiced][below];
    ++result->counts.absolute[file.male][f.voiced][absolute];
    // With a peak of 70 dB and belowPeakDb of 40, frames under 30 dB are dropped even when floorDb
    // is lower.
    if (!f.speech || f.level < silence.floorDb || f.level < peak - silence.belowPeakDb) {
      ++result->counts.silent;
      continue;
    }
    TrainingFrame t;
    if (lpc_to_lsf(f.a, DIM, 8000.0f, t.lsfHz) != 0) {
      ++result->counts.failed;
      continue;
    }
    // 4000 Hz is half the sampling rate, so a line at 1000 Hz becomes 0.25.
    for (int i = 0; i < DIM; ++i) t.u[i] = static_cast<float>(t.lsfHz[i] / 4000.0);
    for (int i = 0; i < ENVELOPE_COEFFS; ++i) t.a[i] = f.a[i];
    // The weights are computed from the coefficients after the leading 1, hence the offset; t.a
    // must be filled by this point.
    lsf_weights(t.lsfHz, t.a + 1, t.w);
    t.objectiveWeight = file.male ? static_cast<float>(maleWeight) : 1.0f;
    t.voiced = f.voiced;
    t.belowPeakDb = static_cast<float>(peak - f.level);
    t.male = file.male;
    t.speaker = file.speaker;
    result->frames.push_back(t);
    ++result->counts.kept;
  }
}

static void add_counts(ExtractionCounts *to, const ExtractionCounts &from) {
  to->frames += from.frames;
  to->silent += from.silent;
  to->failed += from.failed;
  to->kept += from.kept;
  for (int m = 0; m < 2; ++m) {
    for (int v = 0; v < 2; ++v) {
      for (int b = 0; b < LEVEL_BINS; ++b) {
        to->belowPeak[m][v][b] += from.belowPeak[m][v][b];
        to->absolute[m][v][b] += from.absolute[m][v][b];
      }
    }
  }
}

bool extract_frames(const Corpus &corpus, const FrameSource &source, const SilenceRule &silence,
                    double maleWeight, int threads, std::vector<TrainingFrame> *training,
                    std::vector<TrainingFrame> *heldOut, ExtractionCounts *trainCounts,
                    ExtractionCounts *heldOutCounts, std::string *error) {
  if (!fixed_window()) {
    *error = "window allocation failed";
    return false;
  }
  // One slot per file, allocated before the threads start, so workers need no lock.
  std::vector<FileFrames> results(corpus.files.size());
  // A chunk of one file lets a free worker take the next file at once, which evens out differing
  // file lengths.
  parallel_chunks(corpus.files.size(), 1, threads, [&](int, size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      extract_file(corpus.files[i], source, silence, maleWeight, &results[i]);
    }
  });
  for (size_t i = 0; i < results.size(); ++i) {
    // The reported error is that of the first failing file in list order, whichever failed first
    // in time. Files before it have already been appended, so on false the outputs may be partly
    // filled.
    if (!results[i].error.empty()) {
      *error = results[i].error;
      return false;
    }
    const bool held = corpus.files[i].heldOut;
    std::vector<TrainingFrame> *to = held ? heldOut : training;
    to->insert(to->end(), results[i].frames.begin(), results[i].frames.end());
    add_counts(held ? heldOutCounts : trainCounts, results[i].counts);
  }
  return true;
}
