// SPDX-License-Identifier: MIT
// Makes the MDX key of each type (C, N, D) from a field's value and compares keys in tag order.
#include "mdx/MdxKey.h"

#include "codepage/CodePage.h"
#include "mdx/MdxFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine::mdx {

namespace {

// Turns numbers, dates and text into fixed-width key bytes, orders such keys and renders them for
// messages. encodeKey chooses the encoder by the value's type and fits its result to the key
// length; compareKeys and describeKey need the matching type letter, since the bytes don't carry
// it. Both numeric decoding and numeric ordering first test the digits for zero, so zero has one
// meaning throughout. The functions keep no state between calls.
constexpr uint8_t kNumericBias = 0x34;
constexpr uint8_t kNumericNegative = 0x80;
constexpr size_t kNumericDigits = 20;
constexpr double kBlankDate = 1e100;

bool numericIsZero(const uint8_t *key)
{
    // Bytes 0 and 1 are skipped: with no digits set, exponent and sign don't matter, so a zero
    // marked negative still equals plain zero.
    for (size_t i = 2; i < kNumericKeyLength; ++i)
        if (key[i])
            return false;
    return true;
}

int numericClass(const uint8_t *key)
{
    if (numericIsZero(key))
        return 0;
    return (key[1] & kNumericNegative) ? -1 : 1;
}

double readDouble(const uint8_t *p)
{
    const uint64_t bits = get64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

std::string numericKey(long double value)
{
    std::string key(kNumericKeyLength, '\0');
    key[0] = static_cast<char>(kNumericBias);
    key[1] = 0x01;
    if (value == 0 || !std::isfinite(value))
        return key;
    const bool negative = value < 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.17Le", std::fabs(value)); // d.ddddddddddddddddde+XX
    std::string digits;
    digits += text[0];
    const char *p = text + 2;
    while (*p >= '0' && *p <= '9')
        digits += *p++;
    // The loop stopped at the 'e', so p + 1 is the signed exponent. Adding 1 moves the point
    // before the first digit.
    const int exponent = std::atoi(p + 1) + 1; // value = 0.d1d2... x 10^exponent
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (exponent + kNumericBias < 0)
        return key; // below what the byte can hold: zero
    // An exponent above 203 doesn't fit the byte, so the key saturates at twenty nines and keeps
    // its sign.
    if (exponent + kNumericBias > 0xFF)
        digits.assign(kNumericDigits, '9');
    const int biased = std::min(exponent + kNumericBias, 0xFF);
    key[0] = static_cast<char>(biased);
    key[1] =
        static_cast<char>(((digits.size() + 1) / 2) * 8 + 1 + (negative ? kNumericNegative : 0));
    for (size_t i = 0; i < digits.size() && i < kNumericDigits; ++i) {
        const int d = digits[i] - '0';
        key[2 + i / 2] = static_cast<char>(key[2 + i / 2] | (i % 2 ? d : d << 4));
    }
    return key;
}

long double numericValue(const uint8_t *key)
{
    if (numericIsZero(key))
        return 0;
    long double mantissa = 0;
    for (size_t i = 0; i < kNumericDigits; ++i) {
        const int d = (key[2 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        mantissa = mantissa * 10 + (d > 9 ? 9 : d);
    }
    // The mantissa was gathered as a 20-digit integer, so the exponent drops by 20.
    const int exponent = int(key[0]) - kNumericBias - int(kNumericDigits);
    const long double v = mantissa * std::pow(10.0L, exponent);
    return (key[1] & kNumericNegative) ? -v : v;
}

std::string dateKey(int64_t julianDay, bool blank)
{
    const double d = blank ? kBlankDate : static_cast<double>(julianDay);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    uint8_t bytes[kDateKeyLength];
    put64(bytes, bits);
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

std::string encodeKey(const KeyValue &value, uint16_t keyLength)
{
    std::string key;
    switch (value.type) {
    case 'N':
        key = numericKey(value.number);
        break;
    case 'D':
        key = dateKey(value.julianDay, value.blank);
        break;
    default:
        key = value.text;
        break;
    }
    // Cuts a longer key as well as padding a shorter one.
    key.resize(keyLength, value.type == 'C' ? ' ' : '\0');
    return key;
}

int compareKeys(char keyType, const uint8_t *a, const uint8_t *b, size_t keyLength)
{
    switch (keyType) {
    case 'N': {
        const int ca = numericClass(a);
        const int cb = numericClass(b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
        // Exponents decide before digits, which holds because a nonzero key's first digit is
        // nonzero. Byte 1 is left out, as its digit count must not affect order.
        int c = a[0] != b[0] ? (a[0] < b[0] ? -1 : 1)
                             : std::memcmp(a + 2, b + 2, kNumericKeyLength - 2);
        // A larger magnitude is a smaller value among negatives.
        if (ca < 0)
            c = -c;
        return c;
    }
    case 'D': {
        const double da = readDouble(a);
        const double db = readDouble(b);
        return da < db ? -1 : (db < da ? 1 : 0);
    }
    default:
        return std::memcmp(a, b, keyLength);
    }
}

std::string describeKey(char keyType, const std::string &key, uint8_t languageDriver)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(key.data());
    char buf[64];
    if (keyType == 'N' && key.size() >= kNumericKeyLength) {
        std::snprintf(buf, sizeof buf, "%.18Lg", numericValue(bytes));
        return buf;
    }
    if (keyType == 'D' && key.size() >= kDateKeyLength) {
        const double d = readDouble(bytes);
        // Written negated so that NaN is caught too, before the cast to an integer.
        if (!(std::fabs(d) < 1e9))
            return "blank";
        int y, m, day;
        civilDate(static_cast<int64_t>(d), y, m, day);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
        return buf;
    }
    // Numeric or date keys too short to decode also end up here.
    std::string text = CodePage::forDriver(languageDriver).toAnsi(key);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return "\"" + text + "\"";
}

} // namespace engine::mdx
