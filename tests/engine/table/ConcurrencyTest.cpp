// SPDX-License-Identifier: MIT
// Two programs on one table: a record lock taken in one process refuses the other at once, two
// processes appending at the same time lose nothing and leave an index that agrees, and a
// program killed in the middle of its changes leaves a table that opens with every change it
// finished and an index that agrees.
#include "EngineError.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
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

TEST_F(ConcurrencyTest, ProgramKilledWhileChangingLeavesEveryFinishedChangeAndAnAgreeingIndex)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 25; ++trial) {
        SCOPED_TRACE(trial);
        ::unlink(tmp.file("T.DBF").c_str());
        ::unlink(tmp.file("T.MDX").c_str());
        Table::create(tmp.file("T.DBF"), kArticle, 0x57, {{"KEY", "KEY"}, {"TITLE", "UPPER(SUBSTR(TITLE,1,30))"}});
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        // The child appends numbered rows and re-keys earlier ones, telling each finished append.
        const pid_t child = spawn([&] {
            ::close(acks[0]);
            auto t = Table::open(tmp.file("T.DBF"), std::string("KEY"));
            t->setDurable(false);
            std::mt19937 own(static_cast<unsigned>(trial));
            for (uint32_t n = 1;; ++n) {
                const std::string title = "row " + std::to_string(n);
                t->append(article(*t, std::to_string(20000000 + own() % 9000), title).data());
                if (::write(acks[1], &n, sizeof n) != sizeof n)
                    return false;
                const uint32_t other = 1 + own() % n;
                std::vector<uint8_t> image = t->readRecord(other);
                t->setFieldText(image.data(), *t->layout().find("KEY"), std::to_string(21000000 + own() % 9000));
                t->update(other, image.data());
            }
        });
        ::close(acks[1]);
        // After a random number of finished appends, kill the child wherever it then is.
        std::set<uint32_t> acknowledged;
        uint32_t n = 0;
        const size_t target = 1 + random() % 40;
        while (acknowledged.size() < target && ::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged.insert(n);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        waitFor(child);
        while (::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged.insert(n);
        ::close(acks[0]);

        auto t = Table::open(tmp.file("T.DBF"), std::string("KEY"));
        EXPECT_EQ(t->check(), std::nullopt);
        EXPECT_FALSE(::access(tmp.file("T.DBF-journal").c_str(), F_OK) == 0);
        std::set<std::string> titles;
        for (uint64_t pos = 0; pos < t->rowCount(); ++pos)
            titles.insert(t->fieldText(t->readRecord(t->recnoAt(pos)).data(), *t->layout().find("TITLE")));
        EXPECT_GE(t->recordCount(), acknowledged.size());
        EXPECT_LE(t->recordCount(), acknowledged.size() + 1) << "at most the append under way";
        for (uint32_t k : acknowledged)
            EXPECT_EQ(titles.count("row " + std::to_string(k)), 1u) << "acknowledged row " << k;
    }
}

} // namespace
