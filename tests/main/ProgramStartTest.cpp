// SPDX-License-Identifier: MIT
// The program at start: an archive update that was committed but cut short (its files still in
// the install folder) is finished before the article table is first read, and the staging folder
// of one that died before its commit point is removed.
#include "online/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using onlinetest::readFile;
using onlinetest::ScratchDir;
using onlinetest::writeFile;

// The program started in dir, stopped (SIGTERM, then SIGKILL) when the object ends.
class RunningProgram
{
public:
    explicit RunningProgram(const std::string &dir)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(dir.c_str()) == 0)
                ::execl(CORVANE_BINARY_DIR "/bin/corvane-archive", "corvane-archive", nullptr);
            ::_exit(127);
        }
    }
    ~RunningProgram()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        if (::kill(m_pid, 0) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Waits up to ten seconds for path to go; whether it went.
bool goneSoon(const std::string &path)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return !std::filesystem::exists(path);
}

TEST(ProgramStartTest, CommittedUpdateIsFinishedBeforeTheTableIsRead)
{
    ScratchDir dir;
    // A crash after the commit point, once the new index was moved over the old one.
    writeFile(dir.file("RAZADADE.DBF"), "old table");
    writeFile(dir.file("RAZADADE.MDX"), "new index");
    writeFile(dir.file(".RAZADADE.install/RAZADADE.DBF"), "new table");

    RunningProgram program(dir.path());
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(goneSoon(dir.file(".RAZADADE.install")));

    EXPECT_EQ(readFile(dir.file("RAZADADE.DBF")), "new table");
    EXPECT_EQ(readFile(dir.file("RAZADADE.MDX")), "new index");
}

TEST(ProgramStartTest, StagingOfAnUpdateThatDiedBeforeItsCommitIsRemoved)
{
    ScratchDir dir;
    writeFile(dir.file("RAZADADE.DBF"), "old table");
    writeFile(dir.file("RAZADADE.MDX"), "old index");
    writeFile(dir.file(".RAZADADE.staging-dead00/RAZADADE.DBF"), "new table");
    writeFile(dir.file(".RAZADADE.staging-dead00/RAZADADE.MDX"), "new index");

    RunningProgram program(dir.path());
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(goneSoon(dir.file(".RAZADADE.staging-dead00")));

    EXPECT_EQ(readFile(dir.file("RAZADADE.DBF")), "old table");
    EXPECT_EQ(readFile(dir.file("RAZADADE.MDX")), "old index");
}

} // namespace
