// SPDX-License-Identifier: MIT
// The journal a crashed program leaves beside a table, met by programs that must not lose what
// it holds: a reader that may not write (the folder seen through a read-only mount) shows the
// table with the journal's changes, never the older files; and a program whose table files were
// replaced under it (another copy's update) leaves the journal beside the new files alone. The
// crashed program is a real process that is told its change was done and ends without closing
// the table, the disk having refused to write the change into the files.
#include "io/FaultInjection.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using testsupport::inAnotherProgram;
using testsupport::TempDirTest;

void setText(engine::Table &t, std::vector<uint8_t> &image, const char *field, const std::string &text)
{
    t.setFieldText(image.data(), *t.layout().find(field), text);
}

std::string text(engine::Table &t, uint32_t recno, const char *field)
{
    const std::vector<uint8_t> image = t.readRecord(recno);
    return t.fieldText(image.data(), *t.layout().find(field));
}

// The titles in the order of tag KEY.
std::vector<std::string> titlesInOrder(engine::Table &t)
{
    std::vector<std::string> titles;
    for (uint64_t pos = 0; pos < t.exactRowCount(); ++pos)
        titles.push_back(text(t, t.recnoAt(pos), "TITLE"));
    return titles;
}

void makeTable(const std::string &path, const std::vector<std::pair<std::string, std::string>> &rows)
{
    auto t = engine::Table::create(path, {{"KEY", 'C', 10}, {"TITLE", 'C', 60}}, 0x57, {{"KEY", "KEY"}}, true);
    for (const auto &[key, title] : rows) {
        std::vector<uint8_t> image = t->blankRecord();
        setText(*t, image, "KEY", key);
        setText(*t, image, "TITLE", title);
        t->append(image.data());
    }
}

// A program that re-keys record 1 and adds a record in one batch, is told the batch was done,
// and dies before the disk lets it write the batch into the files: the journal holds it.
void crashAfterReportedChange(const std::string &path)
{
    ASSERT_TRUE(inAnotherProgram([&] {
        auto t = engine::Table::open(path, std::string("KEY"));
        t->beginBatch();
        std::vector<uint8_t> image = t->readRecord(1, true);
        setText(*t, image, "KEY", "K9");
        setText(*t, image, "TITLE", "Re-keyed by the crashed program");
        t->update(1, image.data());
        image = t->blankRecord();
        setText(*t, image, "KEY", "K5");
        setText(*t, image, "TITLE", "Added by the crashed program");
        t->append(image.data());
        // The journal's one write goes through; every write into the table files fails.
        engine::faults::failNth(engine::faults::Op::Write, 2, engine::faults::kForever);
        t->commitBatch(); // decided and reported done
        ::_exit(0);       // dies holding the table open: nothing closes it
    }));
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
}

const std::vector<std::pair<std::string, std::string>> kRows = {
    {"K1", "First"}, {"K2", "Second"}, {"K3", "Third"}};
const std::vector<std::string> kAfterCrash = {"Second", "Third", "Added by the crashed program",
                                              "Re-keyed by the crashed program"};

// A read-only view of a folder (a bind mount remounted read-only), undone when it goes.
class ReadOnlyView {
public:
    ReadOnlyView(const std::string &folder, const std::string &view)
    {
        std::filesystem::create_directory(view);
        if (::geteuid() != 0) {
            m_why = "not root";
            return;
        }
        if (::mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = std::string("bind mount: ") + std::strerror(errno);
            return;
        }
        m_view = view;
        if (::mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_why = std::string("read-only remount: ") + std::strerror(errno);
    }
    ~ReadOnlyView()
    {
        if (!m_view.empty())
            ::umount2(m_view.c_str(), MNT_DETACH);
    }
    // Why no read-only view could be made; empty when it was.
    const std::string &why() const { return m_why; }

private:
    std::string m_view;
    std::string m_why;
};

using CrashJournalTest = TempDirTest;

TEST_F(CrashJournalTest, AReaderOnAReadOnlyMountShowsTheChangesTheJournalHolds)
{
    const std::string folder = tmp.file("files");
    std::filesystem::create_directory(folder);
    makeTable(folder + "/ARTICLES.DBF", kRows);
    crashAfterReportedChange(folder + "/ARTICLES.DBF");
    const std::vector<uint8_t> tableBytes = testsupport::readFile(folder + "/ARTICLES.DBF");
    const std::vector<uint8_t> journalBytes = testsupport::readFile(folder + "/ARTICLES.DBF-journal");

    ReadOnlyView view(folder, tmp.file("view"));
    if (!view.why().empty())
        GTEST_SKIP() << "a read-only mount needs root (" << view.why() << ")";
    {
        auto reader = engine::Table::open(tmp.file("view/ARTICLES.DBF"), std::string("KEY"));
        EXPECT_TRUE(reader->readOnly());
        EXPECT_EQ(reader->recordCount(), 4u);
        EXPECT_EQ(text(*reader, 1, "TITLE"), "Re-keyed by the crashed program");
        EXPECT_EQ(titlesInOrder(*reader), kAfterCrash);
        std::vector<std::string> found;
        for (uint64_t pos : reader->findContains(1, "crashed"))
            found.push_back(text(*reader, reader->recnoAt(pos), "TITLE"));
        EXPECT_EQ(found, (std::vector<std::string>{"Added by the crashed program", "Re-keyed by the crashed program"}));
        EXPECT_EQ(reader->check(), std::nullopt);
        EXPECT_FALSE(reader->refresh()) << "nothing changed since";
        EXPECT_EQ(titlesInOrder(*reader), kAfterCrash);
    }
    EXPECT_EQ(testsupport::readFile(folder + "/ARTICLES.DBF"), tableBytes) << "the reader wrote nothing";
    EXPECT_EQ(testsupport::readFile(folder + "/ARTICLES.DBF-journal"), journalBytes);
}

TEST_F(CrashJournalTest, AReaderOnAReadOnlyMountFollowsTheFilesOnceAWriterFinishedTheJournal)
{
    const std::string folder = tmp.file("files");
    std::filesystem::create_directory(folder);
    makeTable(folder + "/ARTICLES.DBF", kRows);
    crashAfterReportedChange(folder + "/ARTICLES.DBF");
    ReadOnlyView view(folder, tmp.file("view"));
    if (!view.why().empty())
        GTEST_SKIP() << "a read-only mount needs root (" << view.why() << ")";
    auto reader = engine::Table::open(tmp.file("view/ARTICLES.DBF"), std::string("KEY"));
    ASSERT_EQ(titlesInOrder(*reader), kAfterCrash);

    // A program that may write finishes the journal at its opening and changes a title.
    ASSERT_TRUE(inAnotherProgram([&] {
        auto writer = engine::Table::open(folder + "/ARTICLES.DBF", std::string("KEY"));
        std::vector<uint8_t> image = writer->readRecord(2, true);
        setText(*writer, image, "TITLE", "Second, revised");
        writer->update(2, image.data());
    }));
    EXPECT_FALSE(std::filesystem::exists(folder + "/ARTICLES.DBF-journal"));
    EXPECT_TRUE(reader->refresh());
    EXPECT_EQ(titlesInOrder(*reader), (std::vector<std::string>{"Second, revised", "Third",
                                                                "Added by the crashed program",
                                                                "Re-keyed by the crashed program"}));
}

TEST_F(CrashJournalTest, ATableWhoseFilesWereReplacedLeavesTheJournalOfTheNewFilesAlone)
{
    const std::string path = tmp.file("ARTICLES.DBF");
    makeTable(path, {{"K7", "Old pair"}});
    auto old = engine::Table::open(path, std::string("KEY"));
    // Another copy's update renames a new pair over the old one; a program working on the new
    // pair crashes with a reported change in the journal beside it.
    std::filesystem::create_directory(tmp.file("new"));
    makeTable(tmp.file("new/ARTICLES.DBF"), kRows);
    std::filesystem::rename(tmp.file("new/ARTICLES.MDX"), tmp.file("ARTICLES.MDX"));
    std::filesystem::rename(tmp.file("new/ARTICLES.DBF"), path);
    crashAfterReportedChange(path);

    std::vector<uint8_t> image = old->blankRecord();
    setText(*old, image, "KEY", "K8");
    EXPECT_THROW(old->append(image.data()), engine::EngineError);
    try {
        old->update(1, old->readRecord(1).data());
        ADD_FAILURE() << "the update went through";
    } catch (const engine::EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_CHANGED);
        EXPECT_EQ(e.words(), "The table's files were replaced or removed by another program after it read them: the "
                             "change was not saved.\nTable: ARTICLES.DBF");
    }
    old.reset(); // closing it must not finish or remove the new pair's journal
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    auto now = engine::Table::open(path, std::string("KEY"));
    EXPECT_EQ(titlesInOrder(*now), kAfterCrash);
    EXPECT_EQ(now->check(), std::nullopt);
}

TEST_F(CrashJournalTest, RefreshTakesTheFilesPutUnderTheNamesWithTheRecordLocksHeld)
{
    const std::string path = tmp.file("ARTICLES.DBF");
    makeTable(path, {{"K7", "Old pair"}});
    auto table = engine::Table::open(path, std::string("KEY"));
    table->lockRecord(1);
    std::filesystem::create_directory(tmp.file("new"));
    makeTable(tmp.file("new/ARTICLES.DBF"), kRows);
    std::filesystem::rename(tmp.file("new/ARTICLES.MDX"), tmp.file("ARTICLES.MDX"));
    std::filesystem::rename(tmp.file("new/ARTICLES.DBF"), path);

    EXPECT_TRUE(table->refresh());
    EXPECT_EQ(titlesInOrder(*table), (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_TRUE(table->holdsLock(1));
    auto other = engine::Table::open(path);
    EXPECT_THROW(other->lockRecord(1), engine::EngineError) << "the lock is held on the new file";
    std::vector<uint8_t> image = table->readRecord(1, true);
    setText(*table, image, "TITLE", "First, revised");
    table->update(1, image.data());
    EXPECT_EQ(text(*other, 1, "TITLE"), "First, revised");

    // Files of other columns are not taken: the caller's record images would not fit them.
    engine::Table::create(tmp.file("new/ARTICLES.DBF"), {{"KEY", 'C', 12}}, 0x57, {{"KEY", "KEY"}}, true);
    std::filesystem::rename(tmp.file("new/ARTICLES.MDX"), tmp.file("ARTICLES.MDX"));
    std::filesystem::rename(tmp.file("new/ARTICLES.DBF"), path);
    try {
        table->refresh();
        ADD_FAILURE() << "refresh took files of other columns";
    } catch (const engine::EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_CHANGED);
    }
    EXPECT_EQ(table->recordLength(), 71u);
}

} // namespace
