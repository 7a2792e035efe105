// SPDX-License-Identifier: MIT
// An archive update killed with SIGKILL between the steps of its install, then the table tool.
// A driver process stages a new pair and installs it as the Update button does; the test stops
// it at each step (this executable stands in for the C library's rename and rmdir, so the driver
// halts right before the chosen one, in its own code and in the loaded engine alike) and kills
// it. Then corvane-dbf, a process of its own, opens the table: killed before the commit point it
// sees the old pair whole, after it the new pair whole, and what it changes stays; the program's
// next start and next update remove what the killed update left and undo none of it.
#include "online/TablePairUpdate.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <TableFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where the driver halts: the steps of one update, in their order.
enum class Halt {
    TableStaged,   // the new table downloaded and accepted, the index not yet
    BeforeCommit,  // both files staged and synced, the staging folder not yet renamed
    Committed,     // the staging folder is .RAZADADE.install, nothing moved yet
    IndexMoved,    // the new index over the old one, the new table still in the folder
    TableMoved,    // both files in place, the emptied folder not yet removed
};

// The driver's halting point as file-name operations count it: halt before the nth rename
// (rmdir: before the first removal of a folder); 0 for none.
std::atomic<int> g_haltBeforeRename{0};
std::atomic<bool> g_haltBeforeRmdir{false};
std::atomic<int> g_renames{0};
int g_haltPipe = -1;

// Tells the test where the driver is and waits there for the kill.
[[noreturn]] void haltHere()
{
    const char byte = 'h';
    if (::write(g_haltPipe, &byte, 1) != 1)
        ::_exit(3);
    for (;;)
        ::pause();
}

} // namespace

// The C library's rename and rmdir as this process (and the engine library it loads) sees them.
extern "C" int rename(const char *from, const char *to)
{
    if (g_haltBeforeRename != 0 && ++g_renames == g_haltBeforeRename)
        haltHere();
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int rmdir(const char *path)
{
    if (g_haltBeforeRmdir)
        haltHere();
    return ::unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

namespace {

const std::vector<engine::ColumnSpec> kColumns = {
    {"MO", 'C', 2},   {"YEAR", 'C', 4},       {"PAGE", 'C', 2},  {"TITLE", 'C', 254},
    {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
};
const std::vector<std::string> kOldKeys = {"20180512", "20191104"};
const std::vector<std::string> kNewKeys = {"20170701", "20200206", "20211202"};

void makeArchive(const std::string &path, const std::vector<std::string> &keys)
{
    auto t = engine::Table::create(path, kColumns, 0x57, {{"Key", "KEY"}}, true);
    for (const std::string &key : keys) {
        std::vector<uint8_t> image = t->blankRecord();
        t->setFieldText(image.data(), *t->layout().find("KEY"), key);
        t->setFieldText(image.data(), *t->layout().find("TITLE"), "Article " + key);
        t->append(image.data());
    }
}

// Runs corvane-dbf with arguments; its standard output, and its exit status in status.
std::string runTool(const std::string &arguments, int &status)
{
    const std::string command = CORVANE_BINARY_DIR "/bin/corvane-dbf " + arguments + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// The keys corvane-dbf dump lists in the order of tag Key (the KEY column of its CSV).
std::vector<std::string> dumpedKeys(const std::string &table)
{
    int status = 0;
    const std::string out = runTool("dump " + table + " --tag Key", status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> keys;
    size_t line = out.find('\n'); // after the header
    while (line != std::string::npos && line + 1 < out.size()) {
        const size_t end = out.find('\n', line + 1);
        const std::string row = out.substr(line + 1, end - line - 1);
        // recno,MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH: the KEY is the second field from the end.
        const size_t last = row.find_last_of(',');
        const size_t before = row.find_last_of(',', last - 1);
        keys.push_back(row.substr(before + 1, last - before - 1));
        line = end;
    }
    return keys;
}

std::vector<std::string> entriesOf(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class InstallCrashTest : public testsupport::TempDirTest
{
protected:
    std::string dir() const { return tmp.file("work"); }
    std::string table() const { return dir() + "/RAZADADE.DBF"; }
    std::string index() const { return dir() + "/RAZADADE.MDX"; }

    void SetUp() override
    {
        std::filesystem::create_directory(dir());
        std::filesystem::create_directory(tmp.file("server"));
        makeArchive(table(), kOldKeys);
        makeArchive(tmp.file("server/RAZADADE.DBF"), kNewKeys);
    }

    // Runs the update in a driver process, halts it at halt and kills it there.
    void killUpdateAt(Halt halt)
    {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t driver = ::fork();
        ASSERT_GE(driver, 0);
        if (driver == 0) {
            ::close(pipe[0]);
            g_haltPipe = pipe[1];
            drive(halt);
            ::_exit(2); // the update ended without reaching its halting point
        }
        ::close(pipe[1]);
        char byte = 0;
        const bool halted = ::read(pipe[0], &byte, 1) == 1;
        ::close(pipe[0]);
        ::kill(driver, SIGKILL);
        int status = 0;
        ::waitpid(driver, &status, 0);
        ASSERT_TRUE(halted && WIFSIGNALED(status)) << "the driver did not halt where it was told";
    }

    // The update as the Update button makes it, over files that stand in for the downloads.
    void drive(Halt halt)
    {
        online::TablePairUpdate update(table(), index());
        std::filesystem::copy_file(tmp.file("server/RAZADADE.DBF"), update.stagedTable());
        if (!update.acceptTable(true, [](const std::string &) { return true; }))
            return;
        if (halt == Halt::TableStaged)
            haltHere();
        std::filesystem::copy_file(tmp.file("server/RAZADADE.MDX"), update.stagedIndex());
        // The renames of the install: the commit, the index, the table; then the folder goes.
        g_haltBeforeRename = halt == Halt::BeforeCommit ? 1
                             : halt == Halt::Committed  ? 2
                             : halt == Halt::IndexMoved ? 3
                                                        : 0;
        g_haltBeforeRmdir = halt == Halt::TableMoved;
        update.acceptIndex(true, [](const std::string &staged, const std::string &) {
            return data::indexAgreesWithTable(staged, "Key");
        });
    }
};

TEST_F(InstallCrashTest, TableToolAfterAKilledUpdateSeesAWholePairAndKeepsItsChanges)
{
    struct Case {
        const char *name;
        Halt halt;
        bool committed;
    };
    const Case cases[] = {
        {"killed with the table staged", Halt::TableStaged, false},
        {"killed before the commit", Halt::BeforeCommit, false},
        {"killed right after the commit", Halt::Committed, true},
        {"killed with the index moved", Halt::IndexMoved, true},
        {"killed with both files moved", Halt::TableMoved, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeArchive(table(), kOldKeys);
        killUpdateAt(c.halt);
        if (HasFatalFailure())
            return;

        // The tool opens the table: the old pair or the new one, never a mixture, agreeing with
        // its index; and a committed install leaves nothing pending behind the tool's back.
        std::vector<std::string> expected = c.committed ? kNewKeys : kOldKeys;
        EXPECT_EQ(dumpedKeys(table()), expected);
        int status = 0;
        const std::string checked = runTool("check " + table(), status);
        EXPECT_EQ(status, 0) << checked;
        if (c.committed) {
            EXPECT_FALSE(std::filesystem::exists(dir() + "/.RAZADADE.install"));
        }

        // A change made with the tool now outlives the program's next start and next update.
        const std::string appended = runTool("append " + table() + " KEY=20220101", status);
        EXPECT_EQ(status, 0) << appended;
        expected.push_back("20220101");
        online::TablePairUpdate::removeAbandonedUpdates(table());
        EXPECT_EQ(entriesOf(dir()), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
        {
            online::TablePairUpdate next(table(), index());
        }
        EXPECT_EQ(dumpedKeys(table()), expected);
        EXPECT_EQ(entriesOf(dir()), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
    }
}

} // namespace
