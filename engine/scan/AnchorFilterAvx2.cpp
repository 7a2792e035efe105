// SPDX-License-Identifier: MIT
// The title scan's filter path for processors with AVX2: 32 places at a time. Only these functions
// are compiled for AVX2 (their target attribute, so every build that takes the engine's sources
// gets them); nothing calls them unless the processor has it.
#include "scan/AnchorFilter.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace engine::scan {

namespace {

// Whether a byte's two stored forms differ in at most one bit, as a letter's two cases do: then
// setting that bit in every place leaves one value to compare with instead of two.
constexpr bool oneBitApart(const uint8_t (&forms)[2])
{
    const unsigned apart = forms[0] ^ forms[1];
    return (apart & (apart - 1)) == 0;
}

// Each form compared on its own: two compares for the anchor and two for its neighbour. Returns
// the first candidate of the whole lanes from `from` on, or nullptr with `from` moved past them.
__attribute__((target("avx2"))) const uint8_t *bothForms(const AnchorPair &pair,
                                                         const uint8_t *&from, const uint8_t *end)
{
    const __m256i a0 = _mm256_set1_epi8(static_cast<char>(pair.anchorForms[0]));
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(pair.anchorForms[1]));
    const __m256i n0 = _mm256_set1_epi8(static_cast<char>(pair.neighbourForms[0]));
    const __m256i n1 = _mm256_set1_epi8(static_cast<char>(pair.neighbourForms[1]));
    for (const uint8_t *q = from; q + 33 <= end; q += 32, from = q) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        const __m256i there =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + pair.beside));
        const __m256i anchor =
            _mm256_or_si256(_mm256_cmpeq_epi8(here, a0), _mm256_cmpeq_epi8(here, a1));
        const __m256i beside =
            _mm256_or_si256(_mm256_cmpeq_epi8(there, n0), _mm256_cmpeq_epi8(there, n1));
        const uint32_t hits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(anchor, beside)));
        if (hits)
            return q + __builtin_ctz(hits);
    }
    return nullptr;
}

// One lane's places whose byte with aBit set is a and whose neighbour with nBit set is n.
__attribute__((target("avx2"))) inline __m256i
foldedLane(const uint8_t *at, ptrdiff_t beside, __m256i aBit, __m256i a, __m256i nBit, __m256i n)
{
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i there = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + beside));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(here, aBit), a),
                            _mm256_cmpeq_epi8(_mm256_or_si256(there, nBit), n));
}

// Forms at most one bit apart: that bit set, then one compare each. The compares bound the loop
// (two a place instead of four: 55 against 85 µs over 3.3 MB of records in the cache), and two
// lanes a turn with one test of both spare a branch. Returns as bothForms does, in turns of 64.
__attribute__((target("avx2"))) const uint8_t *foldedForms(const AnchorPair &pair,
                                                           const uint8_t *&from, const uint8_t *end)
{
    const auto anchorBit = static_cast<uint8_t>(pair.anchorForms[0] ^ pair.anchorForms[1]);
    const auto neighbourBit = static_cast<uint8_t>(pair.neighbourForms[0] ^ pair.neighbourForms[1]);
    const __m256i aBit = _mm256_set1_epi8(static_cast<char>(anchorBit));
    const __m256i a = _mm256_set1_epi8(static_cast<char>(pair.anchorForms[0] | anchorBit));
    const __m256i nBit = _mm256_set1_epi8(static_cast<char>(neighbourBit));
    const __m256i n = _mm256_set1_epi8(static_cast<char>(pair.neighbourForms[0] | neighbourBit));
    for (const uint8_t *q = from; q + 65 <= end; q += 64, from = q) {
        const __m256i low = foldedLane(q, pair.beside, aBit, a, nBit, n);
        const __m256i high = foldedLane(q + 32, pair.beside, aBit, a, nBit, n);
        const __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            const uint64_t hits =
                static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
            return q + __builtin_ctzll(hits);
        }
    }
    return nullptr;
}

} // namespace

__attribute__((target("avx2"))) const uint8_t *
nextCandidateAvx2(const AnchorPair &pair, const uint8_t *from, const uint8_t *end)
{
    const uint8_t *q = from;
    if (oneBitApart(pair.anchorForms) && oneBitApart(pair.neighbourForms))
        if (const uint8_t *hit = foldedForms(pair, q, end))
            return hit;
    if (const uint8_t *hit = bothForms(pair, q, end))
        return hit;
    // The last places, fewer than 32 or with the neighbour at the end.
    return nextCandidatePortable(pair, q, end);
}

} // namespace engine::scan
#endif
