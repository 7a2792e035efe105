// SPDX-License-Identifier: MIT
// An update's install that a crash cut short after its commit point (its files still in
// .NAME.install beside the table) is finished by the next opening before anything is read, or
// the opening is refused naming the table; it never opens the half-installed pair.
#include "EngineError.h"
#include "io/FaultInjection.h"
#include "support/TempDir.h"
#include "table/PendingInstall.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace engine;
using testsupport::TempDirTest;

namespace {

// A table with the column KEY and the tag Key, holding keys, at path.
void makeTable(const std::string &path, const std::vector<std::string> &keys)
{
    auto t = Table::create(path, {{"KEY", 'C', 10}, {"TITLE", 'C', 40}}, 0x57, {{"Key", "KEY"}}, true);
    t->setDurable(false);
    for (const std::string &key : keys) {
        std::vector<uint8_t> image = t->blankRecord();
        t->setFieldText(image.data(), *t->layout().find("KEY"), key);
        t->setFieldText(image.data(), *t->layout().find("TITLE"), "title " + key);
        t->append(image.data());
    }
}

std::vector<std::string> keysOf(Table &t)
{
    std::vector<std::string> keys;
    std::vector<uint8_t> image(t.recordLength());
    for (uint64_t pos = 0; pos < t.rowCount(); ++pos) {
        t.readRecord(t.recnoAt(pos), image.data());
        keys.push_back(t.fieldText(image.data(), *t.layout().find("KEY")));
    }
    return keys;
}

class PendingInstallTest : public TempDirTest {
protected:
    void SetUp() override
    {
        makeTable(tmp.file("RAZADADE.DBF"), kOld);
        std::filesystem::create_directory(tmp.file("new"));
        makeTable(tmp.file("new/RAZADADE.DBF"), kNew);
    }
    void TearDown() override { faults::reset(); }

    std::string table() const { return tmp.file("RAZADADE.DBF"); }
    std::string folder() const { return tmp.file(".RAZADADE.install"); }

    // The commit folder as a crash leaves it: the new table, and the new index still in it or
    // already moved over the old one.
    void commit(bool indexStillStaged)
    {
        std::filesystem::create_directory(folder());
        std::filesystem::rename(tmp.file("new/RAZADADE.DBF"), folder() + "/RAZADADE.DBF");
        std::filesystem::rename(tmp.file("new/RAZADADE.MDX"),
                                indexStillStaged ? folder() + "/RAZADADE.MDX" : tmp.file("RAZADADE.MDX"));
    }

    const std::vector<std::string> kOld = {"20180512", "20191104"};
    const std::vector<std::string> kNew = {"20170701", "20200206", "20211202"};
};

TEST_F(PendingInstallTest, OpeningFinishesACommittedInstallFirst)
{
    for (const bool indexStillStaged : {true, false}) {
        SCOPED_TRACE(indexStillStaged ? "both files still staged" : "index already in place");
        SetUp();
        commit(indexStillStaged);

        auto t = Table::open(table(), "Key");
        EXPECT_EQ(keysOf(*t), kNew);
        EXPECT_EQ(t->check(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(folder()));
    }
}

TEST_F(PendingInstallTest, NothingPendingOpensTheLivePair)
{
    // No folder, or a name that no install made (not a folder): the pair as it is.
    for (const bool strayFile : {false, true}) {
        SCOPED_TRACE(strayFile ? "a file under the folder's name" : "no folder");
        if (strayFile)
            testsupport::writeFile(folder(), {'x'});
        auto t = Table::open(table(), "Key");
        EXPECT_EQ(keysOf(*t), kOld);
    }
}

TEST_F(PendingInstallTest, AMoveThatFailsRefusesTheOpeningUntilItCanBeFinished)
{
    commit(true);
    faults::failNth(faults::Op::Rename, 2); // the index moves, the table does not
    try {
        Table::open(table(), "Key");
        ADD_FAILURE() << "the half-installed pair was opened";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_IO);
        EXPECT_EQ(e.words(), "The table's last update could not be completed: Input/output error.\n"
                             "Table: RAZADADE.DBF\n"
                             "File: " + folder() + "/RAZADADE.DBF");
    }
    EXPECT_TRUE(std::filesystem::exists(folder() + "/RAZADADE.DBF"));
    EXPECT_FALSE(std::filesystem::exists(folder() + "/RAZADADE.MDX"));

    faults::reset();
    auto t = Table::open(table(), "Key");
    EXPECT_EQ(keysOf(*t), kNew);
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

// A program that changed the live table before the install leaves its journal beside the files
// until it closes. The new pair here is byte for byte the old pair as it was before that change,
// so the journal's pages match it: the install must put the change into the old files and take
// the journal away, never leave it for the new pair's next opening to replay.
TEST_F(PendingInstallTest, AJournalOfTheReplacedFilesGoesIntoThemAndNeverIntoTheNewPair)
{
    for (const char *name : {"RAZADADE.DBF", "RAZADADE.MDX"})
        std::filesystem::copy_file(tmp.file(name), tmp.file(std::string("new/") + name),
                                   std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directory(tmp.file("kept"));
    for (const char *name : {"RAZADADE.DBF", "RAZADADE.MDX"})
        std::filesystem::create_hard_link(tmp.file(name), tmp.file(std::string("kept/") + name));
    auto other = Table::open(table(), "Key"); // another program, still open
    std::vector<uint8_t> image = other->blankRecord();
    other->setFieldText(image.data(), *other->layout().find("KEY"), "20220101");
    other->append(image.data());
    ASSERT_TRUE(std::filesystem::exists(table() + "-journal"));

    commit(true);
    completePendingInstall(table());

    EXPECT_FALSE(std::filesystem::exists(table() + "-journal"));
    EXPECT_EQ(keysOf(*Table::open(table(), "Key")), kOld) << "the new pair as installed";
    auto kept = Table::open(tmp.file("kept/RAZADADE.DBF"), "Key");
    EXPECT_EQ(keysOf(*kept), (std::vector<std::string>{"20180512", "20191104", "20220101"}))
        << "the change stays in the files it was made in";
    EXPECT_EQ(kept->check(), std::nullopt);
    try {
        other->append(image.data());
        ADD_FAILURE() << "a change went into the replaced files";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_CHANGED);
    }
    other.reset();
    EXPECT_EQ(keysOf(*Table::open(table(), "Key")), kOld);
}

// An install takes the live table's change locks as a change does: while another program keeps
// them (here a batch, which holds them until it ends), it waits the time a change waits, then
// refuses and moves nothing; the install stays pending for the next try.
TEST_F(PendingInstallTest, AnInstallWhileAnotherProgramKeepsTheTableLockedMovesNothing)
{
    auto other = Table::open(table(), "Key");
    other->beginBatch();
    commit(true);
    try {
        completePendingInstall(table());
        ADD_FAILURE() << "the pair was moved under another program's change";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_LOCKED);
        EXPECT_EQ(e.words(), "The table's last update could not be completed: another program kept the table "
                             "locked.\nTable: RAZADADE.DBF");
    }
    EXPECT_TRUE(std::filesystem::exists(folder() + "/RAZADADE.DBF"));
    EXPECT_TRUE(std::filesystem::exists(folder() + "/RAZADADE.MDX"));

    other->commitBatch();
    completePendingInstall(table());
    EXPECT_EQ(keysOf(*Table::open(table(), "Key")), kNew);
}

TEST_F(PendingInstallTest, FolderOfABareNameLiesInTheWorkingDirectory)
{
    EXPECT_EQ(installFolderFor("RAZADADE.DBF"), ".RAZADADE.install");
    EXPECT_EQ(installFolderFor("/data/Search.DBF"), "/data/.Search.install");
}

} // namespace
