// SPDX-License-Identifier: BSD-2-Clause
// Telling well-formed UTF-8 in text that may hold any bytes (file names).
#ifndef TQ8_CLIENT_UTF8_H
#define TQ8_CLIENT_UTF8_H

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence of a character that is not
// ASCII at text[i]: 2 to 4, or 0 when the bytes there are not one (a stray
// byte, an overlong form, a surrogate, a value above U+10FFFF, or a
// sequence cut short).
inline size_t utf8_sequence_length(const std::string &text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1 && c == 0xE0) lo = 0xA0;
    if (k == 1 && c == 0xED) hi = 0x9F;
    if (k == 1 && c == 0xF0) lo = 0x90;
    if (k == 1 && c == 0xF4) hi = 0x8F;
    if (b < lo || b > hi) return 0;
  }
  return n;
}

#endif
