// SPDX-License-Identifier: BSD-2-Clause
// Codebook design: a stage-by-stage start followed by joint passes that
// re-encode the whole training set with the codec's own 16-survivor search
// and re-estimate each stage given the others.
//
// The objective is the weighted squared error of the codec's search,
// sum over frames of rho * sum_i w_i (u_i - q_i)^2, where q is the
// quantized vector, w the frame's perceptual weights and rho its objective
// weight (the male weight for men). Voiced frames are coded with six
// stages, unvoiced frames with the first two. For fixed paths the optimal
// row of a stage is, per dimension, the rho * w weighted mean of the
// frames' targets with the other stages' contributions removed.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dsp/numeric.h"
#include "quant/msvq.h"
#include "train_codebooks.h"

// Grows a multistage codebook one stage at a time and measures how well such tables code a set of
// frames. train_codebooks seeds a stage by k-means on what the earlier stages leave, then
// alternates Trainer::encode_all, which records each frame's path and error, with update_stage,
// which moves the rows under those paths. stage_target and worst_frames read these records, so an
// encoding must come before them. Parallel sums are kept per chunk and added in chunk order, so
// the floating-point results do not depend on the thread count.
void parallel_chunks(size_t n, size_t chunk, int threads,
                     const std::function<void(int, size_t, size_t, size_t)> &fn) {
  // Rounds up: 5000 items in chunks of 2048 give 3 chunks, the last covering 4096 to 4999. No
  // items give no chunks, and fn is not called.
  const size_t chunks = (n + chunk - 1) / chunk;
  std::atomic<size_t> next{0};
  auto work = [&](int worker) {
    for (;;) {
      // The atomic counter gives a chunk to exactly one worker, but which one varies from run to
      // run. Results must therefore be stored by chunk or item, and the worker number used just
      // for scratch space.
      const size_t c = next.fetch_add(1);
      if (c >= chunks) break;
      fn(worker, c, c * chunk, std::min(n, (c + 1) * chunk));
    }
  };
  // More threads than chunks would find no work, and a thread count of zero or less is treated as
  // one.
  const int count =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), chunks));
  if (count <= 1) {
    work(0);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < count; ++t) pool.emplace_back(work, t);
  // The workers hold references to locals of this call, so all must finish before it returns.
  for (std::thread &t : pool) t.join();
}

namespace {

// This sets how the partial sums are grouped, so changing it can alter the last digits of the
// trained values as well as the memory used for the sums.
enum { CHUNK = 2048 };

// The three fixed rows of stage 0, exactly as they are written out.
const char *const kFixedRowText[FIXED_ROWS][DIM] = {
    {"0.0773", "0.1215", "0.1821", "0.2797", "0.3490", "0.4113", "0.4859", "0.5581", "0.7712",
     "0.8452"},
    {"0.0684", "0.1026", "0.1767", "0.3850", "0.4750", "0.5324", "0.6204", "0.6921", "0.7967",
     "0.8600"},
    {"0.0707", "0.1061", "0.1691", "0.2410", "0.4016", "0.4741", "0.5675", "0.6720", "0.7509",
     "0.8288"},
};
const double kStage0Gap = 0.0005;  // smallest spacing kept between stage 0 neighbours

// With four stages active a voiced frame uses four and an unvoiced one two; with one active both
// use one. Code that reads a path must stop at this count.
int frame_stages(const TrainingFrame &f, int active) {
  return std::min(active, f.voiced ? static_cast<int>(STAGES) : static_cast<int>(UNVOICED_STAGES));
}

// splitmix64: a fixed, portable generator for the seeding.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales by 2^-53, giving a value from 0 up to but excluding 1, so
  // multiplying by a size and truncating stays a valid index.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The frame's objective weight is not included here; callers multiply it in where the training
// objective is wanted.
double weighted_error(const float *w, const float *x, const float *y) {
  double s = 0.0;
  for (int i = 0; i < DIM; ++i) {
    const double d = static_cast<double>(x[i]) - y[i];
    s += w[i] * d * d;
  }
  return s;
}

// Holds the state of one training run. The frames, options and codebooks belong to the caller and
// are kept by reference or pointer, so they must outlive this object, and the frame vector must
// keep its size because paths and errors are indexed by frame.
struct Trainer {
  const std::vector<TrainingFrame> &frames;
  const TrainingOptions &options;
  Codebooks *books;
  // One search workspace per worker number, so that concurrent searches do not share scratch
  // memory.
  std::vector<MsvqWorkspace *> workspaces;
  // Row chosen at each stage in the last encode_all. Entries past the frame's own stage count are
  // not choices and must not be used as such.
  std::vector<std::array<int16_t, STAGES>> paths;
  std::vector<double> errors;  // rho-weighted error of each frame's last encoding
  // Fixed for the whole run, so objectives from different passes can be compared directly.
  double totalWeight = 0.0;

  Trainer(const std::vector<TrainingFrame> &f, const TrainingOptions &o, Codebooks *b)
      : frames(f), options(o), books(b), paths(f.size()), errors(f.size()) {
    for (int t = 0; t < std::max(o.threads, 1); ++t) {
      MsvqWorkspace *ws = nullptr;
      if (msvq_workspace_create(&ws) != 0) {
        std::fprintf(stderr, "train-codebooks: workspace allocation failed\n");
        std::exit(1);
      }
      workspaces.push_back(ws);
    }
    for (const TrainingFrame &t : frames) totalWeight += t.objectiveWeight;
  }
  ~Trainer() {
    for (MsvqWorkspace *&ws : workspaces) msvq_workspace_destroy(&ws);
  }

  void table(const float *out[STAGES]) const {
    // These are pointers into the live tables, not copies, so the search sees the rows as last
    // updated.
    for (int k = 0; k < STAGES; ++k) out[k] = books->values[k];
  }

  // Encodes every frame with the codec's search over the first `active`
  // stages (two at most for unvoiced frames); returns the mean objective.
  double encode_all(int active) {
    const float *rows[STAGES];
    table(rows);
    const size_t chunks = (frames.size() + CHUNK - 1) / CHUNK;
    std::vector<double> sums(chunks, 0.0);
    parallel_chunks(frames.size(), CHUNK, options.threads,
                    [&](int worker, size_t c, size_t begin, size_t end) {
                      double sum = 0.0;
                      for (size_t n = begin; n < end; ++n) {
                        const TrainingFrame &f = frames[n];
                        float lsf[DIM];
                        // The search replaces its input with the quantized frequencies, so it gets
                        // a copy and the target stays intact.
                        std::copy(f.lsfHz, f.lsfHz + DIM, lsf);
                        int16_t idx[STAGES] = {};
                        msvq_encode(lsf, f.a + 1, idx, workspaces[worker], frame_stages(f, active),
                                    SURVIVORS, DIM, ENTRIES, rows);
                        std::copy(idx, idx + STAGES, paths[n].begin());
                        float q[DIM];
                        // Brings the quantized Hz values to the scale of f.u, where 4000 Hz is 1,
                        // before the two are compared.
                        for (int i = 0; i < DIM; ++i) q[i] = static_cast<float>(lsf[i] / 4000.0);
                        errors[n] = f.objectiveWeight * weighted_error(f.w, f.u, q);
                        sum += errors[n];
                      }
                      sums[c] = sum;
                    });
    // Adding in chunk order rather than in order of completion keeps the rounding the same for any
    // number of threads.
    double total = 0.0;
    for (double s : sums) total += s;
    return total / totalWeight;
  }

  // Target of stage k for frame n: the normalized vector less the rows the
  // frame's path takes from its other stages.
  void stage_target(size_t n, int k, int stages, float *t) const {
    const TrainingFrame &f = frames[n];
    for (int i = 0; i < DIM; ++i) {
      double v = f.u[i];
      // For stage 2 of a six-stage path this removes the rows of stages 0, 1, 3, 4 and 5. When
      // stages equals k, as for a stage about to be added, no stage is skipped and the result is
      // the plain residual of the first k stages.
      for (int j = 0; j < stages; ++j) {
        if (j != k) v -= books->values[j][paths[n][j] * DIM + i];
      }
      t[i] = static_cast<float>(v);
    }
  }

  // Frames ordered by their last error, largest first (ties by position):
  // the seeds for rows that lost all their frames.
  std::vector<size_t> worst_frames(int k, int active, size_t count) const {
    std::vector<size_t> order;
    for (size_t n = 0; n < frames.size(); ++n) {
      // A frame that does not reach stage k cannot supply a row for it, however large its error.
      if (frame_stages(frames[n], active) > k) order.push_back(n);
    }
    // partial_sort needs its middle position inside the range, and there may be fewer eligible
    // frames than rows to fill.
    count = std::min(count, order.size());
    // The position as tie-break makes the order total, so equal errors do not leave the choice of
    // seeds to the sort.
    std::partial_sort(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
        [&](size_t x, size_t y) { return errors[x] != errors[y] ? errors[x] > errors[y] : x < y; });
    order.resize(count);
    return order;
  }

  // Re-estimates stage k with every frame's path held fixed.
  void update_stage(int k, int active) {
    struct Sums {
      double num[ENTRIES][DIM];
      double den[ENTRIES][DIM];
      size_t count[ENTRIES];
    };
    const size_t chunks = (frames.size() + CHUNK - 1) / CHUNK;
    // One accumulator per chunk, so workers add without locks.
    std::vector<Sums> parts(chunks);
    parallel_chunks(frames.size(), CHUNK, options.threads,
                    [&](int, size_t c, size_t begin, size_t end) {
                      Sums &s = parts[c];
                      s = Sums{};
                      for (size_t n = begin; n < end; ++n) {
                        const TrainingFrame &f = frames[n];
                        const int stages = frame_stages(f, active);
                        // Unvoiced frames have no row at stages 2 to 5 and must not pull on them.
                        if (stages <= k) continue;
                        float t[DIM];
                        stage_target(n, k, stages, t);
                        const int e = paths[n][k];
                        for (int i = 0; i < DIM; ++i) {
                          // The same product of objective weight and perceptual weight appears in
                          // the objective, so num / den is the row value that minimizes it for
                          // this dimension. Two frames with weights 1 and 3 and targets 0.2 and
                          // 0.4 give 1.4 / 4 = 0.35.
                          const double rw = static_cast<double>(f.objectiveWeight) * f.w[i];
                          s.num[e][i] += rw * t[i];
                          s.den[e][i] += rw;
                        }
                        ++s.count[e];
                      }
                    });
    Sums total = {};
    for (const Sums &s : parts) {
      for (int e = 0; e < ENTRIES; ++e) {
        for (int i = 0; i < DIM; ++i) {
          total.num[e][i] += s.num[e][i];
          total.den[e][i] += s.den[e][i];
        }
        total.count[e] += s.count[e];
      }
    }
    std::vector<int> empty;
    for (int e = 0; e < ENTRIES; ++e) {
      // Fixed rows still attract frames in the search, but they are neither moved nor reseeded.
      if (k == 0 && e < FIXED_ROWS) continue;
      // A row without frames has zero weight sums and no mean to compute, so it is set aside for
      // reseeding.
      if (total.count[e] == 0) {
        empty.push_back(e);
        continue;
      }
      for (int i = 0; i < DIM; ++i) {
        books->values[k][e * DIM + i] = static_cast<float>(total.num[e][i] / total.den[e][i]);
      }
    }
    if (!empty.empty()) {
      const std::vector<size_t> worst = worst_frames(k, active, empty.size());
      // The first empty row takes the worst-coded frame, the next the second worst, and so on. If
      // the frames run out, the remaining empty rows keep their old values.
      for (size_t j = 0; j < empty.size() && j < worst.size(); ++j) {
        float t[DIM];
        // The row becomes exactly what this frame still lacks, so before the constraints the
        // frame's present path would code it without error. The contributions removed come from
        // other stages, so the means just written to stage k do not disturb it.
        stage_target(worst[j], k, frame_stages(frames[worst[j]], active), t);
        std::copy(t, t + DIM, books->values[k] + empty[j] * DIM);
      }
      if (options.verbose) {
        std::fprintf(stderr, "  stage %d: %zu rows without frames reseeded\n", k, empty.size());
      }
    }
    // Comes last because both the means and the reseeded rows can leave the permitted range or
    // spacing.
    constrain_stage(k);
  }

  // Keeps the trainable rows of stage k inside the stage's reference range
  // (when asked) and stage 0 rows strictly ascending with a spacing of at
  // least kStage0Gap.
  void constrain_stage(int k) {
    // Later stages hold signed corrections, so their values need no ascending order, just the
    // range limits.
    if (k > 0) {
      if (!options.clampRanges) return;
      for (float &v : books->values[k]) {
        v = std::min(std::max(v, static_cast<float>(kStageRanges[k].min)),
                     static_cast<float>(kStageRanges[k].max));
      }
      return;
    }
    for (int e = FIXED_ROWS; e < ENTRIES; ++e) {
      float *row = books->values[0] + e * DIM;
      // Without range clamping stage 0 still stays strictly between 0 and 1, that is, between 0
      // and 4000 Hz.
      const double low = options.clampRanges ? kStageRanges[0].min : 0.001;
      const double high = options.clampRanges ? kStageRanges[0].max : 0.999;
      // Each value is first kept where the rest of the row still fits above
      // it, so pushing it above its lower neighbour never passes `high`.
      for (int i = 0; i < DIM; ++i) {
        // With the reference range and ten values, the first is held to at most 0.8813 - 9 *
        // 0.0005 = 0.8768, which leaves room for the nine above it.
        double v = std::min(std::max(static_cast<double>(row[i]), low + i * kStage0Gap),
                            high - (DIM - 1 - i) * kStage0Gap);
        // Compares with the neighbour as already corrected, so the loop must run upwards: 0.4000
        // followed by 0.3998 turns the second into 0.4005.
        if (i > 0) v = std::max(v, row[i - 1] + kStage0Gap);
        row[i] = static_cast<float>(v);
      }
    }
  }

  // Plain weighted k-means of the vectors `targets` (frames `members`) into
  // the rows of stage k; rows below `firstFree` stay as they are.
  void kmeans(int k, int firstFree, const std::vector<size_t> &members,
              const std::vector<std::array<float, DIM>> &targets, int iterations) {
    // Points into the live table, so constrain_stage below acts on the same rows.
    float *rows = books->values[k];
    // Seeding by weighted D^2 sampling from a fixed seed.
    Random random{options.seed * 1000003ull + static_cast<uint64_t>(k)};
    // Weighted squared distance from each member to its closest row seeded so far; the start value
    // is larger than any real distance.
    std::vector<double> nearest(members.size(), 1e300);
    auto refresh = [&](int upTo) {
      parallel_chunks(members.size(), CHUNK, options.threads, [&](int, size_t, size_t b, size_t e) {
        for (size_t m = b; m < e; ++m) {
          const TrainingFrame &f = frames[members[m]];
          for (int r = 0; r < upTo; ++r) {
            nearest[m] =
                std::min(nearest[m], weighted_error(f.w, targets[m].data(), rows + r * DIM));
          }
        }
      });
    };
    int seeded = firstFree;
    // With no fixed rows to measure distances from, the first row is a member drawn uniformly.
    if (seeded == 0) {
      const size_t pick = static_cast<size_t>(random.uniform() * members.size());
      std::copy(targets[pick].begin(), targets[pick].end(), rows);
      seeded = 1;
    }
    // For stage 0 this takes in the fixed rows, so new seeds are drawn towards regions those rows
    // do not cover.
    refresh(seeded);
    for (; seeded < ENTRIES; ++seeded) {
      double sum = 0.0;
      for (size_t m = 0; m < members.size(); ++m)
        sum += frames[members[m]].objectiveWeight * nearest[m];
      // Picks a member with probability proportional to its weighted distance. For shares 1, 3 and
      // 6 a draw of 0.35 gives 3.5; subtracting 1 and then 3 leaves -0.5, so the second is taken.
      // A member equal to a seeded row has share 0 and cannot make the value turn negative.
      double target = random.uniform() * sum;
      // The last member is the fallback when rounding keeps the running value from going below
      // zero, or when all distances are zero.
      size_t pick = members.size() - 1;
      for (size_t m = 0; m < members.size(); ++m) {
        target -= frames[members[m]].objectiveWeight * nearest[m];
        if (target < 0.0) {
          pick = m;
          break;
        }
      }
      std::copy(targets[pick].begin(), targets[pick].end(), rows + seeded * DIM);
      // Earlier rows are already accounted for in nearest, so comparing with the new row alone is
      // enough.
      for (size_t m = 0; m < members.size(); ++m) {
        const TrainingFrame &f = frames[members[m]];
        nearest[m] =
            std::min(nearest[m], weighted_error(f.w, targets[m].data(), rows + seeded * DIM));
      }
    }
    // The first assignment should already see rows that satisfy the constraints.
    constrain_stage(k);
    // Lloyd iterations with nearest-row assignment.
    std::vector<int> assign(members.size());
    double previous = 1e300;
    for (int it = 0; it < iterations; ++it) {
      const size_t chunks = (members.size() + CHUNK - 1) / CHUNK;
      struct Sums {
        double num[ENTRIES][DIM];
        double den[ENTRIES][DIM];
        size_t count[ENTRIES];
        double error;
      };
      std::vector<Sums> parts(chunks);
      parallel_chunks(members.size(), CHUNK, options.threads,
                      [&](int, size_t c, size_t b, size_t e) {
                        Sums &s = parts[c];
                        s = Sums{};
                        for (size_t m = b; m < e; ++m) {
                          const TrainingFrame &f = frames[members[m]];
                          int best = 0;
                          double bestError = 1e300;
                          for (int r = 0; r < ENTRIES; ++r) {
                            const double d = weighted_error(f.w, targets[m].data(), rows + r * DIM);
                            // The strict comparison gives ties to the lowest row, so the
                            // assignment is repeatable.
                            if (d < bestError) {
                              bestError = d;
                              best = r;
                            }
                          }
                          assign[m] = best;
                          s.error += f.objectiveWeight * bestError;
                          for (int i = 0; i < DIM; ++i) {
                            const double rw = static_cast<double>(f.objectiveWeight) * f.w[i];
                            s.num[best][i] += rw * targets[m][i];
                            s.den[best][i] += rw;
                          }
                          ++s.count[best];
                        }
                      });
      Sums total = {};
      for (const Sums &s : parts) {
        for (int e = 0; e < ENTRIES; ++e) {
          for (int i = 0; i < DIM; ++i) {
            total.num[e][i] += s.num[e][i];
            total.den[e][i] += s.den[e][i];
          }
          total.count[e] += s.count[e];
        }
        total.error += s.error;
      }
      // Fixed rows take part in the assignment above and absorb their frames, but their means are
      // ignored.
      for (int e = firstFree; e < ENTRIES; ++e) {
        if (total.count[e] == 0) continue;  // kept where it is
        for (int i = 0; i < DIM; ++i) {
          rows[e * DIM + i] = static_cast<float>(total.num[e][i] / total.den[e][i]);
        }
      }
      constrain_stage(k);
      // This error belongs to the rows as they were before the update just made. For later stages
      // totalWeight also counts frames that are not members, a constant factor that leaves the
      // relative stop test unaffected.
      const double mean = total.error / totalWeight;
      // The huge start value keeps the first iteration from stopping. With a threshold of 1e-4,
      // going from 2.0 to 1.9999 gains 0.0001, less than the required 0.0002, and ends the loop;
      // so does a rise.
      if (previous - mean <= options.stopImprovement * previous) break;
      previous = mean;
    }
  }

  // Joint passes over the first `active` stages: update each stage given
  // the paths, re-encode, keep the best tables.
  double joint_passes(int active, int maxPasses, const char *label) {
    // Supplies the paths and errors that the first round of updates works from.
    double current = encode_all(active);
    // A pass can make things worse, since the constraints and reseeding move rows away from their
    // optimum and the search keeps a limited number of survivors. The best tables are therefore
    // copied aside.
    Codebooks best = *books;
    double bestObjective = current;
    if (options.verbose) std::fprintf(stderr, "%s: start %.6g\n", label, current);
    for (int pass = 0; pass < maxPasses; ++pass) {
      // A stage's targets use the rows just written for the stages before it, while all paths stay
      // as last encoded. Updating the stages from one common snapshot would lose the guarantee
      // that each mean is optimal given the others.
      for (int k = 0; k < active; ++k) update_stage(k, active);
      const double next = encode_all(active);
      if (options.verbose) std::fprintf(stderr, "%s: pass %d %.6g\n", label, pass + 1, next);
      if (next < bestObjective) {
        bestObjective = next;
        best = *books;
      }
      // Compares with the previous pass, not with the best one, so a pass that raises the
      // objective also ends the loop.
      if (current - next <= options.stopImprovement * current) break;
      current = next;
    }
    *books = best;
    // The last pass may have encoded with tables that were then discarded; encoding again makes
    // paths, errors and the returned value match the restored ones.
    return encode_all(active);
  }
};

}  // namespace

// Stage 0 limits apply to normalized frequencies, the later ones to signed corrections in the same
// unit.
const StageRange kStageRanges[STAGES] = {
    {0.0538, 0.8813, 0.5209},  {-0.0560, 0.0669, 0.0235}, {-0.0642, 0.0382, 0.0181},
    {-0.0444, 0.0370, 0.0130}, {-0.0325, 0.0240, 0.0097}, {-0.0178, 0.0239, 0.0080},
};

// The float is parsed from the text itself, so the value used in training and the text written out
// cannot drift apart.
float fixed_row_value(int row, int i) { return std::strtof(kFixedRowText[row][i], nullptr); }
const char *fixed_row_text(int row, int i) { return kFixedRowText[row][i]; }

double train_codebooks(const std::vector<TrainingFrame> &frames, const TrainingOptions &options,
                       Codebooks *books) {
  *books = Codebooks{};
  // The fixed rows must be in place before the k-means, which measures its seeds against them.
  for (int r = 0; r < FIXED_ROWS; ++r) {
    for (int i = 0; i < DIM; ++i) books->values[0][r * DIM + i] = fixed_row_value(r, i);
  }
  Trainer trainer(frames, options, books);

  // Stage 0: weighted k-means of the targets.
  {
    std::vector<size_t> members(frames.size());
    std::vector<std::array<float, DIM>> targets(frames.size());
    for (size_t n = 0; n < frames.size(); ++n) {
      members[n] = n;
      std::copy(frames[n].u, frames[n].u + DIM, targets[n].begin());
    }
    // Voiced and unvoiced frames both use stage 0, so all of them are members here.
    trainer.kmeans(0, FIXED_ROWS, members, targets, 50);
  }
  trainer.joint_passes(1, options.growthPasses, "stage 0");

  // Stages 1..5: k-means of the residuals the search leaves, then joint
  // passes over all stages so far.
  for (int k = 1; k < STAGES; ++k) {
    // The residuals below are read from the recorded paths, which must come from the search over
    // exactly the first k stages.
    trainer.encode_all(k);
    std::vector<size_t> members;
    std::vector<std::array<float, DIM>> targets;
    for (size_t n = 0; n < frames.size(); ++n) {
      const int stages = frame_stages(frames[n], k + 1);
      // For k = 2 an unvoiced frame still has two stages and is skipped, so stages 2 to 5 are
      // shaped by voiced frames alone.
      if (stages <= k) continue;
      std::array<float, DIM> t;
      trainer.stage_target(n, k, k, t.data());
      members.push_back(n);
      targets.push_back(t);
    }
    // No rows are fixed beyond stage 0, so all rows of the stage are free to be seeded and moved.
    trainer.kmeans(k, 0, members, targets, 20);
    char label[32];
    std::snprintf(label, sizeof label, "stages 0-%d", k);
    // Intermediate stage counts get the short growth limit; the larger limit applies once the last
    // stage has been added.
    trainer.joint_passes(k + 1, k + 1 == STAGES ? options.maxJointPasses : options.growthPasses,
                         label);
  }
  return trainer.encode_all(STAGES);
}

// ---- Measurement ------------------------------------------------------

double spectral_distortion_db(const float *a, const float *b) {
  // Table of exp(-j * omega * k) for each frequency and coefficient, built once on first use and
  // then shared read-only by the measuring threads.
  static const std::vector<std::complex<double>> kTurns = [] {
    std::vector<std::complex<double>> t(SD_FREQUENCIES * ENVELOPE_COEFFS);
    for (int f = 0; f < SD_FREQUENCIES; ++f) {
      // Dividing by one less than the number of points includes both ends: index 128 of 257 is pi
      // / 2, or 2000 Hz, and index 256 is pi.
      const double omega = M_PI * f / (SD_FREQUENCIES - 1);
      for (int k = 0; k < ENVELOPE_COEFFS; ++k)
        t[f * ENVELOPE_COEFFS + k] = std::polar(1.0, -omega * k);
    }
    return t;
  }();
  double sum = 0.0;
  for (int f = 0; f < SD_FREQUENCIES; ++f) {
    std::complex<double> ha = 0.0, hb = 0.0;
    for (int k = 0; k < ENVELOPE_COEFFS; ++k) {
      ha += static_cast<double>(a[k]) * kTurns[f * ENVELOPE_COEFFS + k];
      hb += static_cast<double>(b[k]) * kTurns[f * ENVELOPE_COEFFS + k];
    }
    // The spectra are 1/|A|^2, so the ratio of the polynomials is inverted, with b on top.
    // std::norm is already the squared magnitude, hence the factor 10. Squaring the difference
    // removes its sign.
    const double d = 10.0 * std::log10(std::norm(hb) / std::norm(ha));
    sum += d * d;
  }
  // Root mean square over frequency: if b is a with all coefficients doubled, each point differs
  // by about 6.02 dB and so does the result.
  return std::sqrt(sum / SD_FREQUENCIES);
}

Measurement measure_distortion(const std::vector<TrainingFrame> &frames, const float *const *books,
                               int stages, bool unvoicedOnly, size_t speakerCount, int threads) {
  const int workers = std::max(threads, 1);
  std::vector<MsvqWorkspace *> workspaces(static_cast<size_t>(workers), nullptr);
  for (MsvqWorkspace *&ws : workspaces) {
    if (msvq_workspace_create(&ws) != 0) {
      std::fprintf(stderr, "train-codebooks: workspace allocation failed\n");
      std::exit(1);
    }
  }
  const size_t chunks = (frames.size() + CHUNK - 1) / CHUNK;
  // Statistics are kept per chunk and speaker, so workers share no counters and the sums can be
  // added in a fixed order.
  std::vector<std::vector<DistortionStats>> parts(chunks,
                                                  std::vector<DistortionStats>(speakerCount));
  parallel_chunks(frames.size(), CHUNK, threads,
                  [&](int worker, size_t c, size_t begin, size_t end) {
                    for (size_t n = begin; n < end; ++n) {
                      const TrainingFrame &f = frames[n];
                      // Skipped frames enter no count, so the means and shares refer to the
                      // unvoiced frames alone.
                      if (unvoicedOnly && f.voiced) continue;
                      float lsf[DIM];
                      std::copy(f.lsfHz, f.lsfHz + DIM, lsf);
                      int16_t idx[STAGES] = {};
                      // The stage count given by the caller applies to all measured frames
                      // whatever their voicing, unlike in training, where unvoiced frames stop
                      // after two.
                      msvq_encode(lsf, f.a + 1, idx, workspaces[static_cast<size_t>(worker)],
                                  stages, SURVIVORS, DIM, ENTRIES, books);
                      float aq[ENVELOPE_COEFFS];
                      // By now lsf holds the quantized frequencies in Hz; 0.000125 is the sampling
                      // period in seconds, 1 / 8000.
                      lsf_to_lpc(lsf, DIM, 0.000125f, aq);
                      const double sd = spectral_distortion_db(f.a, aq);
                      float q[DIM];
                      for (int i = 0; i < DIM; ++i) q[i] = static_cast<float>(lsf[i] / 4000.0);
                      // The speaker index must be below speakerCount, since it addresses the table
                      // directly.
                      DistortionStats &s = parts[c][static_cast<size_t>(f.speaker)];
                      ++s.frames;
                      s.sumDb += sd;
                      // Exactly 4 dB counts in the middle class, and exactly 2 dB in neither.
                      if (sd > 4.0) {
                        ++s.above4;
                      } else if (sd > 2.0) {
                        ++s.from2to4;
                      }
                      // The objective weight is left out, so frames of men and women count alike
                      // here, unlike in the training objective.
                      s.sumWeighted += weighted_error(f.w, f.u, q);
                    }
                  });
  Measurement m;
  m.bySpeaker.assign(speakerCount, DistortionStats{});
  // Chunks are merged in index order, which keeps the floating-point sums repeatable.
  for (const auto &part : parts) {
    for (size_t s = 0; s < speakerCount; ++s) m.bySpeaker[s].add(part[s]);
  }
  for (MsvqWorkspace *&ws : workspaces) msvq_workspace_destroy(&ws);
  return m;
}
