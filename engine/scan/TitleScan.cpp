// SPDX-License-Identifier: MIT
// The title scan's pass: picks the pattern's rarest byte as its anchor, finds the anchor's places
// in blocks of records (with the byte beside it through AnchorFilter, or alone with memchr), and
// compares the whole pattern there; RecordPass reads the blocks and hands the matches over.
#include "scan/TitleScan.h"

#include "codepage/CodePage.h"
#include "dbf/DbfFile.h"
#include "dbf/DbfFormat.h"
#include "scan/AnchorFilter.h"
#include "scan/RecordPass.h"

#include <corvane/title_pattern.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace engine::scan {

namespace {

// How often a folded ANSI byte occurs in running text (letters after English letter frequency,
// per mille), to anchor the search on the pattern's rarest byte.
int textFrequency(uint8_t folded)
{
    static const int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                     67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};
    if (folded >= 'A' && folded <= 'Z')
        return kLetters[folded - 'A'];
    if (folded == ' ')
        return 180;
    return 5;
}

// From this frequency (per mille) on, hits of an anchor byte alone come so often that restarting
// memchr at each costs more than testing 16 places at a time for the anchor and its neighbour
// (a 'k', at 8, comes every 200 bytes or so of titles). Testing 32 places at a time is as fast
// as memchr even for the rarest anchor.
constexpr int kFrequentAnchor = 5;

// The stored forms of folded byte b (at most two are kept), and how many there are.
int storedForms(const uint8_t (&fold)[256], uint8_t b, uint8_t (&forms)[2])
{
    int count = 0;
    for (int s = 0; s < 256; ++s) {
        if (fold[s] != b)
            continue;
        if (count < 2)
            forms[count] = static_cast<uint8_t>(s);
        if (count == 0)
            forms[1] = static_cast<uint8_t>(s);
        ++count;
    }
    return count;
}

} // namespace

void findRecords(DbfFile &dbf, const DbfColumn &c, const CodePage &page,
                 std::string_view ansiPattern,
                 FunctionRef<void(uint32_t recno, const uint8_t *image)> matched)
{
    if (ansiPattern.empty() || ansiPattern.size() > c.width)
        return;
    // Stored byte -> ANSI byte with a to z folded to upper case, so the pass compares bytes only.
    uint8_t fold[256];
    for (int b = 0; b < 256; ++b)
        fold[b] = static_cast<uint8_t>(
            corvane::upperAToZ(static_cast<char>(page.toAnsi(static_cast<uint8_t>(b)))));
    std::string pattern(ansiPattern);
    for (char &ch : pattern)
        ch = corvane::upperAToZ(ch);
    const auto *pat = reinterpret_cast<const uint8_t *>(pattern.data());
    const size_t m = pattern.size();

    size_t anchor = 0;
    for (size_t k = 1; k < m; ++k)
        if (textFrequency(pat[k]) < textFrequency(pat[anchor]))
            anchor = k;
    uint8_t anchors[2];
    const int anchorCount = storedForms(fold, pat[anchor], anchors);
    if (anchorCount == 0)
        return; // no stored byte shows as the pattern's: nothing can match

    const uint32_t length = dbf.header().recordLength;
    auto matchesAt = [&](const uint8_t *start) {
        for (size_t k = 0; k < m; ++k)
            if (fold[start[k]] != pat[k])
                return false;
        return true;
    };
    if (anchorCount > 2) {
        // A code page where several bytes fold to the anchor: every place is compared.
        auto findAll = [&](const uint8_t *records, uint32_t n, std::vector<uint32_t> &hits) {
            for (uint32_t r = 0; r < n; ++r) {
                const uint8_t *image = records + static_cast<size_t>(r) * length;
                if (image[0] == dbf::kDeletedFlag)
                    continue;
                const uint8_t *field = image + c.offset;
                for (size_t i = 0; i + m <= c.width; ++i) {
                    if (matchesAt(field + i)) {
                        hits.push_back(r);
                        break;
                    }
                }
            }
        };
        runPass(dbf, findAll, matched);
        return;
    }

    // Hits outside the column, or too near its end, move on to the column of the record that
    // holds them or of the next one.
    const size_t firstAnchor = c.offset + anchor; // within a record
    // The pattern's byte beside the anchor (after it, or before it for the last byte); 0 for a
    // one-byte pattern, whose hits need no further test.
    const ptrdiff_t neighbour = m == 1 ? 0 : (anchor + 1 < m ? 1 : -1);
    const uint8_t besideAnchor = pat[anchor + neighbour];
    const size_t lastAnchor = c.offset + c.width - m + anchor;
    // The anchor is looked for together with its neighbour, many places at a time, unless it is
    // rare and only 16 places can be tested at a time.
    AnchorPair pair;
    pair.beside = neighbour;
    std::memcpy(pair.anchorForms, anchors, 2);
    const int neighbourCount = storedForms(fold, besideAnchor, pair.neighbourForms);
    const NextCandidate next = nextCandidate();
    const bool paired =
        m > 1 && neighbourCount >= 1 && neighbourCount <= 2 &&
        (next != nextCandidatePortable || textFrequency(pat[anchor]) >= kFrequentAnchor);
    // Searches one block; reads only what is set above, so several threads may run it at once.
    auto findIn = [&](const uint8_t *base, uint32_t n, std::vector<uint32_t> &hits) {
        const uint8_t *end = base + static_cast<size_t>(n) * length;
        auto find = [end](const uint8_t *from, uint8_t byte) {
            const void *hit =
                from < end ? std::memchr(from, byte, static_cast<size_t>(end - from)) : nullptr;
            return hit ? static_cast<const uint8_t *>(hit) : end;
        };
        const uint8_t *p = base + firstAnchor;
        const uint8_t *nextHit[2] = {end, end};
        if (!paired)
            nextHit[0] = find(p, anchors[0]),
            nextHit[1] = anchorCount == 2 ? find(p, anchors[1]) : end;
        while (p < end) {
            const uint8_t *hit = paired ? next(pair, p, end) : std::min(nextHit[0], nextHit[1]);
            if (hit == end)
                break;
            // Most hits of a common anchor letter fail on its neighbour, so that byte is tested
            // before the hit is placed in its record (a hit lies at least firstAnchor >= 1 bytes
            // into the block, so the byte before it is in the block too).
            if (!paired && hit + neighbour < end && fold[hit[neighbour]] != besideAnchor) {
                p = hit + 1;
            } else {
                const size_t offset = static_cast<size_t>(hit - base);
                const size_t record = offset / length;
                const size_t within = offset % length;
                if (within < firstAnchor) {
                    p = base + record * length + firstAnchor;
                } else if (within > lastAnchor) {
                    p = base + (record + 1) * length + firstAnchor;
                } else if (matchesAt(hit - anchor)) {
                    if (base[record * length] != dbf::kDeletedFlag)
                        hits.push_back(static_cast<uint32_t>(record));
                    p = base + (record + 1) * length + firstAnchor;
                } else {
                    p = hit + 1;
                }
            }
            for (int i = 0; i < anchorCount && !paired; ++i)
                if (nextHit[i] < p)
                    nextHit[i] = find(p, anchors[i]);
        }
    };
    runPass(dbf, findIn, matched);
}

} // namespace engine::scan
