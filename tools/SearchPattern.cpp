// SPDX-License-Identifier: MIT
// The tool's title-search pattern from Windows-1252 or UTF-8 text (see SearchPattern.h).
#include "SearchPattern.h"

#include "ToolError.h"
#include "codepage/CodePage.h"

#include <corvane/title_pattern.h>

namespace tools {

namespace {

// Makes title-search patterns: UTF-8 text is first converted to code page 1252, then takes the
// same path as text already in it.
constexpr uint16_t kAnsiCodePage = 1252;

} // namespace

std::string searchPattern(std::string_view ansiText)
{
    return corvane::titlePattern(ansiText);
}

std::string searchPatternFromUtf8(std::string_view utf8Text, const std::string &table)
{
    std::string ansi;
    char32_t bad = 0;
    if (!engine::CodePage::byNumber(kAnsiCodePage)->fromUtf8(utf8Text, ansi, &bad)) {
        // U+FFFD in bad is reported as malformed input; any other code is named in the message, so
        // U+0416 appears as "0416".
        if (bad == 0xFFFD)
            throw ToolError::create(ToolMessage::SearchInvalidUtf8, {table});
        throw ToolError::create(ToolMessage::SearchUnrepresentable, {table, hexCodePoint(bad)});
    }
    return searchPattern(ansi);
}

} // namespace tools
