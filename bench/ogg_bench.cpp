// SPDX-License-Identifier: BSD-2-Clause
// Ogg TQ8 figures on recorded speech: the decoder's output delay against
// the input (the pre-skip), the size of an hour of speech for each packet
// and page duration against its coded bits, and the time to seek to a
// random point of an hour-long file, in memory and on disk.
//
//   tq8_ogg_bench [PROMPT-DIR]   (default: Debian's asterisk prompts)
// The file on disk is written in TMPDIR (default /tmp) and removed after.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_speech.h"
#include "tq8/lbc.h"
#include "tq8container/ogg_tq8.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each call starts a fresh encoder, so no state carries from one prompt to the next. The frame
// count is rounded up and a short last frame is filled with zeros: with 180-sample frames, 400
// samples give 3 frames, the last holding 40 samples and 140 zeros.
Bytes encode(const std::vector<int16_t> &pcm) {
  LbcHandle *enc = nullptr;
  lbc_encoder_create(&enc);
  size_t frames = (pcm.size() + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES;
  Bytes slots(frames * LBC_SLOT_BYTES);
  int16_t block[LBC_FRAME_SAMPLES];
  for (size_t k = 0; k < frames; ++k) {
    // Clearing the whole block first supplies the zero padding, since the copy below may fill only
    // part of it.
    std::memset(block, 0, sizeof block);
    size_t n = std::min<size_t>(LBC_FRAME_SAMPLES, pcm.size() - k * LBC_FRAME_SAMPLES);
    std::memcpy(block, &pcm[k * LBC_FRAME_SAMPLES], n * sizeof(int16_t));
    lbc_encode_slot(enc, block, &slots[k * LBC_SLOT_BYTES]);
  }
  lbc_encoder_destroy(&enc);
  return slots;
}

// The output grows by the count each call reports, so its length follows the decoder and not the
// number of slots. Nothing is trimmed at the start, which leaves the decoder's delay in place to
// be measured.
std::vector<int16_t> decode(const Bytes &slots) {
  LbcHandle *dec = nullptr;
  lbc_decoder_create(&dec);
  std::vector<int16_t> out;
  int16_t pcm[LBC_FRAME_SAMPLES];
  for (size_t k = 0; k < slots.size() / LBC_SLOT_BYTES; ++k) {
    uint16_t count = 0;
    uint8_t consumed = 0;
    lbc_decode_slot(dec, &slots[k * LBC_SLOT_BYTES], pcm, &count, &consumed);
    out.insert(out.end(), pcm, pcm + count);
  }
  lbc_decoder_destroy(&dec);
  return out;
}

// Log energy in 90-sample windows at every sample.
std::vector<double> envelope(const std::vector<int16_t> &x) {
  // Entry k covers samples k to k + 89, so the result is 89 entries shorter than the input, and
  // empty for fewer than 90 samples.
  std::vector<double> e;
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sum += double(x[i]) * x[i];
    // The sum slides: one square enters and the one 90 samples back leaves. Squares of 16-bit
    // integers stay exact in a double at this size, so no rounding error builds up.
    if (i >= 90) sum -= double(x[i - 90]) * x[i - 90];
    // Adding 100 to the mean square sets a floor of 20 dB, which keeps digital silence from giving
    // the logarithm of zero.
    if (i >= 89) e.push_back(10 * std::log10(std::max(sum, 0.0) / 90 + 100.0));
  }
  return e;
}

// Lags are in samples; at 8000 Hz the upper limit of 600 is 75 ms. Both ends are included, so the
// score vector needs 601 entries.
const int kMinLag = 0, kMaxLag = 600;

// Adds the correlation of the input's and output's envelopes at each lag.
void add_correlations(const std::vector<int16_t> &in, const std::vector<int16_t> &out,
                      std::vector<double> *score) {
  std::vector<double> a = envelope(in), b = envelope(out);
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    // The overlap of the two envelopes once the output is shifted back by the lag. The size test
    // comes before the subtraction because an unsigned difference would wrap around.
    size_t n = std::min(a.size(), b.size() > size_t(lag) ? b.size() - lag : 0);
    // The overlap never grows with the lag, so once it is too short every later lag would be too,
    // and the function can return.
    if (n < 2000) return;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= n;
    mb /= n;
    // A correlation coefficient with the means removed lies between -1 and 1, so a loud or long
    // prompt weighs no more in the total than a quiet or short one. The small constant under the
    // root avoids 0 / 0 when an envelope is flat.
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
      double da = a[i] - ma, db = b[i + lag] - mb;
      sab += da * db;
      saa += da * da;
      sbb += db * db;
    }
    (*score)[lag - kMinLag] += sab / std::sqrt(saa * sbb + 1e-30);
  }
}

// A writer callback that adds up the sizes and drops the data; user must point to a size_t.
int sink(void *user, const uint8_t *, size_t size) {
  *static_cast<size_t *>(user) += size;
  return 0;
}

int keep(void *user, const uint8_t *data, size_t size) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), data, data + size);
  return 0;
}

// read_at over a file on disk; with cold set, the file's cached pages are
// dropped before each seek, so that every read goes to the device.
struct DiskFile {
  int fd;
  bool cold;
};

// pread takes an absolute offset, so reads do not depend on a file position. At the end of the
// file it returns 0, which is passed on as a successful read of no bytes; only an error returns 1,
// with got left untouched.
int read_disk(void *user, uint64_t offset, uint8_t *buffer, size_t size, size_t *got) {
  ssize_t n = pread(static_cast<DiskFile *>(user)->fd, buffer, size, off_t(offset));
  if (n < 0) return 1;
  *got = size_t(n);
  return 0;
}

// Random seeks over the source: microseconds and reads per seek.
void time_seeks(const Tq8OggSource &source, uint32_t serial, uint64_t audio, uint64_t samples,
                int seeks, DiskFile *disk, double *us, double *reads) {
  // The fixed seed gives every call the same sequence of targets, so memory and disk are timed on
  // the same seeks.
  uint32_t state = 12345, total = 0;
  double elapsed = 0;
  for (int i = 0; i < seeks; ++i) {
    state = state * 1664525u + 1013904223u;
    // For an hour of 28800000 samples the first state is 87628868 and the first target 1228868,
    // about 154 s in. The sample count must not be zero.
    uint64_t target = uint64_t(state) % samples;
    // Done before the clock starts, so the time to drop the pages is not counted. Offset 0 with
    // length 0 means the whole file.
    if (disk && disk->cold) posix_fadvise(disk->fd, 0, 0, POSIX_FADV_DONTNEED);
    auto start = std::chrono::steady_clock::now();
    Tq8OggSeekResult r;
    tq8_ogg_seek(&source, serial, audio, target, &r);
    elapsed +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total += r.reads;
  }
  *us = elapsed / seeks;
  *reads = double(total) / seeks;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/usr/share/asterisk/sounds/en";
  std::vector<std::string> files;
  std::error_code error;
  // With the error code passed in, a directory that cannot be opened gives an empty loop and ends
  // in the message about missing speech, not in an exception.
  for (const auto &e : std::filesystem::directory_iterator(dir, error)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0 &&
        n.find("beep") == std::string::npos && n.find("tone") == std::string::npos) {
      files.push_back(e.path().string());
    }
  }
  // Directory order is unspecified; sorting makes the assembled hour the same on every run over
  // the same files.
  std::sort(files.begin(), files.end());
  Bytes all;
  std::vector<double> score(kMaxLag - kMinLag + 1, 0.0);
  size_t samples = 0, used = 0;
  for (const std::string &f : files) {
    std::vector<int16_t> pcm;
    if (!read_speech_file(f, &pcm) || pcm.empty()) continue;
    Bytes slots = encode(pcm);
    all.insert(all.end(), slots.begin(), slots.end());
    samples += pcm.size();
    // Prompts under one second still go into the hour but are left out of the delay estimate.
    if (pcm.size() >= 8000) {
      add_correlations(pcm, decode(slots), &score);
      ++used;
    }
  }
  // This also protects the loop that fills the hour, which would never end if there were nothing
  // to append.
  if (all.empty()) {
    std::fprintf(stderr, "no 8000 Hz speech in %s\n", dir.c_str());
    return 1;
  }
  // The index is turned back into a lag by adding kMinLag; on a tie the smallest lag wins.
  int best = int(std::max_element(score.begin(), score.end()) - score.begin()) + kMinLag;
  std::printf(
      "speech: %zu prompts, %.1f s; output delay (envelope correlation over %zu prompts): %d "
      "samples\n",
      files.size(), samples / 8000.0, used, best);

  // An hour of speech: the prompts' slots, repeated.
  const size_t hourFrames = 3600 * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES;
  Bytes hour;
  while (hour.size() < hourFrames * LBC_SLOT_BYTES) hour.insert(hour.end(), all.begin(), all.end());
  // Whole copies overshoot, so the excess is cut to exactly 160000 frames of 22.5 ms.
  hour.resize(hourFrames * LBC_SLOT_BYTES);
  double codedBits = 0;
  // The bit count depends on the class of each frame, so it is summed frame by frame.
  for (size_t k = 0; k < hourFrames; ++k)
    codedBits += lbc_class_bits(lbc_frame_class(&hour[k * LBC_SLOT_BYTES]));
  double coded = codedBits / 8;
  std::printf(
      "an hour: %zu frames, coded bits %.0f bytes = %.1f bytes/s (%.0f bit/s); .tqs %.1f bytes/s\n",
      hourFrames, coded, coded / 3600, codedBits / 3600, hourFrames * 6.0 / 3600);

  // A writer that is given no frames emits only what creation writes. That size is subtracted
  // below, so the table's rates cover the audio pages alone.
  size_t headerBytes = 0;
  {
    Tq8OggWriterOptions o;
    tq8_ogg_writer_options_default(&o);
    Tq8OggWriter *w = nullptr;
    tq8_ogg_writer_create(&w, &o, sink, &headerBytes);
    tq8_ogg_writer_destroy(&w);
  }
  std::printf("header pages: %zu bytes\n\n", headerBytes);
  std::printf(
      "| frames/packet | page | bytes/s | overhead | seek granularity |\n|---|---|---|---|---|\n");
  for (uint32_t perPacket : {1u, 5u, 10u, 20u, 40u, 100u}) {
    for (double pageSeconds : {1.0, 2.0, 5.0, 9.0, 20.0}) {
      Tq8OggWriterOptions o;
      tq8_ogg_writer_options_default(&o);
      o.framesPerPacket = perPacket;
      // Rounded to whole frames: 1 s is 44.4 frames and becomes 44, which is why the table prints
      // 1.0 s for a page of 0.99 s.
      o.framesPerPage = uint32_t(std::lround(pageSeconds * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES));
      size_t bytes = 0;
      Tq8OggWriter *w = nullptr;
      tq8_ogg_writer_create(&w, &o, sink, &bytes);
      tq8_ogg_writer_write(w, hour.data(), hourFrames);
      tq8_ogg_writer_finish(w, TQ8_OGG_LENGTH_ALL);
      tq8_ogg_writer_destroy(&w);
      double overhead = (bytes - headerBytes) / coded - 1;
      std::printf("| %u (%.0f ms) | %u frames (%.1f s) | %.1f | %.1f %% | %.1f s |\n", perPacket,
                  perPacket * 22.5, o.framesPerPage, o.framesPerPage * 0.0225,
                  (bytes - headerBytes) / 3600.0, 100 * overhead, o.framesPerPage * 0.0225);
    }
  }

  // Seeking in the hour with the default settings, from memory.
  Tq8OggWriterOptions o;
  tq8_ogg_writer_options_default(&o);
  Bytes file;
  Tq8OggWriter *w = nullptr;
  tq8_ogg_writer_create(&w, &o, keep, &file);
  tq8_ogg_writer_write(w, hour.data(), hourFrames);
  tq8_ogg_writer_finish(w, TQ8_OGG_LENGTH_ALL);
  tq8_ogg_writer_destroy(&w);
  Tq8OggReader *reader = nullptr;
  tq8_ogg_reader_create(&reader);
  // The reader serves only to find where the audio pages begin. The loop below feeds it nothing
  // more, so the header pages must lie whole within these first 4096 bytes.
  tq8_ogg_reader_feed(reader, file.data(), 4096);
  Tq8OggChunk chunk;
  while (tq8_ogg_reader_read(reader, &chunk) != TQ8C_HEADERS) {
  }
  uint64_t audio = 0;
  tq8_ogg_reader_audio_offset(reader, &audio);
  tq8_ogg_reader_destroy(&reader);
  Tq8OggSource source{&file, file.size(),
                      [](void *user, uint64_t offset, uint8_t *buffer, size_t size, size_t *got) {
                        // The source holds a pointer to the file's bytes, so that vector must stay
                        // alive and unchanged while seeks run. A read at or past the end yields no
                        // bytes and still succeeds.
                        const Bytes &f = *static_cast<Bytes *>(user);
                        *got = offset >= f.size() ? 0 : std::min(size, size_t(f.size() - offset));
                        std::memcpy(buffer, f.data() + offset, *got);
                        return 0;
                      }};
  const int seeks = 2000;
  const uint64_t hourSamples = uint64_t(hourFrames) * LBC_FRAME_SAMPLES;
  double us = 0, reads = 0;
  time_seeks(source, o.serial, audio, hourSamples, seeks, nullptr, &us, &reads);
  std::printf(
      "\nseek in the hour (%zu bytes, defaults, from memory): %.1f us and %.1f reads of 4 KiB per "
      "seek\n",
      file.size(), us, reads);

  // The same file on disk, read with pread: once its pages are cached, and
  // with the cache dropped before each seek.
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tq8_ogg_bench_hour.tq8";
  FILE *f = std::fopen(path.c_str(), "wb");
  bool written = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // Closing flushes the last buffered data and can fail, so it counts towards success. It comes
  // first in the expression so that the file is closed even after a short write.
  if (f) written = std::fclose(f) == 0 && written;
  DiskFile disk{written ? open(path.c_str(), O_RDONLY) : -1, false};
  if (disk.fd < 0) {
    std::fprintf(stderr, "cannot write and open %s\n", path.c_str());
    std::remove(path.c_str());
    return 1;
  }
  // Dropping cached pages leaves out those not yet written back, so the data has to reach the
  // device before the cold run.
  fsync(disk.fd);
  Tq8OggSource onDisk{&disk, file.size(), read_disk};
  time_seeks(onDisk, o.serial, audio, hourSamples, seeks, &disk, &us, &reads);
  std::printf("seek in the hour on disk (%s), cached: %.1f us and %.1f reads per seek\n",
              path.c_str(), us, reads);
  disk.cold = true;
  // Fewer seeks, as these wait for the device; they are the first 200 targets of the runs above.
  time_seeks(onDisk, o.serial, audio, hourSamples, 200, &disk, &us, &reads);
  std::printf("seek in the hour on disk, cache dropped before each seek: %.1f us and %.1f reads\n",
              us, reads);
  close(disk.fd);
  std::remove(path.c_str());
  return 0;
}
