// SPDX-License-Identifier: MIT
// Taking the change lock in turn: two open descriptions of one file stand for two programs. A
// program that has just let the lock go cannot take it back while another waits at the gate; a
// lock held by this engine's program (with its marker) is waited for, other software's only for
// the grace.
#include "io/DiskFile.h"
#include "lock/RangeLock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace engine;
using testsupport::TempDirTest;

namespace {

constexpr uint64_t kLock = 0xEFFFFFFEull;
constexpr uint64_t kGate = 0xF0000000ull;
constexpr uint64_t kMarker = 0xF0000001ull;

class RangeLockTest : public TempDirTest {
protected:
    void SetUp() override
    {
        testsupport::writeFile(tmp.file("T.DBF"), {1, 2, 3});
        first = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
        second = DiskFile::open(tmp.file("T.DBF"), DiskFile::Mode::ReadWrite);
    }
    std::unique_ptr<DiskFile> first;
    std::unique_ptr<DiskFile> second;
};

TEST_F(RangeLockTest, AProgramThatLetTheLockGoWaitsBehindTheOneAtTheGate)
{
    RangeLock held = RangeLock::takeInTurn(*first, kLock, kGate, kMarker, 0);
    ASSERT_TRUE(held.held());
    EXPECT_TRUE(second->lockedElsewhere(kMarker, 1)) << "the holder shows its marker";
    EXPECT_FALSE(second->lockedElsewhere(kGate, 1)) << "and has let the gate go";
    // The second program comes to wait: it holds the gate until it has the lock.
    RangeLock waiting = RangeLock::tryTake(*second, kGate);
    ASSERT_TRUE(waiting.held());
    held.release();
    EXPECT_FALSE(second->lockedElsewhere(kMarker, 1));
    EXPECT_FALSE(RangeLock::takeInTurn(*first, kLock, kGate, kMarker, 0).held()) << "overtook the waiting program";
    waiting.release();
    EXPECT_TRUE(RangeLock::takeInTurn(*second, kLock, kGate, kMarker, 0).held());
}

TEST_F(RangeLockTest, OursIsWaitedForOtherSoftwaresOnlyForTheGraceAndReadersShare)
{
    bool otherSoftware = true;
    {
        RangeLock ours = RangeLock::takeInTurn(*first, kLock, kGate, kMarker, 0);
        ASSERT_TRUE(ours.held());
        EXPECT_FALSE(RangeLock::takeInTurn(*second, kLock, kGate, kMarker, 2 * kForeignLockGraceMilliseconds, true,
                                           &otherSoftware)
                         .held());
        EXPECT_FALSE(otherSoftware) << "waited for the whole time";
    }
    // Another dBase program's file lock, without the marker; waiting a minute would time the test out.
    ASSERT_TRUE(first->tryLock(kLock, 2, true));
    EXPECT_FALSE(RangeLock::takeInTurn(*second, kLock, kGate, kMarker, 60000, true, &otherSoftware).held());
    EXPECT_TRUE(otherSoftware);
    first->unlock(kLock, 2);

    RangeLock reader = RangeLock::takeInTurn(*first, kLock, kGate, kMarker, 0, false);
    ASSERT_TRUE(reader.held());
    EXPECT_TRUE(RangeLock::takeInTurn(*second, kLock, kGate, kMarker, 0, false).held()) << "readers share";
    EXPECT_FALSE(RangeLock::takeInTurn(*second, kLock, kGate, kMarker, 0, true).held()) << "a writer waits for readers";
}

} // namespace
