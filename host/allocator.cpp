// SPDX-License-Identifier: BSD-2-Clause
// The host's allocator. Blocks are not cleared: they are filled with a
// marker byte, so that a plug-in relying on cleared host memory shows it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plinth_host.h"

namespace {
std::atomic<long> g_live{0};
std::atomic<long> g_calls{0};
std::atomic<long> g_failAt{-1};
const unsigned char kFill = 0xCD;
}  // namespace

extern "C" {

void *TQ8_HOSTCALL OLM_mem_alloc_lock(uint32_t size) {
  long call = g_calls.fetch_add(1);
  long failAt = g_failAt.load();
  if (failAt >= 0 && call == failAt) return nullptr;
  void *block = std::malloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  std::memset(block, kFill, size);
  g_live.fetch_add(1);
  return block;
}

void TQ8_HOSTCALL OLM_mem_free_lock(void *block) {
  if (!block) return;
  g_live.fetch_sub(1);
  std::free(block);
}

long plinth_mem_live_blocks(void) { return g_live.load(); }

long plinth_mem_calls(void) { return g_calls.load(); }

void plinth_mem_fail_after(long n) { g_failAt.store(n < 0 ? -1 : g_calls.load() + n); }

}  // extern "C"
