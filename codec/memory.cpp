/*
 * Zeroed heap blocks with counts of calls and live blocks, plus a switch that makes one chosen
 * call fail.
 */
#include "memory.h"

#include <atomic>
#include <cstdlib>

namespace {
// Atomic so that codecs on several threads may allocate at once.
std::atomic<long> g_calls{0};
std::atomic<long> g_live{0};
std::atomic<long> g_failAt{-1};
}  // namespace

void *codec_alloc(size_t size) {
  long call = g_calls.fetch_add(1);
  long failAt = g_failAt.load();
  if (failAt >= 0 && call == failAt) return nullptr;
  void *block = std::calloc(1, size == 0 ? 1 : size);
  if (block) g_live.fetch_add(1);
  return block;
}

void codec_free(void *block) {
  if (!block) return;
  g_live.fetch_sub(1);
  std::free(block);
}

// Counts from now: after 5 calls, n = 2 lets two more through and fails the third; later calls
// succeed again.
void codec_alloc_fail_after(long n) { g_failAt.store(n < 0 ? -1 : g_calls.load() + n); }

long codec_alloc_calls() { return g_calls.load(); }

long codec_alloc_live() { return g_live.load(); }
