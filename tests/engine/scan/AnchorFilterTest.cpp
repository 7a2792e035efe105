// SPDX-License-Identifier: MIT
// The title scan's filter: the portable, the AVX2 and the AVX-512 paths find the same candidates,
// each place where an anchor form stands with a neighbour form beside it, as a plain byte loop
// does.
#include "scan/AnchorFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace engine::scan;

namespace {

struct Case
{
    const char *anchor;    // the anchor's stored forms (one or two bytes)
    const char *neighbour; // the neighbour's
    ptrdiff_t beside;
    std::string text;
};

AnchorPair pairOf(const Case &c)
{
    AnchorPair pair;
    const std::string a = c.anchor, n = c.neighbour;
    pair.anchorForms[0] = static_cast<uint8_t>(a[0]);
    pair.anchorForms[1] = static_cast<uint8_t>(a.back());
    pair.neighbourForms[0] = static_cast<uint8_t>(n[0]);
    pair.neighbourForms[1] = static_cast<uint8_t>(n.back());
    pair.beside = c.beside;
    return pair;
}

// Every candidate from the block's first readable place on, as next() reports them one after
// another.
std::vector<size_t> candidates(NextCandidate next, const AnchorPair &pair, const std::string &text)
{
    const auto *base = reinterpret_cast<const uint8_t *>(text.data());
    const uint8_t *end = base + text.size();
    std::vector<size_t> found;
    for (const uint8_t *p = base + (pair.beside < 0 ? 1 : 0); p < end;) {
        const uint8_t *hit = next(pair, p, end);
        if (hit == end)
            break;
        found.push_back(static_cast<size_t>(hit - base));
        p = hit + 1;
    }
    return found;
}

// The same, one byte at a time.
std::vector<size_t> plainCandidates(const AnchorPair &pair, const std::string &text)
{
    std::vector<size_t> found;
    auto is = [](uint8_t b, const uint8_t(&forms)[2]) { return b == forms[0] || b == forms[1]; };
    for (size_t i = pair.beside < 0 ? 1 : 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        const size_t at = i + static_cast<size_t>(pair.beside);
        if (is(b, pair.anchorForms) &&
            (at >= text.size() || is(static_cast<uint8_t>(text[at]), pair.neighbourForms)))
            found.push_back(i);
    }
    return found;
}

std::string randomText(size_t length, const std::string &letters, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(length, ' ');
    for (char &c : text)
        c = letters[random() % letters.size()];
    return text;
}

} // namespace

TEST(AnchorFilterTest, BothPathsFindTheCandidatesAPlainLoopFinds)
{
    const std::string dense = randomText(1000, "aAbBkK ", 3);
    const std::string sparse =
        randomText(4099, "xyzw .,", 5) + "Ka" + randomText(61, "xyz", 6) + "ka";
    const std::vector<Case> cases = {
        {"aA", "bB", 1, "ab"},                                // shorter than one lane
        {"aA", "bB", 1, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab"}, // the pair across the last lane's end
        {"aA", "bB", -1, "ba"},                               // neighbour before the anchor
        {"aA", "bB", 1, std::string(40, 'x') + "a"}, // anchor last: its neighbour past the end
        {"aA", "bB", 1, dense},
        {"bB", "aA", -1, dense},
        {"k", "a", 1, sparse}, // one form each
        {"kK", "a", 1, sparse},
        {"\xE9\xC9", "\xFC", 1, randomText(300, "\xE9\xC9\xFC\xDC ", 8)}, // bytes beyond ASCII
        {" ", " ", 1, std::string(100, ' ')},                             // every place a candidate
        {"q", "Q", 1, std::string(100, 'x')},                             // no candidate
        // Forms more than one bit apart, among bytes that share what they have in common
        // ('a' and 'Q' against 'A', 'q' and '1'), and forms one bit beyond ASCII apart.
        {"aQ", "bB", 1, randomText(700, "aAqQ1bBrR ", 9)},
        {"bB", "a\xE1", -1, randomText(700, "aA\xE1\xC1\x81" "bB ", 10)},
        {"zZ", "eE", 1, randomText(3000, "zZeEzZ\x5A\x7A\xDA\xFA ", 11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.anchor) + "/" + c.neighbour + " beside " +
                     std::to_string(c.beside) + " over " + std::to_string(c.text.size()) +
                     " bytes");
        const AnchorPair pair = pairOf(c);
        const std::vector<size_t> plain = plainCandidates(pair, c.text);
        EXPECT_EQ(candidates(nextCandidatePortable, pair, c.text), plain);
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_EQ(candidates(nextCandidateAvx2, pair, c.text), plain);
        }
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw")) {
            EXPECT_EQ(candidates(nextCandidateAvx512, pair, c.text), plain);
        }
#endif
    }
}

TEST(AnchorFilterTest, TheChosenPathFollowsTheAllowance)
{
    allowWideLanes(false);
    EXPECT_FALSE(wideLanes());
    EXPECT_EQ(nextCandidate(), &nextCandidatePortable);
    allowWideLanes(true);
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512bw") != 0;
    EXPECT_EQ(nextCandidate() == &nextCandidateAvx512, avx512);
    EXPECT_EQ(nextCandidate() == &nextCandidateAvx2, avx2 && !avx512);
    EXPECT_EQ(widestLanes(), avx512);
#else
    EXPECT_EQ(nextCandidate(), &nextCandidatePortable);
#endif
}
