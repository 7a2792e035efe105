// SPDX-License-Identifier: MIT
// FNV-1a (64 bits) over bytes: the checksum of the journal layouts earlier builds wrote, which the
// tests write byte by byte to check that those journals are still replayed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

inline uint64_t fnv1a64(const uint8_t *p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace testsupport
