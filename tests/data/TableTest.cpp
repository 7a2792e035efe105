// SPDX-License-Identifier: MIT
// The table component over real table files: opening and binding, walking, every operation in
// every state, settling a pending change, posting, field cuts, notices to data sources, the
// controls' suspension counter, locks held by another program, read-only files, batches told to
// the controls at their end, and large tables whose row count starts as the header's.
#include "Table.h"
#include "ArticleFiles.h"
#include "DataSource.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "StringField.h"
#include "Ansi.h"

#include <QFile>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using data::dsBrowse;
using data::dsEdit;
using data::dsInactive;
using data::dsInsert;
using testing::StrEq;
using testing::ThrowsMessage;
using testing_data::Article;

// Physical order differs from the order of the tag KEY: 20180103, 20190507, 20201112.
const std::vector<Article> kThree = {
    {"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"},
    {"01", "2018", "03", "Harbour news", "Harbour", "20180103", "January"},
    {"11", "2020", "12", "Syntax of rules", "Syntax", "20201112", "November"},
};

// Shared ground for the article table tests. The table starts closed and its file does not exist
// until a test calls write(), so a test writes first and opens afterwards. value() shows what the
// component holds, unposted assignments included, while stored() reads the file itself, so
// comparing the two tells a pending change from a posted one.
class TableTest : public testing::Test
{
protected:
    // The field objects are added while the table is closed. They belong to the component and not
    // to an open file, which is why value() works before opening and after closing.
    TableTest() { testing_data::addArticleFields(table); }

    // Writes the file under the name the fixture's table opens, so it must run while that table is
    // closed. The driver byte selects the file's code page: the default 0x57 is the Windows-1252
    // one, and 0x1B gives code page 437.
    void write(const std::vector<Article> &articles, uint8_t driver = 0x57)
    {
        testing_data::writeArticles("RAZADADE.DBF", articles, driver);
    }
    // Reads through the field object, so the result is the current record as the component sees
    // it. It is "" on a closed or empty table; an unknown name throws in FieldByName.
    QString value(const char *field) const { return table.FieldByName(field)->AsString(); }
    // The keys from the current record to the last, walking with Next.
    std::vector<QString> walkKeys()
    {
        std::vector<QString> keys;
        // Eof turns true only when Next is called on the last record, and that call does not move.
        // With three records the loop pushes a key, moves, pushes, moves, pushes, and the third
        // Next ends it, so the last key is taken once. An empty table is at Eof from the start and
        // gives no keys.
        while (!table.Eof()) {
            keys.push_back(value("KEY"));
            table.Next();
        }
        return keys;
    }
    // Values come straight from the file, in physical order and as the ANSI text of the column.
    // For kThree the titles are "Tax reform", "Harbour news", "Syntax of rules", while the table
    // walks them as Harbour, Tax, Syntax. Deleted records are left out.
    std::vector<std::string> stored(const char *column) const
    {
        return testing_data::storedColumn("RAZADADE.DBF", column);
    }

    // Declared before the table so that the folder exists first and is destroyed last, after the
    // table has let go of its files.
    testing_data::WorkDir dir;
    // The first argument is the prefix of the component's own error messages. The tag is asked for
    // as "Key" although the files name it KEY: the lookup ignores case, but an error repeats the
    // spelling given here.
    data::Table table{"CorvanetTable", "RAZADADE.DBF", "Key"};
};

TEST_F(TableTest, OpenStandsOnTheFirstRecordInTagOrder)
{
    write(kThree);
    table.setActive(true);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_FALSE(table.Eof());
    // The first record in tag order is the second one in the file, so "01" and not "05" shows that
    // opening follows the tag. currentRow counts in that same order and starts at 0.
    EXPECT_EQ(value("MO"), "01");
    EXPECT_EQ(value("YEAR"), "2018");
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.currentRow(), 0);
}

TEST_F(TableTest, NextWalksTheTagOrderAndStopsAtTheLastRecord)
{
    write(kThree);
    table.setActive(true);
    EXPECT_EQ(walkKeys(), (std::vector<QString>{"20180103", "20190507", "20201112"}));
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "20201112");
    // A further Next at the end is neither an error nor a move: Eof stays true and the last record
    // stays current.
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "20201112");
    // First clears Eof. Without that, the second walk would stop before its first key.
    table.First();
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(walkKeys().size(), 3u);
}

TEST_F(TableTest, OpeningAnEmptyTableGivesEofAndEmptyFields)
{
    write({});
    table.setActive(true);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.Eof());
    // With no record to stand on, the current row is -1, and the fields read as empty text where a
    // caller might expect a failure.
    EXPECT_EQ(table.currentRow(), -1);
    for (const data::StringField *field : table.Fields())
        EXPECT_EQ(field->AsString(), "") << field->FieldName().toStdString();
}

TEST_F(TableTest, ActivatingAnOpenTableKeepsTheCurrentRecord)
{
    write(kThree);
    table.setActive(true);
    table.Next();
    // Activating an open table has to do nothing. A reopening would put the table back on its
    // first record, 20180103, and the key below would differ.
    table.setActive(true);
    EXPECT_EQ(value("KEY"), "20190507");
}

TEST_F(TableTest, ReadsDropTrailingBlanksOnlyAndConvertTheCodePage)
{
    // The blank in front of " 3" and the two in front of the title belong to the values; only the
    // padding behind a value is dropped, so "7" in a two-character column reads as "7". The
    // accented letters have other byte values in code page 437 than in Windows-1252: 0x82 against
    // 0xE9 for an e acute.
    write({{"7", "2019", " 3", "  Leading blanks stay", "Caf\xE9 cr\xE8me", "2019 7 3", "Ao\xFBt"}},
          0x1B); // a DOS code page 437 table: the engine converts to ANSI
    table.setActive(true);
    EXPECT_EQ(value("MO"), "7");
    EXPECT_EQ(value("PAGE"), " 3");
    EXPECT_EQ(value("TITLE"), "  Leading blanks stay");
    EXPECT_EQ(value("SHORTTITLE"), QStringLiteral(u"Café crème"));
    EXPECT_EQ(value("MONTH"), QStringLiteral(u"Août"));
}

TEST_F(TableTest, FieldByNameIsCaseBlindAndWorksOnAClosedTable)
{
    // The lookup ignores case, and the field keeps the name it was declared with. An unknown name
    // throws instead of giving a null pointer, so callers can use the result without a check.
    EXPECT_EQ(table.FieldByName("year")->FieldName(), "YEAR");
    EXPECT_EQ(table.FieldByName("year")->AsString(), "");
    EXPECT_THAT(
        [&] { table.FieldByName("ISSUE"); },
        ThrowsMessage<data::DatabaseError>(StrEq("CorvanetTable: Field 'ISSUE' not found")));
}

TEST_F(TableTest, OpeningFailsOnColumnsThatDoNotBind)
{
    using engine::ColumnSpec;
    // The good column list from which the cases are derived. withColumn with an empty spec takes
    // the named column out; with a spec it puts that one in the column's place, so a case differs
    // from a valid table in just the columns it is about.
    const auto columns = testing_data::articleColumns();
    // A file layout that must not open, with the whole message expected. With MONTH and TITLE both
    // gone, TITLE is the one reported because it comes first in the record. Numeric ('N') and
    // float ('F') columns are both called Float. In the last case the columns are right and only
    // the tag is missing.
    struct Case
    {
        const char *name;
        std::vector<ColumnSpec> columns;
        std::vector<engine::MdxFile::TagSpec> tags;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One short row is enough, since the opening fails on the columns or the tag and not on
        // the contents.
        testing_data::writeTable("RAZADADE.DBF", c.columns, {{"05", "2019", "07", "Title"}},
                                 c.tags);
        EXPECT_THAT([&] { table.setActive(true); },
                    ThrowsMessage<data::DatabaseError>(StrEq(c.message)));
        // A failed opening must leave the table fully closed with fields that read as empty. The
        // next case also depends on this, because it opens the same table object on a rewritten
        // file.
        EXPECT_EQ(table.State(), dsInactive);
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
    // The values follow the reversed column order. Binding by position would give MO the text
    // "xyz" from EXTRA; binding by name gives it "05" from the last column.
    testing_data::writeTable("RAZADADE.DBF", columns,
                             {{"xyz", "May", "20190507", "Tax", title, "07", "2019", "05"}});
    table.setActive(true);
    EXPECT_EQ(value("MO"), "05");
    EXPECT_EQ(value("YEAR"), "2019");
    EXPECT_EQ(value("TITLE"), QString::fromStdString(title));
    EXPECT_EQ(value("MONTH"), "May");

    table.Edit();
    // 150 characters go in and 100 come back after the post: the value is cut to what can be kept,
    // without an error.
    table.FieldValues["TITLE"] = QString(150, 'U');
    table.Post();
    EXPECT_EQ(value("TITLE"), QString(100, 'U'));
    // No field object stands for EXTRA, so nothing assigned it. A post has to keep the bytes of
    // such columns as they were in the record.
    EXPECT_EQ(stored("EXTRA"), std::vector<std::string>{"xyz"});
}

TEST_F(TableTest, MissingTableFileFailsWithTheEngineWordsAndNoPrefix)
{
    // An EngineError carries the engine's own words, with a CR LF between its two lines. The
    // component's own errors are DatabaseErrors that start with the table's name, "CorvanetTable:
    // ".
    EXPECT_THAT([&] { table.setActive(true); }, ThrowsMessage<data::EngineError>(StrEq(
                                                    "File does not exist.\r\nFile: RAZADADE.DBF")));
    EXPECT_EQ(table.State(), dsInactive);
}

// Where a table is put before an operation of the table of cases below.
enum class Start { Closed, Browse, Empty, Edit, Insert };

const char *const kClosed = "CorvanetTable: Cannot perform this operation on a closed dataset";
// Post and assignment give this message on a closed table too; there they do not use kClosed as
// First, Next, Edit and Delete do.
const char *const kNotEditing = "CorvanetTable: Dataset not in edit or insert mode";
// Expected from Delete alone in the cases below. Next on an empty table does nothing, and Edit
// begins a new record.
const char *const kEmpty = "CorvanetTable: Cannot perform this operation on an empty dataset";

TEST_F(TableTest, EachOperationInEachState)
{
    using Op = std::function<void(data::Table &)>;
    // The operations take the table as an argument, so that a row of the case list can pair any of
    // them with any starting state.
    const Op first = [](data::Table &t) { t.First(); };
    const Op next = [](data::Table &t) { t.Next(); };
    const Op edit = [](data::Table &t) { t.Edit(); };
    const Op append = [](data::Table &t) { t.Append(); };
    const Op insert = [](data::Table &t) { t.Insert(); };
    // An explicit Post writes a new record even when nothing was assigned to it, taking the count
    // from 3 to 4. Moving away from the same blank record drops it, and the count stays 3.
    const Op post = [](data::Table &t) { t.Post(); };
    const Op cancel = [](data::Table &t) { t.Cancel(); };
    // During an edit this removes the record being edited (3 to 2). During an insert it gives up
    // the new record, and the stored ones stay (3).
    const Op remove = [](data::Table &t) { t.Delete(); };
    const Op assign = [](data::Table &t) { t.FieldValues["TITLE"] = "Assigned"; };
    // The name is looked up before the state is checked. On a closed table the answer is therefore
    // "Field 'ISSUE' not found" and not the complaint about the edit mode.
    const Op assignUnknown = [](data::Table &t) { t.FieldValues["ISSUE"] = "Assigned"; };
    const Op empty = [](data::Table &t) { t.EmptyTable(); };

    // One operation from one starting state. A null message means that it must succeed; otherwise
    // the text must match in full, and the state must be what it was before the call.
    struct Case
    {
        const char *name;
        Start start;
        Op op;
        const char *message; // nullptr: no failure
        data::DataSetState after;
        // A new record is not counted until it is posted: after Append on three records the state
        // is dsInsert and the count still 3. A closed table counts 0.
        qint64 records; // RecordCount afterwards
    } const cases[] = {
        {"First closed", Start::Closed, first, kClosed, dsInactive, 0},
        {"First browse", Start::Browse, first, nullptr, dsBrowse, 3},
        {"First edit", Start::Edit, first, nullptr, dsBrowse, 3},
        {"First insert", Start::Insert, first, nullptr, dsBrowse, 3},
        {"Next closed", Start::Closed, next, kClosed, dsInactive, 0},
        {"Next browse", Start::Browse, next, nullptr, dsBrowse, 3},
        {"Next empty", Start::Empty, next, nullptr, dsBrowse, 0},
        {"Next edit", Start::Edit, next, nullptr, dsBrowse, 3},
        {"Next insert", Start::Insert, next, nullptr, dsBrowse, 3},
        {"Edit closed", Start::Closed, edit, kClosed, dsInactive, 0},
        {"Edit browse", Start::Browse, edit, nullptr, dsEdit, 3},
        {"Edit empty", Start::Empty, edit, nullptr, dsInsert, 0},
        {"Edit edit", Start::Edit, edit, nullptr, dsEdit, 3},
        {"Edit insert", Start::Insert, edit, nullptr, dsInsert, 3},
        {"Append closed", Start::Closed, append, kClosed, dsInactive, 0},
        {"Append browse", Start::Browse, append, nullptr, dsInsert, 3},
        {"Append empty", Start::Empty, append, nullptr, dsInsert, 0},
        {"Append edit", Start::Edit, append, nullptr, dsInsert, 3},
        {"Append insert", Start::Insert, append, nullptr, dsInsert, 3},
        {"Insert closed", Start::Closed, insert, kClosed, dsInactive, 0},
        {"Insert browse", Start::Browse, insert, nullptr, dsInsert, 3},
        {"Post closed", Start::Closed, post, kNotEditing, dsInactive, 0},
        {"Post browse", Start::Browse, post, kNotEditing, dsBrowse, 3},
        {"Post edit", Start::Edit, post, nullptr, dsBrowse, 3},
        {"Post insert adds even a blank record", Start::Insert, post, nullptr, dsBrowse, 4},
        {"Cancel closed", Start::Closed, cancel, nullptr, dsInactive, 0},
        {"Cancel browse", Start::Browse, cancel, nullptr, dsBrowse, 3},
        {"Cancel edit", Start::Edit, cancel, nullptr, dsBrowse, 3},
        {"Cancel insert", Start::Insert, cancel, nullptr, dsBrowse, 3},
        {"Delete closed", Start::Closed, remove, kClosed, dsInactive, 0},
        {"Delete browse", Start::Browse, remove, nullptr, dsBrowse, 2},
        {"Delete empty", Start::Empty, remove, kEmpty, dsBrowse, 0},
        {"Delete edit", Start::Edit, remove, nullptr, dsBrowse, 2},
        {"Delete insert drops the new record only", Start::Insert, remove, nullptr, dsBrowse, 3},
        {"FieldValues closed", Start::Closed, assign, kNotEditing, dsInactive, 0},
        {"FieldValues browse", Start::Browse, assign, kNotEditing, dsBrowse, 3},
        {"FieldValues edit", Start::Edit, assign, nullptr, dsEdit, 3},
        {"FieldValues insert", Start::Insert, assign, nullptr, dsInsert, 3},
        {"FieldValues unknown name", Start::Edit, assignUnknown,
         "CorvanetTable: Field 'ISSUE' not found", dsEdit, 3},
        {"FieldValues unknown name closed", Start::Closed, assignUnknown,
         "CorvanetTable: Field 'ISSUE' not found", dsInactive, 0},
        {"EmptyTable closed", Start::Closed, empty, nullptr, dsInactive, 0},
        {"EmptyTable browse", Start::Browse, empty, nullptr, dsBrowse, 0},
        {"EmptyTable edit", Start::Edit, empty, nullptr, dsBrowse, 0},
        {"EmptyTable insert", Start::Insert, empty, nullptr, dsBrowse, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case can leave the table open with a change pending. Closing drops that
        // change and frees the file before it is written anew.
        table.setActive(false);
        // Start::Empty is an open table over a file without records. The file is written for
        // Start::Closed as well, so that EmptyTable on a closed table has something to empty.
        write(c.start == Start::Empty ? std::vector<Article>{} : kThree);
        if (c.start != Start::Closed)
            table.setActive(true);
        if (c.start == Start::Edit)
            table.Edit();
        if (c.start == Start::Insert)
            table.Insert();
        // Kept so that a refused operation can be shown to leave the state alone; a refused Delete
        // or Post must not end or begin a change.
        const data::DataSetState before = table.State();
        if (c.message) {
            EXPECT_THAT([&] { c.op(table); }, ThrowsMessage<data::DatabaseError>(StrEq(c.message)));
            EXPECT_EQ(table.State(), before);
        } else {
            EXPECT_NO_THROW(c.op(table));
        }
        EXPECT_EQ(table.State(), c.after);
        EXPECT_EQ(table.RecordCount(), c.records);
    }
}

// A change that had an assignment is posted by the settling step; one without is discarded.
TEST_F(TableTest, SettlingPostsAnAssignedChangeAndDropsAnUnassignedOne)
{
    using Op = std::function<void(data::Table &)>;
    // Operations that leave the current record and so must settle a pending change first. The
    // grid's move goes to a row other than the current one: to row 1 from row 0, and to row 0 from
    // elsewhere.
    struct Operation
    {
        const char *name;
        Op op;
    } const operations[] = {
        {"First", [](data::Table &t) { t.First(); }},
        {"Next", [](data::Table &t) { t.Next(); }},
        {"Append", [](data::Table &t) { t.Append(); }},
        {"Insert", [](data::Table &t) { t.Insert(); }},
        {"a grid's row move", [](data::Table &t) { t.moveTo(t.currentRow() == 0 ? 1 : 0); }},
    };
    // What was pending and what the file must hold afterwards. The edit is of the first record in
    // tag order, which is second in the file, so "Changed" takes the place of "Harbour news". A
    // new record goes to the end of the file.
    struct Change
    {
        const char *name;
        Start start;
        bool assign;
        std::vector<std::string> titles; // stored afterwards, physical order
    } const changes[] = {
        {"edited and assigned", Start::Edit, true, {"Tax reform", "Changed", "Syntax of rules"}},
        {"edited, nothing assigned",
         Start::Edit,
         false,
         {"Tax reform", "Harbour news", "Syntax of rules"}},
        {"new and assigned",
         Start::Insert,
         true,
         {"Tax reform", "Harbour news", "Syntax of rules", "Changed"}},
        {"new, nothing assigned",
         Start::Insert,
         false,
         {"Tax reform", "Harbour news", "Syntax of rules"}},
    };
    for (const Operation &o : operations) {
        for (const Change &c : changes) {
            SCOPED_TRACE(std::string(o.name) + ", " + c.name);
            table.setActive(false);
            write(kThree);
            table.setActive(true);
            c.start == Start::Edit ? table.Edit() : table.Append();
            if (c.assign)
                table.FieldValues["TITLE"] = "Changed";
            o.op(table);
            // Read while the table is still open: the settled change must have reached the file,
            // not only the component.
            EXPECT_EQ(stored("TITLE"), c.titles);
            // Append and Insert have begun another new record by now. It is not counted, so the
            // count equals the number of stored titles for these two as well.
            EXPECT_EQ(table.RecordCount(), qint64(c.titles.size()));
        }
    }
}

TEST_F(TableTest, SettlingTakesInTheTextPendingInALinkedControl)
{
    write(kThree);
    data::DataSource source(&table);
    // Serves only as the owner that the handler is registered under.
    QObject grid;
    // Plays the part of a cell editor with typed text in it. The handler is asked before the table
    // decides whether the change had an assignment, so the text it puts into the field makes Next
    // post the edit, although the test itself assigned nothing.
    source.setPendingTextHandler(&grid, [&] { table.FieldByName("TITLE")->setAsString("Typed"); });
    table.setActive(true);
    table.Edit();
    table.Next();
    EXPECT_EQ(stored("TITLE"),
              (std::vector<std::string>{"Tax reform", "Typed", "Syntax of rules"}));

    // While the controls are disabled no text is asked for, so the change has no assignment.
    table.First();
    table.DisableControls();
    table.Edit();
    table.First();
    table.EnableControls();
    EXPECT_EQ(stored("TITLE"),
              (std::vector<std::string>{"Tax reform", "Typed", "Syntax of rules"}));
}

TEST_F(TableTest, PendingTextHandlersRunOncePerOwnerUnlessRemovedMeanwhile)
{
    write(kThree);
    data::DataSource source(&table);
    QObject grid, remover, other;
    std::vector<std::string> calls;
    source.setPendingTextHandler(&grid, [&] { calls.push_back("old"); });
    source.setPendingTextHandler(&grid, [&] { // replaces the first: one handler per owner
        calls.push_back("grid");
        // The handler takes itself out while it is running, so the table's walk over the handlers
        // has to bear changes to their list in the middle of a round.
        source.setPendingTextHandler(&grid, nullptr); // its owner going away while asked
    });
    source.setPendingTextHandler(&remover, [&] {
        calls.push_back("remover");
        source.setPendingTextHandler(&other, nullptr); // removed before its turn: not run
    });
    source.setPendingTextHandler(&other, [&] { calls.push_back("other"); });
    table.setActive(true);
    // Runs one round of requests and returns a copy of what was called. Post asks the handlers
    // even though nothing has been assigned.
    auto post = [&] {
        calls.clear();
        table.Edit();
        table.Post();
        return calls;
    };
    // In the first round "old" is gone because its owner registered again, and "other" is removed
    // just before its turn. The second round has only the remover left, and its request to remove
    // "other" again does nothing.
    EXPECT_EQ(post(), (std::vector<std::string>{"grid", "remover"}));
    EXPECT_EQ(post(), (std::vector<std::string>{"remover"}));
    source.setPendingTextHandler(&remover, nullptr);
    EXPECT_EQ(post(), (std::vector<std::string>{}));
}

TEST_F(TableTest, PostKeepsThePostedRecordCurrentAtItsPlaceInTagOrder)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    // The new key is the largest, so the record goes from row 0 to row 2. The table has to follow
    // the record and not stay on the row number.
    table.FieldValues["KEY"] = "20990101";
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(value("KEY"), "20990101");
    EXPECT_EQ(table.currentRow(), 2);

    table.Append();
    // The order is now 20190507, 20201112, 20990101. The new key falls between the first two, so a
    // record begun at the end becomes row 1 when it is posted.
    table.FieldValues["KEY"] = "20200101";
    table.FieldValues["TITLE"] = "New";
    table.Post();
    EXPECT_EQ(value("TITLE"), "New");
    EXPECT_EQ(table.currentRow(), 1);
    table.First();
    EXPECT_EQ(walkKeys(), (std::vector<QString>{"20190507", "20200101", "20201112", "20990101"}));
}

TEST_F(TableTest, EditOnAnEmptyTableBeginsARecordThatPostAdds)
{
    write({});
    table.setActive(true);
    // There is no record to edit, so Edit begins a new one. A caller that edits without looking at
    // the count therefore adds a record to an empty table.
    table.Edit();
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(value("TITLE"), "");
    table.FieldValues["TITLE"] = "First article";
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    // Eof was true on the empty table. The post gives it a current record, so Eof must be cleared
    // as well.
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(stored("TITLE"), std::vector<std::string>{"First article"});
}

TEST_F(TableTest, FailedPostKeepsTheStateAndTheAssignedValues)
{
    write(kThree, 0x1B); // code page 437 has no euro sign
    table.setActive(true);
    table.Append();
    // The euro sign exists in Windows-1252, so the assignment is accepted. The conversion to the
    // file's own code page takes place at Post, and that is where this text fails.
    table.FieldValues["TITLE"] = QStringLiteral(u"The \u20AC");
    table.FieldValues["KEY"] = "20210101";
    EXPECT_THROW(table.Post(), data::EngineError);
    // A failed post leaves the change open with all its values, so that the one bad field can be
    // corrected and the post tried again. The final count of 4 shows that the failed attempt added
    // nothing.
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(value("TITLE"), QStringLiteral(u"The \u20AC"));
    EXPECT_EQ(value("KEY"), "20210101");
    table.FieldValues["TITLE"] = "The Euro";
    table.Post();
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(TableTest, ClosingDiscardsAnUnpostedChange)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    table.FieldValues["TITLE"] = "Lost";
    // Closing does not settle. The assigned title would be posted by First or Next, but here it is
    // thrown away.
    table.setActive(false);
    EXPECT_EQ(table.State(), dsInactive);
    EXPECT_EQ(value("TITLE"), "");
    table.setActive(true);
    EXPECT_EQ(value("TITLE"), "Harbour news");
    // The record lock went with the change: the record can be edited again.
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
}

TEST_F(TableTest, AssignmentsAreCutToTheFieldSizeAndAtANul)
{
    // What is assigned, what the field then reads and what the file holds. "12345" in YEAR becomes
    // "1234" and "012" in MO becomes "01". A NUL ends the text, trailing blanks go and leading
    // ones stay. The stored text is in ANSI bytes, so the u circumflex is the single byte 0xFB.
    struct Case
    {
        const char *field;
        QString text;
        QString reads;
        std::string stored;
    } const cases[] = {
        {"YEAR", "12345", "1234", "1234"},
        {"MO", "012", "01", "01"},
        {"MO", "", "", ""},
        {"PAGE", "7", "7", "7"},
        {"TITLE", QString("ab") + QChar(0) + "cd", "ab", "ab"},
        {"SHORTTITLE", "  lead", "  lead", "  lead"},
        {"KEY", "trail   ", "trail", "trail"},
        {"MONTH", QStringLiteral(u"Août 2019 and more"), QStringLiteral(u"Août 2019"),
         "Ao\xFBt 2019"},
    };
    for (const Case &c : cases) {
        // The brackets make the inner sum a std::string first. Without them two character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.field + (": " + c.text.toStdString()));
        table.setActive(false);
        // A single record, so the stored column can be compared with a list of one value.
        write({kThree[0]});
        table.setActive(true);
        table.Edit();
        table.FieldValues[c.field] = c.text;
        // Checked before and after the post: the cut happens at the assignment, so the reader sees
        // at once what will be stored.
        EXPECT_EQ(value(c.field), c.reads);
        table.Post();
        EXPECT_EQ(value(c.field), c.reads);
        EXPECT_EQ(stored(c.field), std::vector<std::string>{c.stored});
    }
}

TEST_F(TableTest, DeleteMakesTheRecordInItsPlaceCurrent)
{
    write(kThree);
    table.setActive(true);
    table.Next();
    // Row 1 of 20180103, 20190507, 20201112 goes, and 20201112 moves up into it. The row number
    // stays 1 while the record under it changes. Deleting the last row leaves nothing to move up,
    // so the table steps back to row 0.
    table.Delete();
    EXPECT_EQ(value("KEY"), "20201112");
    EXPECT_EQ(table.currentRow(), 1);
    table.Delete(); // the last record: the new last one is current
    EXPECT_EQ(value("KEY"), "20180103");
    table.Delete();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "");
    EXPECT_THAT([&] { table.Delete(); }, ThrowsMessage<data::DatabaseError>(StrEq(kEmpty)));
    EXPECT_TRUE(stored("KEY").empty());
}

TEST_F(TableTest, EmptyTableOnAnOpenTableLeavesItOpenAndEmpty)
{
    write(kThree);
    table.setActive(true);
    table.EmptyTable();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(value("KEY"), "");
    // Emptying must leave the tag usable as well as the records gone: a new record can be added
    // and found straight away.
    table.Append();
    table.FieldValues["KEY"] = "20200101";
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(stored("KEY"), std::vector<std::string>{"20200101"});
}

TEST_F(TableTest, EmptyTableOnAClosedTableEmptiesTheFile)
{
    write(kThree);
    // Works on the file without opening the component, so the state stays dsInactive and no record
    // becomes current.
    table.EmptyTable();
    EXPECT_EQ(table.State(), dsInactive);
    EXPECT_TRUE(stored("KEY").empty());
    table.setActive(true);
    EXPECT_TRUE(table.Eof());
}

TEST_F(TableTest, GridRowsIncludeTheNewRecordWhereItIsShown)
{
    write(kThree);
    table.setActive(true);
    const data::StringField *key = table.FieldByName("KEY");
    table.Next();
    // The new row is shown in front of the record that was current, 20190507, which moves to row
    // 2. rowCount includes the new row and gives 4, unlike RecordCount. A row past the end reads
    // as "".
    table.Insert();
    EXPECT_EQ(table.rowCount(), 4);
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_EQ(table.valueAt(0, key), "20180103");
    EXPECT_EQ(table.valueAt(1, key), "");
    EXPECT_EQ(table.valueAt(2, key), "20190507");
    EXPECT_EQ(table.valueAt(3, key), "20201112");
    EXPECT_EQ(table.valueAt(4, key), "");

    // The number is taken in the rows as they are shown, new row included, where row 3 is
    // 20201112. Dropping the new row moves that record to row 2, and the table ends there.
    table.moveTo(3); // the untouched new row disappears
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.currentRow(), 2);
    EXPECT_EQ(value("KEY"), "20201112");

    // Nothing is pending any more, so this Cancel must leave the table on row 2. The second one,
    // after Append, returns to the record that was current before it.
    table.Cancel();
    table.Append();
    EXPECT_EQ(table.currentRow(), 3);
    table.Cancel();
    EXPECT_EQ(table.currentRow(), 2);
}

TEST_F(TableTest, GridRowMoveFollowsTheRecordAfterThePostMovedIt)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    table.FieldValues["KEY"] = "20990101"; // the first record goes to the end
    // The target must be fixed as a record before the pending edit is posted. After the post the
    // order is 20190507, 20201112, 20990101, so using the bare number 1 afterwards would land on
    // 20201112.
    table.moveTo(1);                       // row 1 was 20190507, now at row 0
    EXPECT_EQ(value("KEY"), "20190507");
    EXPECT_EQ(table.currentRow(), 0);
}

TEST_F(TableTest, FindContainingGivesPositionsInTagOrder)
{
    write(kThree);
    table.setActive(true);
    // "Tax reform" is at row 1 and "Syntax of rules" at row 2, since the text may stand inside a
    // word. Case is ignored in both the text and the column name. An empty search text finds
    // nothing instead of everything. The results can be passed to moveTo.
    EXPECT_EQ(table.findContaining("TITLE", "TAX"), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(table.findContaining("title", "tax"), (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(table.findContaining("TITLE", "").empty());
    EXPECT_TRUE(table.findContaining("TITLE", "NOWHERE").empty());
    table.moveTo(2);
    EXPECT_EQ(value("TITLE"), "Syntax of rules");
}

// Every notice a data source gives, in order, as a line of text each.
class NoticeLog
{
public:
    // Turns notices into text so that a test can compare kind, order and row in one go. A question
    // mark stands for the notice before rows change, and the past form for the one after. "update"
    // is not a signal: it marks a request for pending text, answered here without touching a
    // field.
    explicit NoticeLog(data::DataSource &source) : m_source(source)
    {
        using S = data::DataSource;
        QObject::connect(&source, &S::dataChanged, [this] { m_lines.push_back("data"); });
        QObject::connect(&source, &S::stateChanged, [this] { m_lines.push_back("state"); });
        QObject::connect(&source, &S::recordChanged, [this] { m_lines.push_back("record"); });
        source.setPendingTextHandler(&m_owner, [this] { m_lines.push_back("update"); });
        QObject::connect(&source, &S::currentChanged, [this](qint64 row) {
            m_lines.push_back("current " + std::to_string(row));
        });
        QObject::connect(&source, &S::rowAboutToBeInserted, [this](qint64 row) {
            m_lines.push_back("insert? " + std::to_string(row));
        });
        QObject::connect(&source, &S::rowInserted, [this](qint64 row) {
            m_lines.push_back("inserted " + std::to_string(row));
        });
        QObject::connect(&source, &S::rowAboutToBeRemoved, [this](qint64 row) {
            m_lines.push_back("remove? " + std::to_string(row));
        });
        QObject::connect(&source, &S::rowRemoved, [this](qint64 row) {
            m_lines.push_back("removed " + std::to_string(row));
        });
        QObject::connect(&source, &S::rowCountChanged, [this] { m_lines.push_back("count"); });
    }
    // The handler captures this log, and the source lives longer than the log does. Left
    // registered, it would be called through a destroyed object at the next post.
    ~NoticeLog() { m_source.setPendingTextHandler(&m_owner, nullptr); }
    // The registered callbacks hold this object's address, so a copy would not be connected and
    // its destructor would take away a handler that is not its own.
    NoticeLog(const NoticeLog &) = delete;
    NoticeLog &operator=(const NoticeLog &) = delete;
    // Returns what has come in since the last call and empties the log, so each check covers only
    // the steps in between.
    std::vector<std::string> take() { return std::exchange(m_lines, {}); }

private:
    data::DataSource &m_source;
    QObject m_owner; // the log's pending-text handler, asked as a grid is
    std::vector<std::string> m_lines;
};

TEST_F(TableTest, DataSourceIsToldWhatChanged)
{
    using Op = std::function<void(data::Table &)>;
    using Lines = std::vector<std::string>;
    // The notices of setup are discarded and those of op compared in order. With three records the
    // rows are 0 to 2, so Append announces row 3. Inserting and removing give a notice before and
    // one after the change, and the new current row comes last.
    struct Case
    {
        const char *name;
        Op setup;
        Op op;
        Lines notices;
    } const cases[] = {
        {"open",
         [](data::Table &) {},
         [](data::Table &t) { t.setActive(true); },
         {"state", "data"}},
        {"close",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.setActive(false); },
         {"state", "data"}},
        {"First",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.First(); },
         {"data"}},
        {"Next",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.Next(); },
         {"current 1"}},
        {"Edit",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.Edit(); },
         {"state", "record"}},
        {"assignment",
         [](data::Table &t) {
             t.setActive(true);
             t.Edit();
         },
         [](data::Table &t) { t.FieldValues["MO"] = "02"; },
         {"record"}},
        {"Append",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.Append(); },
         {"insert? 3", "inserted 3", "state", "current 3"}},
        {"Insert",
         [](data::Table &t) {
             // Moves to row 1 first, so that the announced row shows that Insert uses the current
             // position; from row 0 it could not be told from a fixed first row.
             t.setActive(true);
             t.Next();
         },
         [](data::Table &t) { t.Insert(); },
         {"insert? 1", "inserted 1", "state", "current 1"}},
        {"Cancel a new record",
         [](data::Table &t) {
             // The new row takes place 1. Cancelling removes it, and the record it had pushed down
             // is at row 1 again, hence "current 1" after "removed 1".
             t.setActive(true);
             t.Next();
             t.Insert();
         },
         [](data::Table &t) { t.Cancel(); },
         {"remove? 1", "removed 1", "state", "current 1"}},
        {"Cancel an edit",
         [](data::Table &t) {
             t.setActive(true);
             t.Edit();
         },
         [](data::Table &t) { t.Cancel(); },
         {"state", "record"}},
        {"Post",
         [](data::Table &t) {
             t.setActive(true);
             t.Edit();
             t.FieldValues["MO"] = "02";
         },
         [](data::Table &t) { t.Post(); },
         {"update", "data", "state"}},
        {"Next settles first",
         [](data::Table &t) {
             // Nothing is assigned, so the settling asks for pending text, drops the edit
             // ("state", "record") and only then moves ("current 1"). With an assignment it would
             // post instead.
             t.setActive(true);
             t.Edit();
         },
         [](data::Table &t) { t.Next(); },
         {"update", "state", "record", "current 1"}},
        {"Delete",
         [](data::Table &t) {
             t.setActive(true);
             t.Next();
         },
         [](data::Table &t) { t.Delete(); },
         {"remove? 1", "removed 1", "current 1"}},
        {"EmptyTable",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.EmptyTable(); },
         {"data"}},
        {"grid row move",
         [](data::Table &t) { t.setActive(true); },
         [](data::Table &t) { t.moveTo(2); },
         {"current 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        table.setActive(false);
        write(kThree);
        // A new source for each case, made while the table is closed. The table outlives it, and
        // the log declared after it is destroyed before it.
        data::DataSource source(&table);
        NoticeLog log(source);
        c.setup(table);
        // Throws away what setup caused, so that the comparison holds the notices of the one
        // operation under test.
        log.take();
        c.op(table);
        EXPECT_EQ(log.take(), c.notices);
    }
}

TEST_F(TableTest, DisableControlsNestsAndTheLastEnableRefreshesOnce)
{
    write(kThree);
    data::DataSource source(&table);
    table.setActive(true);
    QSignalSpy data(&source, &data::DataSource::dataChanged);
    QSignalSpy state(&source, &data::DataSource::stateChanged);
    QSignalSpy current(&source, &data::DataSource::currentChanged);

    // The two calls must be matched by two EnableControls. The first brings the counter from 2 to
    // 1 and tells nothing; the second brings it to 0 and refreshes once, however many moves were
    // made in between.
    table.DisableControls();
    table.DisableControls();
    table.Next();
    table.First();
    table.EnableControls();
    EXPECT_EQ(data.count(), 0); // still frozen
    EXPECT_EQ(current.count(), 0);
    table.EnableControls();
    EXPECT_EQ(data.count(), 1); // refreshed once
    // The state is the same as when the controls were disabled, so no state notice is due. The
    // moves are covered by the one data notice and are not told singly.
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(current.count(), 0);
    // The counter stops at zero. If it went below, the next DisableControls would only bring it
    // back to zero and the controls would not be frozen.
    table.EnableControls(); // at zero: nothing
    EXPECT_EQ(data.count(), 1);
    EXPECT_FALSE(table.ControlsDisabled());
    table.Next(); // notices flow again
    EXPECT_EQ(current.count(), 1);
}

TEST_F(TableTest, EnableControlsTellsAStateThatChangedMeanwhile)
{
    write(kThree);
    data::DataSource source(&table);
    QSignalSpy state(&source, &data::DataSource::stateChanged);
    QSignalSpy data(&source, &data::DataSource::dataChanged);

    table.DisableControls(); // recorded closed
    table.setActive(true);
    EXPECT_EQ(state.count(), 0);
    // The state now is compared with the one recorded at DisableControls: dsInactive then and
    // dsBrowse now gives one state notice, followed by the data notice. The second round does the
    // same for dsBrowse and dsEdit.
    table.EnableControls();
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(data.count(), 1); // the controls learn that the table is open

    table.DisableControls(); // recorded dsBrowse
    table.Edit();
    table.EnableControls();
    EXPECT_EQ(state.count(), 2);
    EXPECT_EQ(data.count(), 2);
}

// A second program holds a record's lock: the child process opens the table and begins an edit.
TEST_F(TableTest, RecordLockedByAnotherProgramRefusesEditAndDelete)
{
    write(kThree);
    // Two pipes, one for each direction. The child reports over toParent that it holds the lock,
    // and the parent tells it over toChild to end. This fixes the order of events without any
    // waiting by time.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // Forked before the fixture's table is opened, so the child does not start with a copy of an
    // open table and opens one of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sent as it is when the opening or the edit throws, so the parent gets an answer that is
        // not 'L' and fails instead of waiting on.
        char go = 'x';
        try {
            data::Table other("OtherTable", "RAZADADE.DBF", "KEY");
            testing_data::addArticleFields(other);
            other.setActive(true);
            other.Edit(); // locks the first record in tag order
            go = 'L';
            (void)!::write(toParent[1], &go, 1);
            (void)!::read(toChild[0], &go, 1);
        } catch (...) {
            (void)!::write(toParent[1], &go, 1);
        }
        // Leaves without running destructors or exit handlers. Those belong to the parent's test:
        // the child has copies of the fixture and of its scratch folder, which the parent still
        // needs.
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has locked the record. Opening and editing before that could get the
    // lock first and turn the roles round.
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'L');

    table.setActive(true);
    const char *locked = "Record locked by another user.\r\nTable: RAZADADE.DBF";
    EXPECT_THAT([&] { table.Edit(); }, ThrowsMessage<data::EngineError>(StrEq(locked)));
    // A refused lock must leave the table browsing, with no change begun. The Delete refused after
    // it leaves all three records in place.
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_THAT([&] { table.Delete(); }, ThrowsMessage<data::EngineError>(StrEq(locked)));
    EXPECT_EQ(table.RecordCount(), 3);
    table.Next(); // another record is free
    table.Edit();
    table.Cancel();

    const char go = 'g';
    ASSERT_EQ(::write(toChild[1], &go, 1), 1);
    int status = 0;
    // The child's lock goes when its process has ended. The wait must therefore come before the
    // edit below, which could otherwise still meet the lock.
    waitpid(child, &status, 0);
    // The table was left on the second record. The one that had been locked is the first, so the
    // check has to go back to it.
    table.First();
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

// What a program that cannot write the files sees; runs in a child process, as an unprivileged
// user when the tests run as root. Returns what went wrong, or "".
std::string readOnlyScenario()
{
    // The engine library is loaded first, as the user who built it: the unprivileged user may
    // not be able to enter the folder the build tree is in (a clone in root's home, mode 700),
    // and what is tested here is the table files, not where the library lies.
    try {
        data::EngineLibrary::api();
    } catch (const std::exception &e) {
        return std::string("engine: ") + e.what();
    }
    // File modes do not hold root back, so as root the scenario would find everything writable.
    // The order matters: the groups and the group id are given up before the user id, because
    // after setuid the process may no longer change them.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return "cannot drop privileges";
    // A table of its own, opened after the change of user, so that opening the files is subject to
    // their modes.
    data::Table table("CorvanetTable", "RAZADADE.DBF", "Key");
    testing_data::addArticleFields(table);
    try {
        table.setActive(true);
    } catch (const std::exception &e) {
        return std::string("open: ") + e.what();
    }
    // Opening must succeed without write access and still read the first record in tag order; only
    // changing is refused.
    if (table.CanModify() || table.FieldByName("KEY")->AsString() != "20180103")
        return "not opened for reading only";
    const std::string expected = "CorvanetTable: Cannot modify a read-only dataset";
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"Edit", [&] { table.Edit(); }},
        {"Append", [&] { table.Append(); }},
        {"Delete", [&] { table.Delete(); }},
    };
    for (const auto &[name, change] : changes) {
        try {
            // The change has to throw. The line after it is reached only when it did not, and then
            // reports the operation by name.
            change();
            return std::string(name) + " did not fail";
        } catch (const data::DatabaseError &e) {
            if (e.what() != expected)
                return std::string(name) + ": " + e.what();
        }
        // A refused change must not leave the table half way into an edit or an insert, where the
        // next operation would start by settling it.
        if (table.State() != dsBrowse)
            return std::string(name) + " left dsBrowse";
    }
    // The empty text stands for success: the caller turns it into exit code 0 and prints nothing,
    // which is what the pattern "^$" expects.
    return "";
}

TEST_F(TableTest, ReadOnlyFileOpensAndRefusesChanges)
{
    write(kThree);
    for (const char *file : {"RAZADADE.DBF", "RAZADADE.MDX"})
        ASSERT_EQ(chmod(file, 0444), 0);
    // The folder is closed to writing as well as the two files, so nothing can be created beside
    // the table either.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // The scenario runs in a child process because giving up the user id cannot be undone and
    // would spoil the tests that follow. A problem is written to stderr, so the failure message
    // shows its text as well as the wrong exit code.
    EXPECT_EXIT(
        {
            const std::string problem = readOnlyScenario();
            std::fprintf(stderr, "%s", problem.c_str());
            std::_Exit(problem.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    // Makes the folder writable again, so that its contents can be removed when the fixture ends.
    chmod(dir.path().c_str(), 0755);
}

} // namespace

namespace {

// The results table in a scratch folder, holding one row under a unique KEY tag, open, with a
// data source.
struct OneRowResults {
    OneRowResults()
    {
        testing_data::writeTable("Search.DBF", testing_data::articleColumns(),
                                 {{"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"}},
                                 {{"KEY", "KEY", false, true}});
        testing_data::addArticleFields(results);
        results.setActive(true);
    }
    // The order matters: the table needs the folder, and the source needs the table. They are
    // destroyed in reverse, so the source goes first and the folder last.
    testing_data::WorkDir dir;
    data::Table results{"SearchTable", "Search.DBF", "KEY"};
    data::DataSource source{&results};
};

TEST(TableBatchTest, PostsOfABatchReachTheFileTogetherAndEachFailsAsAlone)
{
    OneRowResults open;
    data::Table &results = open.results;
    data::DataSource &source = open.source;
    // Adds one record in full. A refused Post throws out of it and leaves the new record pending,
    // so the caller has to cancel before posting another.
    auto post = [&](const char *key, const char *title) {
        results.Append();
        results.FieldValues["KEY"] = key;
        results.FieldValues["TITLE"] = title;
        results.Post();
    };

    results.beginBatch();
    NoticeLog log(source);
    post("20200101", "Harbour news");
    post("20180103", "Syntax of rules");
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update"}))
        << "only the requests for pending text reach the controls during a batch";
    EXPECT_EQ(results.RecordCount(), 3);
    // The component already sees the records of the batch: the one posted last is current and the
    // count includes it, although the file has not changed.
    EXPECT_EQ(results.FieldByName("KEY")->AsString(), "20180103");
    // The record count in the file's header (bytes 4-7): another program sees nothing yet (it
    // cannot even open the table while the batch holds the change locks).
    auto countInFile = [] {
        std::FILE *file = std::fopen("Search.DBF", "rb");
        unsigned char header[8] = {};
        const size_t got = file ? std::fread(header, 1, sizeof header, file) : 0;
        if (file)
            std::fclose(file);
        return got == sizeof header ? header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24 : -1;
    };
    EXPECT_EQ(countInFile(), 1) << "nothing reaches the file before the batch ends";

    // A key the unique tag holds already is refused at Post, as without a batch.
    EXPECT_THAT([&] { post("20190507", "Tax again"); },
                ThrowsMessage<data::EngineError>(StrEq("Key violation.\r\nIndex: KEY\r\nTable: Search.DBF")));
    EXPECT_EQ(results.State(), dsInsert);
    // Needed before the next post: its Append would otherwise settle the refused record by posting
    // it again and fail on the same key.
    results.Cancel();
    post("20210202", "Night trains");
    // One request comes from the refused Post and one from the good one. Cancel asks for no text.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update"}));
    results.endBatch();
    // The state is told although the table was browsing both before and after the batch.
    // EnableControls differs here: it tells the state only when it has changed.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"state", "data"})) << "told once, at the end";
    // The tag order is now 20180103, 20190507, 20200101, 20210202, so the record posted last is
    // row 3. The file below keeps the order of posting, without a trace of the refused key.
    EXPECT_EQ(results.currentRow(), 3);
    EXPECT_EQ(results.FieldByName("KEY")->AsString(), "20210202");

    EXPECT_EQ(testing_data::storedColumn("Search.DBF", "KEY"),
              (std::vector<std::string>{"20190507", "20200101", "20180103", "20210202"}));
    results.First();
    EXPECT_EQ(results.RecordCount(), 4);
    EXPECT_EQ(results.FieldByName("KEY")->AsString(), "20180103");
}

// A batch cut short by a refused record: the controls, told at its end, see the table as it is
// (the new row still being added), and the notices after it follow on from there.
TEST(TableBatchTest, ABatchEndedAfterAFailureTellsTheControlsWhereTheTableStands)
{
    OneRowResults open;
    data::Table &results = open.results;
    data::DataSource &source = open.source;
    NoticeLog log(source);
    results.beginBatch();
    results.Append();
    results.FieldValues["KEY"] = "20200101";
    results.Post();
    results.Append();
    // The key of the row that OneRowResults wrote, so the unique tag refuses this record while the
    // first one of the batch stands.
    results.FieldValues["KEY"] = "20190507";
    EXPECT_THROW(results.Post(), data::EngineError);
    results.endBatch();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update", "state", "data"}));
    EXPECT_EQ(results.State(), dsInsert);
    // Two records plus the refused one, which is still being added and shown at the end as row 2.
    // The controls have to learn of that row now, or the removal told after Cancel would name a
    // row they do not know.
    EXPECT_EQ(results.rowCount(), 3);
    EXPECT_EQ(results.currentRow(), 2);
    results.Cancel();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remove? 2", "removed 2", "state", "current 1"}));
    EXPECT_EQ(results.rowCount(), 2);
    // The refusal does not undo the batch: the record accepted before it is in the file.
    EXPECT_EQ(testing_data::storedColumn("Search.DBF", "KEY"), (std::vector<std::string>{"20190507", "20200101"}));
}

// Closing inside a batch is told at once; the batch's end then tells nothing more.
TEST(TableBatchTest, ClosingInsideABatchIsToldAtOnce)
{
    testing_data::WorkDir dir;
    testing_data::writeArticles("Search.DBF", {});
    data::Table results{"SearchTable", "Search.DBF", "KEY"};
    testing_data::addArticleFields(results);
    data::DataSource source(&results);
    results.setActive(true);
    NoticeLog log(source);
    results.beginBatch();
    results.Append();
    // Closing drops the new record and tells the controls without waiting for the end of the
    // batch. No "update" appears, because a closing table does not ask for pending text.
    results.setActive(false);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"state", "data"}));
    // The closing has already ended the batch. This call, which a caller would still make, must be
    // harmless.
    results.endBatch();
    EXPECT_EQ(log.take(), std::vector<std::string>{});
    EXPECT_FALSE(results.InBatch());
}

// A table larger than the engine reads in tag order at opening, with deleted records: the row
// count starts as the header's record count and is corrected when the order's end is reached.
class LargeTableTest : public testing::Test
{
protected:
    static constexpr uint32_t kRecords = 70000; // above the engine's eager limit of 65,536
    // Every fiftieth record is written as deleted: 70000 - 1400 = 68600 live ones. The header
    // still counts all 70000, and the tests work with that difference.
    static constexpr qint64 kLive = kRecords - kRecords / 50;

    LargeTableTest() : keys(testing_data::writeLargeTable("BIG.DBF", kRecords, 50))
    {
        testing_data::addLargeTableFields(table);
        // What a grid would count: the rows it was told of, one by one.
        QObject::connect(&source, &data::DataSource::dataChanged, [this] { gridRows = table.rowCount(); });
        QObject::connect(&source, &data::DataSource::rowCountChanged, [this] { gridRows = table.rowCount(); });
        QObject::connect(&source, &data::DataSource::rowInserted, [this] { ++gridRows; });
        QObject::connect(&source, &data::DataSource::rowRemoved, [this] { --gridRows; });
    }
    QString key() const { return table.FieldByName("KEY")->AsString(); }
    // The expected key at a row, counted from 0 in tag order. at() throws for a row that does not
    // exist, so a wrong expectation does not read past the list.
    QString keyAt(size_t i) const { return QString::fromStdString(keys.at(i)); }

    // Must stay in front of keys: members are initialised in the order of declaration, and the
    // initialiser of keys writes the file into this folder.
    testing_data::WorkDir dir;
    std::vector<std::string> keys;
    data::Table table{"BigTable", "BIG.DBF", "KEY"};
    data::DataSource source{&table};
    qint64 gridRows = 0;
};

TEST_F(LargeTableTest, OpensWithTheHeadersCountAndTheFirstRecord)
{
    ASSERT_EQ(qint64(keys.size()), kLive);
    table.setActive(true);
    // Opening has not read the order to its end, so the count is still the header's 70000 and
    // marked as not exact. Reading rows 0 and 1 does not change that.
    EXPECT_FALSE(table.rowCountExact());
    EXPECT_EQ(table.rowCount(), qint64(kRecords));
    EXPECT_EQ(key(), keyAt(0));
    EXPECT_EQ(table.valueAt(1, table.FieldByName("KEY")), keyAt(1));
    EXPECT_EQ(table.RecordCount(), kLive) << "RecordCount reads the rest of the order";
    EXPECT_TRUE(table.rowCountExact());
    EXPECT_EQ(table.rowCount(), kLive);
    // First tells the controls that the data changed, and gridRows then takes the corrected 68600.
    table.First();
    EXPECT_EQ(gridRows, table.rowCount());
    EXPECT_EQ(key(), keyAt(0));
}

TEST_F(LargeTableTest, EveryRecordDeletedOpensEmpty)
{
    table.setActive(false);
    // Deleting every single record gives an empty list of keys, while the header still counts
    // 70000. Opening must find that no live record exists and give an exact 0, not a grid of blank
    // rows.
    ASSERT_TRUE(testing_data::writeLargeTable("BIG.DBF", kRecords, 1).empty());
    table.setActive(true);
    EXPECT_TRUE(table.rowCountExact());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.currentRow(), -1);
    EXPECT_EQ(key(), "");
}

TEST_F(LargeTableTest, ReachingTheEndCorrectsTheCountAndTellsTheControls)
{
    using Op = std::function<void(data::Table &)>;
    // An operation that runs into the end of the order, and where the table stands then. Reading
    // row 69999 moves nothing, while moving there stops at 68599. Appending the largest key gives
    // row 68600 of 68601. Deleting row 0 brings the second key up and leaves 68599 rows.
    struct Case
    {
        const char *name;
        Op op;
        qint64 row;     // the current row after op
        QString key;    // its key
        qint64 rows;    // the rows then
        bool eof;
    } const cases[] = {
        {"a row past the end read", [](data::Table &t) { (void)t.valueAt(kRecords - 1, t.FieldByName("KEY")); },
         0, keyAt(0), kLive, false},
        {"moving past the end stops at the last row", [](data::Table &t) { t.moveTo(kRecords - 1); },
         kLive - 1, keyAt(size_t(kLive - 1)), kLive, false},
        {"Next at the last record", [](data::Table &t) {
             t.moveTo(kLive - 1);
             t.Next();
         }, kLive - 1, keyAt(size_t(kLive - 1)), kLive, true},
        {"Append after the last real row", [](data::Table &t) {
             t.Append();
             t.FieldValues["KEY"] = "K9999999";
             t.Post();
         }, kLive, "K9999999", kLive + 1, false},
        {"Edit and Post", [](data::Table &t) {
             t.moveTo(10);
             t.Edit();
             t.FieldValues["TITLE"] = "Changed";
             t.Post();
         }, 10, keyAt(10), kLive, false},
        {"Delete", [](data::Table &t) { t.Delete(); }, 0, keyAt(1), kLive - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        table.setActive(true);
        gridRows = table.rowCount();
        // Each case has to start from the estimated count, or it would not show that the operation
        // itself corrected it.
        ASSERT_FALSE(table.rowCountExact());
        c.op(table);
        EXPECT_TRUE(table.rowCountExact());
        EXPECT_EQ(table.rowCount(), c.rows);
        EXPECT_EQ(table.currentRow(), c.row);
        EXPECT_EQ(key(), c.key);
        EXPECT_EQ(table.Eof(), c.eof);
        // Compared as a std::string, because comparing the two pointers would compare addresses
        // and not text.
        if (std::string(c.name) != "a row past the end read") { // told after the current event
            EXPECT_EQ(gridRows, table.rowCount()) << "the controls know the real rows";
        }
        // Row numbers start at 0, so c.rows is the first one past the end. It must read as empty
        // now that the real count is known.
        EXPECT_EQ(table.valueAt(c.rows, table.FieldByName("KEY")), "");
        table.setActive(false);
        // The case may have added, changed or deleted a record. The table is closed first, and the
        // file is then rewritten with the same arguments, since the expected keys in the cases
        // were taken from the first one.
        keys = testing_data::writeLargeTable("BIG.DBF", kRecords, 50);
    }
}

// A field's value read as ANSI text and stored as ANSI text (AsAnsi, setAsAnsi), or copied from
// the field (setFrom), against the string path (AsString assigned through FieldValues): the same
// text read, and the same record bytes stored, or the same refusal, whatever the widths, sizes
// and code pages of the two tables.
class FieldAnsiTest : public testing::Test
{
protected:
    // All that can be seen of one copy. The refusal is kept as text, so two paths agree only when
    // they fail with the same words, and the raw records show differences that reading would hide,
    // such as those in the padding.
    struct Outcome
    {
        std::string value;      // the destination field's AsString before the post (UTF-8)
        bool holdsNul = false;  // the destination field's HoldsNul before the post
        std::string refusal;    // the post's failure, "" when it was written
        QByteArray records;     // the destination file's records as stored
    };

    // The records of a table file, after its header (which holds the date of the change).
    static QByteArray storedRecords(const char *path)
    {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        // Bytes 8 and 9 of a table file give the length of its header, lower byte first. The
        // records start right after it.
        const int header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
        return bytes.mid(header);
    }

    // The way a value gets from one field to another. String is the reference that the other two
    // are compared with.
    enum class Path { String, Ansi, Field };

    // Writes an empty destination table, appends a row whose TEXT gets the source's value by the
    // given path and posts it.
    static Outcome copy(const data::StringField &from, int width, int size, uint8_t driver,
                        Path path)
    {
        // width is the column's in the file and size is the field object's. They are separate so
        // that a field can be smaller than its column, as in the destination {30, 8}.
        testing_data::writeTable("DEST.DBF", {{"KEY", 'C', 10}, {"TEXT", 'C', uint8_t(width)}}, {},
                                 {{"KEY", "KEY"}}, driver);
        data::Table dest{"Dest", "DEST.DBF", "KEY"};
        new data::StringField(&dest, "KEY", 10);
        data::StringField *text = new data::StringField(&dest, "TEXT", size);
        dest.setActive(true);
        dest.Append();
        dest.FieldValues["KEY"] = "K1";
        if (path == Path::Ansi)
            text->setAsAnsi(from.AsAnsi());
        else if (path == Path::Field)
            text->setFrom(from);
        else
            dest.FieldValues["TEXT"] = from.AsString();
        // Taken before the post, so that what the assignment did to the value is compared apart
        // from what writing it does.
        Outcome outcome;
        outcome.value = text->AsString().toStdString();
        outcome.holdsNul = text->HoldsNul();
        try {
            dest.Post();
        } catch (const std::exception &e) {
            outcome.refusal = e.what();
            // Drops the record that could not be written. The file then has no records, which must
            // also be the same for all three paths.
            dest.Cancel();
        }
        // Closed before the file is read as plain bytes, so that the table has finished with it.
        dest.setActive(false);
        outcome.records = storedRecords("DEST.DBF");
        return outcome;
    }

    testing_data::WorkDir dir;
};

TEST_F(FieldAnsiTest, CopyingAsAnsiStoresWhatAssigningAsStringStores)
{
    // Source texts in Windows-1252; in the file's records '@' then becomes a NUL and '~' the byte
    // 0xB3 (Windows-1252: a superscript three; code page 850: a box-drawing line, which
    // Windows-1252 lacks, read as '?').
    const std::vector<std::string> texts = {
        "Plain text",
        "  leading and trailing  ",
        "Tax@hidden after the NUL",
        "Caf\xE9 na\xEFve \xC9T\xC9",
        "\x80 \x8C\x9C \x81\x8D",
        "",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
        "Box ~ drawn",
    };
    // A code page and what each text must read as from it. The fifth entry for code page 850 is
    // empty because that row is written blank.
    struct Source
    {
        uint8_t driver;
        std::vector<QString> reads; // AsString of each text
    };
    const Source sources[] = {
        {0x57,
         {"Plain text", "  leading and trailing", "Tax", QStringLiteral(u"Café naïve ÉTÉ"),
          QStringLiteral(u"€ Œœ \u0081\u008D"), "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
          QStringLiteral(u"Box ³ drawn")}},
        // Code page 850 lacks the euro sign, the OE ligatures and the unassigned bytes.
        {0x02,
         {"Plain text", "  leading and trailing", "Tax", QStringLiteral(u"Café naïve ÉTÉ"), "",
          "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "Box ? drawn"}},
    };
    struct Destination
    {
        int width;
        int size;
        uint8_t driver;
    };
    // Each differs from the source in one respect: a narrower or wider column, a smaller field, or
    // another code page. A difference between the paths then points to its cause.
    const Destination destinations[] = {
        {30, 30, 0x57}, // the same as the source
        {12, 12, 0x57}, // narrower: cut
        {40, 40, 0x57}, // wider: padded
        {30, 8, 0x57},  // a field size below the column's width
        {30, 30, 0x01}, // code page 437: no euro sign, no OE ligatures
        {30, 30, 0x02},
    };
    // Counts the copies refused at the post, out of 2 sources, 8 texts and 6 destinations, 96 in
    // all. It guards against all three paths agreeing merely because none of them refuses.
    int refused = 0;
    for (const Source &source : sources) {
        // The keys run from K10 to K17, all of the same length, so the tag order equals the order
        // of the texts and src.Next() keeps in step with the index.
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Code page 850 cannot hold the fifth text: its row stays blank.
            rows.push_back({"K" + std::to_string(10 + i), source.driver == 0x02 && i == 4 ? std::string() : texts[i]});
        }
        testing_data::writeTable("SRC.DBF", {{"KEY", 'C', 10}, {"TEXT", 'C', 30}}, rows,
                                 {{"KEY", "KEY"}}, source.driver);
        {
            // The NUL and the byte 0xB3 are put in after the file has been written. Each replaces
            // one byte by one, so the records keep their length, and the header and the KEY column
            // are untouched. The block closes the file before the table opens it.
            QFile file(QStringLiteral("SRC.DBF"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            const int header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
            QByteArray records = bytes.mid(header);
            records.replace('@', '\0').replace('~', '\xB3');
            ASSERT_TRUE(file.seek(header) && file.write(records) == records.size());
        }
        data::Table src{"Source", "SRC.DBF", "KEY"};
        new data::StringField(&src, "KEY", 10);
        const data::StringField *text = new data::StringField(&src, "TEXT", 30);
        src.setActive(true);
        for (size_t i = 0; i < texts.size(); ++i, src.Next()) {
            SCOPED_TRACE("driver " + std::to_string(source.driver) + ", text " + std::to_string(i));
            // The source must read as expected before any copy is judged, since all three paths
            // would otherwise agree on a wrong text.
            ASSERT_EQ(text->AsString().toStdString(), source.reads[i].toStdString());
            EXPECT_EQ(text->AsAnsi().toByteArray(), data::toAnsi(text->AsString()));
            for (const Destination &d : destinations) {
                SCOPED_TRACE("width " + std::to_string(d.width) + ", size " + std::to_string(d.size) +
                             ", driver " + std::to_string(d.driver));
                const Outcome byString = copy(*text, d.width, d.size, d.driver, Path::String);
                const Outcome byAnsi = copy(*text, d.width, d.size, d.driver, Path::Ansi);
                const Outcome byField = copy(*text, d.width, d.size, d.driver, Path::Field);
                for (const Outcome *other : {&byAnsi, &byField}) {
                    EXPECT_EQ(other->value, byString.value);
                    EXPECT_EQ(other->holdsNul, byString.holdsNul);
                    EXPECT_EQ(other->refusal, byString.refusal);
                    EXPECT_EQ(other->records, byString.records);
                }
                // The shorter of column and field decides what is kept: "Plain text" into width 30
                // and size 8 reads as "Plain te". This checks the value itself, where the loop
                // above only compares the paths with each other.
                EXPECT_EQ(byAnsi.value, source.reads[i].left(std::min(d.width, d.size)).toStdString());
                refused += !byAnsi.refusal.empty();
            }
        }
    }
    // From the Windows-1252 source: the euro sign into code pages 437 and 850, the superscript
    // three into 437.
    EXPECT_EQ(refused, 3);
}

TEST_F(FieldAnsiTest, AsAnsiFollowsTheCurrentRecordAndSetAsAnsiRefusesOutsideAChange)
{
    testing_data::writeTable("SRC.DBF", {{"KEY", 'C', 10}, {"TEXT", 'C', 20}},
                             {{"K1", "first"}, {"K2", "second one"}});
    data::Table table{"Source", "SRC.DBF", "KEY"};
    data::StringField *key = new data::StringField(&table, "KEY", 10);
    data::StringField *text = new data::StringField(&table, "TEXT", 20);
    EXPECT_TRUE(text->AsAnsi().isEmpty()) << "closed";
    table.setActive(true);
    EXPECT_EQ(text->AsAnsi().toByteArray(), "first");
    table.moveTo(1);
    EXPECT_EQ(text->AsAnsi().toByteArray(), "second one");
    // The table is open but only browsing. Both ways of storing must refuse as an assignment
    // through FieldValues does, or they would be a way round the state check.
    EXPECT_THAT([&] { text->setAsAnsi("x"); },
                ThrowsMessage<data::DatabaseError>(StrEq("Source: Dataset not in edit or insert mode")));
    EXPECT_THAT([&] { key->setFrom(*text); },
                ThrowsMessage<data::DatabaseError>(StrEq("Source: Dataset not in edit or insert mode")));
    // A value copied within the record it lies in.
    table.Edit();
    key->setAsAnsi(text->AsAnsi());
    EXPECT_EQ(key->AsString(), "second one");
    // Here the text comes from the very field that is being written. In "second one" the word
    // "one" starts at index 7, so the field must end as "one" with nothing left over from the
    // longer value.
    text->setAsAnsi(text->AsAnsi().sliced(7));
    EXPECT_EQ(text->AsString(), "one");
    table.Post();
    // "second one" has just the ten characters that the KEY column holds, so it is stored uncut.
    // The first record is unchanged.
    EXPECT_EQ(testing_data::storedColumn("SRC.DBF", "KEY"), (std::vector<std::string>{"K1", "second one"}));
    EXPECT_EQ(testing_data::storedColumn("SRC.DBF", "TEXT"), (std::vector<std::string>{"first", "one"}));
}

} // namespace

// Another program deletes a record the table still shows; an edit of it is refused at the post,
// and the table then holds the rows the file holds.
TEST_F(TableTest, PostOfARecordAnotherProgramDeletedEndsTheChangeAndReadsTheRowsAgain)
{
    write(kThree);
    data::DataSource source(&table);
    // Opened before the other table deletes the record, so this one goes on showing three rows.
    table.setActive(true);
    {
        // A second table object over the same files plays the other program. The block closes it,
        // so that it holds nothing when the edit below begins.
        data::Table other("OtherTable", "RAZADADE.DBF", "KEY");
        testing_data::addArticleFields(other);
        other.setActive(true);
        other.moveTo(1); // 20190507, record 1
        other.Delete();
    }
    table.moveTo(1);
    ASSERT_EQ(value("KEY"), "20190507");
    // The edit is accepted although the record is already deleted in the file. The deletion comes
    // to light only at the post.
    table.Edit();
    table.FieldValues["TITLE"] = QStringLiteral("Changed");
    // Created after the edit and the assignment, so that it counts only what the post tells.
    QSignalSpy data(&source, &data::DataSource::dataChanged);
    EXPECT_THAT([&] { table.Post(); },
                ThrowsMessage<data::EngineError>(StrEq("Record 1 was deleted by another user.\r\nTable: RAZADADE.DBF")));
    // The change is given up here, unlike after a code page failure, which leaves it open: there
    // is no record left that a second attempt could write. Number 1 in the message is the record's
    // place in the file, not its row.
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(value("KEY"), "20201112"); // the record now in its place
    table.moveTo(0);
    EXPECT_EQ(value("KEY"), "20180103");
    EXPECT_EQ(stored("TITLE"), (std::vector<std::string>{"Harbour news", "Syntax of rules"}));
}

// A character that ANSI text lacks would be stored as '?': the assignment is refused and the
// record keeps its value, unless the character lies past what the field keeps.
TEST_F(TableTest, AssigningACharacterAnsiLacksIsRefusedWhereTheFieldWouldKeepIt)
{
    // A refusal, or the text that is kept. In the first case the o acute is in Windows-1252, and
    // the message names the first character that is not. The emoji takes two QString units but is
    // reported as one code point. MO keeps two characters, so the third one in "05" plus L-stroke
    // is not looked at.
    struct Case {
        const char *name;
        const char *field;
        QString text;
        const char *refusal; // nullptr: stored
        QString kept;
    };
    const Case cases[] = {
        {"l-stroke", "TITLE", QStringLiteral(u"\u0141\u00f3d\u017a"),
         "CorvanetTable: Character cannot be stored in the table's code page: U+0141 in field TITLE", {}},
        {"emoji after ANSI letters", "TITLE", QStringLiteral(u"Caf\u00e9 \U0001F600"),
         "CorvanetTable: Character cannot be stored in the table's code page: U+1F600 in field TITLE", {}},
        {"Windows-1252's own euro sign and dashes", "TITLE", QStringLiteral(u"\u20ac5 \u2013 \u2014"), nullptr,
         QStringLiteral(u"\u20ac5 \u2013 \u2014")},
        {"past the field's size", "MO", QStringLiteral(u"05\u0141"), nullptr, QStringLiteral("05")},
        {"after a NUL", "TITLE", QStringLiteral(u"Tax") + QChar(0) + QStringLiteral(u"\u0141"), nullptr,
         QStringLiteral("Tax")},
    };
    write(kThree);
    table.setActive(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        table.Edit();
        const QString before = value(c.field);
        if (c.refusal) {
            EXPECT_THAT([&] { table.FieldValues[c.field] = c.text; },
                        ThrowsMessage<data::DatabaseError>(StrEq(c.refusal)));
            // The assignment is refused as a whole: the field does not hold the part in front of
            // the bad character.
            EXPECT_EQ(value(c.field), before);
            // A refused assignment does not count as a change. Settling would therefore drop this
            // edit and not post a record that nobody altered.
            EXPECT_FALSE(table.Modified());
        } else {
            table.FieldValues[c.field] = c.text;
            EXPECT_EQ(value(c.field), c.kept);
        }
        // Ends the edit without writing, so that each case starts from the same stored record.
        table.Cancel();
    }
}
