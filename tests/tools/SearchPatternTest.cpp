// SPDX-License-Identifier: MIT
#include "SearchPattern.h"
#include "ToolError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tools {
namespace {

// Checks how search text becomes the pattern that titles are compared with. searchPattern works on
// single-byte text: it trims bytes up to the blank from both ends and upper-cases only a to z.
// searchPatternFromUtf8 first converts its text to Windows-1252 and throws a ToolError naming the
// table when that fails.
TEST(SearchPatternTest, UpperCasesAToZAndTrimsControlCharactersAndBlanks)
{
    struct Case {
        const char *name;
        std::string ansi;
        std::string pattern;
    };
    // Code 33 is the first one kept, and bytes above 127, such as \xE9 and \xA0, pass unchanged.
    const Case cases[] = {
        {"letters a to z only", "tax Caf\xE9 \xFF", "TAX CAF\xE9 \xFF"},
        {"blanks and controls at both ends", " \t\r\n\x01tax\x1F \x20", "TAX"},
        {"inner blanks kept", "  two  blanks ", "TWO  BLANKS"},
        {"code 33 is not trimmed", "!tax!", "!TAX!"},
        {"non-breaking space is not trimmed", "\xA0tax", "\xA0TAX"},
        {"blanks only", " \t ", ""},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchPattern(c.ansi), c.pattern);
    }
}

TEST(SearchPatternTest, Utf8TextIsTakenInWindows1252)
{
    EXPECT_EQ(searchPatternFromUtf8(" café € ", "T.DBF"), "CAF\xE9 \x80");
    EXPECT_THAT([] { searchPatternFromUtf8("Łódź", "T.DBF"); },
                testing::ThrowsMessage<ToolError>(testing::StrEq(
                    "T.DBF: the search text holds character U+0141, which code page 1252 cannot hold")));
    // A lone \xE9 is valid in Windows-1252 but not in UTF-8, so it is refused rather than guessed
    // at.
    EXPECT_THAT([] { searchPatternFromUtf8("caf\xE9", "T.DBF"); },
                testing::ThrowsMessage<ToolError>(
                    testing::StrEq("T.DBF: the search text is not valid UTF-8")));
}

} // namespace
} // namespace tools
