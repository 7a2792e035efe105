// SPDX-License-Identifier: MIT
// The table component's changes over real table files: every operation in every state, settling
// a pending change, posting and its place in tag order, failed posts, field cuts, deletion,
// emptying, the ANSI text of fields read, copied and refused.
#include "TableFixture.h"

#include "DataSource.h"
#include "DatabaseError.h"
#include "Ansi.h"

#include <QFile>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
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

// Where a table is put before an operation of the table of cases below.
enum class Start { Closed, Browse, Empty, Edit, Insert };

// The failure texts start with the component's name and are compared whole, so a change of wording
// in the table layer shows up here.
const char *const kClosed = "CorvanetTable: Cannot perform this operation on a closed dataset";
const char *const kNotEditing = "CorvanetTable: Dataset not in edit or insert mode";
const char *const kEmpty = "CorvanetTable: Cannot perform this operation on an empty dataset";

// Drives one operation from one starting state per case and checks the failure text, the state and
// the record count afterwards.
TEST_F(TableTest, EachOperationInEachState)
{
    using Op = std::function<void(data::Table &)>;
    // The operations share one function type so that the case table can hold them next to their
    // expected results.
    const Op first = [](data::Table &t) { t.First(); };
    const Op next = [](data::Table &t) { t.Next(); };
    const Op edit = [](data::Table &t) { t.Edit(); };
    const Op append = [](data::Table &t) { t.Append(); };
    const Op insert = [](data::Table &t) { t.Insert(); };
    const Op post = [](data::Table &t) { t.Post(); };
    const Op cancel = [](data::Table &t) { t.Cancel(); };
    const Op remove = [](data::Table &t) { t.Delete(); };
    const Op assign = [](data::Table &t) { t.FieldValues["TITLE"] = "Assigned"; };
    // The table has no ISSUE field. The two cases using this expect the unknown name to be
    // reported even on a closed table, ahead of the complaint about the state.
    const Op assignUnknown = [](data::Table &t) { t.FieldValues["ISSUE"] = "Assigned"; };
    const Op empty = [](data::Table &t) { t.EmptyTable(); };

    struct Case
    {
        const char *name;
        Start start;
        Op op;
        const char *message; // nullptr: no failure
        data::DataSetState after;
        // A pending new record is not counted: Append from browsing leaves 3, and posting it makes
        // 4. A closed table counts 0.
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
        // Closing first drops whatever the previous case left pending, and the file is then
        // written afresh, so the cases do not depend on their order.
        table.setActive(false);
        write(c.start == Start::Empty ? std::vector<Article>{} : kThree);
        if (c.start != Start::Closed)
            table.setActive(true);
        if (c.start == Start::Edit)
            table.Edit();
        // Insert and Edit are reached through the component's own calls, so these cases also rely
        // on the "Insert browse" and "Edit browse" results.
        if (c.start == Start::Insert)
            table.Insert();
        // Taken before the operation because a failing one must leave the state as it was.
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
    // Operations that have to settle a pending change before doing their own work. The row move
    // picks a row other than the current one, since it is the move that settles: from row 0 it
    // goes to row 1, from elsewhere to row 0.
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
    // The edited record is the second one in the file, as "Harbour news" has the lowest key and is
    // therefore current after opening. A new record goes to the end of the file whatever its key.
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
            // Start serves here as a plain choice between an edit and a new record.
            c.start == Start::Edit ? table.Edit() : table.Append();
            if (c.assign)
                table.FieldValues["TITLE"] = "Changed";
            // Append and Insert settle the old change and then begin another record. That one is
            // still unposted when the checks run, so it appears neither in the file nor in the
            // count.
            o.op(table);
            EXPECT_EQ(stored("TITLE"), c.titles);
            EXPECT_EQ(table.RecordCount(), qint64(c.titles.size()));
        }
    }
}

// The test itself assigns no field; the handler does so when the table asks for pending text while
// settling. That assignment must count, so Next posts the change instead of dropping it.
TEST_F(TableTest, SettlingTakesInTheTextPendingInALinkedControl)
{
    write(kThree);
    data::DataSource source(&table);
    // A plain object is enough as the handler's owner, which serves to identify the handler.
    QObject grid;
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

// Handlers may remove themselves or one another while the table is going through them, so the walk
// must cope with a list that changes under it.
TEST_F(TableTest, PendingTextHandlersRunOncePerOwnerUnlessRemovedMeanwhile)
{
    write(kThree);
    data::DataSource source(&table);
    QObject grid, remover, other;
    std::vector<std::string> calls;
    source.setPendingTextHandler(&grid, [&] { calls.push_back("old"); });
    source.setPendingTextHandler(&grid, [&] { // replaces the first: one handler per owner
        calls.push_back("grid");
        // The running handler removes itself. It has already recorded its call, so it shows up in
        // the first round and is missing from the second.
        source.setPendingTextHandler(&grid, nullptr); // its owner going away while asked
    });
    source.setPendingTextHandler(&remover, [&] {
        calls.push_back("remover");
        source.setPendingTextHandler(&other, nullptr); // removed before its turn: not run
    });
    source.setPendingTextHandler(&other, [&] { calls.push_back("other"); });
    table.setActive(true);
    // Runs one edit and post without an assignment and returns the handlers called, in order.
    // Clearing first keeps the rounds apart.
    auto post = [&] {
        calls.clear();
        table.Edit();
        table.Post();
        return calls;
    };
    // "old" is missing because it was replaced, and "other" because it was removed before its
    // turn.
    EXPECT_EQ(post(), (std::vector<std::string>{"grid", "remover"}));
    // Removing "other" a second time, when it has no handler left, must do no harm.
    EXPECT_EQ(post(), (std::vector<std::string>{"remover"}));
    source.setPendingTextHandler(&remover, nullptr);
    EXPECT_EQ(post(), (std::vector<std::string>{}));
}

TEST_F(TableTest, PostKeepsThePostedRecordCurrentAtItsPlaceInTagOrder)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    // The first record's key 20180103 becomes the highest, so the record moves from row 0 to row 2
    // and must stay current there.
    table.FieldValues["KEY"] = "20990101";
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(value("KEY"), "20990101");
    EXPECT_EQ(table.currentRow(), 2);

    table.Append();
    // This key falls between 20190507 on row 0 and 20201112, so the new record lands on row 1
    // although it is last in the file.
    table.FieldValues["KEY"] = "20200101";
    table.FieldValues["TITLE"] = "New";
    table.Post();
    EXPECT_EQ(value("TITLE"), "New");
    EXPECT_EQ(table.currentRow(), 1);
    // The posted record on row 1 is current, so the walk has to be put back to the start.
    table.First();
    EXPECT_EQ(walkKeys(), (std::vector<QString>{"20190507", "20200101", "20201112", "20990101"}));
}

TEST_F(TableTest, EditOnAnEmptyTableBeginsARecordThatPostAdds)
{
    write({});
    table.setActive(true);
    table.Edit();
    // With no record to change, Edit begins a new one, so Post adds a record rather than rewriting
    // one.
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(value("TITLE"), "");
    table.FieldValues["TITLE"] = "First article";
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    // The posted record is current, so the table no longer stands at its end.
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(stored("TITLE"), std::vector<std::string>{"First article"});
}

TEST_F(TableTest, FailedPostKeepsTheStateAndTheAssignedValues)
{
    write(kThree, 0x1B); // code page 437 has no euro sign
    table.setActive(true);
    table.Append();
    // The assignment succeeds because Windows-1252 has the euro sign. The failure comes at Post,
    // where the text must be put into the table's own code page.
    table.FieldValues["TITLE"] = QStringLiteral(u"The \u20AC");
    table.FieldValues["KEY"] = "20210101";
    EXPECT_THROW(table.Post(), data::EngineError);
    // Staying in dsInsert with the values intact lets the user correct the one bad field and post
    // again, as the lines below do.
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(value("TITLE"), QStringLiteral(u"The \u20AC"));
    EXPECT_EQ(value("KEY"), "20210101");
    table.FieldValues["TITLE"] = "The Euro";
    table.Post();
    // The refused attempt left no record behind: three records and the corrected one make 4.
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(TableTest, ClosingDiscardsAnUnpostedChange)
{
    write(kThree);
    table.setActive(true);
    table.Edit();
    table.FieldValues["TITLE"] = "Lost";
    table.setActive(false);
    EXPECT_EQ(table.State(), dsInactive);
    // A closed table's field reads as empty text, not as the value last shown.
    EXPECT_EQ(value("TITLE"), "");
    table.setActive(true);
    // The assigned "Lost" was held in the pending change and did not reach the file.
    EXPECT_EQ(value("TITLE"), "Harbour news");
    // The record lock went with the change: the record can be edited again.
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
}

TEST_F(TableTest, AssignmentsAreCutToTheFieldSizeAndAtANul)
{
    // Leading blanks are kept and trailing ones are lost, since blanks also pad the column. The
    // MONTH text is first cut to 10 characters, "Août 2019 " with its blank, and then reads back
    // as the 9 characters "Août 2019".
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
        SCOPED_TRACE(c.field + (": " + c.text.toStdString()));
        table.setActive(false);
        // A single record keeps the stored column to one value, which is the one assigned.
        write({kThree[0]});
        table.setActive(true);
        table.Edit();
        table.FieldValues[c.field] = c.text;
        // The cut already shows on assignment, before Post, so what a user sees while editing is
        // what will be stored.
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
    // The middle record goes, and 20201112 moves up from row 2 to row 1. The row number stays the
    // same while the record under it changes.
    table.Delete();
    EXPECT_EQ(value("KEY"), "20201112");
    EXPECT_EQ(table.currentRow(), 1);
    table.Delete(); // the last record: the new last one is current
    EXPECT_EQ(value("KEY"), "20180103");
    table.Delete();
    // With the last record gone there is nothing to be current: the table is at its end, fields
    // read as empty, and another Delete is refused.
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(value("KEY"), "");
    EXPECT_THAT([&] { table.Delete(); }, ThrowsMessage<data::DatabaseError>(StrEq(kEmpty)));
    EXPECT_TRUE(stored("KEY").empty());
}

TEST_F(TableTest, EmptyTableOnAnOpenTableLeavesItOpenAndEmpty)
{
    write(kThree);
    table.setActive(true);
    // The table must remain usable without being reopened, which the append and post further down
    // confirm.
    table.EmptyTable();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(value("KEY"), "");
    table.Append();
    table.FieldValues["KEY"] = "20200101";
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(stored("KEY"), std::vector<std::string>{"20200101"});
}

TEST_F(TableTest, EmptyTableOnAClosedTableEmptiesTheFile)
{
    write(kThree);
    // The call works on the file without leaving the component open, so its state is still
    // dsInactive afterwards.
    table.EmptyTable();
    EXPECT_EQ(table.State(), dsInactive);
    EXPECT_TRUE(stored("KEY").empty());
    table.setActive(true);
    EXPECT_TRUE(table.Eof());
}

// A field's value read as ANSI text and stored as ANSI text (AsAnsi, setAsAnsi), or copied from
// the field (setFrom), against the string path (AsString assigned through FieldValues): the same
// text read, and the same record bytes stored, or the same refusal, whatever the widths, sizes
// and code pages of the two tables.
class FieldAnsiTest : public testing::Test
{
protected:
    // What one copy leaves behind. Outcomes of the three ways of copying are compared member by
    // member, so a difference on screen, in the refusal or in the file's bytes is caught.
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
        // The header's length stands in bytes 8 and 9, low byte first: 0x61 0x01 gives 0x61 +
        // 0x100 = 353. The casts matter because char may be signed, and a byte such as 0xC1 would
        // otherwise turn negative.
        const int header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
        return bytes.mid(header);
    }

    // The way a value travels: as a QString through FieldValues, as ANSI bytes, or straight from
    // field to field.
    enum class Path { String, Ansi, Field };

    // Writes an empty destination table, appends a row whose TEXT gets the source's value by the
    // given path and posts it.
    static Outcome copy(const data::StringField &from, int width, int size, uint8_t driver,
                        Path path)
    {
        // The destination is written anew for each copy, so its bytes depend on nothing but the
        // value and the chosen widths, size and driver.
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
        Outcome outcome;
        // Read before Post, so the value is known even when the post is then refused.
        outcome.value = text->AsString().toStdString();
        outcome.holdsNul = text->HoldsNul();
        try {
            dest.Post();
        } catch (const std::exception &e) {
            outcome.refusal = e.what();
            // A refused post leaves the table in dsInsert. Cancelling drops that row before the
            // table is closed.
            dest.Cancel();
        }
        // Closed before the file is read, so that the bytes compared are those of a finished
        // table.
        dest.setActive(false);
        outcome.records = storedRecords("DEST.DBF");
        return outcome;
    }

    // Gives SRC.DBF and DEST.DBF a folder of their own. As a fixture member it outlives the tables
    // declared in a test body, so they are closed before the folder is removed.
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
    struct Source
    {
        uint8_t driver;
        // In the order of texts, with the rest after a NUL and the trailing blanks already gone.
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
        // width is the column's in the file and size the field's in the component. The smaller of
        // the two limits the text.
        int width;
        int size;
        uint8_t driver;
    };
    const Destination destinations[] = {
        {30, 30, 0x57}, // the same as the source
        {12, 12, 0x57}, // narrower: cut
        {40, 40, 0x57}, // wider: padded
        {30, 8, 0x57},  // a field size below the column's width
        {30, 30, 0x01}, // code page 437: no euro sign, no OE ligatures
        {30, 30, 0x02},
    };
    int refused = 0;
    for (const Source &source : sources) {
        std::vector<std::vector<std::string>> rows;
        // Keys run from K10 to K17, all of the same length, so tag order equals the order of texts
        // and the reading loop can pair them by index.
        for (size_t i = 0; i < texts.size(); ++i) {
            // Code page 850 cannot hold the fifth text: its row stays blank.
            rows.push_back({"K" + std::to_string(10 + i), source.driver == 0x02 && i == 4 ? std::string() : texts[i]});
        }
        testing_data::writeTable("SRC.DBF", {{"KEY", 'C', 10}, {"TEXT", 'C', 30}}, rows,
                                 {{"KEY", "KEY"}}, source.driver);
        {
            // The special bytes are put straight into the closed file. The inner block ends the
            // QFile before the table opens the same file.
            QFile file(QStringLiteral("SRC.DBF"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            const int header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
            QByteArray records = bytes.mid(header);
            // Both replacements swap one byte for one byte, so the record length holds. The keys
            // contain neither sign, so the KEY tag still matches the records.
            records.replace('@', '\0').replace('~', '\xB3');
            ASSERT_TRUE(file.seek(header) && file.write(records) == records.size());
        }
        data::Table src{"Source", "SRC.DBF", "KEY"};
        new data::StringField(&src, "KEY", 10);
        const data::StringField *text = new data::StringField(&src, "TEXT", 30);
        src.setActive(true);
        // The index and the current record advance together; leaving out Next would compare the
        // first record with every text.
        for (size_t i = 0; i < texts.size(); ++i, src.Next()) {
            SCOPED_TRACE("driver " + std::to_string(source.driver) + ", text " + std::to_string(i));
            // Settles that the source reads as expected first. Otherwise the ways of copying could
            // agree with each other on a wrong text.
            ASSERT_EQ(text->AsString().toStdString(), source.reads[i].toStdString());
            // The direct read must give the same bytes as going through a QString, including the
            // '?' for a character that Windows-1252 lacks.
            EXPECT_EQ(text->AsAnsi().toByteArray(), data::toAnsi(text->AsString()));
            for (const Destination &d : destinations) {
                SCOPED_TRACE("width " + std::to_string(d.width) + ", size " + std::to_string(d.size) +
                             ", driver " + std::to_string(d.driver));
                // The string path is the reference that the other two are measured against.
                const Outcome byString = copy(*text, d.width, d.size, d.driver, Path::String);
                const Outcome byAnsi = copy(*text, d.width, d.size, d.driver, Path::Ansi);
                const Outcome byField = copy(*text, d.width, d.size, d.driver, Path::Field);
                for (const Outcome *other : {&byAnsi, &byField}) {
                    EXPECT_EQ(other->value, byString.value);
                    EXPECT_EQ(other->holdsNul, byString.holdsNul);
                    EXPECT_EQ(other->refusal, byString.refusal);
                    EXPECT_EQ(other->records, byString.records);
                }
                // For "  leading and trailing", a width of 12 leaves "  leading an", and a size of
                // 8 in a column of 30 leaves "  leadin".
                EXPECT_EQ(byAnsi.value, source.reads[i].left(std::min(d.width, d.size)).toStdString());
                // Counted once per combination, on the ANSI path; the comparisons above have
                // already matched its refusal with the other two.
                refused += !byAnsi.refusal.empty();
            }
        }
    }
    // From the Windows-1252 source: the euro sign into code pages 437 and 850, the superscript
    // three into 437.
    EXPECT_EQ(refused, 3);
}

// Checks the ANSI read while closed, after opening and after a move, then that both direct
// assignments need a pending change.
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
    // Rows count from 0, so this is the second record, K2.
    table.moveTo(1);
    EXPECT_EQ(text->AsAnsi().toByteArray(), "second one");
    // The same refusal as for FieldValues, here under this table's name, Source.
    EXPECT_THAT([&] { text->setAsAnsi("x"); },
                ThrowsMessage<data::DatabaseError>(StrEq("Source: Dataset not in edit or insert mode")));
    EXPECT_THAT([&] { key->setFrom(*text); },
                ThrowsMessage<data::DatabaseError>(StrEq("Source: Dataset not in edit or insert mode")));
    // A value copied within the record it lies in.
    table.Edit();
    // Source and destination lie in the same record, so the write must not spoil the bytes being
    // read. "second one" has exactly 10 characters and fills KEY without a cut.
    key->setAsAnsi(text->AsAnsi());
    EXPECT_EQ(key->AsString(), "second one");
    // The bytes from position 7 on, "one", are moved to the front of the field they lie in. The
    // shorter value must also clear the rest, or the tail of "second one" would remain.
    text->setAsAnsi(text->AsAnsi().sliced(7));
    EXPECT_EQ(text->AsString(), "one");
    table.Post();
    // File order, not tag order: the record keeps its place although its key has changed.
    EXPECT_EQ(testing_data::storedColumn("SRC.DBF", "KEY"), (std::vector<std::string>{"K1", "second one"}));
    EXPECT_EQ(testing_data::storedColumn("SRC.DBF", "TEXT"), (std::vector<std::string>{"first", "one"}));
}

// A character that ANSI text lacks would be stored as '?': the assignment is refused and the
// record keeps its value, unless the character lies past what the field keeps.
TEST_F(TableTest, AssigningACharacterAnsiLacksIsRefusedWhereTheFieldWouldKeepIt)
{
    struct Case {
        const char *name;
        const char *field;
        QString text;
        const char *refusal; // nullptr: stored
        QString kept;
    };
    // In the first case ó is ANSI and the last letter is not, yet the message names the first
    // offending character. The emoji takes two QChars but is reported as the one code point
    // U+1F600. In the last two cases the l-stroke lies beyond the two characters MO keeps, or
    // behind the NUL, and is cut off before it matters.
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
        // Saved because a refused assignment must leave the field as it was, not empty or half
        // written.
        const QString before = value(c.field);
        if (c.refusal) {
            EXPECT_THAT([&] { table.FieldValues[c.field] = c.text; },
                        ThrowsMessage<data::DatabaseError>(StrEq(c.refusal)));
            EXPECT_EQ(value(c.field), before);
            // A refused assignment must not mark the record as changed, or settling would post a
            // change that holds nothing new.
            EXPECT_FALSE(table.Modified());
        } else {
            table.FieldValues[c.field] = c.text;
            EXPECT_EQ(value(c.field), c.kept);
        }
        // The cases share one open table. Cancelling returns it to browsing with the record as
        // stored, so the next Edit starts from the same values.
        table.Cancel();
    }
}

} // namespace
