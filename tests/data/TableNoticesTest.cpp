// SPDX-License-Identifier: MIT
// What the table component tells its data sources: the notice of each operation, the controls'
// suspension counter, batches told to the controls at their end, and large tables whose row
// count starts as the header's and is corrected (and told) when the order's end is reached.
#include "TableFixture.h"

#include "DataSource.h"
#include "DatabaseError.h"

#include <QObject>
#include <QSignalSpy>

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// Every notice a data source gives, in order, as a line of text each.
class NoticeLog
{
public:
    // The log keeps a reference to the source, so the source has to be declared before it and
    // outlive it.
    explicit NoticeLog(data::DataSource &source) : m_source(source)
    {
        using S = data::DataSource;
        QObject::connect(&source, &S::dataChanged, [this] { m_lines.push_back("data"); });
        QObject::connect(&source, &S::stateChanged, [this] { m_lines.push_back("state"); });
        QObject::connect(&source, &S::recordChanged, [this] { m_lines.push_back("record"); });
        // This is a handler and not a signal: the source calls it to have controls hand over text
        // still being typed. Its "update" line shows where in the sequence that request comes.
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
    // The handler captures this log, so it is taken off the source before the log goes.
    ~NoticeLog() { m_source.setPendingTextHandler(&m_owner, nullptr); }
    NoticeLog(const NoticeLog &) = delete;
    NoticeLog &operator=(const NoticeLog &) = delete;
    // Hands over the lines and leaves the log empty, so each check sees only what came since the
    // one before.
    std::vector<std::string> take() { return std::exchange(m_lines, {}); }

private:
    data::DataSource &m_source;
    QObject m_owner; // the log's pending-text handler, asked as a grid is
    std::vector<std::string> m_lines;
};

// Each case brings the table to a starting point with setup, throws away the notices of that, and
// then compares the exact lines that op alone causes, order included.
TEST_F(TableTest, DataSourceIsToldWhatChanged)
{
    using Op = std::function<void(data::Table &)>;
    using Lines = std::vector<std::string>;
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
             // Moving to row 1 first makes the row numbers in the notices tell: an Insert that
             // reported row 0 or the end would fail.
             t.setActive(true);
             t.Next();
         },
         [](data::Table &t) { t.Insert(); },
         {"insert? 1", "inserted 1", "state", "current 1"}},
        {"Cancel a new record",
         [](data::Table &t) {
             // The new row stands at 1 before 20190507. Cancel removes it, and that record is then
             // row 1 again, so the current row is told as 1.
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
             // The change makes this a real post: pending text is asked for first, so that it can
             // still go into the record, and the rows are refreshed before the state is told.
             t.setActive(true);
             t.Edit();
             t.FieldValues["MO"] = "02";
         },
         [](data::Table &t) { t.Post(); },
         {"update", "data", "state"}},
        {"Next settles first",
         [](data::Table &t) {
             // Nothing is assigned after Edit, so Next asks for pending text and then gives the
             // edit up, with the same "state" and "record" as Cancel, before it moves.
             t.setActive(true);
             t.Edit();
         },
         [](data::Table &t) { t.Next(); },
         {"update", "state", "record", "current 1"}},
        {"Delete",
         [](data::Table &t) {
             // Deleting row 1 brings 20201112 up into its place, so the current row is told as 1
             // once more.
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
        // The previous case may have left the table open, so it is closed before its file is
        // written again.
        table.setActive(false);
        write(kThree);
        // The source and the log live for one case only, so no notice of a later case reaches an
        // earlier log.
        data::DataSource source(&table);
        NoticeLog log(source);
        c.setup(table);
        // Drops what setup caused.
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

    table.DisableControls();
    table.DisableControls();
    table.Next();
    table.First();
    table.EnableControls();
    // Two calls of DisableControls need two of EnableControls; the first only lowers the counter
    // from 2 to 1.
    EXPECT_EQ(data.count(), 0); // still frozen
    EXPECT_EQ(current.count(), 0);
    table.EnableControls();
    // Next and First were not told one by one. A single dataChanged stands for both, and as the
    // table was dsBrowse before and after, no stateChanged comes with it.
    EXPECT_EQ(data.count(), 1); // refreshed once
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(current.count(), 0);
    // The counter stops at zero. If it went below, a later DisableControls would no longer suspend
    // the controls.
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

    // The state at this moment is kept and compared with the one found at the last EnableControls.
    // Here closed has become dsBrowse, so stateChanged is told along with the refresh.
    table.DisableControls(); // recorded closed
    table.setActive(true);
    EXPECT_EQ(state.count(), 0);
    table.EnableControls();
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(data.count(), 1); // the controls learn that the table is open

    table.DisableControls(); // recorded dsBrowse
    table.Edit();
    table.EnableControls();
    // The counts run on from above: dsBrowse to dsEdit adds one state notice and one refresh.
    EXPECT_EQ(state.count(), 2);
    EXPECT_EQ(data.count(), 2);
}

// The results table in a scratch folder, holding one row under a unique KEY tag, open, with a
// data source.
struct OneRowResults {
    OneRowResults()
    {
        // The last flag of the tag makes it unique, which is what lets the tests provoke a key
        // violation with 20190507.
        testing_data::writeTable("Search.DBF", testing_data::articleColumns(),
                                 {{"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"}},
                                 {{"KEY", "KEY", false, true}});
        testing_data::addArticleFields(results);
        results.setActive(true);
    }
    // Declared first, so the folder is there before the table is opened and is given up only after
    // the source and the table are gone.
    testing_data::WorkDir dir;
    data::Table results{"SearchTable", "Search.DBF", "KEY"};
    data::DataSource source{&results};
};

TEST(TableBatchTest, PostsOfABatchReachTheFileTogetherAndEachFailsAsAlone)
{
    OneRowResults open;
    data::Table &results = open.results;
    data::DataSource &source = open.source;
    // Adds one record through the component, as a search filling its results would. If Post
    // throws, the table stays in dsInsert and the caller has to cancel.
    auto post = [&](const char *key, const char *title) {
        results.Append();
        results.FieldValues["KEY"] = key;
        results.FieldValues["TITLE"] = title;
        results.Post();
    };

    results.beginBatch();
    // The log starts after beginBatch, so it holds only what happens inside the batch.
    NoticeLog log(source);
    post("20200101", "Harbour news");
    post("20180103", "Syntax of rules");
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update"}))
        << "only the requests for pending text reach the controls during a batch";
    // The component itself already counts the posted records, one from the file and two from the
    // batch, and stands on the last one posted.
    EXPECT_EQ(results.RecordCount(), 3);
    EXPECT_EQ(results.FieldByName("KEY")->AsString(), "20180103");
    // The record count in the file's header (bytes 4-7): another program sees nothing yet (it
    // cannot even open the table while the batch holds the change locks).
    auto countInFile = [] {
        // Read with plain stdio, past the engine, because the engine's own view already includes
        // the batch.
        std::FILE *file = std::fopen("Search.DBF", "rb");
        unsigned char header[8] = {};
        const size_t got = file ? std::fread(header, 1, sizeof header, file) : 0;
        if (file)
            std::fclose(file);
        // The count is stored lowest byte first: 1, 0, 0, 0 gives 1. A file that cannot be opened
        // or is too short gives -1, which no check here expects.
        return got == sizeof header ? header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24 : -1;
    };
    EXPECT_EQ(countInFile(), 1) << "nothing reaches the file before the batch ends";

    // A key the unique tag holds already is refused at Post, as without a batch.
    EXPECT_THAT([&] { post("20190507", "Tax again"); },
                ThrowsMessage<data::EngineError>(StrEq("Key violation.\r\nIndex: KEY\r\nTable: Search.DBF")));
    // The refused record is still being added, so it must be cancelled before the next Append.
    EXPECT_EQ(results.State(), dsInsert);
    results.Cancel();
    post("20210202", "Night trains");
    // One "update" is from the refused Post and one from the Post of 20210202. The Cancel between
    // them tells the controls nothing during the batch.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update"}));
    results.endBatch();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"state", "data"})) << "told once, at the end";
    EXPECT_EQ(results.currentRow(), 3);
    EXPECT_EQ(results.FieldByName("KEY")->AsString(), "20210202");

    // The file keeps the order of posting, after the row that was there. The refused second
    // 20190507 has left no record behind.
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
    // The log starts before the batch here, so it also shows that beginBatch itself tells nothing.
    NoticeLog log(source);
    results.beginBatch();
    results.Append();
    results.FieldValues["KEY"] = "20200101";
    results.Post();
    results.Append();
    results.FieldValues["KEY"] = "20190507";
    EXPECT_THROW(results.Post(), data::EngineError);
    // The batch ends with the refused row still open. Ending it neither posts nor drops that row;
    // it writes the good record and tells the controls to read everything again.
    results.endBatch();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"update", "update", "state", "data"}));
    EXPECT_EQ(results.State(), dsInsert);
    // Two stored records and the row being added, which an Append shows last, at row 2.
    EXPECT_EQ(results.rowCount(), 3);
    EXPECT_EQ(results.currentRow(), 2);
    results.Cancel();
    // The controls learned of row 2 from the refresh at the batch's end, so its removal can be
    // told as a single row. The table goes back to row 1, 20200101.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remove? 2", "removed 2", "state", "current 1"}));
    EXPECT_EQ(results.rowCount(), 2);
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
    // Leaves an unposted record open, so the closing meets both a batch and a new row.
    results.Append();
    results.setActive(false);
    // There is no "update" line: closing does not ask for pending text, since the new record is
    // not going to be posted.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"state", "data"}));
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
    // One record in 50 is deleted: 70000 / 50 is 1400, which leaves 68600.
    static constexpr qint64 kLive = kRecords - kRecords / 50;

    // Members are built in the order they are declared, so the scratch folder exists before the
    // file is written. The keys returned are those of the live records in tag order.
    LargeTableTest() : keys(testing_data::writeLargeTable("BIG.DBF", kRecords, 50))
    {
        testing_data::addLargeTableFields(table);
        // What a grid would count: the rows it was told of, one by one.
        QObject::connect(&source, &data::DataSource::dataChanged, [this] { gridRows = table.rowCount(); });
        QObject::connect(&source, &data::DataSource::rowCountChanged, [this] { gridRows = table.rowCount(); });
        // Rows added and removed are counted by hand, without asking the table, so a notice left
        // out or given twice shows as a wrong gridRows.
        QObject::connect(&source, &data::DataSource::rowInserted, [this] { ++gridRows; });
        QObject::connect(&source, &data::DataSource::rowRemoved, [this] { --gridRows; });
    }
    QString key() const { return table.FieldByName("KEY")->AsString(); }
    QString keyAt(size_t i) const { return QString::fromStdString(keys.at(i)); }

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
    EXPECT_FALSE(table.rowCountExact());
    // The header's 70000 still includes the 1400 deleted records, which is why the count is not
    // yet called exact.
    EXPECT_EQ(table.rowCount(), qint64(kRecords));
    EXPECT_EQ(key(), keyAt(0));
    EXPECT_EQ(table.valueAt(1, table.FieldByName("KEY")), keyAt(1));
    EXPECT_EQ(table.RecordCount(), kLive) << "RecordCount reads the rest of the order";
    EXPECT_TRUE(table.rowCountExact());
    EXPECT_EQ(table.rowCount(), kLive);
    // First tells dataChanged, which sets gridRows from the corrected count at once, and it brings
    // the table back to row 0.
    table.First();
    EXPECT_EQ(gridRows, table.rowCount());
    EXPECT_EQ(key(), keyAt(0));
}

TEST_F(LargeTableTest, EveryRecordDeletedOpensEmpty)
{
    table.setActive(false);
    // Deleting one record in 1 deletes them all, so no keys come back.
    ASSERT_TRUE(testing_data::writeLargeTable("BIG.DBF", kRecords, 1).empty());
    table.setActive(true);
    // Looking for a first live record runs through the whole order, so the count is exact at
    // opening: 0, although the header says 70000.
    EXPECT_TRUE(table.rowCountExact());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.currentRow(), -1);
    EXPECT_EQ(key(), "");
}

TEST_F(LargeTableTest, ReachingTheEndCorrectsTheCountAndTellsTheControls)
{
    using Op = std::function<void(data::Table &)>;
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
             // Row 68599 is the last live one. Next finds nothing after it, so the row stays and
             // Eof turns true.
             t.moveTo(kLive - 1);
             t.Next();
         }, kLive - 1, keyAt(size_t(kLive - 1)), kLive, true},
        {"Append after the last real row", [](data::Table &t) {
             // The new row comes after the 68600 real ones and not after the header's 70000, so
             // its number is 68600. Its key sorts last, and it keeps that row after Post.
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
        // Every case must begin with the estimated count, or the check for an exact one after op
        // would prove nothing.
        ASSERT_FALSE(table.rowCountExact());
        c.op(table);
        EXPECT_TRUE(table.rowCountExact());
        EXPECT_EQ(table.rowCount(), c.rows);
        EXPECT_EQ(table.currentRow(), c.row);
        EXPECT_EQ(key(), c.key);
        EXPECT_EQ(table.Eof(), c.eof);
        // A control may read a row while it is painting, so a correction found by valueAt is told
        // later. No event loop runs here, so gridRows still holds the old count in that case.
        if (std::string(c.name) != "a row past the end read") { // told after the current event
            EXPECT_EQ(gridRows, table.rowCount()) << "the controls know the real rows";
        }
        // c.rows is the first row past the real end, and it must read as empty even though the
        // header once promised more rows.
        EXPECT_EQ(table.valueAt(c.rows, table.FieldByName("KEY")), "");
        table.setActive(false);
        // Writes the file afresh, as some cases change it. The expected keys were taken before the
        // loop, so the new file has to hold the same ones.
        keys = testing_data::writeLargeTable("BIG.DBF", kRecords, 50);
    }
}

} // namespace
