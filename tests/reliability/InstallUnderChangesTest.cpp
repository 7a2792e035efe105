// SPDX-License-Identifier: MIT
// One program appends rows to a table in a loop through the engine's C interface, as a copy of
// the program posting new rows would; another installs new pairs under it, as another copy's
// Update does (stage the pair, commit by renaming the staging folder, complete_install). Each
// acknowledged row must be in the pair the appending program was working on when it was
// acknowledged, and only there; no refused row may appear anywhere; every pair's index agrees
// with its data. Every installed pair starts as the same rows (only a record that the appends
// never touch says which pair it is), so a journal left by changes to one pair matches the next
// one page for page: it must never be replayed into it. CORVANE_INSTALLS sets the number of
// pairs installed (12 by default).
#include "EngineLibrary.h"

#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace reliability;

namespace {

constexpr uint32_t kMaxAppends = 200000;
// Five rows of 211 bytes: record 4, which names the pair, lies wholly in the DBF's second 512-byte
// page, away from the header page and the end of the file that appends write.
constexpr uint32_t kBaseRows = 5;
constexpr uint32_t kPairRecord = 4;

// What the two programs tell each other, in memory shared across fork().
struct Shared {
    std::atomic<uint32_t> acked[64];        // appends acknowledged on each pair
    std::atomic<bool> stop;
    std::atomic<bool> finished;             // the appending program has ended its loop
    int32_t pairOf[kMaxAppends + 1];        // the pair append n was acknowledged on; -1: refused
    uint32_t appends;
    uint32_t refusals;
    char problem[512];
};

unsigned installs()
{
    const char *text = std::getenv("CORVANE_INSTALLS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 && n < 63 ? static_cast<unsigned>(n) : 12u;
}

// Makes pair `pair` at path: the same base rows for every pair, record 4 naming the pair.
void makePair(const std::string &path, int pair)
{
    auto t = engine::Table::create(path, {{"KEY", 'C', 10}, {"TITLE", 'C', 200}}, 0x57, {{"Key", "KEY"}}, true);
    t->setDurable(false);
    for (uint32_t r = 1; r <= kBaseRows; ++r) {
        std::vector<uint8_t> image = t->blankRecord();
        t->setFieldText(image.data(), *t->layout().find("KEY"), "B" + std::to_string(r));
        t->setFieldText(image.data(), *t->layout().find("TITLE"),
                        r == kPairRecord ? "pair " + std::to_string(pair) : "base row");
        t->append(image.data());
    }
}

std::string keptFolder(const std::string &dir, int pair)
{
    return dir + "/kept-" + std::to_string(pair);
}

// Keeps a name for each file of the pair about to go live, so the pair can be read after it was
// replaced (a hard link: the same file, which every change to the pair reaches).
void keep(const std::string &dir, const std::string &from, int pair)
{
    std::filesystem::create_directory(keptFolder(dir, pair));
    for (const char *name : {"ARTICLES.DBF", "ARTICLES.MDX"})
        std::filesystem::create_hard_link(from + "/" + name, keptFolder(dir, pair) + "/" + name);
}

// The appending program; the empty string when nothing went wrong, else what did.
std::string appendInALoop(const cve_api &api, const std::string &path, Shared &shared)
{
    ApiTable t(api, path, "Key");
    std::vector<char> shown = t.blank();
    for (uint32_t n = 1; n <= kMaxAppends && !shared.stop; ++n) {
        cve_error err{};
        // The pair whose files the table holds: it keeps them until refresh takes the new ones.
        if (api.read_record(t.get(), kPairRecord, shown.data(), &err) != CVE_OK)
            return std::string("reading the pair's name failed: ") + err.words;
        const std::string name = t.text(shown, "TITLE");
        if (name.rfind("pair ", 0) != 0)
            return "record 4 reads \"" + name + "\"";
        const int pair = std::atoi(name.c_str() + 5);
        std::vector<char> image = t.blank();
        t.setText(image, "KEY", "N" + std::to_string(n));
        t.setText(image, "TITLE", "append " + std::to_string(n));
        uint32_t recno = 0;
        uint64_t at = 0;
        int asGiven = 0;
        shared.appends = n;
        shared.pairOf[n] = -1;
        if (api.append(t.get(), image.data(), &recno, &at, &asGiven, &err) == CVE_OK) {
            shared.pairOf[n] = pair;
            ++shared.acked[pair];
            continue;
        }
        if (err.code == CVE_E_LOCKED) {
            ++shared.refusals;
            continue;
        }
        if (err.code != CVE_E_CHANGED)
            return "append " + std::to_string(n) + " failed: " + err.words;
        ++shared.refusals;
        int changed = 0;
        if (api.refresh(t.get(), &changed, &err) != CVE_OK)
            return std::string("refresh failed: ") + err.words;
    }
    return "";
}

// Waits until the appending program has had an append acknowledged on pair (or has stopped).
bool awaitAppendOn(const Shared &shared, int pair)
{
    while (shared.acked[pair] == 0) {
        if (shared.finished)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

using InstallUnderChangesTest = testsupport::TempDirTest;

TEST_F(InstallUnderChangesTest, RowsAppendedWhileNewPairsAreInstalledLandInThePairTheyWereAcknowledgedOn)
{
    const std::string dir = tmp.path();
    const std::string path = dir + "/ARTICLES.DBF";
    std::filesystem::create_directory(dir + "/first");
    makePair(dir + "/first/ARTICLES.DBF", 0);
    keep(dir, dir + "/first", 0);
    std::filesystem::rename(dir + "/first/ARTICLES.DBF", path);
    std::filesystem::rename(dir + "/first/ARTICLES.MDX", dir + "/ARTICLES.MDX");

    void *memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared &shared = *new (memory) Shared{};
    EngineLibrary engine;
    const cve_api &api = engine.api();

    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        std::string problem;
        try {
            problem = appendInALoop(api, path, shared);
        } catch (const std::exception &e) {
            problem = e.what();
        }
        std::strncpy(shared.problem, problem.c_str(), sizeof shared.problem - 1);
        shared.finished = true;
        ::_exit(problem.empty() ? 0 : 1);
    }

    // This program is the other copy: each time a row went into the live pair, it installs the
    // next one.
    const int pairs = static_cast<int>(installs());
    std::string installProblem;
    for (int pair = 1; pair <= pairs && installProblem.empty(); ++pair) {
        if (!awaitAppendOn(shared, pair - 1)) {
            installProblem = "the appending program stopped";
            break;
        }
        const std::string staging = dir + "/.ARTICLES.staging";
        std::filesystem::create_directory(staging);
        makePair(staging + "/ARTICLES.DBF", pair);
        keep(dir, staging, pair);
        std::filesystem::rename(staging, dir + "/.ARTICLES.install"); // the commit point
        cve_error err{};
        if (api.complete_install(path.c_str(), &err) != CVE_OK)
            installProblem = "install " + std::to_string(pair) + " failed: " + err.words;
    }
    if (installProblem.empty() && !awaitAppendOn(shared, pairs))
        installProblem = "the appending program stopped";
    shared.stop = true;
    int status = 0;
    ::waitpid(appender, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "appending program: " << shared.problem;
    ASSERT_EQ(installProblem, "");

    // Every pair holds its base rows and exactly the rows acknowledged on it, in agreement with
    // its index.
    for (int pair = 0; pair <= pairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        std::set<std::string> expected;
        for (uint32_t n = 1; n <= shared.appends; ++n)
            if (shared.pairOf[n] == pair)
                expected.insert("append " + std::to_string(n));
        auto t = engine::Table::open(keptFolder(dir, pair) + "/ARTICLES.DBF", std::string("Key"));
        EXPECT_EQ(t->check(), std::nullopt);
        std::set<std::string> found;
        const engine::DbfColumn &title = *t->layout().find("TITLE");
        for (uint32_t r = 1; r <= t->recordCount(); ++r) {
            const std::string text = t->fieldText(t->readRecord(r).data(), title);
            if (r <= kBaseRows)
                EXPECT_EQ(text, r == kPairRecord ? "pair " + std::to_string(pair) : "base row");
            else
                found.insert(text);
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(t->recordCount(), kBaseRows + expected.size()) << "no row twice";
    }
    RecordProperty("appends", static_cast<int>(shared.appends));
    RecordProperty("refusals", static_cast<int>(shared.refusals));
    ::munmap(memory, sizeof(Shared));
}

} // namespace
