// SPDX-License-Identifier: MIT
// Conversion between the program's ANSI text (Windows-1252) and QString.
#include "Ansi.h"

#include <array>
#include <optional>

namespace data {

namespace {

// Bytes 0x80 to 0x9F; every other byte is the character of the same number.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte of c, or nothing when the code page lacks it.
std::optional<char> encodedChar(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c)
            return char(0x80 + i);
    }
    return std::nullopt;
}

char encodeChar(char32_t c)
{
    return encodedChar(c).value_or('?');
}

// The character at text[i] (a surrogate pair taken whole); i moves to its last code unit.
char32_t characterAt(QStringView text, qsizetype &i)
{
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        ++i;
    }
    return c;
}

} // namespace

QString fromAnsi(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and miss the table range.
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHighControls[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray toAnsi(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        out.append(encodeChar(characterAt(text, i)));
    return out;
}

NonAnsiCharacter firstNonAnsi(QStringView text)
{
    qsizetype place = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++place) {
        const char32_t c = characterAt(text, i);
        if (!encodedChar(c))
            return {place, c};
    }
    return {};
}

} // namespace data
