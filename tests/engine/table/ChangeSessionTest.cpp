// SPDX-License-Identifier: MIT
// The change session's states over real files: a change and a batch from IDLE back to IDLE, a
// decided change the disk refuses (UNAPPLIED) and a failed checkpoint (UNSYNCED) finished by
// recovery, the read-only view of a journal left behind, and the invariant noticing overlays the
// state does not explain.
#include "table/ChangeSession.h"

#include "EngineError.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"
#include "dbf/DbfFormat.h"
#include "support/TempDir.h"
#include "table/OverlayFile.h"
#include "table/TableJournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace engine;
using testsupport::TempDirTest;
using Bytes = std::vector<uint8_t>;
using State = ChangeSession::State;

namespace {

Bytes pattern(size_t n, uint8_t seed)
{
    return testsupport::patternBytes(n, seed);
}

class ChangeSessionTest : public TempDirTest {
protected:
    void SetUp() override
    {
        testsupport::writeFile(tmp.file("T.DBF"), pattern(kDbfSize, 3));
        testsupport::writeFile(tmp.file("T.MDX"), pattern(4096, 5));
        open();
    }
    void TearDown() override { faults::reset(); }

    // A session over fresh overlays of the two files, as a table makes it when it opens.
    void open()
    {
        session = ChangeSession();
        dbf = std::make_unique<OverlayFile>(DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite));
        mdx = std::make_unique<OverlayFile>(DiskFile::open(tmp.file("T.MDX"), DiskFile::Mode::ReadWrite));
        session.openJournal(tmp.file("T.DBF-journal"));
        session.bind(*dbf, mdx.get());
    }

    // Writes what the tests look for: bytes in both files, through the overlays.
    void change(const char *text, uint64_t at = 100)
    {
        dbf->writeAt(at, text, std::strlen(text));
        mdx->writeAt(at, text, std::strlen(text));
    }
    Bytes dbfWith(const char *text, uint64_t at = 100)
    {
        Bytes b = pattern(kDbfSize, 3);
        std::copy(text, text + std::strlen(text), b.begin() + static_cast<long>(at));
        return b;
    }
    Bytes onDisk() { return testsupport::readFile(tmp.file("T.DBF")); }
    bool journalExists() { return session.journal().exists(); }

    // Larger than a checkpoint's worth, so that a change over that many of its old pages fits.
    static constexpr size_t kDbfSize = size_t(TableJournal::kCheckpointBytes) + (size_t(1) << 20);
    ChangeSession session;
    std::unique_ptr<OverlayFile> dbf;
    std::unique_ptr<OverlayFile> mdx;
};

TEST_F(ChangeSessionTest, AChangeGoesFromIdleThroughChangingBackToIdle)
{
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_TRUE(session.consistent());
    session.begin();
    EXPECT_EQ(session.state(), State::Changing);
    EXPECT_TRUE(session.consistent());
    change("new");
    EXPECT_EQ(onDisk(), pattern(kDbfSize, 3)) << "nothing reaches the file before the journal";
    EXPECT_TRUE(session.write());
    EXPECT_TRUE(session.apply());
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_TRUE(session.consistent());
    EXPECT_FALSE(dbf->active());
    EXPECT_EQ(onDisk(), dbfWith("new"));
    session.checkpointIfDue(); // a small journal waits for a later checkpoint
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_TRUE(session.closingWrites());
    session.close();
    EXPECT_FALSE(journalExists());
}

TEST_F(ChangeSessionTest, AChangeUndoneOrEmptyEndsWithoutTouchingTheFiles)
{
    for (bool writes : {false, true}) {
        SCOPED_TRACE(writes);
        session.begin();
        if (writes)
            change("gone");
        else
            EXPECT_FALSE(session.write()) << "nothing to write";
        session.endChange();
        EXPECT_EQ(session.state(), State::Idle);
        EXPECT_TRUE(session.consistent());
        EXPECT_EQ(onDisk(), pattern(kDbfSize, 3));
        EXPECT_FALSE(journalExists());
        EXPECT_FALSE(session.closingWrites());
    }
}

TEST_F(ChangeSessionTest, ABatchKeepsItsLocksAndUndoesOneStepAlone)
{
    ChangeSession::Locks locks;
    locks.header = RangeLock::tryTake(*dbf, dbf::kHeaderLock);
    ASSERT_TRUE(locks.header.held());
    session.beginBatch(std::move(locks));
    EXPECT_TRUE(session.inBatch());
    EXPECT_TRUE(session.consistent());
    session.markStep();
    change("one");
    session.markStep();
    change("two", 200);
    session.rollbackStep(); // the second change failed
    EXPECT_EQ(session.state(), State::Batch);
    EXPECT_TRUE(session.consistent());
    const std::unique_ptr<ChangeSession::Locks> held = session.endBatch();
    EXPECT_TRUE(held->header.held());
    EXPECT_EQ(session.state(), State::Changing);
    EXPECT_TRUE(session.consistent());
    EXPECT_TRUE(session.write());
    EXPECT_TRUE(session.apply());
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_EQ(onDisk(), dbfWith("one"));
}

TEST_F(ChangeSessionTest, ADecidedChangeTheDiskRefusesIsShownUntilRecovered)
{
    session.begin();
    change("kept");
    // The journal record is the first write; from the second on the disk refuses every write.
    faults::failNth(faults::Op::Write, 2, faults::kForever);
    ASSERT_TRUE(session.write());
    EXPECT_FALSE(session.apply());
    EXPECT_EQ(session.state(), State::Unapplied);
    EXPECT_TRUE(session.consistent());
    EXPECT_TRUE(session.owesJournal());
    EXPECT_TRUE(session.journalPending());
    char shown[4] = {};
    dbf->readAt(100, shown, 4);
    EXPECT_EQ(std::string(shown, 4), "kept") << "the overlays show the decided change";
    EXPECT_THROW(session.recover(), EngineError);
    EXPECT_EQ(session.state(), State::Unapplied) << "still owed while the disk refuses";

    faults::reset();
    EXPECT_TRUE(session.recover());
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_TRUE(session.consistent());
    EXPECT_FALSE(session.journalPending());
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(onDisk(), dbfWith("kept"));
}

TEST_F(ChangeSessionTest, AFailedCheckpointLeavesTheFilesToBeSyncedAtTheNextLook)
{
    // A change over more than a checkpoint's worth of pages.
    session.begin();
    const std::string big(TableJournal::kCheckpointBytes + 4096, 'x');
    change(big.c_str());
    ASSERT_TRUE(session.write());
    ASSERT_TRUE(session.apply());
    faults::failNth(faults::Op::Sync, 1, faults::kForever);
    session.checkpointIfDue();
    EXPECT_EQ(session.state(), State::Unsynced);
    EXPECT_TRUE(session.consistent());
    EXPECT_TRUE(session.journalPending());
    faults::reset();
    EXPECT_TRUE(session.recover());
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(onDisk(), dbfWith(big.c_str()));
}

TEST_F(ChangeSessionTest, AReaderViewsAJournalLeftBehindUntilItGoes)
{
    session.begin();
    change("left");
    faults::failNth(faults::Op::Write, 2, faults::kForever);
    ASSERT_TRUE(session.write());
    ASSERT_FALSE(session.apply());
    faults::reset();
    // Another opening of the files, which may only read them.
    open();
    session.view();
    EXPECT_EQ(session.state(), State::Viewing);
    EXPECT_TRUE(session.consistent());
    char shown[4] = {};
    dbf->readAt(100, shown, 4);
    EXPECT_EQ(std::string(shown, 4), "left");
    EXPECT_EQ(onDisk(), pattern(kDbfSize, 3));
    EXPECT_FALSE(session.viewIsStale(false));
    EXPECT_TRUE(session.viewIsStale(true)) << "files changed under a view";
    session.journal().remove();
    EXPECT_TRUE(session.viewIsStale(false));
    session.view();
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_TRUE(session.consistent());
    EXPECT_FALSE(dbf->active());
}

TEST_F(ChangeSessionTest, TheInvariantNoticesOverlaysTheStateDoesNotExplain)
{
    // Idle with the overlays on, or with only one of them on.
    dbf->begin();
    EXPECT_FALSE(session.consistent());
    mdx->begin();
    EXPECT_FALSE(session.consistent());
    dbf->end();
    EXPECT_FALSE(session.consistent());
    mdx->end();
    EXPECT_TRUE(session.consistent());
    // Changing with the overlays ended behind the session's back.
    session.begin();
    dbf->end();
    mdx->end();
    EXPECT_FALSE(session.consistent());
}

} // namespace
