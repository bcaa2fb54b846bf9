// SPDX-License-Identifier: BSD-2-Clause
// Training of the LSF stage codebooks: corpus, frame extraction, the
// codebook design and the distortion measurements.
#ifndef TQ8_TOOLS_TRAIN_CODEBOOKS_H
#define TQ8_TOOLS_TRAIN_CODEBOOKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quant/lsf_codebooks.h"

constexpr int STAGES = LSF_CODEBOOK_STAGES;
constexpr int ENTRIES = LSF_CODEBOOK_ENTRIES;
constexpr int DIM = LSF_DIMENSION;
constexpr int UNVOICED_STAGES = 2;
constexpr int SURVIVORS = 16;
constexpr int ENVELOPE_COEFFS = DIM + 1;

// ---- Corpus -----------------------------------------------------------

struct CorpusFile {
  std::string path;
  std::string key;  // language/prompt: decides the held-out tenth
  int speaker;      // index into Corpus::speakers
  bool male;
  bool heldOut;
};

struct Corpus {
  std::vector<CorpusFile> files;
  std::vector<std::string> speakers;
};

// Reads the list "sex<TAB>speaker<TAB>key<TAB>path" (sex "male" or
// "female"), in its order. Returns false with a message on a bad line.
bool read_corpus_list(const std::string &listPath, Corpus *corpus, std::string *error);

// The fixed hold-out rule: a file is held out when the FNV-1a hash of its
// key is 0 modulo 10. The key names the prompt, so a held-out text is held
// out for every speaker.
bool is_held_out(const std::string &key);

// Reads a 8000 Hz mono WAV file as 16-bit samples.
bool read_wav(const std::string &path, std::vector<int16_t> *pcm, std::string *error);

// ---- Frames -----------------------------------------------------------

// What a frame source yields for each 180-sample frame of a file, for the
// speech centred where the encoder centres its analysis.
struct AnalysisFrame {
  float a[ENVELOPE_COEFFS];  // envelope polynomial a0..a10, a0 = 1
  float level;               // 10 log10 of the windowed frame's mean power
  bool voiced;               // coded with six stages (else two)
  bool speech;               // not classed silent (which carries no envelope)
};

// A frame source turns a whole file into frames; it may keep no state
// across calls. The table lets the encoder's own analysis replace the
// provisional one later by name.
typedef void (*FrameSourceFn)(const int16_t *pcm, size_t count, std::vector<AnalysisFrame> *out);
struct FrameSource {
  const char *name;
  const char *description;
  FrameSourceFn run;
};
extern const FrameSource kFrameSources[];
extern const int kFrameSourceCount;

// A training or evaluation frame.
struct TrainingFrame {
  float lsfHz[DIM];          // the target, Hz
  float u[DIM];              // the target normalized as the search does
  float w[DIM];              // perceptual weights of the target
  float a[ENVELOPE_COEFFS];  // the unquantized envelope
  float objectiveWeight;     // 1 for women, the male weight for men
  float belowPeakDb;         // level below the loudest frame of the file
  bool voiced;
  bool male;
  int speaker;
};

// Silence rule: a frame is dropped when its source classes it silent, when
// its level is below `floorDb`, or when it lies more than `belowPeakDb`
// under the loudest frame of its file.
struct SilenceRule {
  double floorDb;
  double belowPeakDb;
};

constexpr int LEVEL_BINS = 20;  // 5 dB bins of the level below the file's peak

struct ExtractionCounts {
  size_t frames = 0;  // all frames analysed
  size_t silent = 0;  // dropped by the silence rule
  size_t failed = 0;  // dropped: the LSF conversion failed
  size_t kept = 0;
  // All frames by level below the file's peak, [sex][voiced][bin], before
  // the silence rule; and by absolute level in 5 dB bins from 0 dB.
  size_t belowPeak[2][2][LEVEL_BINS] = {};
  size_t absolute[2][2][LEVEL_BINS] = {};
};

// Analyses the files (in parallel, results in file order) and appends the
// kept frames of held-out files to `heldOut`, the others to `training`.
bool extract_frames(const Corpus &corpus, const FrameSource &source, const SilenceRule &silence,
                    double maleWeight, int threads, std::vector<TrainingFrame> *training,
                    std::vector<TrainingFrame> *heldOut, ExtractionCounts *trainCounts,
                    ExtractionCounts *heldOutCounts, std::string *error);

// ---- Training ---------------------------------------------------------

// Codebooks being trained: stage k, entry e at values[k][10e..10e+9].
struct Codebooks {
  float values[STAGES][ENTRIES * DIM];
};

struct TrainingOptions {
  int threads = 1;
  int maxJointPasses = 40;        // final joint passes over all six stages
  int growthPasses = 8;           // joint passes after adding each stage
  double stopImprovement = 1e-4;  // relative objective improvement that ends a loop
  uint64_t seed = 1;
  bool clampRanges = true;  // keep every stage within its reference range
  bool verbose = true;
};

// The value range and RMS each stage is meant to have.
struct StageRange {
  double min, max, rms;
};
extern const StageRange kStageRanges[STAGES];

// Stage 0 rows 0..2 are fixed: value i of row r as a float, and as the
// decimal text that produces it.
float fixed_row_value(int row, int i);
const char *fixed_row_text(int row, int i);
constexpr int FIXED_ROWS = 3;

// Designs the six stages (stage 0 rows 0..2 fixed to the given rows) and
// returns the objective (mean weighted error of the quantized training
// targets) of the result.
double train_codebooks(const std::vector<TrainingFrame> &frames, const TrainingOptions &options,
                       Codebooks *books);

// ---- Measurement ------------------------------------------------------

struct DistortionStats {
  size_t frames = 0;
  double sumDb = 0.0;
  size_t from2to4 = 0;       // 2 dB < SD <= 4 dB
  size_t above4 = 0;         // SD > 4 dB
  double sumWeighted = 0.0;  // weighted LSF error of the search
  double mean() const { return frames ? sumDb / frames : 0.0; }
  double share2to4() const { return frames ? 100.0 * from2to4 / frames : 0.0; }
  double shareAbove4() const { return frames ? 100.0 * above4 / frames : 0.0; }
  void add(const DistortionStats &o) {
    frames += o.frames;
    sumDb += o.sumDb;
    from2to4 += o.from2to4;
    above4 += o.above4;
    sumWeighted += o.sumWeighted;
  }
};

// Per frame: spectral distortion between 1/|A|^2 of the unquantized
// envelope and of the envelope rebuilt from the quantized LSFs, quantizing
// with `stages` stages (6 or 2). Results per speaker index and in total.
struct Measurement {
  std::vector<DistortionStats> bySpeaker;
};
Measurement measure_distortion(const std::vector<TrainingFrame> &frames, const float *const *books,
                               int stages, bool unvoicedOnly, size_t speakerCount, int threads);

// Spectral distortion in dB between two polynomials a0..a10 over
// SD_FREQUENCIES frequencies evenly spaced over 0..4000 Hz inclusive.
constexpr int SD_FREQUENCIES = 257;
double spectral_distortion_db(const float *a, const float *b);

// ---- Helpers ----------------------------------------------------------

// Runs fn(worker, chunk, begin, end) over [0, n) in chunks of `chunk` items
// on up to `threads` threads (worker is 0..threads-1). Chunk boundaries do
// not depend on the thread count, so per-chunk results reduced in chunk
// order are deterministic.
void parallel_chunks(size_t n, size_t chunk, int threads,
                     const std::function<void(int, size_t, size_t, size_t)> &fn);

#endif
