// SPDX-License-Identifier: MIT
#include "SearchPattern.h"

#include "ToolError.h"
#include "codepage/CodePage.h"

namespace tools {

namespace {

// The search text is stored and compared in this code page, so the pattern must be in the same
// bytes.
constexpr uint16_t kAnsiCodePage = 1252;

bool isTrimmed(char c)
{
    // Without the cast, bytes 128 to 255 are negative where char is signed, and accented letters
    // at either end would be cut.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

std::string searchPattern(std::string_view ansiText)
{
    size_t begin = 0;
    size_t end = ansiText.size();
    while (begin < end && isTrimmed(ansiText[begin]))
        ++begin;
    while (end > begin && isTrimmed(ansiText[end - 1]))
        --end;
    std::string pattern(ansiText.substr(begin, end - begin));
    // A plain range test depends on no locale, so accented bytes stay as typed.
    for (char &c : pattern)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return pattern;
}

std::string searchPatternFromUtf8(std::string_view utf8Text, const std::string &table)
{
    std::string ansi;
    char32_t bad = 0;
    if (!engine::CodePage::byNumber(kAnsiCodePage)->fromUtf8(utf8Text, ansi, &bad)) {
        // U+FFFD is taken as the mark of malformed input; any other code is named in the message.
        if (bad == 0xFFFD)
            throw ToolError::create(ToolMessage::SearchInvalidUtf8, {table});
        throw ToolError::create(ToolMessage::SearchUnrepresentable, {table, hexCodePoint(bad)});
    }
    return searchPattern(ansi);
}

} // namespace tools
