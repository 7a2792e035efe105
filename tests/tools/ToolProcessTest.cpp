// SPDX-License-Identifier: MIT
// corvane-dbf as a user runs it: the real program in a child process on files in a scratch
// folder, under a watchdog (a hang fails the test). Damaged indexes, as another program or a
// broken disk leaves them, and names that are no regular file.
#include "support/TempDir.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ChildRun;

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Pages of the one tag of T.MDX.
struct Pages
{
    uint32_t header; // the tag header
    uint32_t root;
    uint32_t leaf; // the root's first child
    size_t item;   // bytes per entry
};
Pages pagesOf(const std::vector<uint8_t> &b)
{
    Pages p;
    p.header = u32(b, 544);
    p.root = u32(b, size_t(p.header) * 512);
    p.item = b[size_t(p.header) * 512 + 18];
    p.leaf = u32(b, size_t(p.root) * 512 + 8);
    return p;
}

class ToolProcessTest : public testsupport::TempDirTest
{
protected:
    ChildRun tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), CORVANE_DBF_PATH);
        ChildRun run = testsupport::runProgram(args, tmp.path());
        EXPECT_TRUE(run.finished) << "corvane-dbf did not end";
        return run;
    }
    // T.DBF with fields KEY and TITLE, 1000 records, and its index with tag KEY over KEY (two
    // levels).
    void makeTable()
    {
        for (const char *name : {"T.DBF", "T.MDX", "T.DBF-journal"})
            ::unlink(tmp.file(name).c_str());
        std::ofstream csv(tmp.file("rows.csv"));
        csv << "KEY,TITLE\n";
        for (int i = 1; i <= 1000; ++i)
            csv << 19900000 + i << ",Title " << i << "\n";
        csv.close();
        const ChildRun run = tool({"create", "T.DBF", "--fields", "KEY:C:10,TITLE:C:50", "--tag",
                                   "Key=KEY", "--from", "rows.csv"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> mdx = testsupport::readFile(tmp.file("T.MDX"));
        ASSERT_NE(u32(mdx, size_t(pagesOf(mdx).root) * 512 + 8 + 12), 0u) << "two levels";
    }
    void damageIndex(const std::function<void(std::vector<uint8_t> &, const Pages &)> &damage)
    {
        std::vector<uint8_t> mdx = testsupport::readFile(tmp.file("T.MDX"));
        damage(mdx, pagesOf(mdx));
        testsupport::writeFile(tmp.file("T.MDX"), mdx);
    }
    // The number of records that dump prints in tag order.
    size_t rowsInKeyOrder()
    {
        const ChildRun run = tool({"dump", "T.DBF", "--tag", "Key"});
        EXPECT_EQ(run.status, 0) << run.err;
        size_t lines = 0;
        for (char c : run.out)
            lines += c == '\n';
        return lines - 1;
    }
};

TEST_F(ToolProcessTest, AFreeListOnABlockInUseRefusesChangesAndReindexRepairsIt)
{
    struct Case
    {
        const char *name;
        std::function<uint32_t(const Pages &)> page; // where the free list's head goes
        std::string check;                           // what check reports
    };
    const Case cases[] = {
        {"tag header", [](const Pages &p) { return p.header; },
         "Tag KEY: its header (page 4) is on the free list"},
        {"root", [](const Pages &p) { return p.root; },
         "Tag KEY: page %s is both in the tree and on the free list"},
        {"leaf", [](const Pages &p) { return p.leaf; },
         "Tag KEY: page %s is both in the tree and on the free list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeTable();
        uint32_t head = 0;
        damageIndex([&](std::vector<uint8_t> &b, const Pages &p) {
            head = c.page(p);
            put32(b, 36, head);
        });
        std::string check = c.check;
        if (check.find("%s") != std::string::npos)
            check.replace(check.find("%s"), 2, std::to_string(head));
        const std::vector<uint8_t> dbf = testsupport::readFile(tmp.file("T.DBF"));
        const std::vector<uint8_t> mdx = testsupport::readFile(tmp.file("T.MDX"));

        ChildRun run = tool({"check", "T.DBF"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "corvane-dbf: T.DBF: the index disagrees with the data: " + check + "\n");
        for (int i = 0; i < 3; ++i) {
            run = tool({"append", "T.DBF", "KEY=2000000" + std::to_string(i), "TITLE=Added"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "corvane-dbf: T.DBF: The index file is damaged: the list of free "
                               "pages holds page " +
                                   std::to_string(head) + ", which is in use. File: T.MDX\n");
        }
        EXPECT_EQ(testsupport::readFile(tmp.file("T.DBF")), dbf);
        EXPECT_EQ(testsupport::readFile(tmp.file("T.MDX")), mdx);
        EXPECT_EQ(rowsInKeyOrder(), 1000u);

        run = tool({"reindex", "T.DBF"});
        EXPECT_EQ(run.status, 0) << run.err;
        run = tool({"append", "T.DBF", "KEY=20000001", "TITLE=Added"});
        EXPECT_EQ(run.status, 0) << run.err;
        run = tool({"check", "T.DBF"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(rowsInKeyOrder(), 1001u);
    }
}

TEST_F(ToolProcessTest, ATagWalkThatMeetsARecordBeyondTheTableOrACycleFailsNamingTheIndex)
{
    struct Case
    {
        const char *name;
        std::function<void(std::vector<uint8_t> &, const Pages &)> damage;
        std::function<std::string(const Pages &)> why;
    };
    const Case cases[] = {
        {"record beyond the table",
         [](auto &b, const Pages &p) { put32(b, size_t(p.leaf) * 512 + 8 + p.item, 1001); },
         [](const Pages &p) {
             return "page " + std::to_string(p.leaf) +
                    " of tag KEY holds record 1001, which is beyond the end of the table";
         }},
        {"child pointing back at the root",
         [](auto &b, const Pages &p) { put32(b, size_t(p.root) * 512 + 8 + p.item, p.root); },
         [](const Pages &p) {
             return "tag KEY reaches page " + std::to_string(p.root) + " twice";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeTable();
        Pages pages{};
        damageIndex([&](std::vector<uint8_t> &b, const Pages &p) {
            pages = p;
            c.damage(b, p);
        });
        const std::string words = "The index file is damaged: " + c.why(pages) + ". File: T.MDX\n";
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"dump", "T.DBF", "--tag", "Key"},
              std::vector<std::string>{"search", "T.DBF", "--tag", "Key", "Title"}}) {
            SCOPED_TRACE(command[0]);
            const ChildRun run = tool(command);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "corvane-dbf: T.DBF: " + words);
        }
        const ChildRun run = tool({"reindex", "T.DBF"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(rowsInKeyOrder(), 1000u);
    }
}

TEST_F(ToolProcessTest, CheckReportsAProductionIndexThatHoldsNoTag)
{
    makeTable();
    damageIndex([](std::vector<uint8_t> &b, const Pages &) { b[28] = 0; });
    const ChildRun run = tool({"check", "T.DBF"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-dbf: T.DBF: the index disagrees with the data: The production "
                       "index holds no tag\n");
}

TEST_F(ToolProcessTest, AFifoUnderTheTablesOrTheIndexsNameIsRefusedAtOnce)
{
    // Nobody may write the FIFO, so the table would be opened for reading only, and opening a
    // FIFO for reading waits for a writer.
    for (const char *name : {"T.DBF", "T.MDX"}) {
        SCOPED_TRACE(name);
        makeTable();
        ASSERT_EQ(::unlink(tmp.file(name).c_str()), 0);
        ASSERT_EQ(::mkfifo(tmp.file(name).c_str(), 0444), 0);
        for (const char *command : {"dump", "check"}) {
            SCOPED_TRACE(command);
            const ChildRun run = tool({command, "T.DBF"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                      std::string("corvane-dbf: T.DBF: Not a regular file. File: ") + name + "\n");
        }
    }
}

// A dump in tag order of a table too large for its order to be read at opening, whose reader
// (this test, through a pipe) takes the rows a little at a time, while other programs (the tool
// again) add rows whose keys sort first, delete rows on either side of where the dump stands and
// give rows other keys. The dump notices the change when it reads the order on: it never prints
// a row twice, and either prints every row that stayed in the table unchanged or stops with the
// one-line error.
TEST_F(ToolProcessTest, ADumpInTagOrderWhileAnotherProgramChangesTheTablePrintsNoRowTwiceAndMissesNone)
{
    constexpr int kRows = 70000; // more than the engine reads at opening
    {
        std::ofstream csv(tmp.file("rows.csv"));
        csv << "KEY,TITLE\n";
        for (int i = 1; i <= kRows; ++i)
            csv << 10000000 + i * 10 << ",T" << i << "\n";
    }
    const ChildRun made = tool({"create", "T.DBF", "--fields", "KEY:C:10,TITLE:C:20", "--tag", "Key=KEY",
                                "--from", "rows.csv"});
    ASSERT_EQ(made.status, 0) << made.err;

    ::signal(SIGPIPE, SIG_IGN);
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t dump = ::fork();
    ASSERT_GE(dump, 0);
    if (dump == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (::chdir(tmp.path().c_str()) != 0)
            ::_exit(127);
        ::execl(CORVANE_DBF_PATH, CORVANE_DBF_PATH, "dump", "T.DBF", "--tag", "Key", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    // Record numbers by the lines that print them ("recno,KEY,TITLE"), the header line left out.
    std::string printed;
    std::map<uint32_t, int> times;
    size_t parsed = 0;
    size_t lines = 0;
    auto take = [&](size_t atLeastLines) {
        char buffer[4096];
        while (lines < atLeastLines) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                return;
            printed.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = printed.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
                if (lines++ > 0)
                    ++times[static_cast<uint32_t>(std::stoul(printed.substr(parsed, end - parsed)))];
            }
        }
    };
    take(500); // the dump cannot have ended: the rest is more than the pipe and its buffer hold

    std::set<uint32_t> changed;
    for (int i = 1; i <= 50; ++i) {
        const ChildRun added = tool({"append", "T.DBF", "KEY=0000" + std::to_string(1000 + i), "TITLE=New"});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    for (uint32_t recno : {1u, 2u, 3u, 4u, 5u, 40000u, 40001u, 40002u, 40003u, 40004u}) {
        const ChildRun deleted = tool({"delete", "T.DBF", std::to_string(recno)});
        ASSERT_EQ(deleted.status, 0) << deleted.err;
        changed.insert(recno);
    }
    for (const auto &[recno, key] : std::map<uint32_t, std::string>{{10, "99999999"}, {69990, "00000999"}}) {
        const ChildRun rekeyed = tool({"set", "T.DBF", std::to_string(recno), "KEY=" + key});
        ASSERT_EQ(rekeyed.status, 0) << rekeyed.err;
        changed.insert(recno);
    }

    take(std::numeric_limits<size_t>::max());
    ::close(out[0]);
    std::string complaint;
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
            complaint.append(buffer, static_cast<size_t>(n));
        ::close(err[0]);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(dump, &status, 0), dump);
    ASSERT_TRUE(WIFEXITED(status));

    for (const auto &[recno, count] : times)
        ASSERT_EQ(count, 1) << "record " << recno << " printed " << count << " times";
    if (WEXITSTATUS(status) == 1) {
        EXPECT_EQ(complaint, "corvane-dbf: T.DBF: the table was changed by another program during the dump\n");
        EXPECT_GE(times.size(), 499u) << "the rows read before the change were printed";
    } else {
        ASSERT_EQ(WEXITSTATUS(status), 0) << complaint;
        for (uint32_t recno = 1; recno <= kRows; ++recno) {
            if (!changed.count(recno)) {
                ASSERT_EQ(times.count(recno), 1u) << "record " << recno << " left out";
            }
        }
    }
}

// A create stopped part way (Ctrl+C in a terminal, a hang-up, a termination) while it reads its
// rows from a pipe: it ends as that signal ends a program, and no file of the table is left.
TEST_F(ToolProcessTest, ACreateStoppedBySignalLeavesNothingUnderTheTablesNames)
{
    ::signal(SIGPIPE, SIG_IGN);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(stop));
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const pid_t create = ::fork();
        ASSERT_GE(create, 0);
        if (create == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            if (::chdir(tmp.path().c_str()) != 0)
                ::_exit(127);
            ::execl(CORVANE_DBF_PATH, CORVANE_DBF_PATH, "create", "T.DBF", "--fields", "KEY:C:10,TITLE:C:20",
                    "--tag", "Key=KEY", "--from", "-", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        const std::string rows = "KEY,TITLE\n00000001,First\n00000002,Second\n";
        ASSERT_EQ(::write(in[1], rows.data(), rows.size()), ssize_t(rows.size()));
        // The table is made before its first row is read; the rows still to come keep it waiting.
        struct stat st {};
        for (int i = 0; i < 1000 && ::stat(tmp.file("T.MDX").c_str(), &st) != 0; ++i)
            ::usleep(10000);
        ASSERT_EQ(::stat(tmp.file("T.DBF").c_str(), &st), 0);
        ASSERT_EQ(::kill(create, stop), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(create, &status, 0), create);
        ::close(in[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), stop);
        for (const char *name : {"T.DBF", "T.MDX", "T.DBF-journal"})
            EXPECT_NE(::stat(tmp.file(name).c_str(), &st), 0) << name << " is left";
    }
}

} // namespace
