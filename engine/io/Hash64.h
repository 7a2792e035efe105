// SPDX-License-Identifier: MIT
// A fast 64-bit checksum of bytes (XXH64, seed 0): four lanes of 64-bit words, so that a journal
// record of hundreds of kilobytes is summed in microseconds where a byte-at-a-time hash takes a
// fraction of a millisecond. It finds torn and damaged writes; it is no defence against forgery.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// The XXH64 hash of n bytes at p with seed 0 (0xef46db3751d8e999 for no bytes).
uint64_t hash64(const uint8_t *p, size_t n) noexcept;

} // namespace engine
