// SPDX-License-Identifier: MIT
// Index keys as stored in MDX nodes, and their order.
//
// C: the expression's bytes in the table's own code page, blank-padded to the key length,
//    compared byte by byte (unsigned). This is the binary collation of dBase's U.S. and
//    'ascii' ANSI drivers (0x1B, 0x57, 0x00) and of the FoxPro code-page marks; tables whose
//    driver has a dictionary collation (such as 0x58 'WEurope' ANSI) are ordered by byte as well.
// N: 12 bytes of packed decimal. Byte 0 = 0x34 + E for the value 0.d1d2...d20 x 10^E; byte 1 bit 7
//    = sign, bits 0-6 written as ((significant digits + 1) / 2) x 8 + 1 and ignored on reading
//    (writers differ there); bytes 2-11 = 20 BCD digits, high nibble first. Zero is 34 01 00...
//    Compared by value.
// D: 8 bytes, a little-endian IEEE double holding the Julian day number; a blank date is 1e100
//    (it sorts last). Compared by value.
#pragma once

#include "expr/KeyExpression.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::mdx {

// The 12-byte key of a number (rounded to 18 significant digits).
std::string numericKey(long double value);
// The value of a 12-byte numeric key.
long double numericValue(const uint8_t *key);
// The 8-byte key of a date.
std::string dateKey(int64_t julianDay, bool blank);

// The stored key of an expression value: keyLength bytes.
std::string encodeKey(const KeyValue &value, uint16_t keyLength);

// Order of two keys of a tag's type (ascending): negative, zero or positive.
int compareKeys(char keyType, const uint8_t *a, const uint8_t *b, size_t keyLength);

// A key for messages: C as text (converted to ANSI, trailing blanks dropped) in double quotes,
// N as a number, D as YYYY-MM-DD (or "blank").
std::string describeKey(char keyType, const std::string &key, uint8_t languageDriver);

} // namespace engine::mdx
