// SPDX-License-Identifier: BSD-2-Clause
// tq8_enhance_tune IN.raw OUT.raw G1 G2 TILT LEVEL_DB [LEARNED]: the
// enhancement of decoded speech (16-bit mono raw) with settings given on the
// command line, for tuning them in the quality benchmark (LEARNED 1: the
// learned filter before the postfilter; 0, the default: the postfilter
// alone). Without settings it applies those of lbc_enhance.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "synthesis/enhance.h"

int main(int argc, char **argv) {
  if (argc != 3 && argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: tq8_enhance_tune IN.raw OUT.raw [G1 G2 TILT LEVEL_DB [LEARNED]]\n");
    return 2;
  }
  EnhanceSettings settings = enhance_default_settings();
  if (argc >= 7) {
    settings.learned = argc == 8 ? std::atoi(argv[7]) : 0;
    settings.numeratorGamma = std::strtof(argv[3], nullptr);
    settings.denominatorGamma = std::strtof(argv[4], nullptr);
    settings.tilt = std::strtof(argv[5], nullptr);
    settings.levelGain = static_cast<float>(std::pow(10.0, std::strtod(argv[6], nullptr) / 20.0));
  }
  FILE *in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<int16_t> pcm;
  int16_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, sizeof(int16_t), 4096, in)) > 0)
    pcm.insert(pcm.end(), buffer, buffer + got);
  std::fclose(in);
  static EnhanceState state;
  enhance_reset(&state, settings);
  enhance_samples(&state, pcm.data(), static_cast<uint32_t>(pcm.size()));
  FILE *out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
