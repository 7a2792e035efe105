// SPDX-License-Identifier: MIT
// The title scan's portable filter path (16 places at a time, in the compiler's vector types) and
// the choice between it and the AVX2 and AVX-512 paths.
#include "scan/AnchorFilter.h"

#include <atomic>
#include <cstring>

namespace engine::scan {

namespace {

// Finds the first candidate place by comparing whole lanes of bytes at once, then finishes the
// last places one by one. The choice of path joins two conditions: a process-wide flag that can be
// changed at any time, and processor checks made once and kept in function statics. With the flag
// off, the portable path is chosen whatever the processor has.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

std::atomic<bool> g_wideAllowed{true};

bool processorHasAvx2() noexcept
{
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// The compiler's check also asks whether the system saves the wide registers.
bool processorHasAvx512() noexcept
{
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return processorHasAvx2() && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return has;
#else
    return false;
#endif
}

} // namespace

const uint8_t *nextCandidatePortable(const AnchorPair &pair, const uint8_t *from,
                                     const uint8_t *end)
{
    const uint8_t *anchor = pair.anchorForms;
    const uint8_t *neighbour = pair.neighbourForms;
    const Bytes16 a0 = Bytes16{} + anchor[0], a1 = Bytes16{} + anchor[1];
    const Bytes16 n0 = Bytes16{} + neighbour[0], n1 = Bytes16{} + neighbour[1];
    const uint8_t *q = from;
    // Needs 17 bytes for 16 places: with beside 1 the second load reads q[1] to q[16].
    for (; q + 17 <= end; q += 16) {
        Bytes16 here, there;
        std::memcpy(&here, q, 16);
        std::memcpy(&there, q + pair.beside, 16);
        const auto hits = ((here == a0) | (here == a1)) & ((there == n0) | (there == n1));
        uint64_t low, high;
        std::memcpy(&low, &hits, 8);
        std::memcpy(&high, reinterpret_cast<const char *>(&hits) + 8, 8);
        // A matching lane is 0xFF, so the lowest set bit divided by 8 gives its place: a first hit
        // in lane 3 has bit 24, and 24 / 8 = 3. This relies on little-endian order.
        if (low)
            return q + __builtin_ctzll(low) / 8;
        if (high)
            return q + 8 + __builtin_ctzll(high) / 8;
    }
    // At most 16 places remain; the end test comes first so that no neighbour at end is read.
    for (; q < end; ++q)
        if ((*q == anchor[0] || *q == anchor[1]) &&
            (q + pair.beside >= end || q[pair.beside] == neighbour[0] ||
             q[pair.beside] == neighbour[1]))
            return q;
    return end;
}

bool wideLanes() noexcept
{
    return g_wideAllowed.load(std::memory_order_relaxed) && processorHasAvx2();
}

bool widestLanes() noexcept
{
    return g_wideAllowed.load(std::memory_order_relaxed) && processorHasAvx512();
}

void allowWideLanes(bool allow) noexcept
{
    // Affects later choices only; a pointer nextCandidate() already returned keeps its path.
    g_wideAllowed.store(allow, std::memory_order_relaxed);
}

NextCandidate nextCandidate() noexcept
{
#if defined(__x86_64__)
    // Tested first, since a processor that passes here passes wideLanes() too.
    if (widestLanes())
        return nextCandidateAvx512;
    if (wideLanes())
        return nextCandidateAvx2;
#endif
    return nextCandidatePortable;
}

} // namespace engine::scan
