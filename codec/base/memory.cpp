// SPDX-License-Identifier: BSD-2-Clause
#include "codec/base/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {
// Atomic so that codecs on several threads may allocate at once.
std::atomic<long> g_calls{0};
std::atomic<long> g_live{0};
std::atomic<long> g_failAt{-1};
std::atomic<long> g_liveBytes{0};

// Each block is preceded by a header holding its requested size, so that a
// release can subtract it from the live bytes. The header keeps the block
// aligned as the standard allocator aligns it.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t), "the header holds a size");
}  // namespace

void *codec_alloc(size_t size) {
  long call = g_calls.fetch_add(1);
  long failAt = g_failAt.load();
  if (failAt >= 0 && call == failAt) return nullptr;
  if (size > static_cast<size_t>(-1) - kHeader) return nullptr;
  unsigned char *base = static_cast<unsigned char *>(std::calloc(1, kHeader + size));
  if (!base) return nullptr;
  *reinterpret_cast<size_t *>(base) = size;
  g_live.fetch_add(1);
  g_liveBytes.fetch_add(static_cast<long>(size));
  return base + kHeader;
}

void codec_free(void *block) {
  if (!block) return;
  unsigned char *base = static_cast<unsigned char *>(block) - kHeader;
  g_live.fetch_sub(1);
  g_liveBytes.fetch_sub(static_cast<long>(*reinterpret_cast<size_t *>(base)));
  std::free(base);
}

void codec_alloc_fail_after(long n) { g_failAt.store(n < 0 ? -1 : g_calls.load() + n); }

long codec_alloc_calls() { return g_calls.load(); }

long codec_alloc_live() { return g_live.load(); }

long codec_alloc_live_bytes() { return g_liveBytes.load(); }
