// SPDX-License-Identifier: MIT
// Installing a table file and its index both or neither, and completing an interrupted install.
#include "online/TablePairUpdate.h"
#include "online/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace {

using onlinetest::readFile;
using onlinetest::ScratchDir;
using onlinetest::writeFile;

// Tests TablePairUpdate without a network by writing files straight into the staged paths and
// passing the download result as a plain bool. Every test starts with an old table and index in a
// new scratch folder. After an update has ended or a leftover was handled, expectPair() compares
// both contents and the complete folder listing, so a mixed pair or a forgotten staging folder
// fails.
class TablePairUpdateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(table(), "old table");
        writeFile(index(), "old index");
    }

    std::string table() const { return m_dir.file("RAZADADE.DBF"); }
    std::string index() const { return m_dir.file("RAZADADE.MDX"); }

    void expectPair(const std::string &tableBytes, const std::string &indexBytes)
    {
        EXPECT_EQ(readFile(table()), tableBytes);
        EXPECT_EQ(readFile(index()), indexBytes);
        // entries() includes hidden names, so a remaining .RAZADADE folder is caught here.
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
    }

    ScratchDir m_dir;
};

// Goes through the four combinations of a good or refused table and index; only the first may
// change the installed files.
TEST_F(TablePairUpdateTest, InstallsBothOnlyWhenBothAreAccepted)
{
    struct Case
    {
        const char *name;
        bool tableGood;
        bool indexGood;
        // What acceptIndex() returns, which isn't the same as being installed: with a refused
        // table and a good index it is true, while installed() stays false.
        bool indexResult;
    };
    const Case cases[] = {
        {"both good", true, true, true},
        {"table refused", false, true, true},
        {"index refused", true, false, false},
        {"both refused", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the staged file to prove that the check is handed the new bytes and not the
        // installed table.
        const auto tableCheck = [&](const std::string &staged) {
            EXPECT_EQ(readFile(staged), "new table");
            return c.tableGood;
        };
        // The pair is judged together: the staged table lies beside the staged index.
        const auto pairCheck = [&](const std::string &staged, const std::string &idx) {
            EXPECT_EQ(readFile(idx), "new index");
            if (c.tableGood)
                EXPECT_EQ(staged, std::filesystem::path(idx).parent_path() / "RAZADADE.DBF");
            else
                EXPECT_EQ(staged, "");
            return c.indexGood;
        };
        {
            // Lives in its own block so that it is destroyed before expectPair() lists the folder;
            // its staging folder would otherwise be able to show up there.
            online::TablePairUpdate update(table(), index());
            writeFile(update.stagedTable(), "new table");
            EXPECT_EQ(update.acceptTable(true, tableCheck), c.tableGood);
            writeFile(update.stagedIndex(), "new index");
            EXPECT_EQ(update.acceptIndex(true, pairCheck), c.indexResult);
            EXPECT_EQ(update.installed(), c.tableGood && c.indexGood);
        }
        if (c.tableGood && c.indexGood)
            expectPair("new table", "new index");
        else
            expectPair("old table", "old index");
        // The first case replaces both files, so the old pair is written again for the next one.
        writeFile(table(), "old table");
        writeFile(index(), "old index");
    }
}

// Each refusal has a single cause: a failed download with a willing check, a throwing check after
// a good download, and an index that was never written.
TEST_F(TablePairUpdateTest, FailedDownloadOrThrowingCheckIsRefused)
{
    online::TablePairUpdate update(table(), index());
    writeFile(update.stagedTable(), "new table");
    EXPECT_FALSE(update.acceptTable(false, [](const std::string &) { return true; }));
    // Written again so that the file is certainly there and only the exception can cause the
    // refusal.
    writeFile(update.stagedTable(), "new table");
    // The exception must be turned into false; if it escaped, the update would end without a
    // report.
    EXPECT_FALSE(update.acceptTable(true, [](const std::string &) -> bool {
        throw std::runtime_error("RAZADADE.DBF: not a dBase table");
    }));
    EXPECT_FALSE(update.acceptIndex(true, [](const std::string &, const std::string &) {
        return true; // nothing was downloaded into the staged index
    }));
    EXPECT_FALSE(update.installed());
}

// Once the commit folder exists, the new pair counts as accepted and is carried through, not
// rolled back. The cases cover a start before any move and one after the index was moved, each
// ending with the whole new pair.
TEST_F(TablePairUpdateTest, InterruptedInstallIsCompletedBeforeAnythingElse)
{
    // The commit folder as a crash leaves it: with both files, or after the index was moved.
    struct Case
    {
        const char *name;
        bool indexStillStaged;
        bool byNextUpdate;
    };
    const Case cases[] = {
        {"both files still staged", true, false},
        {"index already in place", false, false},
        {"completed by the next update", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string commit = m_dir.file(".RAZADADE.install");
        // The table is in the commit folder in every case, since it is the file that moves last.
        writeFile(commit + "/RAZADADE.DBF", "new table");
        if (c.indexStillStaged)
            writeFile(commit + "/RAZADADE.MDX", "new index");
        else
            writeFile(index(), "new index");

        if (c.byNextUpdate) {
            // Constructing the object is all that is needed: the interrupted install is finished
            // before a new update begins.
            online::TablePairUpdate update(table(), index());
        } else {
            EXPECT_TRUE(online::TablePairUpdate::completeInterruptedInstall(table()));
        }
        expectPair("new table", "new index");
        writeFile(table(), "old table");
        writeFile(index(), "old index");
    }
    // With no commit folder left, the call still returns true and leaves the old pair alone.
    EXPECT_TRUE(online::TablePairUpdate::completeInterruptedInstall(table()));
    expectPair("old table", "old index");
}

// A staging folder left by a dead process must go, while one whose update object still exists must
// survive both ways of cleaning up.
TEST_F(TablePairUpdateTest, AbandonedStagingIsRemovedButNotALiveOne)
{
    // Removed by the next update, or at the program's start before any update.
    for (const bool byNextUpdate : {true, false}) {
        SCOPED_TRACE(byNextUpdate ? "next update" : "program start");
        writeFile(m_dir.file(".RAZADADE.staging-dead00/RAZADADE.DBF"), "half a table");
        // Declared in the loop body, so its own staging folder is gone before the next round and
        // before the final expectPair().
        online::TablePairUpdate live(table(), index());
        const std::string liveFolder = std::filesystem::path(live.stagedTable()).parent_path();
        if (byNextUpdate) {
            // Its constructor does the cleaning, so the folder checks follow at once, with nothing
            // downloaded.
            online::TablePairUpdate next(table(), index());
            EXPECT_FALSE(std::filesystem::exists(m_dir.file(".RAZADADE.staging-dead00")));
            EXPECT_TRUE(std::filesystem::is_directory(liveFolder));
        } else {
            online::TablePairUpdate::removeAbandonedUpdates(table());
            EXPECT_FALSE(std::filesystem::exists(m_dir.file(".RAZADADE.staging-dead00")));
        }
        // Checked again after next has been destroyed, which must not take the folder of another
        // update with it.
        EXPECT_TRUE(std::filesystem::is_directory(liveFolder));
    }
    expectPair("old table", "old index");
}

} // namespace
