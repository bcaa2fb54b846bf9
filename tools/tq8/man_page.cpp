// SPDX-License-Identifier: BSD-2-Clause
// Writes tq8's manual page (tq8.1) from the table the --help texts come
// from; run at build time.
#include <cstdio>

#include "cli_text.h"
#include "tq8/version.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tq8-man-page OUTPUT\n");
    return 2;
  }
  FILE *out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = print_man_page(out, TQ8_VERSION_STRING);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "tq8-man-page: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
