// SPDX-License-Identifier: MIT
// How changes reach the files: one journal record per change, kept until a checkpoint and
// replayed after a power cut; batches of changes written as one; unique tags refusing a second
// equal key before anything is written.
#include "EngineError.h"
#include "io/Coding.h"
#include "io/FaultInjection.h"
#include "support/Fnv1a.h"
#include "support/TempDir.h"
#include "table/JournalFormat.h"
#include "table/OverlayFile.h"
#include "table/Table.h"
#include "table/TableJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace engine;
using testsupport::TempDirTest;

namespace {

// The bytes of the journal's run of records (the file goes on with zeros): its records one after
// the other from offset 0, each with the next sequence number, as the layout table gives them.
size_t runBytes(const std::vector<uint8_t> &j)
{
    size_t at = 0;
    for (uint32_t sequence = 0; at + journal::kRecordHeaderSize <= j.size(); ++sequence) {
        const uint8_t *h = j.data() + at;
        if (std::memcmp(h + journal::kRecordMagic, journal::kMagic, sizeof journal::kMagic) != 0 ||
            get32(h + journal::kRecordSequence) != sequence)
            break;
        size_t end = at + journal::kRecordHeaderSize;
        for (uint32_t i = 0; i < get32(h + journal::kRecordEntryCount); ++i)
            end += journal::kEntryHeaderSize + get32(j.data() + end + journal::kEntryLength);
        at = end;
    }
    return at;
}

// The journal's run as an earlier build wrote it: each record's magic "CVJRNL02" and its body
// checksum 64-bit FNV-1a (the header checksum covers both).
std::vector<uint8_t> asEarlierBuild(std::vector<uint8_t> j)
{
    const size_t end = runBytes(j);
    for (size_t at = 0; at < end;) {
        uint8_t *h = j.data() + at;
        size_t next = at + journal::kRecordHeaderSize;
        for (uint32_t i = 0; i < get32(h + journal::kRecordEntryCount); ++i)
            next += journal::kEntryHeaderSize + get32(j.data() + next + journal::kEntryLength);
        std::memcpy(h + journal::kRecordMagic, journal::kMagicFnvBody, sizeof journal::kMagicFnvBody);
        const size_t body = at + journal::kRecordHeaderSize;
        put64(h + journal::kRecordBodyChecksum, testsupport::fnv1a64(j.data() + body, next - body));
        put64(h + journal::kRecordHeaderChecksum, testsupport::fnv1a64(h, journal::kRecordHeaderChecksum));
        at = next;
    }
    return j;
}

// Checks when changes to a table reach its DBF and MDX files, and what is left after a refusal or
// a lost write. The fixture creates one table in a temporary directory, opens it in KEY order and
// builds records for it. Tests compare two views: the keys as read through an open Table, and the
// raw bytes of the files on disk. Resetting a Table closes it, which empties the journal into the
// files, so baseline bytes are taken after a reset and before the next open.
const std::vector<ColumnSpec> kArticle = {
    {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
    {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
};

// Gives eight digits for the numbers used here, so text order equals number order: 50 becomes
// 19000050.
std::string keyNumber(int i)
{
    return std::to_string(19000000 + i);
}

class BatchTest : public TempDirTest {
protected:
    std::unique_ptr<Table> make(std::vector<MdxFile::TagSpec> tags = {{"Key", "KEY"}})
    {
        // The Table that create returns is dropped at once, so the one handed to the test comes
        // from open like any later one. In a tag's specification the fourth value makes it unique.
        Table::create(tmp.file("ARTS.DBF"), kArticle, 0x57, tags);
        return open();
    }

    std::unique_ptr<Table> open()
    {
        auto t = Table::open(tmp.file("ARTS.DBF"), std::string("KEY"));
        // Skips syncing for speed; the power cuts here are staged by putting old file contents
        // back, so nothing depends on a real sync.
        t->setDurable(false);
        return t;
    }

    // Fields other than KEY and TITLE stay blank. The image belongs to the caller, and a temporary
    // one lives until the append or update it is passed to returns.
    std::vector<uint8_t> article(Table &t, const std::string &key, const std::string &title = "A title")
    {
        std::vector<uint8_t> image = t.blankRecord();
        t.setFieldText(image.data(), *t.layout().find("KEY"), key);
        t.setFieldText(image.data(), *t.layout().find("TITLE"), title);
        return image;
    }

    std::string keyOf(Table &t, uint32_t recno)
    {
        return t.fieldText(t.readRecord(recno).data(), *t.layout().find("KEY"));
    }

    // The keys in the table's order.
    std::vector<std::string> keys(Table &t)
    {
        std::vector<std::string> out;
        // Positions run over the rows in KEY order, while record numbers follow the order of
        // appending; recnoAt maps one to the other.
        for (uint64_t pos = 0; pos < t.rowCount(); ++pos)
            out.push_back(keyOf(t, t.recnoAt(pos)));
        return out;
    }

    // A new table of 30 articles in place of whatever the files held, closed (so checkpointed).
    void makeThirtyArticles()
    {
        std::filesystem::remove(tmp.file("ARTS.DBF"));
        std::filesystem::remove(tmp.file("ARTS.MDX"));
        std::filesystem::remove(journal());
        auto t = make();
        for (int i = 0; i < 30; ++i)
            t->append(article(*t, keyNumber(i)).data());
    }

    // Opens the table from the files as a crash left them.
    std::unique_ptr<Table> openAfterCrash(const std::vector<uint8_t> &dbf, const std::vector<uint8_t> &mdx,
                                          const std::vector<uint8_t> &journalBytes)
    {
        testsupport::writeFile(tmp.file("ARTS.DBF"), dbf);
        testsupport::writeFile(tmp.file("ARTS.MDX"), mdx);
        testsupport::writeFile(journal(), journalBytes);
        return open();
    }

    // Reads the file itself, past any open Table, and so shows what has really been written.
    std::vector<uint8_t> dbfBytes() { return testsupport::readFile(tmp.file("ARTS.DBF")); }
    std::vector<uint8_t> mdxBytes() { return testsupport::readFile(tmp.file("ARTS.MDX")); }
    std::string journal() { return tmp.file("ARTS.DBF-journal"); }
    bool journalExists() { return ::access(journal().c_str(), F_OK) == 0; }
};

TEST_F(BatchTest, ChangesStayInTheJournalUntilACheckpointAndAPowerCutReplaysThem)
{
    auto t = make();
    for (int i = 0; i < 20; ++i)
        t->append(article(*t, keyNumber((i * 7) % 20)).data());
    t.reset();
    const std::vector<uint8_t> oldDbf = dbfBytes();
    const std::vector<uint8_t> oldMdx = mdxBytes();

    // Appends, re-keys and a delete, each a record of its own in the one journal.
    t = open();
    for (int i = 20; i < 30; ++i)
        t->append(article(*t, keyNumber(i % 3 == 0 ? i : 40 - i)).data());
    for (uint32_t recno : {2u, 9u, 25u})
        t->update(recno, article(*t, keyNumber(int(100 + recno))).data());
    t->deleteRecord(4);
    ASSERT_TRUE(journalExists());
    const std::vector<std::string> expected = keys(*t);
    const std::vector<uint8_t> newDbf = dbfBytes();
    const std::vector<uint8_t> newMdx = mdxBytes();
    const std::vector<uint8_t> records = testsupport::readFile(journal());
    t.reset();
    EXPECT_FALSE(journalExists()) << "closing syncs the files and removes the journal";
    const std::vector<uint8_t> earlierRecords = asEarlierBuild(records);
    ASSERT_NE(earlierRecords, records);
    std::vector<uint8_t> earlierDamaged = earlierRecords;
    earlierDamaged[journal::kRecordHeaderSize + journal::kEntryHeaderSize + 3] ^= 0x40; // the first page's bytes

    // A power cut loses every write to the table files since the last checkpoint, or some; the
    // journal may be an earlier build's, whose body checksums are FNV-1a.
    const struct {
        const char *name;
        const std::vector<uint8_t> &dbf;
        const std::vector<uint8_t> &mdx;
        const std::vector<uint8_t> &journal;
    } kCuts[] = {{"both files old", oldDbf, oldMdx, records},
                 {"index old", newDbf, oldMdx, records},
                 {"data old", oldDbf, newMdx, records},
                 {"both files old, an earlier build's journal", oldDbf, oldMdx, earlierRecords},
                 {"index old, an earlier build's journal", newDbf, oldMdx, earlierRecords}};
    for (const auto &cut : kCuts) {
        SCOPED_TRACE(cut.name);
        auto again = openAfterCrash(cut.dbf, cut.mdx, cut.journal);
        EXPECT_EQ(keys(*again), expected);
        EXPECT_EQ(again->check(), std::nullopt);
        EXPECT_FALSE(journalExists());
        again.reset();
        EXPECT_EQ(dbfBytes(), newDbf);
        EXPECT_EQ(mdxBytes(), newMdx);
    }

    // A byte of the first record's first page flipped: its body checksum, of either kind, no
    // longer matches, so that record and all after it are discarded and the files stay old.
    std::vector<uint8_t> damaged = records;
    damaged[journal::kRecordHeaderSize + journal::kEntryHeaderSize + 3] ^= 0x40;
    for (const auto *j : {&damaged, &earlierDamaged}) {
        SCOPED_TRACE(j == &damaged ? "a damaged record" : "a damaged record of an earlier build");
        testsupport::writeFile(tmp.file("ARTS.DBF"), oldDbf);
        testsupport::writeFile(tmp.file("ARTS.MDX"), oldMdx);
        testsupport::writeFile(journal(), *j);
        auto again = open();
        EXPECT_EQ(again->rowCount(), 20u);
        again.reset();
        EXPECT_FALSE(journalExists());
        EXPECT_EQ(dbfBytes(), oldDbf);
        EXPECT_EQ(mdxBytes(), oldMdx);
    }
}

TEST_F(BatchTest, TheJournalStartsAgainAtACheckpointOnceItsRunGrowsPastItsLimit)
{
    auto t = make();
    for (int i = 0; i < 50; ++i)
        t->append(article(*t, keyNumber(i)).data());
    uint64_t largest = 0;
    for (int i = 0; i < 600; ++i) {
        t->update(uint32_t(1 + i % 50), article(*t, keyNumber((i * 31) % 997)).data());
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(journal(), error);
        largest = std::max<uint64_t>(largest, error ? 0 : size);
    }
    // The run stops at the first record past the limit; the file grows by whole steps of zeros.
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, TableJournal::kCheckpointBytes + TableJournal::kGrowBytes);
    EXPECT_EQ(largest % TableJournal::kGrowBytes, 0u);
    EXPECT_EQ(t->check(), std::nullopt);
}

TEST_F(BatchTest, ABatchReachesTheFilesOnlyAtItsCommitAsOneChange)
{
    auto t = make();
    for (int i = 0; i < 10; ++i)
        t->append(article(*t, keyNumber(i * 2)).data());
    t.reset();
    const std::vector<uint8_t> oldDbf = dbfBytes();
    const std::vector<uint8_t> oldMdx = mdxBytes();

    // Enough new records that their pages go straight into the file at the commit.
    t = open();
    t->beginBatch();
    // 37 shares no factor with 400, so the keys 1000 to 1399 each come once, in scattered order.
    for (int i = 0; i < 400; ++i)
        t->append(article(*t, keyNumber(1000 + (i * 37) % 400)).data());
    t->update(3, article(*t, keyNumber(5000)).data());
    t->deleteRecord(5);
    // 10 old rows plus 400 new ones less the deleted one; the update leaves the count alone.
    EXPECT_EQ(t->rowCount(), 409u) << "later reads see the batch";
    std::vector<std::string> expected = keys(*t);
    EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    EXPECT_EQ(t->check(), std::nullopt);
    EXPECT_EQ(dbfBytes(), oldDbf) << "nothing reaches the files before the commit";
    EXPECT_EQ(mdxBytes(), oldMdx);

    t->commitBatch();
    // The keys seen inside the batch must be the same after the commit, and again below from a
    // freshly opened table.
    EXPECT_EQ(keys(*t), expected);
    t.reset();
    auto again = open();
    EXPECT_EQ(keys(*again), expected);
    EXPECT_EQ(again->check(), std::nullopt);
}

TEST_F(BatchTest, ABatchAfterAnEmptyIsAllOrNothingThroughAPowerCutAtEachStepItsPagesInItsRecordOrStraightIn)
{
    // A batch whose new pages stay under TableJournal::kDirectBytes takes them into its record,
    // decided by the journal's one sync; one past it writes them straight into the file, synced
    // before the record (two syncs). Records are 333 bytes.
    const struct {
        const char *name;
        int appends;
        bool straightIn;
        unsigned syncs; // the record's, and each file's with pages written straight in
    } kSizes[] = {
        {"a few records, in the record", 20, false, 1},
        {"just under the limit, in the record", int((TableJournal::kDirectBytes - 8192) / 333), false, 1},
        {"past the limit, straight in", int(TableJournal::kDirectBytes / 333) + 100, true, 2},
        {"far past the limit, streamed in during the batch, the index's pages straight in too",
         int((3 * OverlayFile::kTailRun + OverlayFile::kStreamWindow) / 333), true, 3},
    };
    for (const auto &size : kSizes) {
        SCOPED_TRACE(size.name);
        makeThirtyArticles();
        const std::vector<uint8_t> oldDbf = dbfBytes(); // as the last checkpoint left them, synced
        const std::vector<uint8_t> oldMdx = mdxBytes();

        // Re-keys, then an empty, each a record in the journal; then the batch, its new pages
        // over the pages those records wrote, the records kept before it.
        auto t = open();
        for (uint32_t recno : {3u, 17u, 29u})
            t->update(recno, article(*t, keyNumber(int(500 + recno))).data());
        t->empty();
        const std::vector<uint8_t> afterEmptyJournal = testsupport::readFile(journal());
        const std::vector<uint8_t> emptyDbf = dbfBytes();
        const std::vector<uint8_t> emptyMdx = mdxBytes();
        t->beginBatch();
        for (int i = 0; i < size.appends; ++i)
            t->append(article(*t, keyNumber(1000 + (i * 37) % size.appends), "Posted " + std::to_string(i)).data());
        t->setDurable(true);
        faults::reset();
        t->commitBatch();
        EXPECT_EQ(faults::count(faults::Op::Sync), size.syncs)
            << "the record's sync, and the files' before it for pages written straight in";
        t->setDurable(false);
        const std::vector<std::string> expected = keys(*t);
        const std::vector<uint8_t> records = testsupport::readFile(journal());
        const std::vector<uint8_t> newDbf = dbfBytes();
        const std::vector<uint8_t> newMdx = mdxBytes();
        t.reset();
        ASSERT_EQ(expected.size(), size_t(size.appends));
        const size_t runBefore = runBytes(afterEmptyJournal);
        const size_t runAfter = runBytes(records);
        ASSERT_GT(runBefore, 0u);
        ASSERT_GT(runAfter, runBefore) << "no checkpoint before the batch";
        // The new pages start at the first whole page past the emptied file's end.
        const size_t from = (emptyDbf.size() + 511) / 512 * 512;
        if (size.straightIn)
            ASSERT_LT(runAfter - runBefore, newDbf.size() / 4) << "the records went straight in";
        else
            ASSERT_GT(runAfter - runBefore, newDbf.size() - from) << "the records are in the record";

        // The pages written straight in, synced before the batch's record, over the files as the
        // last checkpoint left them; a batch that keeps them in its record writes nothing first.
        auto withPages = [&](std::vector<uint8_t> bytes, const std::vector<uint8_t> &after, size_t start, size_t upTo) {
            if (!size.straightIn)
                return bytes;
            bytes.resize(std::max(bytes.size(), upTo));
            std::copy(after.begin() + static_cast<long>(start), after.begin() + static_cast<long>(upTo),
                      bytes.begin() + static_cast<long>(start));
            return bytes;
        };
        const std::vector<uint8_t> directDbf = withPages(oldDbf, newDbf, from, newDbf.size());
        const std::vector<uint8_t> halfDirectDbf = withPages(oldDbf, newDbf, from, from + (newDbf.size() - from) / 2);
        // The index's new pages went straight in too when they passed the limit.
        const size_t mdxFrom = (emptyMdx.size() + 511) / 512 * 512;
        const bool mdxStraightIn = newMdx.size() >= mdxFrom + TableJournal::kDirectBytes;
        const std::vector<uint8_t> directMdx = mdxStraightIn ? withPages(oldMdx, newMdx, mdxFrom, newMdx.size()) : oldMdx;
        const std::vector<uint8_t> directEmptyMdx = mdxStraightIn ? withPages(emptyMdx, newMdx, mdxFrom, newMdx.size()) : emptyMdx;
        EXPECT_EQ(mdxStraightIn, size.syncs == 3);
        std::vector<uint8_t> cutRecord = records;
        cutRecord.resize(runBefore + (runAfter - runBefore) / 2);
        std::vector<uint8_t> cutHeader = records;
        cutHeader.resize(runBefore + journal::kRecordHeaderSize / 2);

        const struct {
            const char *name;
            const std::vector<uint8_t> &dbf;
            const std::vector<uint8_t> &mdx;
            const std::vector<uint8_t> &journal;
            bool batchDone;
        } kCuts[] = {
            {"pages in (if any), the record not begun: table and index as checkpointed", halfDirectDbf, oldMdx, afterEmptyJournal, false},
            {"pages in and synced (if any), the record not begun", directDbf, oldMdx, afterEmptyJournal, false},
            {"pages in and synced (if any), the record cut in its header", directDbf, oldMdx, cutHeader, false},
            {"pages in and synced (if any), the record cut short", directDbf, emptyMdx, cutRecord, false},
            {"the record durable, nothing applied since the checkpoint", directDbf, directMdx, records, true},
            {"the record durable, the data file applied, the index not", newDbf, directEmptyMdx, records, true},
            {"the record durable, the index applied, the data file not", directDbf, newMdx, records, true},
            {"the record durable and applied", newDbf, newMdx, records, true},
        };
        for (const auto &cut : kCuts) {
            SCOPED_TRACE(cut.name);
            auto again = openAfterCrash(cut.dbf, cut.mdx, cut.journal);
            EXPECT_EQ(again->recordCount(), cut.batchDone ? uint32_t(size.appends) : 0u) << "no stray record counted";
            EXPECT_EQ(keys(*again), cut.batchDone ? expected : std::vector<std::string>{});
            if (cut.batchDone) {
                EXPECT_EQ(again->fieldText(again->readRecord(uint32_t(size.appends)).data(), *again->layout().find("TITLE")),
                          "Posted " + std::to_string(size.appends - 1));
            }
            EXPECT_EQ(again->check(), std::nullopt);
            again.reset();
            EXPECT_FALSE(journalExists());
            EXPECT_EQ(dbfBytes(), cut.batchDone ? newDbf : emptyDbf);
            EXPECT_EQ(mdxBytes(), cut.batchDone ? newMdx : emptyMdx);
        }
    }
}

TEST_F(BatchTest, EveryWriteOrSyncFailingAtABatchsCommitLeavesTheFilesBeforeOrAfterAsReported)
{
    // A batch after an empty, its new pages in its record or written straight in; at its commit
    // every write and every sync fails in turn, once or for good (a disk that died). A commit that
    // throws leaves both files' bytes as they were up to their old ends (past them may lie pages
    // written straight in that a dead disk refused to cut away again: nothing counts them, and
    // the next opening cuts them); one that returns is in the files at the next opening. Either
    // way, after that opening, the files are the state before or after byte for byte (but for
    // records streamed in during the batch that a dead disk would not cut away) and the index
    // agrees with the data.
    const struct {
        const char *name;
        int appends;
        bool streams;
    } kSizes[] = {
        {"in the record", int((TableJournal::kDirectBytes - 8192) / 333), false},
        {"straight in", int(TableJournal::kDirectBytes / 333) + 100, false},
        {"streamed in during the batch", int((OverlayFile::kTailRun + OverlayFile::kStreamWindow) / 333) + 3000, true},
    };
    auto t = make();
    for (int i = 0; i < 30; ++i)
        t->append(article(*t, keyNumber(i)).data());
    t.reset();
    const std::vector<uint8_t> fullDbf = dbfBytes();
    const std::vector<uint8_t> fullMdx = mdxBytes();
    int reported = 0;
    for (const auto &size : kSizes) {
        for (faults::Op op : {faults::Op::Write, faults::Op::Sync}) {
            for (uint64_t times : {uint64_t(1), faults::kForever}) {
                // The table as the empty left it (before the batch, which may stream records past
                // the file's end), and the batch, made with the disk sound.
                std::vector<uint8_t> emptyDbf;
                std::vector<uint8_t> emptyMdx;
                auto prepare = [&] {
                    testsupport::writeFile(tmp.file("ARTS.DBF"), fullDbf);
                    testsupport::writeFile(tmp.file("ARTS.MDX"), fullMdx);
                    std::filesystem::remove(journal());
                    auto u = open();
                    u->setDurable(true);
                    u->empty();
                    emptyDbf = dbfBytes();
                    emptyMdx = mdxBytes();
                    u->beginBatch();
                    for (int i = 0; i < size.appends; ++i)
                        u->append(article(*u, keyNumber(1000 + i)).data());
                    return u;
                };
                uint64_t calls = 0;
                {
                    auto u = prepare();
                    faults::reset();
                    u->commitBatch();
                    calls = faults::count(op);
                }
                ASSERT_GE(calls, 1u);
                for (uint64_t n = 1; n <= calls; ++n) {
                    SCOPED_TRACE(testing::Message() << size.name << ", " << (op == faults::Op::Write ? "write " : "sync ")
                                                    << n << (times == 1 ? " once" : " for good"));
                    auto u = prepare();
                    bool failed = false;
                    faults::reset();
                    faults::failNth(op, n, times);
                    try {
                        u->commitBatch();
                    } catch (const EngineError &e) {
                        failed = true;
                        EXPECT_EQ(e.code(), CVE_E_IO);
                    }
                    faults::reset();
                    auto upToOldEnd = [](std::vector<uint8_t> bytes, size_t end) {
                        bytes.resize(std::min(bytes.size(), end));
                        return bytes;
                    };
                    if (failed) {
                        EXPECT_EQ(upToOldEnd(dbfBytes(), emptyDbf.size()), emptyDbf);
                        EXPECT_EQ(upToOldEnd(mdxBytes(), emptyMdx.size()), emptyMdx);
                    }
                    u.reset();
                    reported += failed;
                    auto again = open();
                    EXPECT_EQ(again->rowCount(), failed ? 0u : uint64_t(size.appends));
                    EXPECT_EQ(again->check(), std::nullopt);
                    const std::vector<std::string> afterKeys = keys(*again);
                    again.reset();
                    if (failed && size.streams && times != 1) {
                        // Records streamed in during the batch that a dead disk refused to cut
                        // away again lie past the end, where nothing counts them.
                        EXPECT_EQ(upToOldEnd(dbfBytes(), emptyDbf.size()), emptyDbf);
                        EXPECT_EQ(upToOldEnd(mdxBytes(), emptyMdx.size()), emptyMdx);
                    } else if (failed) {
                        EXPECT_EQ(dbfBytes(), emptyDbf);
                        EXPECT_EQ(mdxBytes(), emptyMdx);
                    } else {
                        ASSERT_EQ(afterKeys.size(), size_t(size.appends));
                        EXPECT_EQ(afterKeys.back(), keyNumber(1000 + size.appends - 1));
                    }
                }
            }
        }
    }
    EXPECT_GT(reported, 4);
}

TEST_F(BatchTest, ABatchStreamingItsNewRecordsReadsThemBackUndoesAFailedStepAndSurvivesACrashMidway)
{
    // A batch whose new records pass the overlay's window writes them into the file past its end
    // as they come; the file's header still counts the old records until the commit. Records are
    // 333 bytes. In each batch a write fails once from its middle on: where that write streams,
    // the step it belongs to is undone alone and the batch goes on; where nothing streams,
    // nothing is written before the commit.
    const struct {
        const char *name;
        int appends;
        bool streams;
        unsigned syncs; // the record's, its new journal's folder, each file's with pages straight in
    } kSizes[] = {
        {"under the limit of the record", 200, false, 2},
        {"under the window", int(OverlayFile::kStreamWindow / 333), false, 3},
        {"just past a block and the window", int((OverlayFile::kTailRun + OverlayFile::kStreamWindow) / 333) + 200, true, 3},
        {"blocks past the window, the index's pages straight in too", int((4 * OverlayFile::kTailRun + OverlayFile::kStreamWindow) / 333), true, 4},
    };
    for (const auto &size : kSizes) {
        SCOPED_TRACE(size.name);
        makeThirtyArticles();
        const std::vector<uint8_t> oldDbf = dbfBytes();
        const std::vector<uint8_t> oldMdx = mdxBytes();

        auto t = open();
        t->beginBatch();
        std::vector<std::string> posted;
        int refused = 0;
        faults::reset();
        for (int i = 0; i < size.appends; ++i) {
            if (i == size.appends / 2)
                faults::failNth(faults::Op::Write, 1);
            const std::string key = keyNumber(1000 + i);
            try {
                t->append(article(*t, key, "Posted " + std::to_string(i)).data());
                posted.push_back(key);
            } catch (const EngineError &e) {
                EXPECT_EQ(e.code(), CVE_E_IO);
                ++refused;
            }
        }
        EXPECT_EQ(refused, size.streams ? 1 : 0);
        faults::reset();
        const std::vector<uint8_t> midDbf = dbfBytes(); // a power cut now
        const std::vector<uint8_t> midMdx = mdxBytes();
        EXPECT_FALSE(journalExists());
        EXPECT_EQ(midDbf.size() > oldDbf.size(), size.streams);
        EXPECT_EQ(std::vector<uint8_t>(midDbf.begin(), midDbf.begin() + static_cast<long>(oldDbf.size())), oldDbf)
            << "the file's own bytes, its header's count among them, untouched";
        EXPECT_EQ(std::vector<uint8_t>(midMdx.begin(), midMdx.begin() + static_cast<long>(oldMdx.size())), oldMdx);
        // The batch reads its records back, the first (streamed first) and the last.
        ASSERT_EQ(t->recordCount(), uint32_t(30 + posted.size()));
        EXPECT_EQ(keyOf(*t, 31), keyNumber(1000));
        EXPECT_EQ(t->fieldText(t->readRecord(31).data(), *t->layout().find("TITLE")), "Posted 0");
        EXPECT_EQ(keyOf(*t, t->recordCount()), posted.back());
        const std::vector<std::string> inBatch = keys(*t);

        t->setDurable(true);
        faults::reset();
        t->commitBatch();
        EXPECT_EQ(faults::count(faults::Op::Sync), size.syncs);
        t.reset();
        auto again = open();
        EXPECT_EQ(keys(*again), inBatch);
        EXPECT_EQ(again->recordCount(), uint32_t(30 + posted.size()));
        EXPECT_EQ(again->check(), std::nullopt);
        again.reset();

        // The power cut midway: the table as before the batch, and the bytes past its end harm
        // no later change.
        testsupport::writeFile(tmp.file("ARTS.DBF"), midDbf);
        testsupport::writeFile(tmp.file("ARTS.MDX"), midMdx);
        std::filesystem::remove(journal());
        again = open();
        EXPECT_EQ(again->recordCount(), 30u);
        EXPECT_EQ(again->check(), std::nullopt);
        again->append(article(*again, keyNumber(999)).data());
        again.reset();
        again = open();
        EXPECT_EQ(again->recordCount(), 31u);
        EXPECT_EQ(keyOf(*again, 31), keyNumber(999));
        EXPECT_EQ(again->check(), std::nullopt);
    }
}

TEST_F(BatchTest, AChangeRefusedInsideABatchIsUndoneAloneAndTheBatchGoesOn)
{
    auto t = make({{"KEY", "KEY", false, true}});
    t->append(article(*t, keyNumber(1)).data());
    t->beginBatch();
    t->append(article(*t, keyNumber(3)).data());
    t->append(article(*t, keyNumber(2)).data());
    try {
        // The first row with key 3 is itself still uncommitted, so the uniqueness check has to
        // look at the batch's own entries as well as the file's.
        t->append(article(*t, keyNumber(3), "a second row with that key").data());
        ADD_FAILURE() << "a second equal key went in";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_KEY_VIOLATION);
        EXPECT_EQ(e.words(), "Key violation.\nIndex: KEY\nTable: ARTS.DBF");
    }
    // Keys 1, 3 and 2 are in; the refused append must not leave a record behind.
    EXPECT_EQ(t->recordCount(), 3u);
    t->append(article(*t, keyNumber(4)).data());
    t->commitBatch();
    t.reset();
    auto again = open();
    EXPECT_EQ(keys(*again), (std::vector<std::string>{keyNumber(1), keyNumber(2), keyNumber(3), keyNumber(4)}));
    EXPECT_EQ(again->recordCount(), 4u);
    EXPECT_EQ(again->check(), std::nullopt);
}

TEST_F(BatchTest, AppendsInTagOrderKeepTheIndexRightThroughSplitsRefusalsAndOtherPrograms)
{
    // Keys that arrive in ascending order go to the end of the right-most leaf without a
    // search; that must hold through leaf and root splits, a refused append, an entry placed
    // elsewhere, a removal, and another program's appends.
    auto t = make({{"KEY", "KEY", false, true}});
    std::vector<std::string> expected;
    // Notes every key that goes in, in order of arrival, whichever handle appends it. Appends that
    // should fail bypass this helper so that expected stays right.
    auto add = [&](Table &x, int i) {
        x.append(article(x, keyNumber(i)).data());
        expected.push_back(keyNumber(i));
    };
    t->beginBatch();
    for (int i = 100; i < 700; ++i) {
        add(*t, i);
        // Key 250 went in 50 rounds ago, so it is refused in the middle of the ascending run, and
        // 301 must still find the right end of the index.
        if (i == 300) {
            EXPECT_THROW(t->append(article(*t, keyNumber(250)).data()), EngineError);
        }
        // Key 50 is below all the others and goes to the far left; 401 must then go to the right
        // end again, not next to 50.
        if (i == 400)
            add(*t, 50);
    }
    t->commitBatch();
    EXPECT_EQ(t->check(), std::nullopt);

    // A second handle on the same files stands in for the other program. The batch is committed
    // first, as its rows are not in the files until then.
    auto other = open();
    // Even keys go through t and odd ones through other, so before every append the last entry is
    // one that the other handle added.
    for (int i = 700; i < 760; ++i)
        add(i % 2 ? *other : *t, i);
    // A re-key takes the last entry away; the next ones go after the new last.
    t->refresh();
    // Key 759 went in through other, so t has to refresh before its last position is that row.
    t->update(t->recnoAt(t->rowCount() - 1), article(*t, keyNumber(10)).data());
    // The last key noted is also the highest, 759, which is the row just re-keyed to 10.
    expected.pop_back();
    expected.push_back(keyNumber(10));
    t->beginBatch();
    for (int i = 760; i < 900; ++i)
        add(*t, i);
    t->commitBatch();
    other.reset();
    t.reset();

    std::sort(expected.begin(), expected.end());
    auto again = open();
    EXPECT_EQ(keys(*again), expected);
    EXPECT_EQ(again->check(), std::nullopt);
}

TEST_F(BatchTest, AUniqueTagRefusesASecondEqualKeyBeforeAnythingIsWritten)
{
    // The second tag is not unique; with it, a refusal has to leave two tags unchanged in the
    // index.
    auto t = make({{"KEY", "KEY", false, true}, {"TITLEUP", "UPPER(SUBSTR(TITLE,1,20))"}});
    t->append(article(*t, keyNumber(1)).data());
    t->append(article(*t, keyNumber(2)).data());
    t.reset();
    const std::vector<uint8_t> oldDbf = dbfBytes();
    const std::vector<uint8_t> oldMdx = mdxBytes();
    // Both ways to reach a duplicate: a new record with key 2, and record 1 changed to the key
    // that record 2 holds.
    const struct {
        const char *name;
        std::function<void(Table &)> change;
    } kCases[] = {
        {"append", [this](Table &x) { x.append(article(x, keyNumber(2), "another").data()); }},
        {"re-key", [this](Table &x) { x.update(1, article(x, keyNumber(2), "another").data()); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // Opening anew for each case and closing before the byte comparison also catches anything
        // written late, at the close.
        t = open();
        try {
            c.change(*t);
            ADD_FAILURE() << "a second equal key went in";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_KEY_VIOLATION);
            EXPECT_EQ(e.words(), "Key violation.\nIndex: KEY\nTable: ARTS.DBF");
        }
        EXPECT_EQ(keys(*t), (std::vector<std::string>{keyNumber(1), keyNumber(2)}));
        t.reset();
        EXPECT_EQ(dbfBytes(), oldDbf);
        EXPECT_EQ(mdxBytes(), oldMdx);
    }
    // The record keeps its own key, and a new key is taken.
    t = open();
    // Record 1's own entry already has this key, so the uniqueness check must not count a record
    // against itself.
    t->update(1, article(*t, keyNumber(1), "retitled").data());
    t->append(article(*t, keyNumber(3)).data());
    EXPECT_EQ(keys(*t), (std::vector<std::string>{keyNumber(1), keyNumber(2), keyNumber(3)}));
    EXPECT_EQ(t->check(), std::nullopt);
}

} // namespace
