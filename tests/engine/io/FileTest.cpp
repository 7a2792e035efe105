// SPDX-License-Identifier: MIT
// The engine's files: the disk file (positioned I/O, read-only fallback, byte-range locks between
// open descriptions), the in-memory file, and the fault seam.
#include "EngineError.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"
#include "io/MemoryFile.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using testsupport::TempDirTest;
using ::testing::StrEq;

namespace {

// Exercises the file layer that the table code reads and writes through. The disk tests work on
// real files in the temporary folder and open the same path twice, or once more in a forked child,
// to see locks from both sides. The fault test arms an error for a chosen kind of call and watches
// it surface as an EngineError. The last test needs no disk: two MemoryFile objects over one byte
// vector must behave like two openings of one file.
class DiskFileTest : public TempDirTest {
protected:
    // Faults are set through free functions and not on a file object, so one left armed could
    // strike in a later test.
    void TearDown() override { faults::reset(); }
};

TEST_F(DiskFileTest, WritesAndReadsAtOffsetsAndGrows)
{
    auto f = DiskFile::open(tmp.file("a.bin"), DiskFile::Mode::CreateNew);
    // Writing at 10 in an empty file leaves a gap before the text, which reads as zeros; the size
    // becomes 10 + 5 = 15.
    f->writeAt(10, "hello", 5);
    EXPECT_EQ(f->size(), 15u);
    char buf[20] = {};
    // From offset 8 only 15 - 8 = 7 of the 20 bytes exist: two zeros of the gap, then the text,
    // hence buf + 2 below.
    EXPECT_EQ(f->readAt(8, buf, 20), 7u); // short only at the end
    EXPECT_EQ(std::string(buf + 2, 5), "hello");
    EXPECT_EQ(buf[0], '\0');
    f->truncate(12);
    EXPECT_EQ(f->size(), 12u);
    f->sync();
}

TEST_F(DiskFileTest, MissingFileGivesNotFoundNamingIt)
{
    try {
        // This mode must not create the file, or a mistyped table name would quietly give an empty
        // one.
        DiskFile::open(tmp.file("NONE.DBF"), DiskFile::Mode::ReadWriteOrRead);
        FAIL() << "opened a missing file";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_NOT_FOUND);
        EXPECT_EQ(e.words(), "File does not exist.\nFile: " + tmp.file("NONE.DBF"));
    }
}

TEST_F(DiskFileTest, FileWithoutWritePermissionOpensForReadingOnly)
{
    testsupport::writeFile(tmp.file("ro.bin"), {1, 2, 3});
    ::chmod(tmp.file("ro.bin").c_str(), 0444);
    auto f = DiskFile::open(tmp.file("ro.bin"), DiskFile::Mode::ReadWriteOrRead);
    EXPECT_TRUE(f->readOnly());
    // The fallback to reading is silent at opening, so the refusal has to come at the first write,
    // with the contents untouched.
    EXPECT_THROW(f->writeAt(0, "x", 1), EngineError);
    EXPECT_EQ(testsupport::readFile(tmp.file("ro.bin")), (std::vector<uint8_t>{1, 2, 3}));
    // A read-only file can be locked for reading but never for writing.
    EXPECT_FALSE(f->tryLock(100, 1, true));
    EXPECT_TRUE(f->tryLock(100, 1, false));
}

TEST_F(DiskFileTest, NamesThatAreNoRegularFileAreRefusedAtOnce)
{
    // A FIFO that nobody may write is opened for reading only, and such an opening waits for a
    // writer that never comes; every mode must refuse it (and a device) at once instead. Each
    // opening runs in a child process under a watchdog, so a hang fails the case.
    ASSERT_EQ(::mkfifo(tmp.file("closed.fifo").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(tmp.file("open.fifo").c_str(), 0666), 0);
    struct Case {
        const char *name;
        std::string path;
        DiskFile::Mode mode;
    };
    // The 0444 FIFO drives the fallback from writing to reading, where an opening could wait. On
    // Linux, opening a FIFO for both directions does not wait, so the read-or-write row on the
    // 0666 one tests the refusal itself.
    const Case cases[] = {
        {"read-only FIFO, read or write", tmp.file("closed.fifo"), DiskFile::Mode::ReadWriteOrRead},
        {"read-only FIFO, read", tmp.file("closed.fifo"), DiskFile::Mode::ReadOnly},
        {"FIFO, read or write", tmp.file("open.fifo"), DiskFile::Mode::ReadWriteOrRead},
        {"FIFO, read", tmp.file("open.fifo"), DiskFile::Mode::ReadOnly},
        {"FIFO, open or create", tmp.file("open.fifo"), DiskFile::Mode::OpenOrCreate},
        {"FIFO, create or empty", tmp.file("open.fifo"), DiskFile::Mode::CreateTruncate},
        {"device", "/dev/null", DiskFile::Mode::ReadWriteOrRead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ChildRun run =
            testsupport::openingInChild<EngineError>([&c] { DiskFile::open(c.path, c.mode); });
        ASSERT_TRUE(run.finished) << "the opening blocked";
        // The child hands back the error as its code, a space and its words, so one comparison
        // covers both.
        EXPECT_EQ(run.out, std::to_string(CVE_E_IO) + " Not a regular file.\nFile: " + c.path);
    }
}

// Both files are open in the same process, so this holds only if a lock belongs to the opening and
// not to the process.
TEST_F(DiskFileTest, LocksOfTwoOpenFilesExcludeEachOtherAtDbaseOffsets)
{
    testsupport::writeFile(tmp.file("t.dbf"), {0});
    auto a = DiskFile::open(tmp.file("t.dbf"), DiskFile::Mode::ReadWrite);
    auto b = DiskFile::open(tmp.file("t.dbf"), DiskFile::Mode::ReadWrite);
    // A record's lock lies at the base minus its number, here 0xEFFFFFF7, so record7 - 1 below is
    // record 8. These offsets are far past the end of the one-byte file; the locks need no data
    // there.
    const uint64_t record7 = 0xEFFFFFFEull - 7;
    ASSERT_TRUE(a->tryLock(record7, 1, true));
    EXPECT_TRUE(a->tryLock(record7, 1, true)) << "a file's own locks never conflict";
    EXPECT_FALSE(b->tryLock(record7, 1, true));
    EXPECT_FALSE(b->tryLock(record7, 1, false));
    EXPECT_TRUE(b->tryLock(record7 - 1, 1, true)) << "another record is free";
    // One unlock undoes both of a's lockings above: they are not counted.
    a->unlock(record7, 1);
    EXPECT_TRUE(b->tryLock(record7, 1, true));
    // Shared locks coexist; an exclusive one does not join them.
    ASSERT_TRUE(a->tryLock(0xEFFFFFFEull, 1, false));
    EXPECT_TRUE(b->tryLock(0xEFFFFFFEull, 1, false));
    // With b's own shared lock gone, the one that a still holds is what refuses the exclusive
    // request.
    b->unlock(0xEFFFFFFEull, 1);
    EXPECT_FALSE(b->tryLock(0xEFFFFFFEull, 1, true));
}

TEST_F(DiskFileTest, LockHeldInAnotherProcessFailsAtOnceAndIsFreedWhenItEnds)
{
    testsupport::writeFile(tmp.file("t.dbf"), {0});
    // One pipe brings the child's result to the parent, the other tells the child when it may end;
    // together they fix the order of the steps without sleeping.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened after the fork, so the child has an opening of its own that the parent does not
        // share.
        auto f = DiskFile::open(tmp.file("t.dbf"), DiskFile::Mode::ReadWrite);
        const char ok = f->tryLock(0xEFFFFFFEull - 1, 1, true) ? 'y' : 'n';
        (void)!::write(toParent[1], &ok, 1);
        // Waiting here keeps the lock held while the parent tries for it. The child then leaves by
        // _exit, which skips destructors and so leaves the temporary folder to the parent.
        char go;
        (void)!::read(toChild[0], &go, 1);
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported, so the attempt below cannot come before the child's
    // lock.
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    auto f = DiskFile::open(tmp.file("t.dbf"), DiskFile::Mode::ReadWrite);
    EXPECT_FALSE(f->tryLock(0xEFFFFFFEull - 1, 1, true));
    (void)!::write(toChild[1], "g", 1);
    // The child must have ended before the last attempt, because its lock goes when its
    // descriptors are closed at exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(f->tryLock(0xEFFFFFFEull - 1, 1, true));
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

TEST_F(DiskFileTest, FaultSeamFailsTheNthCallOfEachKind)
{
    auto f = DiskFile::open(tmp.file("a.bin"), DiskFile::Mode::CreateNew);
    struct Case {
        const char *name;
        faults::Op op;
        std::function<void()> call;
        const char *words;
    };
    char buf[4];
    const std::string name = tmp.file("a.bin");
    // Each call must succeed when no fault is due: reading the still empty file just returns
    // short, and removing a name that does not exist is no error.
    const Case cases[] = {
        {"read", faults::Op::Read, [&] { f->readAt(0, buf, 4); }, "Cannot read from the file: Input/output error."},
        {"write", faults::Op::Write, [&] { f->writeAt(0, "abcd", 4); }, "Cannot write to the file: Input/output error."},
        {"sync", faults::Op::Sync, [&] { f->sync(); }, "Cannot flush the file to disk: Input/output error."},
        {"rename", faults::Op::Rename, [&] { removeFile(name + ".none"); },
         "Cannot rename or remove the file: Input/output error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the counts of earlier cases and of the opening, so that the 2 below means the
        // second call of this case.
        faults::reset();
        faults::failNth(c.op, 2);
        c.call(); // the first passes
        try {
            c.call();
            ADD_FAILURE() << "the second call did not fail";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_IO);
            // Here what() is the sentence alone, without a line naming the file.
            EXPECT_THAT(e.what(), StrEq(c.words));
        }
        c.call(); // the third passes again
        // The failed call is counted too.
        EXPECT_EQ(faults::count(c.op), 3u);
    }
}

TEST(MemoryFileTest, FilesOverSharedBytesSeeEachOtherAndExcludeEachOther)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // The names differ on purpose: what joins the two files, for data and for locks, is the shared
    // vector.
    MemoryFile a("a", bytes);
    MemoryFile b("b", bytes);
    a.writeAt(3, "xy", 2);
    char buf[5] = {};
    // The write at 3 grew the vector to 3 + 2 = 5 bytes, so b can fill the whole buffer.
    EXPECT_EQ(b.readAt(0, buf, 5), 5u);
    EXPECT_EQ(buf[3], 'x');
    ASSERT_TRUE(a.tryLock(50, 1, true));
    EXPECT_FALSE(b.tryLock(50, 1, false));
    a.unlock(50, 1);
    EXPECT_TRUE(b.tryLock(50, 1, false));
    // Cutting through b must show in a, so the size cannot be kept separately in each file.
    b.truncate(1);
    EXPECT_EQ(a.size(), 1u);
}

} // namespace
