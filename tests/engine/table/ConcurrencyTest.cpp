// SPDX-License-Identifier: MIT
// Two programs on one table: a record lock taken in one process refuses the other at once, and
// two processes appending at the same time lose nothing and leave an index that agrees. (Programs
// killed while they change a table, and two programs editing, appending and deleting at once,
// are the reliability tests'.)
#include "EngineError.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using testsupport::TempDirTest;

namespace {

const std::vector<ColumnSpec> kArticle = {
    {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
    {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
};

std::vector<uint8_t> article(Table &t, const std::string &key, const std::string &title)
{
    std::vector<uint8_t> image = t.blankRecord();
    t.setFieldText(image.data(), *t.layout().find("KEY"), key);
    t.setFieldText(image.data(), *t.layout().find("TITLE"), title);
    return image;
}

// Runs body in a child process; its exit status is 0 when body returned true.
pid_t spawn(const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using ConcurrencyTest = TempDirTest;

TEST_F(ConcurrencyTest, RecordLockedInAnotherProcessFailsAtOnce)
{
    {
        auto t = Table::create(tmp.file("T.DBF"), kArticle, 0x57, {{"KEY", "KEY"}});
        t->setDurable(false);
        t->append(article(*t, "20000101", "one").data());
        t->append(article(*t, "20000102", "two").data());
    }
    int locked[2];
    int release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = spawn([&] {
        auto t = Table::open(tmp.file("T.DBF"), std::string("KEY"));
        t->lockRecord(2);
        (void)!::write(locked[1], "l", 1);
        char c;
        return ::read(release[0], &c, 1) == 1;
    });
    char c;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);

    auto t = Table::open(tmp.file("T.DBF"), std::string("KEY"));
    t->setDurable(false);
    const auto start = std::chrono::steady_clock::now();
    try {
        t->lockRecord(2);
        ADD_FAILURE() << "took a lock another process holds";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_LOCKED);
        EXPECT_EQ(e.words(), "Record locked by another user.\nTable: T.DBF");
    }
    EXPECT_THROW(t->update(2, article(*t, "20000103", "changed").data()), EngineError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "never waits for a record";
    t->lockRecord(1); // another record is free
    t->unlockRecord(1);
    (void)!::write(release[1], "r", 1);
    EXPECT_EQ(waitFor(child), 0);
    t->lockRecord(2);
    t->update(2, article(*t, "20000103", "changed").data());
    t->unlockRecord(2);
    EXPECT_EQ(t->check(), std::nullopt);
    for (int fd : {locked[0], locked[1], release[0], release[1]})
        ::close(fd);
}

TEST_F(ConcurrencyTest, TwoProcessesAppendingAThousandRowsEachLoseNothing)
{
    Table::create(tmp.file("T.DBF"), kArticle, 0x57, {{"Key", "KEY"}});
    const int kRows = 1000;
    auto appender = [this, kRows](int who) {
        return [this, kRows, who] {
            auto t = Table::open(tmp.file("T.DBF"), std::string("Key"));
            // Safe against a killed process without syncing; a power cut is not at stake here.
            t->setDurable(false);
            for (int i = 0; i < kRows; ++i) {
                const std::string key = std::to_string(who) + std::to_string(1000000 + (i * 7919) % kRows);
                t->append(article(*t, key, "row " + std::to_string(i) + " of " + std::to_string(who)).data());
            }
            return true;
        };
    };
    const pid_t a = spawn(appender(1));
    const pid_t b = spawn(appender(2));
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);

    auto t = Table::open(tmp.file("T.DBF"), std::string("KEY"));
    EXPECT_EQ(t->recordCount(), 2u * kRows);
    EXPECT_EQ(t->rowCount(), 2u * kRows);
    EXPECT_EQ(t->check(), std::nullopt);
    EXPECT_FALSE(::access(tmp.file("T.DBF-journal").c_str(), F_OK) == 0);
    // Every row of both writers is there once, in key order.
    std::string last;
    for (uint64_t pos = 0; pos < t->rowCount(); ++pos) {
        const std::string key = t->fieldText(t->readRecord(t->recnoAt(pos)).data(), *t->layout().find("KEY"));
        EXPECT_LT(last, key);
        last = key;
    }
}

} // namespace
