// SPDX-License-Identifier: MIT
// Another program changes a table's files under a copy of the program that holds them open:
// another copy's Update renames a new pair into place, another program rewrites the files in
// place or removes them, another copy empties the results table as its search window opens.
// Each other program is a real process (fork, or the table tool started as its own program).
// The change the first copy then posts is refused with the engine's words naming the table,
// never acknowledged into files that no longer stand under the table's names and never written
// over another article; the row keeps what the user typed; the table shows the files as they
// are now at its next refresh; and a title search after the results table was emptied lands
// its rows in the table as it is now.
#include "ArticleFiles.h"
#include "DatabaseError.h"
#include "StringField.h"
#include "Table.h"
#include "TitleSearch.h"

#include "online/TablePairUpdate.h"
#include "support/Watchdog.h"
#include "table/Table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using data::dsBrowse;
using data::dsEdit;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::inAnotherProgram;
using testing_data::Article;

const char kReplaced[] = "The table's files were replaced or removed by another program after it read them: "
                         "the change was not saved.\r\nTable: RAZADADE.DBF";

// Stored out of tag order: Harbour news (20180103), Tax reform (20190507), Syntax of rules.
const std::vector<Article> kOld = {
    {"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"},
    {"01", "2018", "03", "Harbour news", "Harbour", "20180103", "January"},
    {"11", "2020", "12", "Syntax of rules", "Syntax", "20201112", "November"},
};

// What another copy's Update installs: other rows, another count.
const std::vector<Article> kNew = {
    {"02", "2021", "01", "New year issue", "New", "20210201", "February"},
    {"03", "2021", "05", "Spring notes", "Spring", "20210305", "March"},
    {"04", "2021", "09", "April accounts", "April", "20210409", "April"},
    {"05", "2021", "11", "May fair", "Fair", "20210511", "May"},
    {"06", "2021", "02", "June letters", "Letters", "20210602", "June"},
};
const std::vector<std::string> kNewTitles = {"New year issue", "Spring notes", "April accounts", "May fair",
                                             "June letters"};

// Another copy's Update: the new pair is made in the update's staging folder and installed by
// renaming it over the live files, as the program's update does.
void installPair(const std::vector<Article> &articles)
{
    online::TablePairUpdate update("./RAZADADE.DBF", "./RAZADADE.MDX");
    if (update.stagedTable().empty())
        throw std::runtime_error("no staging folder");
    testing_data::writeArticles(update.stagedTable(), articles);
    if (!update.acceptTable(true, [](const std::string &) { return true; }) ||
        !update.acceptIndex(true, [](const std::string &, const std::string &) { return true; }) ||
        !update.installed())
        throw std::runtime_error("the update did not install the pair");
}

// Another program that writes other files' bytes over the table's files where they are (as cp
// does): the same files, other contents.
void rewriteInPlace(const std::vector<Article> &articles)
{
    std::filesystem::create_directory("other");
    testing_data::writeArticles("other/RAZADADE.DBF", articles);
    for (const auto &[from, to] :
         {std::pair{"other/RAZADADE.DBF", "RAZADADE.DBF"}, std::pair{"other/RAZADADE.MDX", "RAZADADE.MDX"}}) {
        std::ifstream in(from, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = ::open(to, O_WRONLY | O_TRUNC);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot rewrite the table");
        ::close(fd);
    }
}

std::vector<std::string> titlesShown(data::Table &table)
{
    std::vector<std::string> titles;
    for (table.First(); !table.Eof(); table.Next())
        titles.push_back(table.FieldByName("TITLE")->AsString().toStdString());
    return titles;
}

class FilesChangedUnderTableTest : public testing::Test
{
protected:
    FilesChangedUnderTableTest()
    {
        testing_data::writeArticles("RAZADADE.DBF", kOld);
        testing_data::addArticleFields(table);
    }

    testing_data::WorkDir dir;
    data::Table table{"CorvanetTable", "RAZADADE.DBF", "Key"};
};

TEST_F(FilesChangedUnderTableTest, AnEditPostedAfterAnotherCopyInstalledANewPairIsRefusedAndTheNewPairShownAtRefresh)
{
    table.setActive(true); // on Harbour news
    table.Edit();
    table.FieldByName("TITLE")->setAsString("Harbour news, typed by A");
    ASSERT_TRUE(inAnotherProgram([] { installPair(kNew); }));

    EXPECT_THAT([&] { table.Post(); }, ThrowsMessage<data::EngineError>(StrEq(kReplaced)));
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(table.FieldByName("TITLE")->AsString(), "Harbour news, typed by A") << "the row keeps what was typed";
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), kNewTitles) << "the new pair is untouched";

    table.Cancel(); // Esc
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(titlesShown(table), kNewTitles);
    EXPECT_EQ(table.RecordCount(), 5);

    // The table now works on the files under its names.
    table.First();
    table.Edit();
    table.FieldByName("TITLE")->setAsString("New year issue, revised");
    table.Post();
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE")[0], "New year issue, revised");
    table.setActive(false);
    EXPECT_EQ(engine::Table::open("RAZADADE.DBF", std::string("Key"))->check(), std::nullopt);
}

TEST_F(FilesChangedUnderTableTest, NewRowsAndDeletesAfterAnotherCopyInstalledANewPairAreRefused)
{
    table.setActive(true);
    ASSERT_TRUE(inAnotherProgram([] { installPair(kNew); }));

    table.Append();
    table.FieldByName("KEY")->setAsString("20220101");
    table.FieldByName("TITLE")->setAsString("Typed by A");
    EXPECT_THAT([&] { table.Post(); }, ThrowsMessage<data::EngineError>(StrEq(kReplaced)));
    EXPECT_EQ(table.FieldByName("TITLE")->AsString(), "Typed by A");
    table.Cancel();
    EXPECT_THAT([&] { table.Delete(); }, ThrowsMessage<data::EngineError>(StrEq(kReplaced)));
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), kNewTitles);
}

TEST_F(FilesChangedUnderTableTest, AnEditPostedAfterAnotherProgramRewroteTheFilesInPlaceIsRefused)
{
    table.setActive(true); // on Harbour news, record 2
    table.Edit();
    table.FieldByName("TITLE")->setAsString("Harbour news, typed by A");
    ASSERT_TRUE(inAnotherProgram([] { rewriteInPlace(kNew); }));

    EXPECT_THAT([&] { table.Post(); },
                ThrowsMessage<data::EngineError>(StrEq("Record 2 was rewritten by another program while it was being "
                                                       "edited: the change was not saved.\r\nTable: RAZADADE.DBF")));
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), kNewTitles) << "Spring notes kept its title";
    table.Cancel();
    EXPECT_EQ(titlesShown(table), kNewTitles);
}

// The row the grid shows (or edits) is record 2, Harbour news; another program writes other
// files' bytes over the table in place, so record 2 is Spring notes now. Deleting the row must
// not delete Spring notes.
TEST_F(FilesChangedUnderTableTest, ADeleteAfterAnotherProgramRewroteTheFilesInPlaceIsRefused)
{
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "the row being edited" : "the row only shown");
        testing_data::writeArticles("RAZADADE.DBF", kOld);
        table.setActive(true); // on Harbour news, record 2
        if (editing)
            table.Edit();
        ASSERT_TRUE(inAnotherProgram([] { rewriteInPlace(kNew); }));

        EXPECT_THAT([&] { table.Delete(); },
                    ThrowsMessage<data::EngineError>(StrEq("Record 2 was rewritten by another program after it was "
                                                           "read: it was not deleted.\r\nTable: RAZADADE.DBF")));
        EXPECT_EQ(table.State(), editing ? dsEdit : dsBrowse);
        EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), kNewTitles) << "Spring notes is not deleted";
        table.Cancel();
        EXPECT_EQ(titlesShown(table), kNewTitles);
        table.setActive(false);
    }
}

// A row that another copy deleted meanwhile goes from the grid without an error, and no other
// record goes with it.
TEST_F(FilesChangedUnderTableTest, ADeleteOfARowAnotherCopyDeletedMeanwhileIsNoError)
{
    table.setActive(true); // on Harbour news
    ASSERT_TRUE(inAnotherProgram([] {
        data::Table other("CorvanetTable", "RAZADADE.DBF", "Key");
        testing_data::addArticleFields(other);
        other.setActive(true);
        other.Delete();
    }));
    EXPECT_NO_THROW(table.Delete());
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"),
              (std::vector<std::string>{"Tax reform", "Syntax of rules"}));
    EXPECT_EQ(titlesShown(table), (std::vector<std::string>{"Tax reform", "Syntax of rules"}));
}

TEST_F(FilesChangedUnderTableTest, AnEditPostedAfterAnotherProgramRemovedTheFilesIsRefused)
{
    table.setActive(true);
    table.Edit();
    table.FieldByName("TITLE")->setAsString("Typed by A");
    ASSERT_TRUE(inAnotherProgram([] {
        std::filesystem::remove("RAZADADE.MDX");
        std::filesystem::remove("RAZADADE.DBF");
    }));
    EXPECT_THAT([&] { table.Post(); }, ThrowsMessage<data::EngineError>(StrEq(kReplaced)));
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_FALSE(std::filesystem::exists("RAZADADE.DBF"));
    EXPECT_FALSE(std::filesystem::exists("RAZADADE.DBF-journal"));
}

// The table tool appending rows from a CSV it reads as they come (a FIFO), while another copy's
// Update installs a new pair: the rows after the install are refused, none is reported added.
TEST_F(FilesChangedUnderTableTest, TheTableToolRefusesRowsAfterAnotherCopyInstalledANewPair)
{
    ::signal(SIGPIPE, SIG_IGN); // a tool that stopped reading makes a write fail, not this test
    ASSERT_EQ(::mkfifo("rows.csv", 0600), 0);
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const char *binary = CORVANE_BINARY_DIR "/bin/corvane-dbf";
        ::execl(binary, binary, "append", "RAZADADE.DBF", "--from", "rows.csv", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    {
        std::ofstream rows("rows.csv");
        rows << "KEY,TITLE\n20220101,First by the tool\n20220102,Second by the tool\n" << std::flush;
        // The tool has added both once the table counts five records.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (engine::Table::open("RAZADADE.DBF")->recordCount() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(engine::Table::open("RAZADADE.DBF")->recordCount(), 5u);
        installPair(kNew); // this test program is the other copy
        rows << "20220103,Third by the tool\n20220104,Fourth by the tool\n" << std::flush;
    }
    auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    };
    const std::string printed = drain(out[0]);
    const std::string complaint = drain(err[0]);
    int status = 0;
    ::waitpid(tool, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed, "4\n5\n") << "only the rows added before the install are reported";
    EXPECT_THAT(complaint, HasSubstr("corvane-dbf: RAZADADE.DBF: The table's files were replaced or removed by "
                                     "another program after it read them: the change was not saved. Table: "
                                     "RAZADADE.DBF"));
    EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), kNewTitles);
}

// Results: tag KEY; 250 titles hold "tax", 50 "harbour".
std::vector<Article> manyArticles()
{
    std::vector<Article> articles;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(1000 + i);
        articles.push_back({"01", "2020", "01", (i < 250 ? "Tax note " : "Harbour note ") + n, "", "2020" + n, "May"});
    }
    return articles;
}

std::vector<std::string> resultTitles(data::Table &results)
{
    std::vector<std::string> titles;
    const data::StringField *title = results.FieldByName("TITLE");
    for (qint64 row = 0; row < results.rowCount(); ++row)
        titles.push_back(results.valueAt(row, title).toStdString());
    return titles;
}

std::vector<std::string> notes(const char *word, int from, int to)
{
    std::vector<std::string> titles;
    for (int i = from; i < to; ++i)
        titles.push_back(std::string(word) + " note " + std::to_string(1000 + i));
    return titles;
}

TEST_F(FilesChangedUnderTableTest, ASearchAfterAnotherCopyEmptiedTheResultsTableLandsInTheTableAsItIsNow)
{
    testing_data::writeArticles("RAZADADE.DBF", manyArticles());
    testing_data::writeArticles("Search.DBF", {});
    table.setActive(true);
    data::Table results("SearchTable", "Search.DBF", "KEY");
    testing_data::addArticleFields(results);
    results.setActive(true);
    ASSERT_TRUE(search::appendMatches(table, results, "TAX"));
    ASSERT_EQ(results.rowCount(), 250);
    results.moveTo(192);

    // Copy B opens its search window: the results table is emptied and opened.
    ASSERT_TRUE(inAnotherProgram([] {
        data::Table other("SearchTable", "Search.DBF", "KEY");
        testing_data::addArticleFields(other);
        other.EmptyTable();
        other.setActive(true);
    }));

    ASSERT_NO_THROW(search::appendMatches(table, results, "HARBOUR"));
    EXPECT_EQ(results.rowCount(), 50);
    EXPECT_EQ(resultTitles(results), notes("Harbour", 250, 300));
    EXPECT_EQ(testing_data::storedColumn("Search.DBF", "TITLE"), notes("Harbour", 250, 300));

    // Copy B searches too: A's next rows go in beside B's.
    ASSERT_TRUE(inAnotherProgram([] {
        data::Table articles("CorvanetTable", "RAZADADE.DBF", "Key");
        testing_data::addArticleFields(articles);
        articles.setActive(true);
        data::Table other("SearchTable", "Search.DBF", "KEY");
        testing_data::addArticleFields(other);
        other.EmptyTable();
        other.setActive(true);
        if (!search::appendMatches(articles, other, "NOTE 100"))
            throw std::runtime_error("no match");
    }));
    ASSERT_NO_THROW(search::appendMatches(table, results, "NOTE 101"));
    EXPECT_EQ(resultTitles(results), notes("Tax", 0, 20)) << "B's ten rows and A's ten, in key order";
    EXPECT_EQ(results.RecordCount(), 20);
    results.setActive(false);
    EXPECT_EQ(engine::Table::open("Search.DBF", std::string("KEY"))->check(), std::nullopt);
}

} // namespace
