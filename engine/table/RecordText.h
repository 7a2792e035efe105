// SPDX-License-Identifier: MIT
// Record text: the conversions between a field's stored bytes (the table's code page), the
// program's ANSI text (Windows-1252) and UTF-8, for one field or a whole record image. Every
// conversion cuts a character value at an embedded NUL (the rest of the field is padding) and
// pads what it stores with blanks; the text it reads drops trailing blanks and keeps leading
// ones. A character the target cannot hold is refused with EngineError CVE_E_INVALID_TEXT
// ("Character cannot be stored in the table's code page.", field, character and table named) and
// nothing is stored then.
#pragma once

#include "codepage/CodePage.h"
#include "dbf/DbfLayout.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::record {

// A field's value as stored: cut at its first NUL, trailing blanks dropped.
std::string_view trimmedField(const uint8_t *image, const DbfColumn &column);

// A field's text in ANSI (character fields converted from the code page; others as stored) or
// in UTF-8, trimmed as trimmedField() does.
std::string fieldAnsi(const CodePage &page, const uint8_t *image, const DbfColumn &column);
std::string fieldUtf8(const CodePage &page, const uint8_t *image, const DbfColumn &column);

// Stores ANSI text into a field: cut at an embedded NUL and to the field's width, converted to
// the code page for a character field, padded with blanks. The character is named as 0xHH.
void storeAnsi(const CodePage &page, uint8_t *image, const DbfColumn &column, std::string_view ansi,
               const std::string &tableName);
// Stores UTF-8 text into a field, cut at NUL and to the width in stored bytes. The character is
// named as U+XXXX; invalid UTF-8 is refused the same way.
void storeUtf8(const CodePage &page, uint8_t *image, const DbfColumn &column, std::string_view utf8,
               const std::string &tableName);

// A whole stored image as ANSI, the character fields converted byte for byte. stored and ansi
// may be the same buffer.
void imageToAnsi(const CodePage &page, const DbfLayout &layout, const uint8_t *stored, uint8_t *ansi);
// A whole ANSI image as stored. Every character field whose text equals that of current (when
// given) keeps current's stored bytes, so a field the program did not change is written back byte
// for byte even when its characters have no ANSI form. ansi and stored may be the same buffer.
void imageFromAnsi(const CodePage &page, const DbfLayout &layout, const uint8_t *ansi, uint8_t *stored,
                   const uint8_t *current, const std::string &tableName);

// Blanks every character field from its first NUL on, as a record is stored.
void padAtNul(const DbfLayout &layout, uint8_t *image);
// Whether an ANSI image is stored exactly as it is: the code page is ANSI's and takes every
// byte, the deletion flag is live and no character field holds a NUL.
bool storedAsGiven(const CodePage &page, const DbfLayout &layout, const uint8_t *ansi);

// The two upper-case hex digits of a byte, as context lines name bytes.
std::string hexByte(uint8_t value);

} // namespace engine::record
