// SPDX-License-Identifier: MIT
// Changes to a table with a production index: the order of the chosen tag follows every append,
// edit, delete and empty without a re-walk, the index stays in agreement with the data, the files
// stay what other dBase software reads, and a failing disk leaves old or new content that agrees.
#include "EngineError.h"
#include "io/FaultInjection.h"
#include "support/TempDir.h"
#include "scan/AnchorFilter.h"
#include "scan/RecordPass.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

using namespace engine;
using testsupport::TempDirTest;

namespace {

// The widths add up to 332 bytes, so a record with its leading deletion flag takes 333. TITLE is
// the column at index 3, which the search tests below pass as a bare number, so a column put in
// front of it breaks them.
const std::vector<ColumnSpec> kArticle = {
    {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
    {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
};

// Gives each test its own ARTS.DBF in the temporary directory, made by make() and filled with
// images from article(). keys() reads the whole table back in tag order, so a test can compare it
// with a plain sorted list.
class TableChangeTest : public TempDirTest {
protected:
    // Armed faults live outside the table, so a test that stops early would otherwise leave them
    // to fail the disk calls of the next one.
    void TearDown() override { faults::reset(); }

    // Creates the files, drops the table that create() returns and opens them again by path, so
    // the tests work on what reached the disk. The default tag is given as Key and asked for as
    // KEY, which also exercises the search for a tag without regard to case.
    std::unique_ptr<Table> make(std::vector<MdxFile::TagSpec> tags = {{"Key", "KEY"}}, const char *order = "KEY")
    {
        Table::create(tmp.file("ARTS.DBF"), kArticle, 0x57, tags);
        auto t = Table::open(tmp.file("ARTS.DBF"), std::string(order));
        t->setDurable(false);
        return t;
    }

    // Builds a record image without storing it; the caller passes it to append or update. Fields
    // not set here keep what blankRecord() gave them. YEAR takes the first four characters of the
    // key, so 20030101 gives 2003.
    std::vector<uint8_t> article(Table &t, const std::string &key, const std::string &title = "A title")
    {
        std::vector<uint8_t> image = t.blankRecord();
        t.setFieldText(image.data(), *t.layout().find("KEY"), key);
        t.setFieldText(image.data(), *t.layout().find("TITLE"), title);
        t.setFieldText(image.data(), *t.layout().find("YEAR"), key.substr(0, 4));
        return image;
    }

    // The keys in the table's order, read back through positions.
    std::vector<std::string> keys(Table &t)
    {
        std::vector<std::string> out;
        for (uint64_t pos = 0; pos < t.rowCount(); ++pos) {
            const uint32_t recno = t.recnoAt(pos);
            // Checks the reverse lookup for every position too: recnoAt and positionOf must be
            // each other's inverse, or a cursor placed by record number would land on another row.
            EXPECT_EQ(t.positionOf(recno), std::optional<uint64_t>(pos));
            out.push_back(t.fieldText(t.readRecord(recno).data(), *t.layout().find("KEY")));
        }
        return out;
    }
};

TEST_F(TableChangeTest, CreateWritesADbaseIvTableWithItsProductionIndex)
{
    make();
    const std::vector<uint8_t> dbf = testsupport::readFile(tmp.file("ARTS.DBF"));
    // A 32-byte header, seven column descriptors of 32 bytes and one terminator make 257 bytes;
    // the end-of-file mark at offset 257 makes 258.
    ASSERT_EQ(dbf.size(), 258u);
    EXPECT_EQ(dbf[0], 0x03);
    // Both lengths are 16-bit numbers with the low byte first: the header's 257 is at offset 8,
    // and the record's 333, the 332 bytes of fields plus the deletion flag, at offset 10.
    EXPECT_EQ(dbf[8] | dbf[9] << 8, 257);
    EXPECT_EQ(dbf[10] | dbf[11] << 8, 333);
    // Byte 28 tells dBase readers that a production index belongs to the table, and byte 29 holds
    // the language driver passed to create().
    EXPECT_EQ(dbf[28], 1);
    EXPECT_EQ(dbf[29], 0x57);
    EXPECT_EQ(dbf[257], 0x1A);
    const std::vector<uint8_t> mdx = testsupport::readFile(tmp.file("ARTS.MDX"));
    EXPECT_EQ(mdx[31], 0x57) << "the index names the table's language driver";
    auto t = Table::open(tmp.file("ARTS.DBF"), std::string("key"));
    // The tag was created as Key and opened as key, yet it is stored in capitals.
    EXPECT_EQ(t->index()->tag(0).name, "KEY");
    EXPECT_EQ(t->rowCount(), 0u);
}

TEST_F(TableChangeTest, CreateRefusesAnExistingTableAndBadColumns)
{
    make();
    try {
        Table::create(tmp.file("ARTS.DBF"), kArticle, 0x57, {{"KEY", "KEY"}});
        FAIL();
    } catch (const EngineError &e) {
        // The message names the file without its directory, so the expected text doesn't depend on
        // where the temporary directory lies.
        EXPECT_EQ(e.words(), "Table already exists.\nTable: ARTS.DBF");
    }
    // Each case breaks one rule, so the wording shows which check refused it. A and a count as the
    // same name, and TOOLONGNAME has 11 letters, one more than a column name may have.
    const struct {
        std::vector<ColumnSpec> columns;
        const char *words;
    } cases[] = {
        {{}, "Invalid table definition: no columns.\nTable: B.DBF"},
        {{{"A", 'C', 0}}, "Invalid table definition: column A must be 1 to 254 characters wide.\nTable: B.DBF"},
        {{{"A", 'C', 2}, {"a", 'C', 2}}, "Invalid table definition: column A is named twice.\nTable: B.DBF"},
        {{{"TOOLONGNAME", 'C', 2}},
         "Invalid table definition: column name \"TOOLONGNAME\" is not 1 to 10 letters, digits or _ starting with a "
         "letter.\nTable: B.DBF"},
        {{{"M", 'M', 10}}, "Invalid table definition: column M has a type other than C, N, F, D or L.\nTable: B.DBF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        try {
            Table::create(tmp.file("B.DBF"), c.columns, 0x57, {});
            ADD_FAILURE();
        } catch (const EngineError &e) {
            EXPECT_EQ(e.words(), c.words);
        }
        // A refused definition must leave no file behind, since a half-made B.DBF would make the
        // next case fail with the message for an existing table.
        EXPECT_FALSE(::access(tmp.file("B.DBF").c_str(), F_OK) == 0);
    }
}

TEST_F(TableChangeTest, OrderFollowsAppendsEditsAndDeletesWithoutRewalking)
{
    auto t = make();
    std::mt19937 random(7);
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string key = std::to_string(19900000 + static_cast<int>(random() % 500) * 100);
        t->append(article(*t, key).data());
        expected.push_back(key);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys(*t), expected);

    // Re-key every tenth record (moving it past the end, before the start or into the middle),
    // delete every seventh.
    for (uint32_t recno = 1; recno <= 300; recno += 10) {
        std::vector<uint8_t> image = t->readRecord(recno);
        const std::string old = t->fieldText(image.data(), *t->layout().find("KEY"));
        const uint32_t base[] = {20200000, 19800000, 19920000};
        const std::string now = std::to_string(base[(recno / 10) % 3] + recno);
        // Where the caller saw the row: right, another row's place, past the end, or not known.
        const uint64_t where = *t->positionOf(recno);
        const uint64_t seen[] = {where, where == 0 ? 1 : where - 1, t->rowCount() + 5, UINT64_MAX};
        t->lockRecord(recno);
        uint64_t at = 0;
        t->update(recno, article(*t, now).data(), nullptr, &at, seen[(recno / 10) % 4]);
        t->unlockRecord(recno);
        EXPECT_EQ(std::optional<uint64_t>(at), t->positionOf(recno)) << "the update tells where the row went";
        expected.erase(std::find(expected.begin(), expected.end(), old));
        expected.insert(std::upper_bound(expected.begin(), expected.end(), now), now);
    }
    // Onto a key other rows hold (the row goes after them), and a change that keeps the key,
    // whose row stays where it was: no position to tell.
    for (uint32_t recno : {5u, 6u}) {
        const std::string old = t->fieldText(t->readRecord(recno).data(), *t->layout().find("KEY"));
        const std::string now = recno == 5 ? expected[expected.size() / 2] : old;
        uint64_t at = 0;
        t->update(recno, article(*t, now, "Another title").data(), nullptr, &at);
        EXPECT_EQ(at, recno == 5 ? *t->positionOf(recno) : UINT64_MAX);
        expected.erase(std::find(expected.begin(), expected.end(), old));
        expected.insert(std::upper_bound(expected.begin(), expected.end(), now), now);
    }
    for (uint32_t recno = 7; recno <= 300; recno += 7) {
        const std::string key = t->fieldText(t->readRecord(recno).data(), *t->layout().find("KEY"));
        t->deleteRecord(recno);
        expected.erase(std::find(expected.begin(), expected.end(), key));
    }
    t->deleteRecord(7);   // already deleted: no error
    t->deleteRecord(999); // beyond the table: no error
    EXPECT_EQ(keys(*t), expected);
    EXPECT_EQ(t->check(), std::nullopt);

    // A fresh opening walks the tag to the same order.
    auto again = Table::open(tmp.file("ARTS.DBF"), std::string("Key"));
    EXPECT_EQ(keys(*again), expected);
}

TEST_F(TableChangeTest, DescendingTagAndSeveralTagsAreKeptRight)
{
    // The third member of a tag's specification makes it descending. KEY and KEYDESC share one
    // expression, so each change has to be entered in both directions, and TITLEUP adds a computed
    // key.
    auto t = make({{"KEY", "KEY"}, {"KEYDESC", "KEY", true}, {"TITLEUP", "UPPER(SUBSTR(TITLE,1,20))"}}, "KEYDESC");
    for (const char *key : {"19990101", "20010101", "19980101", "20000101"})
        t->append(article(*t, key, std::string("title ") + key).data());
    EXPECT_EQ(keys(*t), (std::vector<std::string>{"20010101", "20000101", "19990101", "19980101"}));
    // Record 3 held 19980101, the last row in descending order; with 20050101 it becomes the
    // first. Its title changes to the default one at the same time, which moves it in TITLEUP as
    // well.
    t->update(3, article(*t, "20050101").data());
    EXPECT_EQ(keys(*t), (std::vector<std::string>{"20050101", "20010101", "20000101", "19990101"}));
    EXPECT_EQ(t->check(), std::nullopt);
    // Changes the order of a table that is already open, so the rows must come from a tag that was
    // kept up to date while another one was in use.
    t->setOrder(std::string("titleup"));
    EXPECT_EQ(keys(*t), (std::vector<std::string>{"20050101", "19990101", "20000101", "20010101"}))
        << "upper-cased titles: A TITLE (record 3, now key 20050101), TITLE 19990101, TITLE 20000101, ...";
}

TEST_F(TableChangeTest, EmptyKeepsTheTagsAndAppendsWorkAfterwards)
{
    auto t = make();
    for (int i = 0; i < 100; ++i)
        t->append(article(*t, std::to_string(20000000 + i)).data());
    t->empty();
    EXPECT_EQ(t->rowCount(), 0u);
    EXPECT_EQ(t->recordCount(), 0u);
    // Back to the size of a newly created table: 257 bytes of header and the end-of-file mark.
    EXPECT_EQ(testsupport::readFile(tmp.file("ARTS.DBF")).size(), 258u);
    EXPECT_EQ(t->check(), std::nullopt);
    // Emptying an empty table writes nothing at all: not the files, not the journal.
    const std::string files[] = {"ARTS.DBF", "ARTS.MDX", "ARTS.DBF-journal"};
    std::vector<std::vector<uint8_t>> before;
    for (const std::string &f : files)
        before.push_back(testsupport::readFile(tmp.file(f)));
    t->empty();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(testsupport::readFile(tmp.file(files[i])), before[i]) << files[i];
    t->append(article(*t, "19990909").data());
    EXPECT_EQ(keys(*t), (std::vector<std::string>{"19990909"}));
    // Empties the table by its path while t still has it open, so the result is judged through a
    // fresh opening and not through t.
    Table::emptyFile(tmp.file("ARTS.DBF"));
    auto again = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
    EXPECT_EQ(again->rowCount(), 0u);
    EXPECT_EQ(again->check(), std::nullopt);
}

TEST_F(TableChangeTest, FindContainsFoldsAToZAndGivesPositionsInTagOrder)
{
    auto t = make();
    // Titles in Windows-1252: \xFC is u with diaeresis, \xDC its capital.
    t->append(article(*t, "20030101", "The Harbour of Z\xFCrich").data()); // position 2
    t->append(article(*t, "20010101", "harbours and HARBOURS").data());    // position 0
    t->append(article(*t, "20020101", "Nothing here").data());             // position 1
    t->append(article(*t, "20040101", "Z\xDCRICH at night").data());       // deleted below
    t->deleteRecord(4);
    const size_t title = 3;
    // Record 2 holds the word twice but is listed once. Its key 20010101 puts it at position 0,
    // ahead of record 1 at position 2, so the result follows the tag and not the record numbers.
    EXPECT_EQ(t->findContains(title, "HARBOUR"), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(t->findContains(title, "harbour"), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(t->findContains(title, "Z\xDC" "RICH"), (std::vector<uint64_t>{}))
        << "the capital u with diaeresis does not fold: only a to z do, and record 4 is deleted";
    EXPECT_EQ(t->findContains(title, "Z\xFCrich"), (std::vector<uint64_t>{2}));
    // An empty pattern finds no row, although a plain substring search would find it in each of
    // them.
    EXPECT_EQ(t->findContains(title, ""), (std::vector<uint64_t>{}));
}

TEST_F(TableChangeTest, FindContainsAgreesWithAPlainScanAcrossBlocksAndFieldEdges)
{
    // Titles of a few letters in both cases, so that almost every byte is a hit of the pattern's
    // anchor or its neighbour (frequent letters and a rare one, which are looked for differently),
    // of every length up to the field's full width, over enough records
    // to span several of the pass's blocks; every tenth record deleted.
    auto t = make();
    std::mt19937 random(7);
    const std::string letters = "aAbBcZz ";
    t->beginBatch();
    for (int i = 0; i < 8000; ++i) {
        std::string title(random() % 4 == 0 ? 254 : random() % 255, ' ');
        for (char &ch : title)
            ch = letters[random() % letters.size()];
        t->append(article(*t, std::to_string(10000000 + random() % 90000000), title).data());
    }
    for (uint32_t recno = 10; recno <= 8000; recno += 10)
        t->deleteRecord(recno);
    t->commitBatch();

    const DbfColumn &title = *t->layout().find("TITLE");
    const size_t column = 3;
    // Each pattern with the processor's widest lanes and with 16 places at a time (and memchr).
    std::vector<std::pair<std::string, bool>> cases;
    for (const bool wide : {true, false})
        for (const std::string pattern : {"a", "C", "ab", "Ba", "cc", "b c", "abc", "CBA", "aab", "a b", "abcab", "z", "az", "Zb", "c z"})
            cases.emplace_back(pattern, wide);
    struct LanesBack {
        ~LanesBack() { scan::allowWideLanes(true); }
    } lanesBack;
    for (const auto &[pattern, wide] : cases) {
        SCOPED_TRACE(pattern + (wide ? " (wide)" : " (narrow)"));
        scan::allowWideLanes(wide);
        std::string folded = pattern;
        for (char &ch : folded)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::vector<uint64_t> expected;
        for (uint64_t pos = 0; pos < t->rowCount(); ++pos) {
            const std::vector<uint8_t> image = t->readRecord(t->recnoAt(pos));
            std::string field(reinterpret_cast<const char *>(image.data() + title.offset), title.width);
            for (char &ch : field)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (field.find(folded) != std::string::npos)
                expected.push_back(pos);
        }
        EXPECT_EQ(t->findContains(column, pattern), expected);
    }
}

TEST_F(TableChangeTest, SearchMatchesReadBackAsTheFilesHoldThemAfterEveryKindOfChange)
{
    // A search keeps copies of its matches; reads must still follow this table's changes, a
    // refused change, and another program's change once the table looks at the files again.
    auto t = make({{"KEY", "KEY", false, true}});
    for (int i = 0; i < 40; ++i)
        t->append(article(*t, std::to_string(20000000 + (i * 17) % 40), i % 3 ? "a needle here" : "hay").data());
    const size_t title = 3;
    const auto key = *t->layout().find("KEY");
    // Reads each record twice, the second time with the flag set, and expects the same bytes.
    // Callers pass positions from the latest search, since a moved record shifts the rows behind
    // it.
    auto readKeys = [&](const std::vector<uint64_t> &positions) {
        std::vector<std::string> out;
        for (uint64_t pos : positions) {
            const uint32_t recno = t->recnoAt(pos);
            const std::vector<uint8_t> cached = t->readRecord(recno);
            EXPECT_EQ(cached, t->readRecord(recno, true)) << "record " << recno;
            out.push_back(t->fieldText(cached.data(), key));
        }
        return out;
    };
    std::vector<uint64_t> found = t->findContains(title, "NEEDLE");
    ASSERT_EQ(found.size(), 26u);
    readKeys(found);

    const uint32_t first = t->recnoAt(found[0]);
    // 20000100 lies above all first keys, so the record leaves the front of the order for its end.
    // The positions in found are stale from here until the search is run again.
    t->update(first, article(*t, "20000100", "a needle moved to the end").data());
    found = t->findContains(title, "needle");
    EXPECT_EQ(readKeys(found).back(), "20000100");

    t->beginBatch();
    const uint32_t second = t->recnoAt(found[0]);
    const uint32_t refused = t->recnoAt(found[1]);
    const std::vector<uint8_t> before = t->readRecord(refused);
    t->update(second, article(*t, "20000101", "a needle in a batch").data());
    EXPECT_EQ(t->fieldText(t->readRecord(second).data(), key), "20000101");
    // The other record took 20000101 earlier in this same batch, so the unique tag must already
    // count changes that aren't committed yet. The refusal must leave this record as it was and
    // the batch fit to be committed.
    EXPECT_THROW(t->update(refused, article(*t, "20000101").data()), EngineError);
    EXPECT_EQ(t->readRecord(refused), before);
    t->commitBatch();
    found = t->findContains(title, "needle");
    EXPECT_EQ(readKeys(found).back(), "20000101");

    // A second Table on the same files stands in for another program.
    auto other = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
    other->setDurable(false);
    const uint32_t third = t->recnoAt(found[0]);
    other->update(third, article(*other, "20000102", "a needle from another program").data());
    // The search before this may have kept a copy of the record that other has just changed; after
    // the refresh a read has to give the new key.
    t->refresh();
    EXPECT_EQ(t->fieldText(t->readRecord(third).data(), key), "20000102");
    EXPECT_EQ(t->check(), std::nullopt);
}

TEST_F(TableChangeTest, AnotherTablesChangesAreNoticedAtRefreshAndBeforeAChange)
{
    auto mine = make();
    auto theirs = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
    theirs->setDurable(false);
    mine->append(article(*mine, "20000101").data());
    // A table goes on showing the state it last looked at, so the append stays out of sight until
    // the refresh.
    EXPECT_EQ(theirs->rowCount(), 0u);
    EXPECT_TRUE(theirs->refresh());
    EXPECT_EQ(keys(*theirs), (std::vector<std::string>{"20000101"}));
    // With no change since the last look, refresh reports false, so a caller can tell whether its
    // rows need to be read again.
    EXPECT_FALSE(theirs->refresh());
    // A change begins by looking at the files: their append lands after mine.
    mine->append(article(*mine, "19990101").data());
    theirs->append(article(*theirs, "20010101").data());
    EXPECT_EQ(keys(*theirs), (std::vector<std::string>{"19990101", "20000101", "20010101"}));
    EXPECT_EQ(theirs->recordCount(), 3u);
    mine->refresh();
    EXPECT_EQ(mine->check(), std::nullopt);
}

TEST_F(TableChangeTest, ALockedRecordRefusesOtherTablesEditAndDelete)
{
    auto mine = make();
    mine->append(article(*mine, "20000101").data());
    auto theirs = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
    mine->lockRecord(1);
    const std::string locked = "Record locked by another user.\nTable: ARTS.DBF";
    // Taking the lock, editing and deleting must all be refused with the same code and words,
    // although theirs doesn't hold or ask for a lock before the last two.
    for (auto call : std::vector<std::function<void()>>{
             [&] { theirs->lockRecord(1); },
             [&] { theirs->update(1, article(*theirs, "20000102").data()); },
             [&] { theirs->deleteRecord(1); },
         }) {
        try {
            call();
            ADD_FAILURE() << "went through a lock";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_LOCKED);
            EXPECT_EQ(e.words(), locked);
        }
    }
    mine->unlockRecord(1);
    // Shows that the refusals came from the lock and left nothing behind: once it is released, the
    // other table can take it.
    theirs->lockRecord(1);
    theirs->unlockRecord(1);
}

// One change of each kind on the table that faultTable() leaves, and whether a table shows it.
struct FaultOperation {
    const char *name;
    std::function<void(Table &)> run;
    std::function<bool(Table &)> done;
};

// Keeps the bytes of both files as SetUp made them, so that each faulty run starts from the same
// content through restore() and can be compared with it byte for byte afterwards.
class TableFaultTest : public TableChangeTest {
protected:
    void SetUp() override
    {
        {
            // The inner block closes the table before its files are read into the two members.
            auto t = make();
            // 37 and 40 have no common factor, so the keys are 20000000 to 20000039, each once and
            // out of order.
            for (int i = 0; i < 40; ++i)
                t->append(article(*t, std::to_string(20000000 + i * 37 % 40)).data());
        }
        m_oldDbf = testsupport::readFile(tmp.file("ARTS.DBF"));
        m_oldMdx = testsupport::readFile(tmp.file("ARTS.MDX"));
    }

    // Puts the table back as SetUp left it.
    void restore()
    {
        // The journal has to go along with the files: one left by an earlier round holds a change
        // to other content, and the next opening would try to carry it into the restored files.
        testsupport::writeFile(tmp.file("ARTS.DBF"), m_oldDbf);
        testsupport::writeFile(tmp.file("ARTS.MDX"), m_oldMdx);
        ::unlink(journal().c_str());
    }

    // make() turns durability off; the fault tests need it on, because they also count and fail
    // the sync calls.
    std::unique_ptr<Table> openDurable()
    {
        auto t = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
        t->setDurable(true);
        return t;
    }

    std::string journal() { return tmp.file("ARTS.DBF-journal"); }
    bool journalExists() { return ::access(journal().c_str(), F_OK) == 0; }

    std::vector<FaultOperation> operations()
    {
        // The lambdas below copy this helper, since they outlive the call to operations().
        auto key = [](Table &t, uint32_t recno) { return t.fieldText(t.readRecord(recno).data(), *t.layout().find("KEY")); };
        // Each done test is false on the 40 old rows and true after its change. The appended
        // 19950505 sorts first and makes 41 rows, record 2 with 20090909 moves to the last
        // position 39, and the delete leaves 39 rows.
        return {
            {"append", [this](Table &t) { t.append(article(t, "19950505").data()); },
             [key](Table &t) { return t.rowCount() == 41 && key(t, t.recnoAt(0)) == "19950505"; }},
            {"post", [this](Table &t) { t.update(2, article(t, "20090909").data()); },
             [key](Table &t) { return key(t, 2) == "20090909" && key(t, t.recnoAt(39)) == "20090909"; }},
            {"delete", [](Table &t) { t.deleteRecord(3); }, [](Table &t) { return t.isDeleted(3) && t.rowCount() == 39; }},
            {"empty", [](Table &t) { t.empty(); }, [](Table &t) { return t.recordCount() == 0 && t.rowCount() == 0; }},
        };
    }

    std::vector<uint8_t> m_oldDbf;
    std::vector<uint8_t> m_oldMdx;
};

TEST_F(TableFaultTest, EveryDiskFaultIsReportedExactlyWhenTheFilesKeepTheOldContent)
{
    // For each operation and each kind of call, fail every one of its calls in turn (1 to the
    // number a clean run makes). A change either throws the disk's error and leaves both files
    // byte for byte as they were, or reports done and the next opening shows it; either way the
    // index agrees with the data.
    const std::pair<faults::Op, const char *> kinds[] = {
        {faults::Op::Read, "read"}, {faults::Op::Write, "write"}, {faults::Op::Sync, "sync"}, {faults::Op::Rename, "rename"}};
    int injected = 0;
    int reported = 0;
    for (const FaultOperation &op : operations()) {
        for (const auto &[kind, kindName] : kinds) {
            restore();
            uint64_t calls = 0;
            {
                auto t = openDurable();
                // Counting starts after the opening, so the calls counted are those of the
                // operation. The runs below reset at the same point, which makes call n the same
                // call in both.
                faults::reset();
                op.run(*t);
                calls = faults::count(kind);
                faults::reset();
            }
            for (uint64_t n = 1; n <= calls; ++n) {
                SCOPED_TRACE(std::string(op.name) + ", " + kindName + " #" + std::to_string(n));
                restore();
                bool failed = false;
                {
                    // This block closes the table before the files are compared, so anything done
                    // at closing is part of what is checked.
                    auto t = openDurable();
                    faults::reset();
                    faults::failNth(kind, n);
                    try {
                        op.run(*t);
                    } catch (const EngineError &e) {
                        failed = true;
                        // The caller must be told of a disk error; another engine error here would
                        // mean that the fault was taken for something else.
                        EXPECT_EQ(e.code(), CVE_E_IO) << e.words();
                    }
                    // The disk must work again before the table closes and the files are read, or
                    // a fault that hasn't fired yet would hit the checks.
                    faults::reset();
                }
                ++injected;
                reported += failed;
                if (failed) {
                    EXPECT_EQ(testsupport::readFile(tmp.file("ARTS.DBF")), m_oldDbf);
                    EXPECT_EQ(testsupport::readFile(tmp.file("ARTS.MDX")), m_oldMdx);
                    EXPECT_FALSE(journalExists());
                }
                auto after = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
                // Checks both directions: a reported failure must not show the change, and a run
                // without an error must show it even though one of its calls failed.
                EXPECT_EQ(op.done(*after), !failed);
                EXPECT_EQ(after->check(), std::nullopt);
            }
        }
    }
    // If the faults didn't reach the engine, every run would simply succeed and the checks above
    // would pass. This lower bound makes such a run fail.
    EXPECT_GT(reported, 20);
    RecordProperty("faults_injected", injected);
    RecordProperty("failures_reported", reported);
}

TEST_F(TableFaultTest, ADecidedChangeTheDiskRefusesIsShownAndReachesTheFilesAtTheNextLook)
{
    // The journal is the change's first write: from the second on the disk refuses every write.
    for (const FaultOperation &op : operations()) {
        SCOPED_TRACE(op.name);
        restore();
        auto t = openDurable();
        faults::reset();
        // Write 1 puts the journal down; write 2 and all later ones fail until the reset, so the
        // change is decided but can't be carried into the files.
        faults::failNth(faults::Op::Write, 2, faults::kForever);
        EXPECT_NO_THROW(op.run(*t)) << "the journal holds the change: it is done";
        EXPECT_TRUE(op.done(*t));
        EXPECT_TRUE(journalExists());
        try {
            // Another opening finds the journal and can't finish its change on this disk, so it
            // has to fail instead of showing the old content.
            Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
            ADD_FAILURE() << "another program read the files before the change reached them";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_IO) << e.words();
        }
        EXPECT_THROW(t->refresh(), EngineError);
        EXPECT_TRUE(op.done(*t)) << "still shown while the disk refuses";

        faults::reset(); // the disk works again
        // The next look carries the journal's change into the files and then removes the journal;
        // true tells the caller that something happened.
        EXPECT_TRUE(t->refresh());
        EXPECT_TRUE(op.done(*t));
        EXPECT_FALSE(journalExists());
        auto other = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
        EXPECT_TRUE(op.done(*other));
        EXPECT_EQ(other->check(), std::nullopt);
        // The recovered table must also take new changes, not just show the old one.
        t->append(article(*t, "19800101").data());
        EXPECT_EQ(t->check(), std::nullopt);
    }
}

// A table larger than kEagerOrderRecords opens without walking its whole tag: positions are read
// as they are asked for, the count is the header's until the walk ends, and whatever needs the
// whole order (the exact count, positionOf, a change, a search) reads the rest first.
TEST_F(TableChangeTest, LargeTableReadsItsOrderAsPositionsAreAskedFor)
{
    const uint32_t n = Table::kEagerOrderRecords + 300;
    std::vector<uint32_t> keyOfRecord(n + 1); // keys 0..n-1 in shuffled record order
    std::vector<uint32_t> recordOfKey(n);
    {
        std::vector<uint32_t> perm(n);
        for (uint32_t i = 0; i < n; ++i)
            perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
        for (uint32_t i = 0; i < n; ++i) {
            keyOfRecord[i + 1] = perm[i];
            recordOfKey[perm[i]] = i + 1;
        }
    }
    auto keyText = [](uint32_t k) {
        std::string s = std::to_string(k);
        return std::string(8 - s.size(), '0') + s;
    };
    const std::string path = tmp.file("BIG.DBF");
    const std::vector<ColumnSpec> columns = {{"KEY", 'C', 8}, {"TITLE", 'C', 12}};
    const std::vector<uint32_t> deletedKeys = {3, 10, n * 6 / 10};
    {
        auto t = Table::create(path, columns, 0x57, {{"KEY", "KEY"}});
        t->setDurable(false);
        uint32_t next = 1;
        t->bulkAppend([&](uint8_t *image) {
            if (next > n)
                return false;
            t->setFieldText(image, *t->layout().find("KEY"), keyText(keyOfRecord[next]));
            t->setFieldText(image, *t->layout().find("TITLE"), next % 1000 == 0 ? "needle" : "hay");
            ++next;
            return true;
        });
        for (uint32_t k : deletedKeys)
            t->deleteRecord(recordOfKey[k]);
    }
    std::vector<uint32_t> expected; // live records in key order
    for (uint32_t k = 0; k < n; ++k)
        if (std::find(deletedKeys.begin(), deletedKeys.end(), k) == deletedKeys.end())
            expected.push_back(recordOfKey[k]);

    {
        auto t = Table::open(path, std::string("KEY"));
        EXPECT_FALSE(t->orderComplete());
        EXPECT_EQ(t->rowCount(), n) << "the header's count stands in until the walk ends";
        for (uint64_t pos = 0; pos < 100; ++pos)
            ASSERT_EQ(t->recnoAt(pos), expected[pos]) << pos;
        EXPECT_FALSE(t->orderComplete());
        EXPECT_EQ(t->exactRowCount(), expected.size());
        EXPECT_TRUE(t->orderComplete());
        EXPECT_EQ(t->rowCount(), expected.size());
        std::vector<uint32_t> rows;
        for (uint64_t pos = 0; pos < t->rowCount(); ++pos)
            rows.push_back(t->recnoAt(pos));
        EXPECT_EQ(rows, expected);
        EXPECT_THROW(t->recnoAt(expected.size()), EngineError);
    }
    {
        // Walking on past the last entry also settles the count.
        auto t = Table::open(path, std::string("KEY"));
        EXPECT_THROW(t->recnoAt(expected.size()), EngineError);
        EXPECT_TRUE(t->orderComplete());
        EXPECT_EQ(t->rowCount(), expected.size());
        EXPECT_EQ(t->recnoAt(expected.size() - 1), expected.back());
    }
    {
        auto t = Table::open(path, std::string("KEY"));
        EXPECT_EQ(t->positionOf(recordOfKey[n * 9 / 10]), std::optional<uint64_t>(n * 9 / 10 - deletedKeys.size()));
        EXPECT_EQ(t->positionOf(recordOfKey[10]), std::nullopt);
    }
    {
        auto t = Table::open(path, std::string("KEY"));
        const size_t title = static_cast<size_t>(t->layout().find("TITLE") - t->layout().columns.data());
        std::vector<uint64_t> want;
        for (size_t pos = 0; pos < expected.size(); ++pos)
            if (expected[pos] % 1000 == 0)
                want.push_back(pos);
        EXPECT_EQ(t->findContains(title, "NEEDLE"), want);
    }
    {
        // A change on a table whose order is only partly read keeps the whole order right.
        auto t = Table::open(path, std::string("KEY"));
        t->setDurable(false);
        EXPECT_EQ(t->recnoAt(0), expected[0]);
        std::vector<uint8_t> image = t->readRecord(expected[0]);
        t->setFieldText(image.data(), *t->layout().find("KEY"), "99999999");
        t->update(expected[0], image.data());
        std::vector<uint32_t> moved(expected.begin() + 1, expected.end());
        moved.push_back(expected[0]);
        EXPECT_EQ(t->rowCount(), moved.size());
        std::vector<uint32_t> rows;
        for (uint64_t pos = 0; pos < t->rowCount(); ++pos)
            rows.push_back(t->recnoAt(pos));
        EXPECT_EQ(rows, moved);
        EXPECT_EQ(t->check(), std::nullopt);
    }
}

// Table::Rows::WhenAsked leaves the order to the first look at a row: changes made before that
// look leave no order to follow, and the order then read holds them, as a new opening's does,
// in physical order and in a tag's; hasRowAt() walks it to its end.
TEST_F(TableChangeTest, AnOrderLeftForLaterIsReadWithTheChangesMadeBeforeIt)
{
    struct Case {
        const char *name;
        std::function<void(Table &)> change;
    };
    const Case cases[] = {
        {"no change", [](Table &) {}},
        {"append in the middle", [this](Table &t) { t.append(article(t, "19900104").data()); }},
        {"append at the end", [this](Table &t) { t.append(article(t, "19991231").data()); }},
        {"re-key to the start", [this](Table &t) { t.update(3, article(t, "19000101").data()); }},
        {"re-key to the end", [this](Table &t) { t.update(2, article(t, "20990101").data()); }},
        {"new title, same key", [this](Table &t) { t.update(1, article(t, "19900105", "New").data()); }},
        {"delete in the middle", [](Table &t) { t.deleteRecord(4); }},
        {"empty", [](Table &t) { t.empty(); }},
        {"a batch", [this](Table &t) {
             t.beginBatch();
             t.append(article(t, "19900100").data());
             t.deleteRecord(1);
             t.update(2, article(t, "19900106").data());
             t.commitBatch();
         }},
    };
    for (const std::optional<std::string> &order : {std::optional<std::string>("KEY"), std::optional<std::string>()}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order ? " in tag order" : " in physical order"));
            {
                std::filesystem::remove(tmp.file("ARTS.DBF"));
                std::filesystem::remove(tmp.file("ARTS.MDX"));
                auto t = make();
                for (const char *key : {"19900105", "19900101", "19900103", "19900102"})
                    t->append(article(*t, key).data());
            }
            auto later = Table::open(tmp.file("ARTS.DBF"), order, Table::Rows::WhenAsked);
            later->setDurable(false);
            EXPECT_FALSE(later->orderComplete());
            c.change(*later);
            EXPECT_FALSE(later->orderComplete()) << "a change reads no order";
            auto fresh = Table::open(tmp.file("ARTS.DBF"), order);
            const std::vector<std::string> expected = keys(*fresh);
            std::vector<std::string> walked;
            for (uint64_t pos = 0; later->hasRowAt(pos); ++pos)
                walked.push_back(later->fieldText(later->readRecord(later->recnoAt(pos)).data(), *later->layout().find("KEY")));
            EXPECT_EQ(walked, expected);
            EXPECT_TRUE(later->orderComplete());
            EXPECT_EQ(keys(*later), expected);
            // Once read, the order follows the changes as an order read at opening does.
            later->append(article(*later, "19900107").data());
            EXPECT_EQ(keys(*later), keys(*Table::open(tmp.file("ARTS.DBF"), order)));
            EXPECT_EQ(later->check(), std::nullopt);
        }
    }
}

} // namespace

TEST_F(TableChangeTest, FirstSearchAfterOpeningTellsTheLiveRowsFromItsPassAsAPlainWalkDoes)
{
    // The first search after opening reads the order's deletion flags from its own pass. Its
    // positions must be those a table that walked its order at opening (reading every flag
    // itself) gives, for ascending and descending tags with many equal keys and physical order,
    // with records deleted or not, after another program's change and inside a batch. A pass on
    // one thread notes the flags from its first match on and reads the blocks before it again:
    // the first match far into a table read in small blocks, deleted records before it.
    struct Case
    {
        const char *name;
        std::optional<std::string> order;
        bool descending;
        int deleteEvery; // 0: none
        enum Change { None, OtherDeletes, OtherAppends, BatchDeletes, BatchAppends } change;
        const char *pattern;
        int needleFrom = 0;       // the first record that may hold the needle
        unsigned threads = 0;     // the pass's threads and block size (0: as it chooses)
        uint32_t blockBytes = 0;
    };
    const Case cases[] = {
        {"ascending, nothing deleted", "KEY", false, 0, Case::None, "needle"},
        {"ascending, some deleted", "KEY", false, 7, Case::None, "needle"},
        {"descending, some deleted", "KEY", true, 5, Case::None, "needle"},
        {"physical order, some deleted", std::nullopt, false, 3, Case::None, "needle"},
        {"every match deleted", "KEY", false, 1, Case::None, "needle"},
        {"nothing found", "KEY", false, 7, Case::None, "zeppelin"},
        {"another program deletes before the search", "KEY", false, 0, Case::OtherDeletes, "needle"},
        {"another program appends before the search", "KEY", true, 9, Case::OtherAppends, "needle"},
        {"a delete in a batch", "KEY", false, 0, Case::BatchDeletes, "needle"},
        {"an append in a batch", "KEY", true, 4, Case::BatchAppends, "needle"},
        {"first match far in, one thread", "KEY", false, 7, Case::None, "needle", 2500, 1, 4096},
        {"first match far in, descending, one thread", "KEY", true, 3, Case::None, "needle", 1200, 1,
         8192},
        {"first match in the last block, one thread", std::nullopt, false, 5, Case::None, "needle",
         2990, 1, 4096},
        {"first match far in, worker threads", "KEY", false, 7, Case::None, "needle", 2500, 3, 4096},
        {"nothing found, one thread", "KEY", false, 7, Case::None, "zeppelin", 0, 1, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(std::string("F") + std::to_string(&c - cases) + ".DBF");
        {
            auto t = Table::create(path, kArticle, 0x57, {{"KEY", "KEY", c.descending}});
            t->setDurable(false);
            std::mt19937 random(3);
            t->beginBatch();
            for (int i = 0; i < 3000; ++i) {
                // Forty keys only: long runs of equal keys in the tag.
                const std::string key = std::to_string(20000000 + random() % 40);
                const bool needle = i % 4 == 1 && i + 1 >= c.needleFrom;
                std::vector<uint8_t> image = article(*t, key, needle ? "a NEEDLE here" : "hay");
                t->append(image.data());
            }
            if (c.deleteEvery)
                for (uint32_t recno = 2; recno <= 3000; recno += c.deleteEvery)
                    t->deleteRecord(recno);
            t->commitBatch();
        }
        auto t = Table::open(path, c.order, Table::Rows::WhenAsked);
        t->setDurable(false);
        if (c.change == Case::OtherDeletes || c.change == Case::OtherAppends) {
            auto other = Table::open(path, std::string("KEY"));
            other->setDurable(false);
            if (c.change == Case::OtherDeletes)
                other->deleteRecord(10);
            else
                other->append(article(*other, "20000020", "the needle added last").data());
        }
        if (c.change == Case::BatchDeletes || c.change == Case::BatchAppends) {
            t->beginBatch();
            if (c.change == Case::BatchDeletes)
                t->deleteRecord(14);
            else
                t->append(article(*t, "20000020", "the needle added last").data());
        }
        engine::scan::overridePass(c.threads, c.blockBytes);
        const std::vector<uint64_t> found = t->findContains(3, c.pattern);
        engine::scan::overridePass(0, 0);
        std::vector<uint32_t> foundRecords;
        for (const uint64_t pos : found)
            foundRecords.push_back(t->recnoAt(pos));
        if (t->inBatch())
            t->commitBatch();

        // The plain walk: a small table opened as usual reads its order whole at opening.
        auto plain = Table::open(path, c.order);
        std::vector<uint64_t> expected;
        std::vector<uint32_t> expectedRecords;
        const std::string needle = c.pattern == std::string("needle") ? "NEEDLE" : "ZEPPELIN";
        for (uint64_t pos = 0; pos < plain->rowCount(); ++pos) {
            const uint32_t recno = plain->recnoAt(pos);
            const std::vector<uint8_t> image = plain->readRecord(recno, true);
            std::string text = plain->fieldText(image.data(), *plain->layout().find("TITLE"));
            for (char &ch : text)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (text.find(needle) != std::string::npos) {
                expected.push_back(pos);
                expectedRecords.push_back(recno);
            }
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(foundRecords, expectedRecords);
        EXPECT_EQ(t->exactRowCount(), plain->rowCount());
    }
}
