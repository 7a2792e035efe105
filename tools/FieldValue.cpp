// SPDX-License-Identifier: MIT
// A field's value as UTF-8 text, checked and stored into a record image, and read back from one
// (see FieldValue.h).
#include "FieldValue.h"

#include "ToolError.h"
#include "codepage/CodePage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tools {

namespace {

// Converts between UTF-8 text and the fixed-width bytes of one field in a record image.
// storeFieldValue converts to the table's code page, checks the result by column type and only
// then lets putBytes change the image, so a refused value leaves the field as it was.
// fieldValueText goes the other way, dropping the padding before it converts. allDigits takes
// ASCII digits only and is true for empty text, which formatNumber needs for ".5" and "5.".
bool allDigits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strips blanks only, so a tab stays and fails the later checks. Text of nothing but blanks gives
// an empty string.
std::string trimmed(std::string_view s)
{
    const size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    return std::string(s.substr(begin, s.find_last_not_of(' ') - begin + 1));
}

// "-12.5" into N(8,2) gives "  -12.50"; nothing when the text is not a plain decimal number or
// does not fit. The fraction is never rounded.
std::optional<std::string> formatNumber(std::string_view text, unsigned width, unsigned decimals)
{
    std::string_view digits = text;
    std::string sign;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        if (digits[0] == '-')
            sign = "-";
        digits.remove_prefix(1);
    }
    // Without a point, find gives npos and substr(0, npos) takes the whole text. A second point
    // lands in the fraction, where allDigits refuses it.
    const size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction))
        return std::nullopt;
    // Only zeros may be dropped, since that leaves the value unchanged: with 2 decimals, 1.500
    // becomes 1.50, but 1.505 is refused.
    while (fraction.size() > decimals && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (fraction.size() > decimals)
        return std::nullopt;
    // Stops at the last digit, so 007 becomes 7 and 000 becomes 0.
    while (whole.size() > 1 && whole.front() == '0')
        whole.remove_prefix(1);
    std::string out = sign + (whole.empty() ? std::string("0") : std::string(whole));
    if (decimals > 0)
        out += '.' + std::string(fraction) + std::string(decimals - fraction.size(), '0');
    // Sign, point and filled-up decimals count towards the width: 123456.7 in N(8,2) becomes
    // 123456.70, which is 9 characters and is refused.
    if (out.size() > width)
        return std::nullopt;
    return std::string(width - out.size(), ' ') + out;
}

// Takes eight digits as YYYYMMDD. The length is checked first, which keeps the substr and stoi
// calls below within range.
bool validDate(std::string_view s)
{
    if (s.size() != 8 || !allDigits(s))
        return false;
    const int month = std::stoi(std::string(s.substr(4, 2)));
    const int day = std::stoi(std::string(s.substr(6, 2)));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

void putBytes(uint8_t *image, const engine::DbfColumn &column, std::string_view bytes)
{
    // Blanks the whole field first, so a shorter value leaves nothing of the old one: AB over
    // HELLO gives AB and three blanks.
    std::memset(image + column.offset, ' ', column.width);
    if (!bytes.empty()) // an empty view may hold no pointer at all, which memcpy must not get
        std::memcpy(image + column.offset, bytes.data(), std::min<size_t>(bytes.size(), column.width));
}

} // namespace

void storeFieldValue(engine::Table &table, uint8_t *image, const engine::DbfColumn &column,
                     std::string_view utf8, const std::string &where)
{
    // dBase software ends text at a NUL byte: the value would be cut without a word.
    if (utf8.find('\0') != std::string_view::npos)
        throw ToolError::create(ToolMessage::NulInValue, {where, column.name});
    const engine::CodePage &codePage = table.codePage();
    std::string text;
    char32_t bad = 0;
    if (!codePage.fromUtf8(utf8, text, &bad)) {
        // No single-byte code page holds U+FFFD, so it can only stand for malformed input.
        if (bad == 0xFFFD)
            throw ToolError::create(ToolMessage::InvalidUtf8Value, {where, column.name});
        throw ToolError::create(ToolMessage::Unrepresentable,
                                {where, column.name, hexCodePoint(bad), std::to_string(codePage.number())});
    }
    const std::string width = std::to_string(column.width);

    switch (column.type) {
    case 'C':
        if (text.size() > column.width)
            throw ToolError::create(ToolMessage::ValueTooLong,
                                    {where, column.name, std::to_string(text.size()), width});
        putBytes(image, column, text);
        return;
    case 'N':
    case 'F': {
        const std::string value = trimmed(text);
        if (value.empty()) {
            putBytes(image, column, {});
            return;
        }
        std::optional<std::string> formatted = formatNumber(value, column.width, column.decimals);
        if (!formatted)
            throw ToolError::create(ToolMessage::BadNumber,
                                    {where, column.name, value, width, std::to_string(column.decimals)});
        putBytes(image, column, *formatted);
        return;
    }
    case 'D': {
        const std::string value = trimmed(text);
        if (!value.empty() && !validDate(value))
            throw ToolError::create(ToolMessage::BadDate, {where, column.name, value});
        putBytes(image, column, value);
        return;
    }
    case 'L': {
        const std::string value = trimmed(text);
        static constexpr std::string_view kLogical = "TtFfYyNn?";
        if (value.size() > 1 || (value.size() == 1 && kLogical.find(value[0]) == std::string_view::npos))
            throw ToolError::create(ToolMessage::BadLogical, {where, column.name, value});
        putBytes(image, column,
                 value.empty() ? std::string(" ")
                               : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])))));
        return;
    }
    default:
        throw ToolError::create(ToolMessage::ReadOnlyField,
                                {where, column.name, std::string(1, column.type)});
    }
}

std::string fieldValueText(const engine::Table &table, const uint8_t *image, const engine::DbfColumn &column)
{
    const std::string_view stored(reinterpret_cast<const char *>(image + column.offset), column.width);
    if (column.type == 'N' || column.type == 'F')
        return trimmed(stored);
    // Character fields keep their leading blanks; an embedded NUL ends the text as it ends a
    // C string in other dBase software.
    std::string_view text = stored.substr(0, stored.find('\0'));
    // Trailing blanks cannot be told from padding, so they are dropped: "AB " is stored and reads
    // back as "AB".
    const size_t end = text.find_last_not_of(' ');
    text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    return table.codePage().toUtf8(text);
}

} // namespace tools
