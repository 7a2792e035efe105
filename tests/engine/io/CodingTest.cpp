// SPDX-License-Identifier: MIT
// The little-endian codec: each value against the bytes the file formats hold for it, read and
// written at an odd offset so that no alignment is assumed.
#include "io/Coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using engine::get16;
using engine::get32;
using engine::get64;
using engine::put16;
using engine::put32;
using engine::put64;

template <size_t N> struct Case
{
    uint64_t value;
    std::array<uint8_t, N> bytes;
};

// clang-format off
const Case<2> kCases16[] = {
    {0x0000, {0x00, 0x00}},
    {0x0001, {0x01, 0x00}},
    {0x0100, {0x00, 0x01}},
    {0x0401, {0x01, 0x04}}, // a DBF header length of 1025
    {0x8000, {0x00, 0x80}},
    {0xFFFF, {0xFF, 0xFF}},
};

const Case<4> kCases32[] = {
    {0x00000000, {0x00, 0x00, 0x00, 0x00}},
    {0x00000001, {0x01, 0x00, 0x00, 0x00}},
    {0x000F4240, {0x40, 0x42, 0x0F, 0x00}}, // a million records
    {0x12345678, {0x78, 0x56, 0x34, 0x12}},
    {0x80000000, {0x00, 0x00, 0x00, 0x80}},
    {0xEFFFFFFE, {0xFE, 0xFF, 0xFF, 0xEF}},
    {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
};

const Case<8> kCases64[] = {
    {0x0000000000000000ull, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x0000000000000001ull, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x0000000100000000ull, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
    {0xCBF29CE484222325ull, {0x25, 0x23, 0x22, 0x84, 0xE4, 0x9C, 0xF2, 0xCB}},
    {0x8000000000000000ull, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
    {0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};
// clang-format on

// Writes value with put at offset 1 of a buffer filled with a marker, checks that exactly the
// expected bytes changed, and reads it back with get.
template <size_t N, typename Put, typename Get> void checkCase(const Case<N> &c, Put put, Get get)
{
    std::vector<uint8_t> buffer(N + 2, 0xA5);
    put(buffer.data() + 1, c.value);
    EXPECT_EQ(buffer.front(), 0xA5) << std::hex << c.value;
    EXPECT_EQ(buffer.back(), 0xA5) << std::hex << c.value;
    for (size_t i = 0; i < N; ++i)
        EXPECT_EQ(buffer[1 + i], c.bytes[i]) << std::hex << c.value << " byte " << i;
    std::vector<uint8_t> stored(N + 1, 0x5A);
    std::copy(c.bytes.begin(), c.bytes.end(), stored.begin() + 1);
    EXPECT_EQ(get(stored.data() + 1), c.value) << std::hex << c.value;
}

TEST(Coding, Fixed16)
{
    for (const auto &c : kCases16)
        checkCase(
            c, [](uint8_t *p, uint64_t v) { put16(p, static_cast<uint16_t>(v)); },
            [](const uint8_t *p) { return uint64_t(get16(p)); });
}

TEST(Coding, Fixed32)
{
    for (const auto &c : kCases32)
        checkCase(
            c, [](uint8_t *p, uint64_t v) { put32(p, static_cast<uint32_t>(v)); },
            [](const uint8_t *p) { return uint64_t(get32(p)); });
}

TEST(Coding, Fixed64)
{
    for (const auto &c : kCases64)
        checkCase(
            c, [](uint8_t *p, uint64_t v) { put64(p, v); },
            [](const uint8_t *p) { return get64(p); });
}

} // namespace
