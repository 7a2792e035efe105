// SPDX-License-Identifier: MIT
// The table component's opening and reading over real table files: binding the fields (and the
// failures of columns that do not bind), walking the tag order, the field text read, and a grid's
// rows, row moves and the positions a search finds.
#include "TableFixture.h"

#include "DatabaseError.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using data::dsBrowse;
using data::dsEdit;
using data::dsInactive;
using data::dsInsert;
using table_test::kThree;
using table_test::TableTest;
using testing::StrEq;
using testing::ThrowsMessage;
using testing_data::Article;

// kThree is written with 20190507 first, so a table read in physical order would open on May 2019.
// The tag Key puts 20180103, the second record in the file, at row 0.
TEST_F(TableTest, OpenStandsOnTheFirstRecordInTagOrder)
{
    write(kThree);
    table.setActive(true);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(value("MO"), "01");
    EXPECT_EQ(value("YEAR"), "2018");
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.currentRow(), 0);
}

// Eof turns true only when a Next finds no further record, not on arriving at the last one.
// walkKeys relies on that: otherwise its loop would end before it had taken 20201112.
TEST_F(TableTest, NextWalksTheTagOrderAndStopsAtTheLastRecord)
{
    write(kThree);
    table.setActive(true);
    EXPECT_EQ(walkKeys(), (std::vector<QString>{"20180103", "20190507", "20201112"}));
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "20201112");
    // A further Next at the end changes nothing: the last record stays current and its fields stay
    // readable.
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "20201112");
    // First clears Eof as well as moving. Without that, the second walk would end at once with no
    // keys.
    table.First();
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(walkKeys().size(), 3u);
}

// With no record to stand on, the table still opens. Its row is -1, Eof is true from the start,
// and the bound fields read as empty text instead of failing.
TEST_F(TableTest, OpeningAnEmptyTableGivesEofAndEmptyFields)
{
    write({});
    table.setActive(true);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.currentRow(), -1);
    for (const data::StringField *field : table.Fields())
        EXPECT_EQ(field->AsString(), "") << field->FieldName().toStdString();
}

// The second setActive(true) must not open the table again, since a fresh opening would stand on
// 20180103.
TEST_F(TableTest, ActivatingAnOpenTableKeepsTheCurrentRecord)
{
    write(kThree);
    table.setActive(true);
    table.Next();
    table.setActive(true);
    EXPECT_EQ(value("KEY"), "20190507");
}

TEST_F(TableTest, ReadsDropTrailingBlanksOnlyAndConvertTheCodePage)
{
    // The accented letters are given as ANSI bytes: E9 is é, E8 is è and FB is û. Character
    // columns are filled up with blanks to their width, so "7" comes back whole only if the
    // trailing blanks are dropped, while the blank in " 3" belongs to the text.
    write({{"7", "2019", " 3", "  Leading blanks stay", "Caf\xE9 cr\xE8me", "2019 7 3", "Ao\xFBt"}},
          0x1B); // a DOS code page 437 table: the engine converts to ANSI
    table.setActive(true);
    EXPECT_EQ(value("MO"), "7");
    EXPECT_EQ(value("PAGE"), " 3");
    EXPECT_EQ(value("TITLE"), "  Leading blanks stay");
    EXPECT_EQ(value("SHORTTITLE"), QStringLiteral(u"Café crème"));
    EXPECT_EQ(value("MONTH"), QStringLiteral(u"Août"));
}

// The fields belong to the component and not to the open file, so they can be looked up before any
// table exists and then read as empty. The error for an unknown name starts with the component's
// own name.
TEST_F(TableTest, FieldByNameIsCaseBlindAndWorksOnAClosedTable)
{
    EXPECT_EQ(table.FieldByName("year")->FieldName(), "YEAR");
    EXPECT_EQ(table.FieldByName("year")->AsString(), "");
    EXPECT_THAT(
        [&] { table.FieldByName("ISSUE"); },
        ThrowsMessage<data::DatabaseError>(StrEq("CorvanetTable: Field 'ISSUE' not found")));
}

TEST_F(TableTest, OpeningFailsOnColumnsThatDoNotBind)
{
    using engine::ColumnSpec;
    const auto columns = testing_data::articleColumns();
    struct Case
    {
        const char *name;
        std::vector<ColumnSpec> columns;
        // The index tags to write, each a name and its key expression. All cases but the last have
        // a good tag, so that only the columns can cause the failure.
        std::vector<engine::MdxFile::TagSpec> tags;
        // The whole text expected. With both MONTH and TITLE gone it names TITLE, because the
        // fields are checked in their own order and the first failure ends the opening.
        const char *message;
    } const cases[] = {
        {"missing SHORTTITLE",
         testing_data::withColumn(columns, "SHORTTITLE", {}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Field 'SHORTTITLE' not found"},
        {"the first missing field in record order",
         testing_data::withColumn(testing_data::withColumn(columns, "MONTH", {}), "TITLE", {}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Field 'TITLE' not found"},
        {"numeric YEAR",
         testing_data::withColumn(columns, "YEAR", {"YEAR", 'N', 4}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Type mismatch for field 'YEAR', expecting: String actual: Float"},
        {"float PAGE",
         testing_data::withColumn(columns, "PAGE", {"PAGE", 'F', 5, 1}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Type mismatch for field 'PAGE', expecting: String actual: Float"},
        {"date MO",
         testing_data::withColumn(columns, "MO", {"MO", 'D', 8}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Type mismatch for field 'MO', expecting: String actual: Date"},
        {"logical MONTH",
         testing_data::withColumn(columns, "MONTH", {"MONTH", 'L', 1}),
         {{"KEY", "KEY"}},
         "CorvanetTable: Type mismatch for field 'MONTH', expecting: String actual: Boolean"},
        {"no tag Key",
         columns,
         {{"ISSUE", "YEAR+MO"}},
         "CorvanetTable: Index does not exist. Index: Key"},
    };
    // One component goes through every case, so a failed opening has to leave it closed. Were it
    // left active, the next setActive(true) would be ignored and nothing would be thrown.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_data::writeTable("RAZADADE.DBF", c.columns, {{"05", "2019", "07", "Title"}},
                                 c.tags);
        EXPECT_THAT([&] { table.setActive(true); },
                    ThrowsMessage<data::DatabaseError>(StrEq(c.message)));
        EXPECT_EQ(table.State(), dsInactive);
        // The file does hold 2019 in YEAR in most cases, but a failed opening must not leave any
        // field showing a record.
        EXPECT_EQ(value("YEAR"), "");
    }
}

TEST_F(TableTest, BindsColumnsByNameWhateverTheirOrderAndWidth)
{
    // Columns reversed, an extra column, and a TITLE column of 100 characters.
    std::vector<engine::ColumnSpec> columns = {
        {"EXTRA", 'C', 3},   {"MONTH", 'C', 10}, {"KEY", 'C', 10}, {"SHORTTITLE", 'C', 50},
        {"TITLE", 'C', 100}, {"PAGE", 'C', 2},   {"YEAR", 'C', 4}, {"MO", 'C', 2}};
    const std::string title(100, 'T');
    // The values follow the order of the columns above, not that of the component's fields, so
    // binding by position would put "xyz" into MO.
    testing_data::writeTable("RAZADADE.DBF", columns,
                             {{"xyz", "May", "20190507", "Tax", title, "07", "2019", "05"}});
    table.setActive(true);
    EXPECT_EQ(value("MO"), "05");
    EXPECT_EQ(value("YEAR"), "2019");
    EXPECT_EQ(value("TITLE"), QString::fromStdString(title));
    EXPECT_EQ(value("MONTH"), "May");

    table.Edit();
    table.FieldValues["TITLE"] = QString(150, 'U');
    table.Post();
    // The text of 150 characters is cut to the 100 of the file's column. The width that counts is
    // the one found in the file.
    EXPECT_EQ(value("TITLE"), QString(100, 'U'));
    // No field is bound to EXTRA, so the post must write the record back with that column's text
    // untouched.
    EXPECT_EQ(stored("EXTRA"), std::vector<std::string>{"xyz"});
}

// No table is written here. The failure comes from the engine, as an EngineError without the
// "CorvanetTable: " prefix that the binding errors carry.
TEST_F(TableTest, MissingTableFileFailsWithTheEngineWordsAndNoPrefix)
{
    EXPECT_THAT([&] { table.setActive(true); }, ThrowsMessage<data::EngineError>(StrEq(
                                                    "File does not exist.\r\nFile: RAZADADE.DBF")));
    EXPECT_EQ(table.State(), dsInactive);
}

TEST_F(TableTest, GridRowsIncludeTheNewRecordWhereItIsShown)
{
    write(kThree);
    table.setActive(true);
    const data::StringField *key = table.FieldByName("KEY");
    table.Next();
    // Insert places the blank row before the current record, at row 1. 20190507 moves down to row
    // 2, and the count is three stored records plus the new one.
    table.Insert();
    EXPECT_EQ(table.rowCount(), 4);
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_EQ(table.valueAt(0, key), "20180103");
    EXPECT_EQ(table.valueAt(1, key), "");
    EXPECT_EQ(table.valueAt(2, key), "20190507");
    EXPECT_EQ(table.valueAt(3, key), "20201112");
    // Row 4 is one past the end. Asking for it gives empty text, not an error.
    EXPECT_EQ(table.valueAt(4, key), "");

    // Row 3 is counted with the blank row still shown, which makes it 20201112. Once the blank row
    // has gone, the same record is row 2.
    table.moveTo(3); // the untouched new row disappears
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.currentRow(), 2);
    EXPECT_EQ(value("KEY"), "20201112");

    table.Cancel();
    table.Append();
    EXPECT_EQ(table.currentRow(), 3);
    table.Cancel();
    EXPECT_EQ(table.currentRow(), 2);
}

// moveTo posts the pending edit before it moves, and the post can reorder the rows. The target
// must therefore be held as a record: going to row 1 by number after the post would land on
// 20201112.
TEST_F(TableTest, GridRowMoveFollowsTheRecordAfterThePostMovedIt)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    table.FieldValues["KEY"] = "20990101"; // the first record goes to the end
    table.moveTo(1);                       // row 1 was 20190507, now at row 0
    EXPECT_EQ(value("KEY"), "20190507");
    EXPECT_EQ(table.currentRow(), 0);
}

TEST_F(TableTest, FindContainingGivesPositionsInTagOrder)
{
    write(kThree);
    table.setActive(true);
    // In tag order the titles are "Harbour news", "Tax reform" and "Syntax of rules". The search
    // ignores case and matches inside words, so "TAX" gives 1 and 2.
    EXPECT_EQ(table.findContaining("TITLE", "TAX"), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(table.findContaining("title", "tax"), (std::vector<qint64>{1, 2}));
    // An empty search text finds nothing, although every title could be said to contain it.
    EXPECT_TRUE(table.findContaining("TITLE", "").empty());
    EXPECT_TRUE(table.findContaining("TITLE", "NOWHERE").empty());
    table.moveTo(2);
    EXPECT_EQ(value("TITLE"), "Syntax of rules");
}

} // namespace
