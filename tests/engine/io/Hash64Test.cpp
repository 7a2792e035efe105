// SPDX-License-Identifier: MIT
// The journal's body checksum: XXH64 with seed 0 against the published values, over lengths that
// take each of its tails (bytes, a word of four, words of eight) with and without the four lanes.
#include "io/Hash64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(Hash64Test, GivesTheKnownValuesOfXxh64)
{
    const struct {
        const char *text;
        uint64_t hash;
    } kCases[] = {
        {"", 0xef46db3751d8e999ull},
        {"a", 0xd24ec4f1a98c6e5bull},
        {"abc", 0x44bc2cf5ad770999ull},
        {"Nobody inspects the spammish repetition", 0xfbcea83c8a378bf1ull},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        EXPECT_EQ(engine::hash64(reinterpret_cast<const uint8_t *>(text.data()), text.size()), c.hash);
    }
}

TEST(Hash64Test, AnyOneByteChangedChangesTheHashAtEveryLength)
{
    // Lengths around each step of the sum (the lanes from 32 bytes on, words of 8, a word of 4).
    for (size_t n : {1u, 3u, 4u, 7u, 8u, 12u, 31u, 32u, 33u, 63u, 64u, 100u, 4099u}) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + 7);
        const uint64_t whole = engine::hash64(bytes.data(), n);
        EXPECT_NE(engine::hash64(bytes.data(), n - 1), whole) << "length " << n << ", the last byte cut";
        for (size_t at = 0; at < n; at += n > 64 ? 61 : 1) {
            bytes[at] ^= 0x10;
            EXPECT_NE(engine::hash64(bytes.data(), n), whole) << "length " << n << ", byte " << at;
            bytes[at] ^= 0x10;
        }
    }
}

} // namespace
