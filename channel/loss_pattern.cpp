// SPDX-License-Identifier: BSD-2-Clause
// Loss patterns: which slots a channel loses, one 0 or 1 per slot.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "channel.h"

const char kLossPatternFault[] = "a loss pattern holds only 0 and 1 (one per slot) and white space";

int loss_pattern_byte(char c) {
  if (c == '0' || c == '1') return c - '0';
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' ? -1 : -2;
}

const char *loss_pattern_parse(const char *text, size_t size, std::vector<uint8_t> *pattern) {
  std::vector<uint8_t> p;
  for (size_t i = 0; i < size; ++i) {
    int entry = loss_pattern_byte(text[i]);
    if (entry == -2) return kLossPatternFault;
    if (entry >= 0) p.push_back(static_cast<uint8_t>(entry));
  }
  *pattern = std::move(p);
  return nullptr;
}

bool loss_pattern_read(const char *path, std::vector<uint8_t> *pattern, const char **error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the loss pattern file";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read the loss pattern file";
    return false;
  }
  *error = loss_pattern_parse(text.data(), text.size(), pattern);
  return *error == nullptr;
}

namespace {

// A decimal number filling text[0..size) whole; false otherwise.
bool parse_number(const std::string &text, double *value) {
  if (text.empty()) return false;
  size_t used = 0;
  double v = 0;
  // std::stod reads by the C locale's rules only in the C locale; the
  // numbers here are plain decimals, so check the characters first.
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  char *end = nullptr;
  v = std::strtod(text.c_str(), &end);
  used = static_cast<size_t>(end - text.c_str());
  if (used != text.size()) return false;
  *value = v;
  return true;
}

}  // namespace

const char *loss_option_parse(const char *text, ChannelOptions *options) {
  std::string option(text);
  size_t colon = option.find(':');
  double loss = 0, burst = 1;
  if (!parse_number(option.substr(0, colon), &loss))
    return "loss must be P or P:B (percent, mean burst)";
  if (colon != std::string::npos && !parse_number(option.substr(colon + 1), &burst)) {
    return "loss must be P or P:B (percent, mean burst)";
  }
  options->lossPercent = loss;
  options->meanBurst = burst;
  return nullptr;
}
