// SPDX-License-Identifier: MIT
// The title scan's filter path for processors with AVX-512BW: 64 places at a time, the compares
// giving masks, the neighbour's compare taking the anchor's mask, so one place costs two compares
// where the forms are at most one bit apart. Only this function is compiled for AVX-512BW (its
// target attribute); nothing calls it unless the processor has it, and every such processor has
// AVX2, whose path takes the last places.
#include "scan/AnchorFilter.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace engine::scan {

__attribute__((target("avx512bw"))) const uint8_t *
nextCandidateAvx512(const AnchorPair &pair, const uint8_t *from, const uint8_t *end)
{
    const uint8_t *a = pair.anchorForms, *n = pair.neighbourForms;
    // Where a byte's two forms are one bit apart (a letter's cases) or the same, that bit set
    // leaves one value to compare with; else each form is compared.
    const auto aBit = static_cast<uint8_t>(a[0] ^ a[1]);
    const auto nBit = static_cast<uint8_t>(n[0] ^ n[1]);
    const bool folded = (aBit & (aBit - 1)) == 0 && (nBit & (nBit - 1)) == 0;
    const __m512i aMask = _mm512_set1_epi8(static_cast<char>(aBit));
    const __m512i nMask = _mm512_set1_epi8(static_cast<char>(nBit));
    const __m512i a0 = _mm512_set1_epi8(static_cast<char>(a[0] | aBit));
    const __m512i a1 = _mm512_set1_epi8(static_cast<char>(a[1]));
    const __m512i n0 = _mm512_set1_epi8(static_cast<char>(n[0] | nBit));
    const __m512i n1 = _mm512_set1_epi8(static_cast<char>(n[1]));
    const uint8_t *q = from;
    if (folded) {
        for (; q + 65 <= end; q += 64) {
            const __m512i here = _mm512_loadu_si512(q);
            const __m512i there = _mm512_loadu_si512(q + pair.beside);
            const __mmask64 anchor = _mm512_cmpeq_epi8_mask(_mm512_or_si512(here, aMask), a0);
            const __mmask64 hits =
                _mm512_mask_cmpeq_epi8_mask(anchor, _mm512_or_si512(there, nMask), n0);
            if (hits)
                return q + __builtin_ctzll(hits);
        }
    } else {
        const __m512i a0Plain = _mm512_set1_epi8(static_cast<char>(a[0]));
        const __m512i n0Plain = _mm512_set1_epi8(static_cast<char>(n[0]));
        for (; q + 65 <= end; q += 64) {
            const __m512i here = _mm512_loadu_si512(q);
            const __m512i there = _mm512_loadu_si512(q + pair.beside);
            const __mmask64 anchor =
                _mm512_cmpeq_epi8_mask(here, a0Plain) | _mm512_cmpeq_epi8_mask(here, a1);
            const __mmask64 beside =
                _mm512_cmpeq_epi8_mask(there, n0Plain) | _mm512_cmpeq_epi8_mask(there, n1);
            if (const __mmask64 hits = anchor & beside)
                return q + __builtin_ctzll(hits);
        }
    }
    // The last places, fewer than 64 or with the neighbour at the end.
    return nextCandidateAvx2(pair, q, end);
}

} // namespace engine::scan
#endif
