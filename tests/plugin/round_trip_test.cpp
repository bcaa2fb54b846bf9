// SPDX-License-Identifier: BSD-2-Clause
// Real recorded speech through both streams: the decoded speech keeps the
// level of the input over active frames and comes out with a fixed delay.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "recorded_prompts.h"

#include <tq8client/plinth_client.h>

namespace {

std::vector<std::string> prompt_files() {
  const std::vector<std::string> names = recorded_prompt_paths();
  std::vector<std::string> chosen;  // every 25th file: a fixed, spread selection
  for (size_t i = 0; i < names.size(); i += 25) chosen.push_back(names[i]);
  return chosen;
}

std::vector<int16_t> read_prompt(const std::string &path) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<int16_t> pcm;
  if (!f) return pcm;
  if (info.samplerate == 8000 && info.channels == 1) {
    pcm.resize(static_cast<size_t>(info.frames));
    pcm.resize(static_cast<size_t>(sf_read_short(f, pcm.data(), info.frames)));
  }
  sf_close(f);
  return pcm;
}

std::vector<uint8_t> run(const StreamApi &api, const std::vector<uint8_t> &input, int32_t piece) {
  MemoryInput in;
  in.data = input;
  ZubStream s = open_stream(api, &in);
  std::vector<uint8_t> out, buffer(static_cast<size_t>(piece));
  // The encoder's padded last block is encoded by a call that delivers less
  // than asked, and its slot comes with the next call: the end is a call
  // that delivers nothing after a short one.
  for (bool previousShort = false;;) {
    int32_t n = api.process(s, buffer.data(), piece);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (n == 0 && previousShort) break;
    previousShort = n < piece;
  }
  api.close(s);
  return out;
}

// Mean square over 180-sample frames.
std::vector<double> frame_power(const std::vector<int16_t> &x, size_t offset) {
  std::vector<double> p;
  for (size_t f = 0; offset + (f + 1) * 180 <= x.size(); ++f) {
    double sum = 0;
    for (size_t i = offset + f * 180; i < offset + (f + 1) * 180; ++i) sum += double(x[i]) * x[i];
    p.push_back(sum / 180);
  }
  return p;
}

// The lag (samples) at which the output's short-time level best follows
// the input's: the Pearson correlation of the two log-energy envelopes
// (90-sample windows every 5 samples), over lags of 0 to 1500 samples.
int best_delay(const std::vector<int16_t> &in, const std::vector<int16_t> &out) {
  auto envelope = [](const std::vector<int16_t> &x) {
    std::vector<double> e;
    for (size_t start = 0; start + 90 <= x.size(); start += 5) {
      double s = 0;
      for (size_t i = start; i < start + 90; ++i) s += double(x[i]) * x[i];
      e.push_back(10 * std::log10(s / 90 + 100.0));  // floor at 20 dB
    }
    return e;
  };
  std::vector<double> a = envelope(in), b = envelope(out);
  int best = 0;
  double bestScore = -2;
  for (size_t lag = 0; lag <= 300; ++lag) {
    size_t n = std::min(a.size(), b.size() > lag ? b.size() - lag : 0);
    if (n < 100) break;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
      sab += (a[i] - ma) * (b[i + lag] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i + lag] - mb) * (b[i + lag] - mb);
    }
    double score = sab / std::sqrt(saa * sbb + 1e-30);
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int>(lag) * 5;
    }
  }
  return best;
}

// The slot of the padded last block survives whatever the request size,
// also when the whole blocks fill the requests exactly.
TEST(RoundTrip, EncoderRunKeepsThePaddedLastSlot) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;
  const size_t sizes[] = {0, 2, 360, 362, 360 * 64 + 2, 360 * 256 + 2};
  const int32_t pieces[] = {6, 6 * 64, 6 * 256};
  for (size_t size : sizes) {
    for (int32_t piece : pieces) {
      std::vector<uint8_t> pcm(size, 0x11);
      EXPECT_EQ(run(host.encoder, pcm, piece).size(), (size + 359) / 360 * 6)
          << size << " bytes, piece " << piece;
    }
  }
  plugin_host_unload(&host);
}

TEST(RoundTrip, RealSpeechKeepsItsLevelWithAFixedDelay) {
  std::vector<std::string> files = prompt_files();
  if (files.empty()) GTEST_SKIP() << "no recorded prompts in " << kRecordedPromptDir;
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;
  std::vector<int> delays;
  double worst = 0;
  for (const std::string &file : files) {
    std::vector<int16_t> pcm = read_prompt(file);
    if (pcm.size() < 8000) continue;
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
    }
    std::vector<uint8_t> tqs = run(host.encoder, bytes, 6 * 64);
    ASSERT_EQ(tqs.size(), (pcm.size() + 179) / 180 * 6) << file;
    std::vector<uint8_t> decoded = run(host.decoder, tqs, 360 * 16);
    std::vector<int16_t> out(decoded.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<int16_t>(decoded[2 * i] | (decoded[2 * i + 1] << 8));

    int delay = best_delay(pcm, out);
    delays.push_back(delay);
    // Level over the active frames: those within 30 dB of the loudest.
    std::vector<double> pin = frame_power(pcm, 0),
                        pout = frame_power(out, static_cast<size_t>(delay));
    double loudest = *std::max_element(pin.begin(), pin.end());
    double sumIn = 0, sumOut = 0;
    for (size_t f = 0; f < pin.size() && f < pout.size(); ++f) {
      if (pin[f] < loudest * 1e-3) continue;
      sumIn += pin[f];
      sumOut += pout[f];
    }
    double difference = 10 * std::log10((sumOut + 1e-9) / (sumIn + 1e-9));
    std::printf("%-60s delay %4d samples, level %+5.1f dB\n", file.c_str(), delay, difference);
    worst = std::max(worst, std::fabs(difference));
    EXPECT_LE(std::fabs(difference), 4.0) << file;
  }
  ASSERT_FALSE(delays.empty());
  std::sort(delays.begin(), delays.end());
  int median = delays[delays.size() / 2];
  for (int d : delays) EXPECT_NEAR(d, median, 45) << "the delay is not stable";
  std::printf("median delay %d samples (%.1f ms), largest level difference %.1f dB\n", median,
              median / 8.0, worst);
  plugin_host_unload(&host);
}

}  // namespace
