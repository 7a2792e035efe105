// SPDX-License-Identifier: MIT
// The program's ANSI text: Windows-1252 bytes, one per character. Record images carry field text
// in this code page; the table layer hands it to the rest of the program as QString.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace data {

// Decodes Windows-1252 bytes. The five bytes the code page leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) become the C1 control characters of the same number, so every byte round-trips.
QString fromAnsi(QByteArrayView bytes);

// Encodes to Windows-1252, one byte per character; a character the code page lacks becomes '?'.
QByteArray toAnsi(QStringView text);

// The place (in characters, a surrogate pair counting as one) and the code point of the first
// character of text that Windows-1252 lacks, or a place of -1 when it holds none.
struct NonAnsiCharacter
{
    qsizetype place = -1;
    char32_t codePoint = 0;
};
NonAnsiCharacter firstNonAnsi(QStringView text);

} // namespace data
