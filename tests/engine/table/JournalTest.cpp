// SPDX-License-Identifier: MIT
// What makes a change atomic: the overlay that keeps a change's writes in memory, and the redo
// journal that applies them, finishes them after a crash, and leaves replaced files alone.
#include "EngineError.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"
#include "io/MemoryFile.h"
#include "support/TempDir.h"
#include "table/OverlayFile.h"
#include "table/TableJournal.h"

#include <gtest/gtest.h>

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
             j.resize(j.size() - 10);
             testsupport::writeFile(journalPath(), j);
         },
         pattern(3000, 3)},
        {"one byte of the journal changed",
         [this] {
             Bytes j = testsupport::readFile(journalPath());
             j[j.size() / 2] ^= 0x40;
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
