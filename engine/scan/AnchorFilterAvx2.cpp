// SPDX-License-Identifier: MIT
// The title scan's filter path for processors with AVX2: 32 places at a time. Only this function
// is compiled for AVX2 (its target attribute, so every build that takes the engine's sources gets
// it); nothing calls it unless the processor has it.
#include "scan/AnchorFilter.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace engine::scan {

__attribute__((target("avx2"))) const uint8_t *
nextCandidateAvx2(const AnchorPair &pair, const uint8_t *from, const uint8_t *end)
{
    const __m256i a0 = _mm256_set1_epi8(static_cast<char>(pair.anchorForms[0]));
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(pair.anchorForms[1]));
    const __m256i n0 = _mm256_set1_epi8(static_cast<char>(pair.neighbourForms[0]));
    const __m256i n1 = _mm256_set1_epi8(static_cast<char>(pair.neighbourForms[1]));
    const uint8_t *q = from;
    for (; q + 33 <= end; q += 32) {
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
    // The last places, fewer than 32 or with the neighbour at the end.
    return nextCandidatePortable(pair, q, end);
}

} // namespace engine::scan
#endif
