// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 (FIPS 180-4) for the tests: fingerprints of codec output.
#ifndef TQ8_TESTS_SHA256_H
#define TQ8_TESTS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
  uint32_t state[8];
  uint64_t length;    // bytes hashed so far
  uint8_t block[64];  // the block being filled
  size_t fill;        // bytes in block
};

void sha256_init(Sha256 *hash);
void sha256_update(Sha256 *hash, const void *data, size_t size);
// Finishes the hash into 32 bytes; the record must be initialised again
// before further use.
void sha256_final(Sha256 *hash, uint8_t digest[32]);

// The digest of final, as 64 lower-case hexadecimal digits.
std::string sha256_hex_final(Sha256 *hash);
// The digest of one buffer, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const void *data, size_t size);

#endif
