// SPDX-License-Identifier: MIT
// The table component beside other programs over real table files: a record lock another
// program holds, files that cannot be written, and a record another program deleted.
#include "TableFixture.h"

#include "DataSource.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using data::dsBrowse;
using data::dsEdit;
using data::dsInactive;
using data::dsInsert;
using table_test::kThree;
using table_test::TableTest;
using testing::StrEq;
using testing::ThrowsMessage;
using testing_data::Article;

// A second program holds a record's lock: the child process opens the table and begins an edit.
TEST_F(TableTest, RecordLockedByAnotherProgramRefusesEditAndDelete)
{
    write(kThree);
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 'x';
        try {
            data::Table other("OtherTable", "RAZADADE.DBF", "KEY");
            testing_data::addArticleFields(other);
            other.setActive(true);
            other.Edit(); // locks the first record in tag order
            go = 'L';
            (void)!::write(toParent[1], &go, 1);
            (void)!::read(toChild[0], &go, 1);
        } catch (...) {
            (void)!::write(toParent[1], &go, 1);
        }
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'L');

    table.setActive(true);
    const char *locked = "Record locked by another user.\r\nTable: RAZADADE.DBF";
    EXPECT_THAT([&] { table.Edit(); }, ThrowsMessage<data::EngineError>(StrEq(locked)));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_THAT([&] { table.Delete(); }, ThrowsMessage<data::EngineError>(StrEq(locked)));
    EXPECT_EQ(table.RecordCount(), 3);
    table.Next(); // another record is free
    table.Edit();
    table.Cancel();

    const char go = 'g';
    ASSERT_EQ(::write(toChild[1], &go, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    table.First();
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

// What a program that cannot write the files sees; runs in a child process, as an unprivileged
// user when the tests run as root. Returns what went wrong, or "".
std::string readOnlyScenario()
{
    // The engine library is loaded first, as the user who built it: the unprivileged user may
    // not be able to enter the folder the build tree is in (a clone in root's home, mode 700),
    // and what is tested here is the table files, not where the library lies.
    try {
        data::EngineLibrary::api();
    } catch (const std::exception &e) {
        return std::string("engine: ") + e.what();
    }
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return "cannot drop privileges";
    data::Table table("CorvanetTable", "RAZADADE.DBF", "Key");
    testing_data::addArticleFields(table);
    try {
        table.setActive(true);
    } catch (const std::exception &e) {
        return std::string("open: ") + e.what();
    }
    if (table.CanModify() || table.FieldByName("KEY")->AsString() != "20180103")
        return "not opened for reading only";
    const std::string expected = "CorvanetTable: Cannot modify a read-only dataset";
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"Edit", [&] { table.Edit(); }},
        {"Append", [&] { table.Append(); }},
        {"Delete", [&] { table.Delete(); }},
    };
    for (const auto &[name, change] : changes) {
        try {
            change();
            return std::string(name) + " did not fail";
        } catch (const data::DatabaseError &e) {
            if (e.what() != expected)
                return std::string(name) + ": " + e.what();
        }
        if (table.State() != dsBrowse)
            return std::string(name) + " left dsBrowse";
    }
    return "";
}

TEST_F(TableTest, ReadOnlyFileOpensAndRefusesChanges)
{
    write(kThree);
    for (const char *file : {"RAZADADE.DBF", "RAZADADE.MDX"})
        ASSERT_EQ(chmod(file, 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EXIT(
        {
            const std::string problem = readOnlyScenario();
            std::fprintf(stderr, "%s", problem.c_str());
            std::_Exit(problem.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    chmod(dir.path().c_str(), 0755);
}

// Another program deletes a record the table still shows; an edit of it is refused at the post,
// and the table then holds the rows the file holds.
TEST_F(TableTest, PostOfARecordAnotherProgramDeletedEndsTheChangeAndReadsTheRowsAgain)
{
    write(kThree);
    data::DataSource source(&table);
    table.setActive(true);
    {
        data::Table other("OtherTable", "RAZADADE.DBF", "KEY");
        testing_data::addArticleFields(other);
        other.setActive(true);
        other.moveTo(1); // 20190507, record 1
        other.Delete();
    }
    table.moveTo(1);
    ASSERT_EQ(value("KEY"), "20190507");
    table.Edit();
    table.FieldValues["TITLE"] = QStringLiteral("Changed");
    QSignalSpy data(&source, &data::DataSource::dataChanged);
    EXPECT_THAT([&] { table.Post(); },
                ThrowsMessage<data::EngineError>(StrEq("Record 1 was deleted by another user.\r\nTable: RAZADADE.DBF")));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(value("KEY"), "20201112"); // the record now in its place
    table.moveTo(0);
    EXPECT_EQ(value("KEY"), "20180103");
    EXPECT_EQ(stored("TITLE"), (std::vector<std::string>{"Harbour news", "Syntax of rules"}));
}

} // namespace
