// SPDX-License-Identifier: MIT
// Stored key encodings: numeric keys byte for byte as BDE and TDbf write them, and the order of
// numeric, date and character keys.
#include "mdx/MdxKey.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace engine::mdx;

namespace {

// Pins down the byte layout of stored index keys and the order that compareKeys gives them. The
// bytes helper spells out an expected key, and compare passes two keys of equal length to
// compareKeys and reduces the result to its sign. The order tests list keys in strictly ascending
// order and compare every ordered pair, so the expected result is the sign of the difference of
// the two positions. That covers equality and both directions of each pair.
std::string bytes(std::initializer_list<int> head, size_t length = 12)
{
    std::string key(length, '\0');
    size_t i = 0;
    // The values are ints because bytes such as 0x99 do not fit a signed char; the rest of the key
    // keeps its zero fill. head must not be longer than length.
    for (int b : head)
        key[i++] = static_cast<char>(b);
    return key;
}

int sign(int c)
{
    return (c > 0) - (c < 0);
}

// The size of a is used for both keys, so b must be at least as long.
int compare(char type, const std::string &a, const std::string &b)
{
    return sign(compareKeys(type, reinterpret_cast<const uint8_t *>(a.data()),
                            reinterpret_cast<const uint8_t *>(b.data()), a.size()));
}

} // namespace

TEST(MdxKeyTest, NumericKeysAreWrittenAsBdeAndTdbfWriteThem)
{
    struct Case
    {
        long double value;
        std::string key;
    };
    // Byte 0 is 0x34 plus the number of digits before the decimal point, less any zeros right
    // after it: 317 gives 0x37, 0.05 gives 0x33. Byte 1 holds the sign in 0x80 and the digit
    // count, rounded up to even, times 4, plus 1: 317 has 4, so 0x11, and -317 has 0x91. The
    // digits follow two to a byte from the first nonzero one, so 1000 stores just 0x10.
    const Case cases[] = {
        {-99999, bytes({0x39, 0x99, 0x99, 0x99, 0x90})},
        {-1000, bytes({0x38, 0x89, 0x10})},
        {-317, bytes({0x37, 0x91, 0x31, 0x70})},
        {-16, bytes({0x36, 0x89, 0x16})},
        {-1, bytes({0x35, 0x89, 0x10})},
        {0, bytes({0x34, 0x01})},
        {0.05L, bytes({0x33, 0x09, 0x50})},
        {1, bytes({0x35, 0x09, 0x10})},
        {3, bytes({0x35, 0x09, 0x30})},
        {10, bytes({0x36, 0x09, 0x10})},
        {16, bytes({0x36, 0x09, 0x16})},
        {100, bytes({0x37, 0x09, 0x10})},
        {317, bytes({0x37, 0x11, 0x31, 0x70})},
        {1000, bytes({0x38, 0x09, 0x10})},
        {1023, bytes({0x38, 0x11, 0x10, 0x23})},
        {12345, bytes({0x39, 0x19, 0x12, 0x34, 0x50})},
        {99999, bytes({0x39, 0x19, 0x99, 0x99, 0x90})},
        {999999, bytes({0x3A, 0x19, 0x99, 0x99, 0x99})},
        {1023495, bytes({0x3B, 0x21, 0x10, 0x23, 0x49, 0x50})},
        {12.5L, bytes({0x36, 0x11, 0x12, 0x50})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        EXPECT_EQ(numericKey(c.value), c.key);
        // Decoding starts from the listed bytes, not from numericKey's output, so an error made
        // alike in both directions still shows.
        EXPECT_EQ(numericValue(reinterpret_cast<const uint8_t *>(c.key.data())), c.value);
    }
}

TEST(MdxKeyTest, NumericKeysCompareByValueWhateverTheDigitCountByteHolds)
{
    // The values must stay strictly ascending, since the expected results come from their
    // positions.
    const long double ascending[] = {-1e6L, -99999, -317, -16, -1.5L, -1,  -0.05L, 0,    0.05L,
                                     0.5L,  1,      3,    10,  16,    100, 317,    1000, 1e15L};
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j) {
            SCOPED_TRACE(std::to_string(static_cast<double>(ascending[i])) + " vs " +
                         std::to_string(static_cast<double>(ascending[j])));
            EXPECT_EQ(compare('N', numericKey(ascending[i]), numericKey(ascending[j])),
                      sign(int(i) - int(j)));
        }
    // BDE wrote -16 with 0x7D in the low bits of byte 1, dBASE for DOS 10 with the field width.
    EXPECT_EQ(compare('N', bytes({0x36, 0xFD, 0x16}), numericKey(-16)), 0);
    EXPECT_EQ(compare('N', bytes({0x36, 0x29, 0x10}), numericKey(10)), 0);
    // With the same odd count bits -16 must still sort before -15, so the match above does not
    // come from ignoring the digits.
    EXPECT_EQ(compare('N', bytes({0x36, 0xFD, 0x16}), numericKey(-15)), -1);
}

TEST(MdxKeyTest, DateKeysCompareByDayWithBlankLast)
{
    // The blank key is built with day 0 yet belongs last, so the flag decides its place, not the
    // number.
    const std::string days[] = {dateKey(2299161, false), dateKey(2451544, false),
                                dateKey(2451545, false), dateKey(0, true)};
    for (size_t i = 0; i < std::size(days); ++i)
        for (size_t j = 0; j < std::size(days); ++j)
            EXPECT_EQ(compare('D', days[i], days[j]), sign(int(i) - int(j)));
}

TEST(MdxKeyTest, CharacterKeysCompareByUnsignedBytes)
{
    // Binary order: blank < digits < upper case < lower case < bytes from 0x80.
    const std::string keys[] = {"    ", "0001", "A   ", "Z   ", "a   ", "\xC9   ", "\xE9   "};
    // As a signed char 0xC9 would be -55 and sort before the blank; as an unsigned byte it is 201
    // and comes after 'a'.
    for (size_t i = 0; i < std::size(keys); ++i)
        for (size_t j = 0; j < std::size(keys); ++j)
            EXPECT_EQ(compare('C', keys[i], keys[j]), sign(int(i) - int(j)));
}
