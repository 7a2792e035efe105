// SPDX-License-Identifier: MIT
// XXH64 over bytes, in portable C++: little-endian loads (io/Coding.h), no vector instructions.
#include "io/Hash64.h"

#include "io/Coding.h"

namespace engine {

namespace {

// Folds the input into one 64-bit value: 32 bytes or more run through four independent
// accumulators that are then merged, shorter input starts from a constant, and both paths share
// the length, tail and final mixing steps. The constants, rotations and order of steps define the
// result, so changing one changes the hash of the same bytes.
constexpr uint64_t kPrime1 = 0x9e3779b185ebca87ull;
constexpr uint64_t kPrime2 = 0xc2b2ae3d27d4eb4full;
constexpr uint64_t kPrime3 = 0x165667b19e3779f9ull;
constexpr uint64_t kPrime4 = 0x85ebca77c2b2ae63ull;
constexpr uint64_t kPrime5 = 0x27d4eb2f165667c5ull;

constexpr uint64_t rotl(uint64_t v, int r)
{
    // r must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
    return (v << r) | (v >> (64 - r));
}

constexpr uint64_t round(uint64_t acc, uint64_t input)
{
    return rotl(acc + input * kPrime2, 31) * kPrime1;
}

constexpr uint64_t merge(uint64_t acc, uint64_t lane)
{
    return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

} // namespace

uint64_t hash64(const uint8_t *p, size_t n) noexcept
{
    const uint8_t *const end = p + n;
    uint64_t h;
    if (n >= 32) {
        uint64_t v1 = kPrime1 + kPrime2;
        uint64_t v2 = kPrime2;
        uint64_t v3 = 0;
        uint64_t v4 = 0 - kPrime1;
        for (; end - p >= 32; p += 32) {
            v1 = round(v1, get64(p));
            v2 = round(v2, get64(p + 8));
            v3 = round(v3, get64(p + 16));
            v4 = round(v4, get64(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(h, v1);
        h = merge(h, v2);
        h = merge(h, v3);
        h = merge(h, v4);
    } else {
        h = kPrime5;
    }
    h += static_cast<uint64_t>(n);
    // The tail goes in shrinking steps: for n = 47 one 32-byte round leaves 15 bytes, taken as one
    // 8-byte word, one 4-byte word and three single bytes.
    for (; end - p >= 8; p += 8)
        h = rotl(h ^ round(0, get64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        h = rotl(h ^ (static_cast<uint64_t>(get32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p)
        h = rotl(h ^ (static_cast<uint64_t>(*p) * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

} // namespace engine
