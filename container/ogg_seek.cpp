// SPDX-License-Identifier: BSD-2-Clause
// Seeking by bisection over the pages' granule positions. A probe reads
// forward from an offset until libogg captures a whole valid page of the
// stream; once the range is small the pages are walked one by one.
#include <ogg/ogg.h>

#include <cstring>

#include "tq8/lbc.h"
#include "tq8container/ogg_tq8.h"

namespace {

const size_t kReadBytes = 4096;
// Below this range the bisection stops and the pages are read in order.
const uint64_t kLinearRange = 16384;

struct PageAt {
  uint64_t offset;  // where the page starts
  uint64_t end;     // where it ends
  int64_t granule;
};

struct Scanner {
  const Tq8OggSource *source;
  uint32_t serial;
  uint32_t reads;
  ogg_sync_state sync;
};

// The first page of the stream that starts at or after offset and before
// limit with a granule position (pages where no packet ends are passed).
// 1 found, 0 none, or a negative error.
int find_page(Scanner *s, uint64_t offset, uint64_t limit, PageAt *out) {
  ogg_sync_reset(&s->sync);
  uint64_t readAt = offset, pageStart = offset;
  for (;;) {
    ogg_page page;
    long n = ogg_sync_pageseek(&s->sync, &page);
    if (n > 0) {
      uint64_t start = pageStart;
      pageStart += static_cast<uint64_t>(n);
      if (start >= limit) return 0;
      if (static_cast<uint32_t>(ogg_page_serialno(&page)) == s->serial &&
          ogg_page_granulepos(&page) >= 0) {
        *out = PageAt{start, pageStart, ogg_page_granulepos(&page)};
        return 1;
      }
      continue;
    }
    if (n < 0) {
      pageStart += static_cast<uint64_t>(-n);
      if (pageStart >= limit) return 0;
      continue;
    }
    if (readAt >= s->source->size) return 0;
    char *buffer = ogg_sync_buffer(&s->sync, kReadBytes);
    if (buffer == nullptr) return -2;
    size_t got = 0;
    ++s->reads;
    if (s->source->read_at(s->source->user, readAt, reinterpret_cast<uint8_t *>(buffer), kReadBytes,
                           &got) != 0) {
      return -1;
    }
    if (got == 0) return 0;
    ogg_sync_wrote(&s->sync, static_cast<long>(got));
    readAt += got;
  }
}

}  // namespace

Tq8cStatus tq8_ogg_seek(const Tq8OggSource *source, uint32_t serial, uint64_t audioOffset,
                        uint64_t target, Tq8OggSeekResult *result) {
  if (source == nullptr || source->read_at == nullptr || result == nullptr)
    return TQ8C_E_NULL_ARGUMENT;
  Scanner s{source, serial, 0, {}};
  ogg_sync_init(&s.sync);
  // Invariant: every page starting before lo ends at or before the target
  // (startGranule is where the page at lo begins); the page holding the
  // target starts before hi, or is the first page found after it.
  uint64_t lo = audioOffset, hi = source->size, startGranule = 0;
  PageAt page{};
  int found = 0;
  while (hi - lo > kLinearRange) {
    uint64_t mid = lo + (hi - lo) / 2;
    found = find_page(&s, mid, hi, &page);
    if (found < 0) break;
    if (found == 0 || static_cast<uint64_t>(page.granule) > target) {
      hi = mid;
    } else {
      lo = page.end;
      startGranule = static_cast<uint64_t>(page.granule);
    }
  }
  // Walk from lo: the first page ending after the target holds it.
  bool any = false;
  PageAt last{};
  uint64_t lastStart = 0;
  for (;;) {
    if (found < 0) break;
    found = find_page(&s, lo, source->size, &page);
    if (found <= 0) break;
    any = true;
    last = page;
    lastStart = startGranule;
    if (static_cast<uint64_t>(page.granule) > target) break;
    lo = page.end;
    startGranule = static_cast<uint64_t>(page.granule);
  }
  ogg_sync_clear(&s.sync);
  if (found == -1) return TQ8C_E_READ;
  if (found == -2) return TQ8C_E_NO_MEMORY;
  if (!any) return TQ8C_E_NOT_FOUND;
  // A target past the end: the last page.
  result->offset = last.offset;
  result->granule = lastStart;
  result->reads = s.reads;
  return TQ8C_OK;
}
