// SPDX-License-Identifier: MIT
// What makes a change atomic: the overlay that keeps a change's writes in memory, and the redo
// journal that applies them, finishes them after a crash, and leaves replaced files alone.
#include "EngineError.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"
#include "io/MemoryFile.h"
#include "support/TempDir.h"
#include "io/Coding.h"
#include "table/JournalFormat.h"
#include "table/OverlayFile.h"
#include "table/TableJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace engine;
using testsupport::TempDirTest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes pattern(size_t n, uint8_t seed)
{
    return testsupport::patternBytes(n, seed);
}

Bytes readAll(File &f)
{
    Bytes b(static_cast<size_t>(f.size()));
    f.readAt(0, b.data(), b.size());
    return b;
}

TEST(OverlayFileTest, KeepsWritesInMemoryUntilTheChangeEnds)
{
    auto base = std::make_unique<MemoryFile>("f", pattern(1300, 1));
    MemoryFile *raw = base.get();
    OverlayFile overlay(std::move(base));
    overlay.begin();
    overlay.writeAt(508, "abcdef", 6); // across the first page boundary
    overlay.writeAt(1400, "z", 1);     // past the end: the gap reads as zeros
    overlay.writeAt(1534, "tail", 4);  // across the base file's last page and the tail after it
    EXPECT_EQ(raw->bytes(), pattern(1300, 1)) << "nothing reached the file";
    EXPECT_EQ(overlay.size(), 1538u);
    Bytes seen = readAll(overlay);
    Bytes expected = pattern(1300, 1);
    std::copy_n("abcdef", 6, expected.begin() + 508);
    expected.resize(1538, 0);
    expected[1400] = 'z';
    std::copy_n("tail", 4, expected.begin() + 1534);
    EXPECT_EQ(seen, expected);
    Bytes middle(40);
    ASSERT_EQ(overlay.readAt(1520, middle.data(), middle.size()), 18u) << "a read stops at the end";
    EXPECT_EQ(Bytes(middle.begin(), middle.begin() + 18), Bytes(expected.begin() + 1520, expected.end()));
    EXPECT_EQ(overlay.pages().size(), 3u) << "pages 0, 1 and 2";
    EXPECT_EQ(overlay.tailStart(), 1536u);
    ASSERT_EQ(overlay.tailSize(), 2u);
    size_t run = 0;
    const uint8_t *tail = overlay.tailRun(0, run);
    EXPECT_EQ(Bytes(tail, tail + run), Bytes({'i', 'l'}));
    overlay.end();
    EXPECT_EQ(readAll(overlay), pattern(1300, 1));
}

TEST(OverlayFileTest, BytesCutAwayReadAsZerosWhenTheFileGrowsAgain)
{
    OverlayFile overlay(std::make_unique<MemoryFile>("f", pattern(2048, 9)));
    overlay.begin();
    overlay.truncate(100);
    overlay.writeAt(1500, "x", 1);
    Bytes seen = readAll(overlay);
    ASSERT_EQ(seen.size(), 1501u);
    EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 100), pattern(100, 9));
    EXPECT_TRUE(std::all_of(seen.begin() + 100, seen.begin() + 1500, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(overlay.lowWater(), 100u);
}

TEST(OverlayFileTest, TheTailMemoryKeptFromTheChangeBeforeShowsNoneOfItsBytes)
{
    // A change's tail memory is kept for the next change, up to a cap; a tail past the cap gives
    // back only its blocks beyond it. Whatever was kept, the next change's tail reads as zeros
    // wherever it did not write, also where a gap or a cut and a regrowth left it.
    constexpr size_t kRun = OverlayFile::kTailRun;
    constexpr size_t kCap = size_t(64) << 20; // the overlay's cap on kept tail memory
    for (const size_t before : {3 * kRun + 17, kCap + 2 * kRun + 5}) {
        SCOPED_TRACE(std::to_string(before) + " tail bytes in the change before");
        OverlayFile overlay(std::make_unique<MemoryFile>("f", pattern(700, 2)));
        overlay.begin();
        const Bytes full(before, 0xEE);
        overlay.writeAt(overlay.tailStart(), full.data(), full.size());
        overlay.end();

        overlay.begin();
        const uint64_t start = overlay.tailStart();
        const uint64_t last = start + before + kRun; // past every block the change before filled
        overlay.writeAt(start + 10, "a", 1);
        overlay.writeAt(last, "z", 1); // the gap reads as zeros
        overlay.truncate(start + 2 * kRun);
        overlay.writeAt(last, "z", 1); // cut and grown again: zeros too
        ASSERT_EQ(overlay.tailSize(), before + kRun + 1);
        size_t nonZero = 0;
        for (size_t at = 0; at < overlay.tailSize();) {
            size_t run = 0;
            const uint8_t *bytes = overlay.tailRun(at, run);
            nonZero += static_cast<size_t>(std::count_if(bytes, bytes + run, [](uint8_t b) { return b != 0; }));
            at += run;
        }
        EXPECT_EQ(nonZero, 2u) << "only the two bytes written";
        uint8_t seen[2] = {};
        overlay.readAt(start + 10, &seen[0], 1);
        overlay.readAt(last, &seen[1], 1);
        EXPECT_EQ(seen[0], 'a');
        EXPECT_EQ(seen[1], 'z');
        overlay.end();
        EXPECT_EQ(readAll(overlay), pattern(700, 2)) << "nothing reached the file";
    }
}

TEST(OverlayFileTest, RollbackUndoesEveryWriteAndCutSinceTheMarkOverFewPagesOrMany)
{
    // A step of a batch that fails is undone alone: pages it changed get their content at the
    // mark back, pages it added go, sizes return, and what came before the mark stays. Over a
    // small base file nearly every byte lies in the tail kept past the base file's last page.
    for (size_t baseSize : {size_t(64 * 1024), size_t(1000)})
    for (size_t pages : {size_t(3), size_t(200)}) {
        SCOPED_TRACE(std::to_string(baseSize) + " bytes, " + std::to_string(pages) + " pages");
        OverlayFile overlay(std::make_unique<MemoryFile>("f", pattern(baseSize, 4)));
        overlay.begin();
        overlay.writeAt(100, "before", 6);
        overlay.writeAt(70000, "grown", 5);
        // Across the boundary of the tail's first two blocks.
        const uint64_t boundary = overlay.tailStart() + OverlayFile::kTailRun;
        overlay.writeAt(boundary - 1, "ab", 2);
        overlay.mark();
        const Bytes atMark = readAll(overlay);
        const uint64_t sizeAtMark = overlay.size();
        for (size_t i = 0; i < pages; ++i) {
            overlay.writeAt(i * 300 + 90, "step", 4); // pages written before the mark among them
            overlay.writeAt(i * 300 + 91, "again", 5);
        }
        overlay.writeAt(200000, "far", 3);
        overlay.writeAt(boundary - 3, "wxyz", 4);
        overlay.writeAt(boundary + 5000, "beyond", 6);
        overlay.truncate(5000);
        overlay.writeAt(6000, "regrown", 7);
        overlay.rollback();
        EXPECT_EQ(overlay.size(), sizeAtMark);
        EXPECT_EQ(readAll(overlay), atMark);
        // The next step rolls back to its own mark only.
        overlay.mark();
        overlay.writeAt(0, "x", 1);
        overlay.rollback();
        EXPECT_EQ(readAll(overlay), atMark);
    }
}

TEST(OverlayFileTest, AStreamingChangeWritesFullBlocksPastTheWindowIntoTheFileAndCutsThemWhenUndone)
{
    // A change that streams its tail writes each full block once more than the window follows it
    // into the base file past its end; reads, marks and rollbacks see one file either way, and
    // the streamed bytes are cut away again unless the change was kept.
    constexpr size_t kRun = OverlayFile::kTailRun;
    constexpr size_t kWindow = OverlayFile::kStreamWindow;
    constexpr size_t kBase = 1000;
    const struct {
        const char *name;
        size_t tail;     // tail bytes the change writes, in pieces of 333
        size_t streamed; // of them in the file before the end
        bool kept;
    } kCases[] = {
        {"under the window", kWindow / 2, 0, false},
        {"one byte short of a block past the window", kRun + kWindow - 1, 0, false},
        {"a block past the window", kRun + kWindow, kRun, false},
        {"many blocks past the window, undone", 5 * kRun + kWindow + 777, 5 * kRun, false},
        {"many blocks past the window, kept", 5 * kRun + kWindow + 777, 5 * kRun, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        auto base = std::make_unique<MemoryFile>("f", pattern(kBase, 6));
        MemoryFile *raw = base.get();
        OverlayFile overlay(std::move(base));
        overlay.begin(true);
        const uint64_t start = overlay.tailStart();
        const Bytes bytes = pattern(c.tail, 8);
        for (size_t at = 0; at < c.tail; at += 333)
            overlay.writeAt(start + at, bytes.data() + at, std::min<size_t>(333, c.tail - at));
        Bytes expected = pattern(kBase, 6);
        expected.resize(start, 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(overlay.streamedSize(), c.streamed);
        EXPECT_EQ(raw->bytes().size(), c.streamed ? start + c.streamed : kBase);
        EXPECT_EQ(Bytes(raw->bytes().begin(), raw->bytes().begin() + kBase), pattern(kBase, 6));
        EXPECT_EQ(readAll(overlay), expected) << "streamed bytes read back from the file";

        // A step overwriting streamed bytes, growing past more blocks, cutting into the streamed
        // part and growing again, then undone.
        overlay.mark();
        overlay.writeAt(start + 10, "over", 4);
        const Bytes more = pattern(3 * kRun, 9);
        overlay.writeAt(start + c.tail, more.data(), more.size());
        overlay.truncate(start + c.tail / 2);
        overlay.writeAt(start + c.tail + 50, "far", 3);
        Bytes grown = expected;
        std::copy_n("over", 4, grown.begin() + static_cast<long>(start + 10));
        grown.resize(start + c.tail / 2);
        grown.resize(start + c.tail + 53, 0);
        std::copy_n("far", 3, grown.begin() + static_cast<long>(start + c.tail + 50));
        EXPECT_EQ(readAll(overlay), grown);
        overlay.rollback();
        EXPECT_FALSE(overlay.streamBroken());
        EXPECT_EQ(readAll(overlay), expected) << "the step undone, streamed bytes too";

        // A step cutting into the base file takes the tail back into memory; undone, the tail
        // reads as before.
        overlay.mark();
        overlay.truncate(kBase / 2);
        EXPECT_EQ(overlay.streamedSize(), 0u);
        overlay.writeAt(start + 20, "back", 4);
        overlay.rollback();
        EXPECT_EQ(readAll(overlay), expected);

        if (c.kept)
            overlay.keepStreamed();
        overlay.end();
        const Bytes after = raw->bytes();
        if (c.kept) {
            ASSERT_GE(after.size(), start + c.streamed);
            EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(start + c.streamed)),
                      Bytes(expected.begin(), expected.begin() + static_cast<long>(start + c.streamed)));
        } else {
            EXPECT_EQ(after, pattern(kBase, 6)) << "the file as before the change";
        }
    }

    // A change that does not stream (a reader's replay) never touches the file.
    auto base = std::make_unique<MemoryFile>("f", pattern(kBase, 6));
    MemoryFile *raw = base.get();
    OverlayFile overlay(std::move(base));
    overlay.begin();
    const Bytes big = pattern(3 * kRun + kWindow, 1);
    overlay.writeAt(overlay.tailStart(), big.data(), big.size());
    EXPECT_EQ(overlay.streamedSize(), 0u);
    EXPECT_EQ(raw->bytes(), pattern(kBase, 6));
}

// Where the journal's first record ends, read from its header and its entries' lengths as the
// layout table gives them (the file goes on with zeros).
size_t firstRecordEnd(const Bytes &j)
{
    size_t at = journal::kRecordHeaderSize;
    const uint32_t count = get32(j.data() + journal::kRecordEntryCount);
    for (uint32_t i = 0; i < count; ++i)
        at += journal::kEntryHeaderSize + get32(j.data() + at + journal::kEntryLength);
    return at;
}

// A whole change as the table makes it: the journal record written, the overlays ended, the
// record applied to the files and the journal closed (a failure to apply leaves the journal).
void commit(TableJournal &journal, OverlayFile &dbf, OverlayFile *mdx, bool durable)
{
    bool written = false;
    try {
        written = journal.write(dbf, mdx, durable);
    } catch (...) {
        dbf.end();
        if (mdx)
            mdx->end();
        throw;
    }
    dbf.end();
    if (mdx)
        mdx->end();
    if (!written)
        return;
    journal.apply(dbf.base(), mdx ? &mdx->base() : nullptr);
    journal.close(dbf.base(), mdx ? &mdx->base() : nullptr, durable);
}

class JournalTest : public TempDirTest {
protected:
    void SetUp() override
    {
        testsupport::writeFile(tmp.file("T.DBF"), pattern(3000, 3));
        testsupport::writeFile(tmp.file("T.MDX"), pattern(4096, 5));
    }
    void TearDown() override { faults::reset(); }

    std::unique_ptr<OverlayFile> overlayOf(const std::string &name)
    {
        return std::make_unique<OverlayFile>(DiskFile::open(tmp.file(name), DiskFile::Mode::ReadWrite));
    }

    // A change to both files: a grown DBF and a rewritten MDX page.
    void makeChange(OverlayFile &dbf, OverlayFile &mdx)
    {
        dbf.begin();
        mdx.begin();
        dbf.writeAt(2990, pattern(40, 77).data(), 40);
        dbf.writeAt(4, "HEAD", 4);
        mdx.writeAt(1024, pattern(600, 99).data(), 600);
    }

    Bytes expectedDbf()
    {
        Bytes b = pattern(3000, 3);
        b.resize(3030);
        const Bytes p = pattern(40, 77);
        std::copy(p.begin(), p.end(), b.begin() + 2990);
        std::copy_n("HEAD", 4, b.begin() + 4);
        return b;
    }
    Bytes expectedMdx()
    {
        Bytes b = pattern(4096, 5);
        const Bytes p = pattern(600, 99);
        std::copy(p.begin(), p.end(), b.begin() + 1024);
        return b;
    }

    std::string journalPath() { return tmp.file("T.DBF-journal"); }
};

TEST_F(JournalTest, CommitAppliesTheChangeAndRemovesTheJournal)
{
    auto dbf = overlayOf("T.DBF");
    auto mdx = overlayOf("T.MDX");
    makeChange(*dbf, *mdx);
    TableJournal journal(journalPath());
    commit(journal, *dbf, mdx.get(), true);
    EXPECT_FALSE(journal.exists());
    EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), expectedDbf());
    EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), expectedMdx());
}

TEST_F(JournalTest, AStreamedChangeWhoseRollbackTheFileRefusedIsNeverWritten)
{
    // A step overwrote streamed bytes and the disk refused to put them back at its rollback:
    // what the file holds past its end is no longer the change, so the journal refuses it and
    // the files stay as they were.
    auto dbf = overlayOf("T.DBF");
    auto mdx = overlayOf("T.MDX");
    dbf->begin(true);
    mdx->begin(true);
    const Bytes tail = pattern(2 * OverlayFile::kTailRun + OverlayFile::kStreamWindow, 12);
    dbf->writeAt(dbf->tailStart(), tail.data(), tail.size());
    ASSERT_GT(dbf->streamedSize(), 0u);
    dbf->mark();
    mdx->mark();
    dbf->writeAt(dbf->tailStart() + 100, "step", 4);
    faults::reset();
    faults::failNth(faults::Op::Write, 1, faults::kForever);
    dbf->rollback();
    faults::reset();
    EXPECT_TRUE(dbf->streamBroken());
    TableJournal journal(journalPath());
    try {
        commit(journal, *dbf, mdx.get(), true);
        ADD_FAILURE() << "a change its rollback could not restore was written";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_IO);
    }
    EXPECT_FALSE(journal.exists());
    EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), pattern(3000, 3));
    EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), pattern(4096, 5));
}

TEST_F(JournalTest, AFailureWhileWritingTheJournalLeavesTheFilesUntouched)
{
    for (faults::Op op : {faults::Op::Write, faults::Op::Sync}) {
        auto dbf = overlayOf("T.DBF");
        auto mdx = overlayOf("T.MDX");
        makeChange(*dbf, *mdx);
        TableJournal journal(journalPath());
        faults::reset();
        faults::failNth(op, 1);
        EXPECT_THROW(commit(journal, *dbf, mdx.get(), true), EngineError);
        EXPECT_FALSE(journal.exists());
        EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), pattern(3000, 3));
        EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), pattern(4096, 5));
    }
}

TEST_F(JournalTest, AFailureWhileApplyingIsFinishedByRecovery)
{
    // The journal is one write, then come two DBF pages apart from each other and two adjacent
    // MDX pages written as one; each of those three writes fails in turn, and recovery finishes
    // the change.
    for (uint64_t n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        SetUp();
        {
            auto dbf = overlayOf("T.DBF");
            auto mdx = overlayOf("T.MDX");
            makeChange(*dbf, *mdx);
            TableJournal journal(journalPath());
            faults::reset();
            faults::failNth(faults::Op::Write, n);
            EXPECT_THROW(commit(journal, *dbf, mdx.get(), false), EngineError);
            faults::reset();
            ASSERT_TRUE(journal.exists());
        }
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        TableJournal journal(journalPath());
        EXPECT_TRUE(journal.recover(*dbf, mdx.get(), true));
        EXPECT_FALSE(journal.exists());
        EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), expectedDbf());
        EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), expectedMdx());
        EXPECT_FALSE(journal.recover(*dbf, mdx.get(), true)) << "nothing left to do";
    }
}

TEST_F(JournalTest, IncompleteOrStaleJournalsAreDiscardedWithoutTouchingTheFiles)
{
    // Make a complete journal whose apply fails at once, keeping the files old.
    auto leaveJournal = [this] {
        auto dbf = overlayOf("T.DBF");
        auto mdx = overlayOf("T.MDX");
        makeChange(*dbf, *mdx);
        TableJournal journal(journalPath());
        faults::reset();
        faults::failNth(faults::Op::Write, 2);
        EXPECT_THROW(commit(journal, *dbf, mdx.get(), false), EngineError);
        faults::reset();
    };
    struct Case {
        const char *name;
        std::function<void()> spoil;
        Bytes dbfAfter;
    };
    const Case cases[] = {
        {"cut journal",
         [this] {
             Bytes j = testsupport::readFile(journalPath());
             j.resize(firstRecordEnd(j) - 10);
             testsupport::writeFile(journalPath(), j);
         },
         pattern(3000, 3)},
        {"one byte of the journal changed",
         [this] {
             Bytes j = testsupport::readFile(journalPath());
             j[firstRecordEnd(j) / 2] ^= 0x40;
             testsupport::writeFile(journalPath(), j);
         },
         pattern(3000, 3)},
        {"table replaced since",
         [this] { testsupport::writeFile(tmp.file("T.DBF"), pattern(3000, 200)); },
         pattern(3000, 200)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        leaveJournal();
        c.spoil();
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        TableJournal journal(journalPath());
        EXPECT_FALSE(journal.recover(*dbf, mdx.get(), false));
        EXPECT_FALSE(journal.exists());
        EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), c.dbfAfter);
        EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), pattern(4096, 5));
    }
}

TEST_F(JournalTest, ACutFileIsCutByTheJournalToo)
{
    auto dbf = overlayOf("T.DBF");
    dbf->begin();
    dbf->truncate(258);
    dbf->writeAt(257, "\x1A", 1);
    TableJournal journal(journalPath());
    commit(journal, *dbf, nullptr, false);
    Bytes expected = pattern(257, 3);
    expected.push_back(0x1A);
    EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), expected);
}

} // namespace

namespace {

// The journal file kept from run to run: each run of records starts at offset 0, and the
// records of earlier runs lie on past its end.
class JournalRunTest : public JournalTest {
protected:
    // Writes v's bytes over DBF bytes 100..139 (wide: over the whole DBF, six pages) and MDX
    // bytes 1024..1063 as the journal's next record, the change decided; false when it refused.
    bool decide(TableJournal &journal, uint8_t v, bool wide = false)
    {
        auto dbf = overlayOf("T.DBF");
        auto mdx = overlayOf("T.MDX");
        dbf->begin();
        mdx->begin();
        const Bytes bytes = pattern(wide ? 3000 : 40, v);
        dbf->writeAt(wide ? 0 : 100, bytes.data(), bytes.size());
        mdx->writeAt(1024, pattern(40, v).data(), 40);
        bool written = false;
        try {
            written = journal.write(*dbf, mdx.get(), true);
        } catch (const EngineError &) {
        }
        dbf->end();
        mdx->end();
        return written;
    }
    void apply(TableJournal &journal)
    {
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        journal.apply(*dbf, mdx.get());
    }
    void checkpoint(TableJournal &journal)
    {
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        journal.checkpoint(*dbf, mdx.get(), true);
    }
    // A run of three records of one length (the files at 11, 12, 11), ended by a checkpoint: the
    // run the next one's records overwrite. Returns the length of one record.
    size_t runOfThreeThenCheckpoint(TableJournal &journal)
    {
        for (uint8_t v : {11, 12, 11})
            change(journal, v);
        const size_t length = firstRecordEnd(testsupport::readFile(journalPath()));
        checkpoint(journal);
        return length;
    }
    void change(TableJournal &journal, uint8_t v)
    {
        ASSERT_TRUE(decide(journal, v));
        apply(journal);
    }
    // Recovery as the next program to open the table makes it.
    bool recoverAfresh()
    {
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        TableJournal journal(journalPath());
        return journal.recover(*dbf, mdx.get(), true);
    }
    // The files after the change that wrote v (0: the files as they were made).
    void setFiles(uint8_t v)
    {
        testsupport::writeFile(tmp.file("T.DBF"), dbfAfter(v));
        testsupport::writeFile(tmp.file("T.MDX"), mdxAfter(v));
    }
    Bytes dbfAfter(uint8_t v, bool wide = false)
    {
        if (wide)
            return pattern(3000, v);
        Bytes b = pattern(3000, 3);
        if (v != 0) {
            const Bytes p = pattern(40, v);
            std::copy(p.begin(), p.end(), b.begin() + 100);
        }
        return b;
    }
    Bytes mdxAfter(uint8_t v)
    {
        Bytes b = pattern(4096, 5);
        if (v != 0) {
            const Bytes p = pattern(40, v);
            std::copy(p.begin(), p.end(), b.begin() + 1024);
        }
        return b;
    }
    void expectFilesAfter(uint8_t v, bool wide = false)
    {
        EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), dbfAfter(v, wide));
        EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), mdxAfter(v));
    }
};

TEST_F(JournalRunTest, TheRecordsOfAnEarlierRunPastTheRunsEndAreNeverReplayed)
{
    // Three records of one length, the files back and forth, then a checkpoint; the next run's
    // first record (as long) is decided and the program dies before applying it, so records 2
    // and 3 of the run before follow it in the file, whole.
    TableJournal journal(journalPath());
    const size_t length = runOfThreeThenCheckpoint(journal);
    ASSERT_TRUE(decide(journal, 13));
    const Bytes j = testsupport::readFile(journalPath());
    ASSERT_EQ(firstRecordEnd(j), length);
    ASSERT_GE(j.size(), 3 * length);
    ASSERT_EQ(std::memcmp(j.data() + length, journal::kMagic, sizeof journal::kMagic), 0);
    EXPECT_TRUE(recoverAfresh());
    expectFilesAfter(13);
    EXPECT_FALSE(journal.exists());
}

TEST_F(JournalRunTest, APowerCutWhileARunsFirstRecordIsWrittenLeavesTheFilesAsTheRunBeforeLeftThem)
{
    // The run before: 11, 12, 11 (the files at 11), ended by a checkpoint. The next run's first
    // record reaches over all three; a power cut keeps any part of its sectors, the first ones or
    // the last ones. Only the whole record may count: a part of the old run replayed (11, 12,
    // with the third cut away) would take the files back to 12.
    TableJournal journal(journalPath());
    const size_t oldLength = runOfThreeThenCheckpoint(journal);
    const Bytes afterCheckpoint = testsupport::readFile(journalPath());
    ASSERT_TRUE(decide(journal, 13, true));
    const Bytes whole = testsupport::readFile(journalPath());
    const size_t length = firstRecordEnd(whole);
    ASSERT_GT(length, 3 * oldLength);
    ASSERT_EQ(whole.size(), afterCheckpoint.size());
    for (size_t cut = 0; cut <= length; cut = cut + 512 > length && cut < length ? length : cut + 512) {
        for (bool startLands : {true, false}) {
            SCOPED_TRACE(testing::Message() << "sectors kept: " << (startLands ? "before " : "from ") << cut);
            Bytes j = afterCheckpoint;
            if (startLands)
                std::copy(whole.begin(), whole.begin() + cut, j.begin());
            else
                std::copy(whole.begin() + cut, whole.begin() + length, j.begin() + cut);
            testsupport::writeFile(journalPath(), j);
            setFiles(11);
            const bool all = startLands ? cut == length : cut == 0;
            EXPECT_EQ(recoverAfresh(), all);
            expectFilesAfter(all ? 13 : 11, all);
        }
    }
}

TEST_F(JournalRunTest, AFailureAtAnyStepOfARunAndItsCheckpointLeavesTheFilesAtTheLastDecidedChange)
{
    // Two changes, a checkpoint, two more in the reused file; every write and every sync of it
    // fails in turn, and the disk with it from then on. Whatever the journal and the files then
    // hold, the next opening finds the files at the last change the journal decided.
    struct Step {
        uint8_t change; // 0: a checkpoint
    };
    const Step steps[] = {{11}, {12}, {0}, {13}, {14}};
    auto run = [&](uint8_t &decided) {
        TableJournal journal(journalPath());
        try {
            for (const Step &s : steps) {
                if (s.change == 0) {
                    checkpoint(journal);
                    continue;
                }
                if (!decide(journal, s.change))
                    return;
                decided = s.change;
                apply(journal);
            }
        } catch (const EngineError &) {
        }
    };
    for (faults::Op op : {faults::Op::Write, faults::Op::Sync}) {
        SetUp();
        faults::reset();
        uint8_t decided = 0;
        run(decided);
        ASSERT_EQ(decided, 14);
        const uint64_t calls = faults::count(op);
        ASSERT_GE(calls, 5u);
        std::filesystem::remove(journalPath());
        for (uint64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(testing::Message() << (op == faults::Op::Write ? "write " : "sync ") << n);
            SetUp();
            decided = 0;
            faults::reset();
            faults::failNth(op, n, faults::kForever);
            run(decided);
            faults::reset();
            recoverAfresh();
            expectFilesAfter(decided);
            std::filesystem::remove(journalPath());
        }
    }
}

TEST_F(JournalRunTest, ARunAnotherObjectWroteIntoTheFileIsNoticed)
{
    TableJournal a(journalPath());
    TableJournal b(journalPath());
    change(a, 11);
    checkpoint(a);
    EXPECT_FALSE(a.pending());
    EXPECT_FALSE(b.pending()) << "a run ended by its checkpoint leaves nothing to recover";
    change(b, 12); // into the file a keeps, from offset 0
    EXPECT_TRUE(a.pending());
    EXPECT_FALSE(b.pending());
    checkpoint(b);
    EXPECT_FALSE(a.pending());
    // a's run, found by b, recovered and its file removed; b begins a new file, and a notices
    // that its last record is gone.
    change(a, 13);
    EXPECT_TRUE(b.pending());
    {
        auto dbf = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        auto mdx = DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite);
        EXPECT_TRUE(b.recover(*dbf, mdx.get(), true));
    }
    change(b, 14);
    EXPECT_TRUE(a.pending());
    expectFilesAfter(14);
}

TEST_F(JournalRunTest, TheStampChangesWithEveryRecordWrittenInPlace)
{
    TableJournal journal(journalPath());
    change(journal, 11); // a new journal file takes its first record alone
    EXPECT_LT(std::filesystem::file_size(journalPath()), TableJournal::kGrowBytes);
    change(journal, 12); // the second grows it by a step of zeros
    EXPECT_EQ(std::filesystem::file_size(journalPath()), TableJournal::kGrowBytes);
    struct stat before {};
    ASSERT_EQ(::stat(journalPath().c_str(), &before), 0);
    const std::string stamp = journal.stamp();
    change(journal, 13);
    // The same size and, set back, the same time: only the record tells the two apart.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, journalPath().c_str(), times, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(journalPath()), static_cast<uintmax_t>(before.st_size));
    EXPECT_NE(journal.stamp(), stamp);
}

} // namespace

namespace {

TEST_F(JournalRunTest, ARecordGoesToTheFileThePathNamesNotToOneRemovedSince)
{
    // The journal file stays open from change to change; removed behind the object (another
    // program recovered it), or replaced by another file, the next record must still reach the
    // file under the name, where recovery looks.
    TableJournal journal(journalPath());
    change(journal, 11);
    std::filesystem::remove(journalPath());
    ASSERT_TRUE(decide(journal, 12));
    EXPECT_TRUE(recoverAfresh());
    expectFilesAfter(12);

    change(journal, 13);
    std::filesystem::rename(journalPath(), tmp.file("elsewhere"));
    testsupport::writeFile(journalPath(), Bytes(4096, 0));
    ASSERT_TRUE(decide(journal, 14));
    EXPECT_TRUE(recoverAfresh());
    expectFilesAfter(14);
}

} // namespace
