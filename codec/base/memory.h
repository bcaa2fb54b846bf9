// SPDX-License-Identifier: BSD-2-Clause
// Zero-filling allocation for everything the codec creates. All codec
// records and arrays come from here, so that tests can make any single
// allocation fail and count what is still alive.
#ifndef TQ8_CODEC_BASE_MEMORY_H
#define TQ8_CODEC_BASE_MEMORY_H

#include <cstddef>

// Returns a zero-filled block of `size` bytes, or null when the standard
// allocator fails or the test switch below makes this allocation fail.
void *codec_alloc(size_t size);
// Releases a block from codec_alloc; null is accepted.
void codec_free(void *block);

// Test switches. codec_alloc_fail_after(n) makes the allocation n calls
// from now fail (0 is the very next one); a negative n turns it off.
void codec_alloc_fail_after(long n);
// Allocations made since the process started (failed ones included).
long codec_alloc_calls();
// Blocks allocated and not yet released.
long codec_alloc_live();
// Bytes requested by the blocks allocated and not yet released.
long codec_alloc_live_bytes();

#endif
