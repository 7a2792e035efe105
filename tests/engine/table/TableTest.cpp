// SPDX-License-Identifier: MIT
// The table: field rules, opening (read-only files, missing or damaged index, unknown tags,
// unsupported language drivers) and tables without a production index in physical order.
#include "EngineError.h"
#include "support/DbfBuilder.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace engine;
using testsupport::DbfBuilder;
using testsupport::TempDirTest;

namespace {

// Runs call and gives back the words of the EngineError it throws. A call that returns normally
// gives "(no error)", so a refusal that fails to come shows up as a text mismatch. Exceptions of
// other types are not caught here.
std::string wordsOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EngineError &e) {
        return e.words();
    }
    return "(no error)";
}

// Collects the record number at each position from 0 to rowCount() - 1, so that one comparison
// checks the order of the rows and which records are left out.
std::vector<uint32_t> rowsOf(Table &t)
{
    std::vector<uint32_t> rows;
    for (uint64_t pos = 0; pos < t.rowCount(); ++pos)
        rows.push_back(t.recnoAt(pos));
    return rows;
}

using TableFieldTest = TempDirTest;

TEST_F(TableFieldTest, WritesCutToWidthAndAtNulAndPadWithBlanks)
{
    DbfBuilder::articleTable().write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    const DbfLayout &l = t->layout();
    // stored must be written out to the full column width, because the check reads exactly that
    // many bytes: YEAR takes 4, so "12345" loses its last digit, and KEY takes 10, so "ab" is
    // followed by eight blanks. The length 5 given for the KEY text is needed to carry the NUL and
    // what follows it into the string.
    const struct {
        const char *field;
        std::string text;
        std::string stored;
    } cases[] = {
        {"YEAR", "12345", "1234"},
        {"MO", "012", "01"},
        {"MO", "7", "7 "},
        {"MO", "", "  "},
        {"KEY", std::string("ab\0cd", 5), "ab        "},
        {"PAGE", " 3", " 3"},
        {"MONTH", "Jul/Aug", "Jul/Aug   "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
        // A new blank image for each case, so that bytes of an earlier write to the same column
        // cannot show through.
        std::vector<uint8_t> image = t->blankRecord();
        const DbfColumn &col = *l.find(c.field);
        t->setFieldText(image.data(), col, c.text);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(image.data() + col.offset), col.width), c.stored);
    }
}

TEST_F(TableFieldTest, ReadsDropTrailingBlanksAndKeepLeadingOnes)
{
    DbfBuilder::articleTable().write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    const DbfColumn &title = *t->layout().find("TITLE");
    // The length 8 keeps the NUL and "rest" in the stored bytes; reading must stop at the NUL even
    // though more text follows it in the field.
    const struct {
        std::string stored;
        std::string text;
    } cases[] = {
        {"7", "7"},
        {"  indented  ", "  indented"},
        {"", ""},
        {std::string("cut\0rest", 8), "cut"},
        {"Caf\xE9", "Caf\xE9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> image = t->blankRecord();
        // The bytes go into the image directly, not through setFieldText, so reading is tested
        // apart from writing. What they don't cover stays as blankRecord left it; the empty case
        // therefore reads a field that is blank throughout.
        std::copy(c.stored.begin(), c.stored.end(), image.begin() + title.offset);
        EXPECT_EQ(t->fieldText(image.data(), title), c.text);
    }
}

TEST_F(TableFieldTest, CharacterTheCodePageLacksIsRefusedNamingFieldAndCharacter)
{
    DbfBuilder::articleTable(0x64).write(tmp.file("T.DBF")); // code page 852: no euro sign
    auto t = Table::open(tmp.file("T.DBF"));
    std::vector<uint8_t> image = t->blankRecord();
    // The two setters name the character differently: setFieldText takes single bytes and reports
    // 0x80, setFieldUtf8 reports the code point. Of the three Cyrillic letters in the second call,
    // the first one is named.
    EXPECT_EQ(wordsOf([&] { t->setFieldText(image.data(), *t->layout().find("TITLE"), "5 \x80"); }),
              "Character cannot be stored in the table's code page.\nField: TITLE\nCharacter: 0x80\nTable: T.DBF");
    EXPECT_EQ(wordsOf([&] { t->setFieldUtf8(image.data(), *t->layout().find("TITLE"), "Жук"); }),
              "Character cannot be stored in the table's code page.\nField: TITLE\nCharacter: U+0416\nTable: T.DBF");
    // Byte 0xE9 is é in the ANSI code page and has a place in 852, so this write passes. It is the
    // fourth character, hence offset + 3 below.
    t->setFieldText(image.data(), *t->layout().find("TITLE"), "Caf\xE9");
    EXPECT_EQ(image[t->layout().find("TITLE")->offset + 3], 0x82) << "é in code page 852";
}

TEST_F(TableFieldTest, FieldsTheProgramLeftAloneKeepCharactersWithoutAnAnsiForm)
{
    DbfBuilder b = DbfBuilder::articleTable(0x64);
    // The title literal is split before the d because a hex escape takes in every hex digit that
    // follows it: "\xA2d" would be read as one escape.
    b.record({"01", "2001", "90", "\x9D\xA2" "d\xAB", "", "20010190", "January"}); // Łódź in 852
    b.write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    std::vector<uint8_t> stored = t->readRecord(1);
    std::vector<uint8_t> ansi(stored.size());
    t->toAnsi(stored.data(), ansi.data());
    const DbfColumn &title = *t->layout().find("TITLE");
    // Ł and ź have no ANSI form and turn into question marks, while ó goes from 0xA2 to 0xF3 and d
    // stays as it is. The ANSI image alone can no longer tell which letters stood there.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ansi.data() + title.offset), 4), "?\xF3" "d?");
    // The program's own change: YEAR goes from 2001 to 2002, and TITLE is left as toAnsi gave it.
    ansi[t->layout().find("YEAR")->offset + 3] = '2';
    std::vector<uint8_t> back(stored.size());
    // The stored record goes in as third argument because the lost letters can only come back from
    // there. Without it the question marks would be all that is known of the title, and saving a
    // new year would damage it.
    t->fromAnsi(ansi.data(), back.data(), stored.data());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data() + title.offset), 4), "\x9D\xA2" "d\xAB");
    EXPECT_EQ(back[t->layout().find("YEAR")->offset + 3], '2');

    // In place, as the engine converts a row read into the program's own buffer.
    std::vector<uint8_t> inPlace = stored;
    t->toAnsi(inPlace.data(), inPlace.data());
    std::vector<uint8_t> copied(stored.size());
    t->toAnsi(stored.data(), copied.data());
    // Source and target may be the same buffer, so the conversion must not depend on bytes it has
    // already overwritten. The result has to match the one made into a separate buffer.
    EXPECT_EQ(inPlace, copied);
}

using TableOpenTest = TempDirTest;

TEST_F(TableOpenTest, TableWithoutIndexWalksPhysicalOrderWithoutDeletedRecords)
{
    DbfBuilder b = DbfBuilder::articleTable();
    // The second argument marks records 2 and 4 as deleted.
    b.record({"01"}).record({"02"}, true).record({"03"}).record({"04"}, true).record({"05"});
    b.write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    EXPECT_EQ(t->index(), nullptr);
    // recordCount() includes deleted records, five here, while the walk over positions meets only
    // the three live ones.
    EXPECT_EQ(t->recordCount(), 5u);
    EXPECT_EQ(rowsOf(*t), (std::vector<uint32_t>{1, 3, 5}));
    // Positions count from 0 over the live records: record 3 comes after record 1 and so stands at
    // position 1. Deleted record 2 and record 6, past the end, have no position.
    EXPECT_EQ(t->positionOf(3), std::optional<uint64_t>(1));
    EXPECT_EQ(t->positionOf(2), std::nullopt);
    EXPECT_EQ(t->positionOf(6), std::nullopt);
    // The live rows take positions 0 to 2, so 3 is the first one past the end. The message counts
    // from 1 and therefore says 4.
    EXPECT_EQ(wordsOf([&] { t->recnoAt(3); }), "Record at position 4 does not exist.\nTable: T.DBF");
}

TEST_F(TableOpenTest, ChangesWithoutIndexKeepPhysicalOrder)
{
    DbfBuilder b = DbfBuilder::articleTable();
    b.record({"01"}).record({"02"});
    b.write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    t->setDurable(false);
    std::vector<uint8_t> image = t->blankRecord();
    t->setFieldText(image.data(), *t->layout().find("MO"), "03");
    // append returns the number of the new record, which follows the two already there.
    EXPECT_EQ(t->append(image.data()), 3u);
    t->deleteRecord(1);
    EXPECT_EQ(rowsOf(*t), (std::vector<uint32_t>{2, 3}));
    // Opened a second time while the first object still exists, so the append and the deletion
    // must have reached the file and not only the memory of t.
    auto again = Table::open(tmp.file("T.DBF"));
    EXPECT_EQ(rowsOf(*again), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(again->fieldText(again->readRecord(3).data(), *again->layout().find("MO")), "03");
    const std::vector<uint8_t> bytes = testsupport::readFile(tmp.file("T.DBF"));
    // A header of 257 bytes, three records of 333 and the end mark 0x1A. Deleted record 1 still
    // takes up its place, so record numbers do not shift. Emptying the table leaves the header and
    // one byte: 258.
    EXPECT_EQ(bytes.size(), 257u + 3 * 333 + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    t->empty();
    EXPECT_EQ(t->rowCount(), 0u);
    EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")).size(), 258u);
}

TEST_F(TableOpenTest, ReadOnlyFileOpensForReadingAndRefusesChanges)
{
    DbfBuilder b = DbfBuilder::articleTable();
    b.record({"01"});
    b.write(tmp.file("T.DBF"));
    ::chmod(tmp.file("T.DBF").c_str(), 0444);
    // Taken before the table is opened, so the comparison at the end covers the opening as well as
    // the four refused changes.
    const std::vector<uint8_t> before = testsupport::readFile(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    EXPECT_TRUE(t->readOnly());
    EXPECT_EQ(t->rowCount(), 1u);
    std::vector<uint8_t> image = t->blankRecord();
    const std::string refusal = "Table is read-only.\nTable: T.DBF";
    EXPECT_EQ(wordsOf([&] { t->append(image.data()); }), refusal);
    EXPECT_EQ(wordsOf([&] { t->update(1, image.data()); }), refusal);
    EXPECT_EQ(wordsOf([&] { t->deleteRecord(1); }), refusal);
    EXPECT_EQ(wordsOf([&] { t->empty(); }), refusal);
    EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), before);
}

TEST_F(TableOpenTest, TableInAFolderThatCannotBeWrittenIsReadOnly)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any folder";
    DbfBuilder::articleTable().write(tmp.file("T.DBF"));
    ::chmod(tmp.path().c_str(), 0555);
    auto t = Table::open(tmp.file("T.DBF"));
    // EXPECT and not ASSERT: the test must go on to give the folder its write permission back, or
    // the files in it could not be removed.
    EXPECT_TRUE(t->readOnly());
    ::chmod(tmp.path().c_str(), 0755);
}

TEST_F(TableOpenTest, OpeningFailuresNameTheFileAndWriteNothing)
{
    // make puts T.DBF into the state to be tested, tag is the index tag asked for on opening, if
    // any, and words is the whole message expected. An empty make leaves the table missing.
    struct Case {
        const char *name;
        std::function<void()> make;
        std::optional<std::string> tag;
        std::string words;
    };
    const Case cases[] = {
        {"missing table", [] {}, std::nullopt, "File does not exist.\nFile: " + tmp.file("T.DBF")},
        {"production flag without index",
         [&] { DbfBuilder::articleTable().productionIndex(true).write(tmp.file("T.DBF")); }, std::nullopt,
         "Production index does not exist.\nIndex: T.MDX\nTable: T.DBF"},
        {"tag asked of a table without index", [&] { DbfBuilder::articleTable().write(tmp.file("T.DBF")); },
         std::string("Key"), "Index does not exist.\nIndex: Key\nTable: T.DBF"},
        {"damaged table",
         [&] {
             std::vector<uint8_t> b = DbfBuilder::articleTable().bytes();
             // The file header takes 32 bytes and the first field descriptor follows it; byte 16
             // of a descriptor is the field's width. MO is the first field, so the message must
             // name it.
             b[32 + 16] = 0;
             testsupport::writeFile(tmp.file("T.DBF"), b);
         },
         std::nullopt, "The table file is damaged: field MO has width zero.\nTable: T.DBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(tmp.file("T.DBF").c_str());
        c.make();
        // The first case has no file to compare, so the bytes are read and checked only where make
        // wrote one.
        const bool exists = ::access(tmp.file("T.DBF").c_str(), F_OK) == 0;
        const std::vector<uint8_t> before = exists ? testsupport::readFile(tmp.file("T.DBF")) : std::vector<uint8_t>{};
        EXPECT_EQ(wordsOf([&] { Table::open(tmp.file("T.DBF"), c.tag); }), c.words);
        if (exists) {
            EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), before);
        }
    }
}

TEST_F(TableOpenTest, UnknownLanguageDriverReadsButRefusesTextChanges)
{
    DbfBuilder b = DbfBuilder::articleTable(0x13);
    b.record({"01", "1999", "01", "\x93\xfa\x96\x7b"});
    b.write(tmp.file("T.DBF"));
    auto t = Table::open(tmp.file("T.DBF"));
    EXPECT_EQ(t->rowCount(), 1u);
    std::vector<uint8_t> image = t->readRecord(1);
    const std::string refusal = "Language driver 0x13 is not supported: the table can only be read.\nTable: T.DBF";
    EXPECT_EQ(wordsOf([&] { t->append(image.data()); }), refusal);
    // Even the record's own unchanged image is refused, so the refusal does not depend on what the
    // text holds.
    EXPECT_EQ(wordsOf([&] { t->update(1, image.data()); }), refusal);
    t->setDurable(false);
    t->deleteRecord(1); // writes no text
    EXPECT_EQ(t->rowCount(), 0u);
}

} // namespace
