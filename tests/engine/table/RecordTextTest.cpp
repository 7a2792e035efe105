// SPDX-License-Identifier: MIT
// Record text: a field's bytes read as trimmed ANSI and UTF-8 text, text stored into fields (cut,
// padded, characters the code page lacks refused and named), and whole images to and from ANSI
// keeping the stored bytes of the fields the program left alone.
#include "table/RecordText.h"

#include "EngineError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace engine;

namespace {

// One record of a character field NAME (width 6) and a numeric field N (width 4).
DbfLayout twoFields()
{
    DbfLayout layout;
    DbfColumn name;
    name.name = "NAME";
    name.type = 'C';
    name.width = 6;
    name.offset = 1;
    DbfColumn number;
    number.name = "N";
    number.type = 'N';
    number.width = 4;
    number.offset = 7;
    layout.columns = {name, number};
    layout.recordLength = 11;
    return layout;
}

// A record image of twoFields(): the deletion flag, NAME's six bytes, N's four.
std::vector<uint8_t> imageOf(const std::string &bytes)
{
    EXPECT_EQ(bytes.size(), 11u) << "not an image of twoFields()";
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const CodePage &ansi = CodePage::forDriver(0x03);   // Windows-1252
const CodePage &dos850 = CodePage::forDriver(0x02); // 850: é is 0x82, no euro sign
const CodePage &dos852 = CodePage::forDriver(0x64); // 852: ł is 0x88, which ANSI lacks

// The refusal a store throws, or a failure when it stores.
template <typename Store>
EngineError refusal(Store store)
{
    try {
        store();
    } catch (const EngineError &e) {
        return e;
    }
    ADD_FAILURE() << "stored a character the code page lacks";
    return EngineError(Msg::InvalidText);
}

TEST(RecordTextTest, FieldsReadTrimmedAtNulAndTrailingBlanks)
{
    const DbfLayout layout = twoFields();
    const struct {
        std::string field; // the NAME field's six stored bytes
        std::string text;
    } cases[] = {
        {"abc   ", "abc"},
        {"  abc ", "  abc"},
        {"      ", ""},
        {std::string("ab\0 cd", 6), "ab"},
        {std::string("ab \0cd", 6), "ab"},
        {std::string("\0abcde", 6), ""},
        {"abcdef", "abcdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<uint8_t> image = imageOf(" " + c.field + "  12");
        EXPECT_EQ(record::trimmedField(image.data(), layout.columns[0]), c.text);
        EXPECT_EQ(record::fieldAnsi(ansi, image.data(), layout.columns[0]), c.text);
        EXPECT_EQ(record::fieldUtf8(ansi, image.data(), layout.columns[0]), c.text);
    }
}

TEST(RecordTextTest, CharacterFieldsConvertFromTheCodePageAndOthersDoNot)
{
    const DbfLayout layout = twoFields();
    // 0x82 is é in code page 850 (0xE9 in ANSI); in a numeric field it stays as stored.
    const std::vector<uint8_t> image = imageOf(" caf\x82  \x82" "12 ");
    EXPECT_EQ(record::fieldAnsi(dos850, image.data(), layout.columns[0]), "caf\xE9");
    EXPECT_EQ(record::fieldUtf8(dos850, image.data(), layout.columns[0]), "caf\xC3\xA9");
    EXPECT_EQ(record::fieldAnsi(dos850, image.data(), layout.columns[1]), "\x82" "12");
    // A character ANSI lacks reads as '?', in UTF-8 as itself.
    const std::vector<uint8_t> polish = imageOf(" \x88     0012");
    EXPECT_EQ(record::fieldAnsi(dos852, polish.data(), layout.columns[0]), "?");
    EXPECT_EQ(record::fieldUtf8(dos852, polish.data(), layout.columns[0]), "\xC5\x82");
}

TEST(RecordTextTest, StoredTextIsCutAndPadded)
{
    const DbfLayout layout = twoFields();
    const struct {
        std::string text;
        std::string stored; // the NAME field's six bytes afterwards
    } cases[] = {
        {"ab", "ab    "},
        {"abcdefgh", "abcdef"},
        {std::string("ab\0cd", 5), "ab    "},
        {"", "      "},
        {" a", " a    "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> ansiImage = imageOf(" xxxxxx0000");
        record::storeAnsi(ansi, ansiImage.data(), layout.columns[0], c.text, "T.DBF");
        EXPECT_EQ(std::string(ansiImage.begin(), ansiImage.end()), " " + c.stored + "0000");
        std::vector<uint8_t> utf8Image = imageOf(" xxxxxx0000");
        record::storeUtf8(ansi, utf8Image.data(), layout.columns[0], c.text, "T.DBF");
        EXPECT_EQ(std::string(utf8Image.begin(), utf8Image.end()), " " + c.stored + "0000");
    }
    // The width counts stored bytes: é is one byte in 850 but two in UTF-8.
    std::vector<uint8_t> image = imageOf(" xxxxxx0000");
    record::storeUtf8(dos850, image.data(), layout.columns[0], "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "T.DBF");
    EXPECT_EQ(std::string(image.begin(), image.end()), " \x82\x82\x82\x82  0000");
    record::storeAnsi(dos850, image.data(), layout.columns[0], "\xE9t\xE9", "T.DBF");
    EXPECT_EQ(std::string(image.begin(), image.end()), " \x82t\x82   0000");
    record::storeAnsi(dos850, image.data(), layout.columns[1], "12", "T.DBF");
    EXPECT_EQ(std::string(image.begin(), image.end()), " \x82t\x82   12  ");
}

TEST(RecordTextTest, CharactersTheCodePageLacksAreRefusedAndNamed)
{
    const DbfLayout layout = twoFields();
    const std::vector<uint8_t> before = imageOf(" xxxxxx0000");
    const struct {
        const char *what;
        bool utf8;
        std::string text;
        std::string character;
    } cases[] = {
        {"the euro sign as ANSI", false, "a\x80", "0x80"},
        {"the euro sign as UTF-8", true, "a\xE2\x82\xAC", "U+20AC"},
        {"l-stroke as UTF-8", true, "\xC5\x82", "U+0142"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = before;
        const EngineError e = refusal([&] {
            if (c.utf8)
                record::storeUtf8(dos850, image.data(), layout.columns[0], c.text, "T.DBF");
            else
                record::storeAnsi(dos850, image.data(), layout.columns[0], c.text, "T.DBF");
        });
        EXPECT_EQ(e.code(), messageCode(Msg::InvalidText));
        EXPECT_EQ(e.context(), (std::vector<std::string>{messageText(Msg::CtxField, {"NAME"}),
                                                         messageText(Msg::CtxCharacter, {c.character}),
                                                         messageText(Msg::CtxTable, {"T.DBF"})}));
        EXPECT_EQ(image, before);
    }
    std::vector<uint8_t> image = before;
    const EngineError e = refusal([&] { record::storeUtf8(dos850, image.data(), layout.columns[0], "a\xFF", "T.DBF"); });
    EXPECT_EQ(e.code(), messageCode(Msg::InvalidText));
    EXPECT_EQ(image, before);
}

TEST(RecordTextTest, ImagesRoundTripThroughAnsiKeepingUnchangedFields)
{
    // Every stored byte in the character field, through ANSI and back against the record as
    // read: nothing changes, also where ANSI shows the byte as '?'.
    const DbfLayout layout = twoFields();
    for (const CodePage *page : {&ansi, &dos850, &dos852}) {
        SCOPED_TRACE(page->number());
        for (int b = 0; b < 256; ++b) {
            std::vector<uint8_t> stored = imageOf(" a     0012");
            stored[2] = static_cast<uint8_t>(b);
            std::vector<uint8_t> shown(stored.size());
            record::imageToAnsi(*page, layout, stored.data(), shown.data());
            EXPECT_EQ(shown[2], page->toAnsi(static_cast<uint8_t>(b)));
            std::vector<uint8_t> back(stored.size());
            record::imageFromAnsi(*page, layout, shown.data(), back.data(), stored.data(), "T.DBF");
            EXPECT_EQ(back, stored);
            // In place, as the C interface converts.
            std::vector<uint8_t> buffer = stored;
            record::imageToAnsi(*page, layout, buffer.data(), buffer.data());
            EXPECT_EQ(buffer, shown);
            record::imageFromAnsi(*page, layout, buffer.data(), buffer.data(), stored.data(), "T.DBF");
            EXPECT_EQ(buffer, stored);
        }
    }
}

TEST(RecordTextTest, ChangedFieldsAreConvertedAndCheckedWhole)
{
    const DbfLayout layout = twoFields();
    const std::vector<uint8_t> current = imageOf(" \x88     0012"); // ł in 852
    // The program changed the field: its '?' is stored as '?', its é as 852's 0x82.
    std::vector<uint8_t> edited = imageOf(" ?\xE9    0012");
    std::vector<uint8_t> stored(edited.size());
    record::imageFromAnsi(dos852, layout, edited.data(), stored.data(), current.data(), "T.DBF");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), " ?\x82    0012");
    // Without the record as read the field is converted as given.
    record::imageFromAnsi(dos852, layout, imageOf(" ?     0012").data(), stored.data(), nullptr, "T.DBF");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), " ?     0012");
    // A character 852 lacks (the euro sign) is refused and nothing is stored.
    std::vector<uint8_t> untouched = current;
    const EngineError e = refusal([&] {
        record::imageFromAnsi(dos852, layout, imageOf(" \x80     0012").data(), untouched.data(), current.data(),
                              "T.DBF");
    });
    EXPECT_EQ(e.context().at(1), messageText(Msg::CtxCharacter, {"0x80"}));
    EXPECT_EQ(untouched, current);
}

TEST(RecordTextTest, NulsArePaddedAndOnlyPlainAnsiImagesAreStoredAsGiven)
{
    const DbfLayout layout = twoFields();
    std::vector<uint8_t> image = imageOf(std::string(" ab\0cd\0" "0\0" "12", 11));
    EXPECT_FALSE(record::storedAsGiven(ansi, layout, image.data()));
    record::padAtNul(layout, image.data());
    // Only the character field is padded; the numeric field keeps its bytes.
    EXPECT_EQ(std::string(image.begin(), image.end()), std::string(" ab    0\0" "12", 11));
    EXPECT_TRUE(record::storedAsGiven(ansi, layout, image.data()));
    EXPECT_FALSE(record::storedAsGiven(dos850, layout, image.data()));
    image[0] = '*';
    EXPECT_FALSE(record::storedAsGiven(ansi, layout, image.data()));
}

TEST(RecordTextTest, BytesAreNamedInUpperCaseHex)
{
    const struct {
        uint8_t value;
        const char *hex;
    } cases[] = {{0x00, "00"}, {0x0A, "0A"}, {0x7F, "7F"}, {0xC8, "C8"}, {0xFF, "FF"}};
    for (const auto &c : cases)
        EXPECT_EQ(record::hexByte(c.value), c.hex);
}

} // namespace
