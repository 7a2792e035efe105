// SPDX-License-Identifier: MIT
// Language drivers and code pages: which code page each driver names, characters both ways, the
// conversion to and from the program's Windows-1252, and the fixtures made by other software
// with several drivers reading as their decoded copies say.
#include "codepage/CodePage.h"
#include "dbf/DbfFile.h"
#include "io/DiskFile.h"
#include "support/Csv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Several drivers may share one code page: 0x00, 0x03, 0x57, 0x58 and 0x59 all lead to 1252, so
// the mapping cannot be turned back from a page number into a driver.
TEST(CodePageTest, DriversNameTheirCodePages)
{
    const struct {
        uint8_t driver;
        uint16_t codePage;
    } cases[] = {
        {0x00, 1252}, {0x01, 437}, {0x1B, 437}, {0x02, 850}, {0x37, 850}, {0x1F, 852}, {0x64, 852},
        {0x87, 852},  {0x03, 1252}, {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0xC8, 1250}, {0x9B, 1250},
        {0xC9, 1251}, {0x26, 866}, {0x65, 866}, {0x66, 865}, {0xCB, 1253}, {0x96, 10007},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.driver));
        const CodePage &page = CodePage::forDriver(c.driver);
        EXPECT_TRUE(page.supported());
        EXPECT_EQ(page.number(), c.codePage);
    }
    // forDriver returns a reference even for a driver it does not know, so callers have no null to
    // test and must ask supported() instead.
    for (uint8_t unknown : {0x13, 0x4D, 0x68, 0x7A, 0xFF}) {
        SCOPED_TRACE(int(unknown));
        EXPECT_FALSE(CodePage::forDriver(unknown).supported());
    }
}

TEST(CodePageTest, CharactersConvertBothWays)
{
    // The rows overlap on purpose of contrast: byte 0x9D is Ø in 850 but Ł in 852, and Ł itself
    // moves to 0xA3 in 1250, so a lookup in the wrong table fails.
    const struct {
        uint16_t codePage;
        char32_t ch;
        uint8_t stored;
    } cases[] = {
        {437, U'é', 0x82}, {437, U'£', 0x9C}, {850, U'é', 0x82}, {850, U'Ø', 0x9D}, {852, U'Ł', 0x9D},
        {852, U'ł', 0x88}, {852, U'é', 0x82}, {1250, U'Ł', 0xA3}, {1250, U'ł', 0xB3}, {1250, U'€', 0x80},
        {1251, U'Ж', 0xC6}, {1251, U'ж', 0xE6}, {1252, U'€', 0x80}, {1252, U'é', 0xE9}, {866, U'Ж', 0x86},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + std::to_string(c.stored));
        const CodePage *page = CodePage::byNumber(c.codePage);
        // byNumber returns a pointer, unlike forDriver, and the next lines dereference it, so the
        // test must stop here on null.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->toUnicode(c.stored), c.ch);
        EXPECT_EQ(page->fromUnicode(c.ch), std::optional<uint8_t>(c.stored));
    }
}

TEST(CodePageTest, AnsiConversionKeepsWhatWindows1252HasAndRefusesTheRest)
{
    const CodePage &dos = CodePage::forDriver(0x64); // 852
    EXPECT_EQ(dos.toAnsi(0x82), 0xE9) << "é";
    // Reading replaces a character Windows-1252 lacks with '?', while writing refuses with
    // nullopt, so that no stored text is silently changed.
    EXPECT_EQ(dos.toAnsi(0x9D), '?') << "Ł has no Windows-1252 form";
    EXPECT_EQ(dos.fromAnsi(0xE9), std::optional<uint8_t>(0x82));
    EXPECT_EQ(dos.fromAnsi(0x80), std::nullopt) << "€ is not in code page 852";
    std::string stored;
    // The start value 99 lies outside the three-byte input, so the 2 expected below, the
    // zero-based position of byte 0x80, can only come from the call.
    size_t bad = 99;
    EXPECT_FALSE(dos.fromAnsi("ab\x80", stored, &bad));
    EXPECT_EQ(bad, 2u);

    const CodePage &ansi = CodePage::forDriver(0x57);
    EXPECT_TRUE(ansi.isAnsi());
    // All 256 values are tried because Windows-1252 leaves a few bytes, such as 0x81, without a
    // character, and these must survive too.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(ansi.toAnsi(uint8_t(b)), b);
        EXPECT_EQ(ansi.fromAnsi(uint8_t(b)), std::optional<uint8_t>(uint8_t(b))) << "byte " << b << " round-trips";
    }
    // A driver the engine does not carry passes the bytes through for reading.
    const CodePage &unknown = CodePage::forDriver(0x13);
    EXPECT_EQ(unknown.toAnsi(0xE9), 0xE9);
}

TEST(CodePageTest, Utf8ConversionNamesTheCharacterACodePageLacks)
{
    const CodePage &page = *CodePage::byNumber(1250);
    std::string stored;
    ASSERT_TRUE(page.fromUtf8("Łódź €", stored));
    // The d is written \x64 because a hex escape takes in every hex digit after it: \xF3 followed
    // by a plain d would be read as one oversized escape.
    EXPECT_EQ(stored, "\xA3\xF3\x64\x9F \x80");
    EXPECT_EQ(page.toUtf8(stored), "Łódź €");
    char32_t bad = 0;
    EXPECT_FALSE(page.fromUtf8("Жук", stored, &bad));
    EXPECT_EQ(bad, U'Ж');
    EXPECT_FALSE(page.fromUtf8("\xC3", stored, &bad)) << "a cut sequence";
    EXPECT_EQ(bad, 0xFFFDu);
    // C0 AF would give '/' if its bits were simply joined, but UTF-8 allows only the shortest
    // form.
    EXPECT_FALSE(page.fromUtf8("\xC0\xAF", stored, &bad)) << "an overlong form";
}

// Strips the padding of a fixed-width field, blanks or zero bytes, from the stored bytes before
// conversion; leading blanks stay and an all-blank field becomes empty.
std::string trimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

TEST(CodePageTest, FixturesFromOtherSoftwareReadAsTheirDecodedCopies)
{
    for (const char *name : {"LD1B", "LD01", "LD64", "LDC8", "RAZADADE"}) {
        SCOPED_TRACE(name);
        const std::string dir = testsupport::fixturesDir() + "/tdbf/";
        DbfFile dbf(DiskFile::open(dir + name + ".DBF", DiskFile::Mode::ReadOnly), std::string(name) + ".DBF");
        const CodePage &page = CodePage::forDriver(dbf.header().languageDriver);
        const auto rows = testsupport::readCsv(dir + "decoded/" + name + ".csv");
        // Row 0 holds the column names, so record n is row n; the loop indexes rows by record
        // number and relies on this count.
        ASSERT_EQ(rows.size(), dbf.recordCount() + 1u);
        const auto &head = rows[0];
        std::vector<uint8_t> image(dbf.header().recordLength);
        for (uint32_t recno = 1; recno <= dbf.recordCount(); ++recno) {
            const auto &row = rows[recno];
            dbf.readRecord(recno, image.data());
            EXPECT_EQ(row[1] == "*", image[0] == '*');
            // Column 1 is the deletion mark and the fields start at column 2; they are found by
            // name, so their order need not match the table's.
            for (size_t k = 2; k < head.size(); ++k) {
                const DbfColumn *c = dbf.layout().find(head[k]);
                ASSERT_NE(c, nullptr);
                const std::string raw(reinterpret_cast<char *>(image.data() + c->offset), c->width);
                EXPECT_EQ(page.toUtf8(trimRight(raw)), row[k]) << "record " << recno << " " << head[k];
            }
        }
    }
}

} // namespace
