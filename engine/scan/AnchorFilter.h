// SPDX-License-Identifier: MIT
// The title scan's filter: finds the places of a block where a byte is a stored form of the
// pattern's anchor byte and the byte beside it a stored form of the pattern's byte there, the
// candidates for a full comparison. Each byte has one or two stored forms (a letter's two cases).
// Three paths give the same places: a portable one testing 16 places at a time, one testing 32 at a
// time with AVX2 (AnchorFilterAvx2.cpp) and one testing 64 at a time with AVX-512BW
// (AnchorFilterAvx512.cpp), the widest the processor has chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::scan {

struct AnchorPair
{
    uint8_t anchorForms[2] = {0, 0};    // the anchor's stored forms (the same byte twice for one)
    uint8_t neighbourForms[2] = {0, 0}; // the neighbour's
    ptrdiff_t beside = 1;               // where the neighbour lies from the anchor: 1 or -1
};

// The first candidate in [from, end), or end. The byte `beside` places from each place must be
// readable when it lies before end (for beside == -1: from is past the block's first byte); a
// place whose neighbour would lie at or past end is a candidate (the caller compares it).
using NextCandidate = const uint8_t *(*)(const AnchorPair &pair, const uint8_t *from,
                                         const uint8_t *end);

const uint8_t *nextCandidatePortable(const AnchorPair &pair, const uint8_t *from,
                                     const uint8_t *end);
#if defined(__x86_64__)
const uint8_t *nextCandidateAvx2(const AnchorPair &pair, const uint8_t *from, const uint8_t *end);
const uint8_t *nextCandidateAvx512(const AnchorPair &pair, const uint8_t *from, const uint8_t *end);
#endif

// Whether the processor has AVX2 and the wide paths are allowed (the default; tests forbid them to
// cover the portable path on any processor).
bool wideLanes() noexcept;
// Whether it also has AVX-512BW, and the wide paths are allowed.
bool widestLanes() noexcept;
void allowWideLanes(bool allow) noexcept;

// The path the scan takes now: the AVX-512 one when widestLanes(), else the AVX2 one when
// wideLanes(), else the portable one.
NextCandidate nextCandidate() noexcept;

} // namespace engine::scan
