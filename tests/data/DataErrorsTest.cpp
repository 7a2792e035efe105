// SPDX-License-Identifier: MIT
// The table layer's messages: an engine failure composed from the engine's words, the start
// failure, the component-name prefix, and the ANSI conversion of field text.
#include "Ansi.h"
#include "DatabaseError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

cve_error engineError(uint16_t code, const char *words)
{
    // The braces zero the whole struct and strncpy writes at most CVE_WORDS_SIZE - 1 bytes, so the
    // words end in a NUL however long the text is.
    cve_error err{};
    err.code = code;
    std::strncpy(err.words, words, CVE_WORDS_SIZE - 1);
    return err;
}

// fromEngine is checked for splitting the words at line feeds, dropping a line given before, and
// joining the rest with CR LF. The five lines of the third case hold two repeats, so three remain.
// Without words the code stands in as four hex digits: 0x00a gives $000A.
TEST(EngineErrorTest, ComposesTheEngineWordsIntoTheMessage)
{
    struct Case
    {
        const char *name;
        uint16_t code;
        const char *words;
        const char *message;
    } const cases[] = {
        {"one line", 0x2904, "Record locked by another user.", "Record locked by another user."},
        {"context lines on lines of their own", 0x2904,
         "Record locked by another user.\nTable: RAZADADE.DBF",
         "Record locked by another user.\r\nTable: RAZADADE.DBF"},
        {"a repeated line is given once", 0x2802,
         "File does not exist.\nTable: RAZADADE.DBF\nFile does not exist.\nTable: "
         "RAZADADE.DBF\nFile: RAZADADE.MDX",
         "File does not exist.\r\nTable: RAZADADE.DBF\r\nFile: RAZADADE.MDX"},
        {"no line ends the message", 0x2101, "Cannot write to the file: disk full.\n",
         "Cannot write to the file: disk full."},
        {"no words", 0x2904, "", "BDE error $2904"},
        {"no words, hex digits upper case", 0x2f01, "", "BDE error $2F01"},
        {"no words, leading zeros kept", 0x00a, "", "BDE error $000A"},
        {"ANSI words become UTF-8", 0x2802, "File does not exist.\nTable: CAF\xC9.DBF",
         "File does not exist.\r\nTable: CAF\xC3\x89.DBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const data::EngineError error = data::EngineError::fromEngine(engineError(c.code, c.words));
        // what() is compared as bytes, so the accented table name must come out as UTF-8: the
        // single byte C9 becomes the pair C3 89.
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.code(), c.code);
    }
}

// startFailure has the code alone to work with, no engine words. The value 0x2c0a shows the case
// of the hex letters, which codes made of digits would not.
TEST(EngineErrorTest, StartFailureNamesTheCodeInUpperCaseHex)
{
    struct Case
    {
        uint16_t code;
        const char *message;
    } const cases[] = {
        {0x2108, "An error occurred while attempting to initialize the Borland Database Engine "
                 "(error $2108)"},
        {0x2109, "An error occurred while attempting to initialize the Borland Database Engine "
                 "(error $2109)"},
        {0x2501, "An error occurred while attempting to initialize the Borland Database Engine "
                 "(error $2501)"},
        {0x2c0a, "An error occurred while attempting to initialize the Borland Database Engine "
                 "(error $2C0A)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(data::EngineError::startFailure(c.code).what(), c.message);
    }
}

// The prefix is the component name, a colon and a blank. An empty name must drop all three, or the
// message would begin with a stray colon.
TEST(DatabaseErrorTest, PrefixesTheComponentName)
{
    EXPECT_STREQ(data::DatabaseError("SearchTable", "Dataset not in edit or insert mode").what(),
                 "SearchTable: Dataset not in edit or insert mode");
    EXPECT_STREQ(data::DatabaseError("", "Dataset not in edit or insert mode").what(),
                 "Dataset not in edit or insert mode");
}

// Each row is checked in both directions, so the two conversions undo each other for these bytes.
// The five bytes without a character in Windows-1252 map to the code points of the same number,
// 0x81 to U+0081, and so survive the round trip too.
TEST(AnsiTest, ConvertsWindows1252BothWays)
{
    struct Case
    {
        const char *name;
        QByteArray ansi;
        QString text;
    } const cases[] = {
        {"ASCII", "Tax reform", QStringLiteral("Tax reform")},
        {"Latin-1 range", "Caf\xE9 \xFC\xDF", QStringLiteral(u"Café üß")},
        {"0x80 to 0x9F", "\x80\x85\x8A\x96\x99\x9F", QStringLiteral(u"€…Š–™Ÿ")},
        {"unassigned bytes keep their number", "\x81\x8D\x8F\x90\x9D",
         QStringLiteral(u"\u0081\u008D\u008F\u0090\u009D")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data::fromAnsi(c.ansi), c.text);
        EXPECT_EQ(data::toAnsi(c.text), c.ansi);
    }
}

// One question mark replaces one character, not one UTF-16 unit: U+1F600 takes two units in a
// QString, yet "x", it and "y" give the three bytes "x?y".
TEST(AnsiTest, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(data::toAnsi(QStringLiteral(u"a\u0101b\u4E2D")), QByteArray("a?b?"));
    EXPECT_EQ(data::toAnsi(QStringLiteral(u"x\U0001F600y")), QByteArray("x?y"));
}

} // namespace
