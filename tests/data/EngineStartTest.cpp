// SPDX-License-Identifier: MIT
// Starting the engine at the first opening: a library missing beside the program, one that does
// not load, one whose start fails, and the next opening trying again from the beginning. Each
// test needs a process in which the engine has not been started yet (ctest runs each alone).
#include "ArticleFiles.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "StringField.h"
#include "Table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

class EngineStartTest : public testing::Test
{
protected:
    // The member dir has already made the scratch directory current, so "engine" is created inside
    // it. It stays empty unless a test puts a file there, which makes it a place without a
    // library.
    EngineStartTest()
    {
        testing_data::addArticleFields(table);
        std::filesystem::create_directory("engine");
    }
    // The directory is set for the whole process, not for one table, so it is put back to the
    // default whatever the test set.
    ~EngineStartTest() override { data::EngineLibrary::setDirectoryForTesting(""); }

    void expectOpeningFails(const char *message)
    {
        // A failed opening must leave no half-open table: the state stays dsInactive and the
        // fields still answer, with empty text.
        EXPECT_THAT([&] { table.setActive(true); },
                    ThrowsMessage<data::EngineError>(StrEq(message)));
        EXPECT_EQ(table.State(), data::dsInactive);
        EXPECT_EQ(table.FieldByName("YEAR")->AsString(), "");
    }

    // The declaration order matters: dir is made first and destroyed last, so the table's relative
    // file name refers to the scratch directory during the table's whole life.
    testing_data::WorkDir dir;
    data::Table table{"CorvanetTable", "RAZADADE.DBF", "Key"};
};

TEST_F(EngineStartTest, MissingLibraryFailsEveryOpeningWith2108)
{
    ASSERT_FALSE(data::EngineLibrary::started());
    data::EngineLibrary::setDirectoryForTesting((dir.path() / "engine").string());
    const char *message = "An error occurred while attempting to initialize the Borland Database "
                          "Engine (error $2108)";
    expectOpeningFails(message);
    // The second call shows that a failure is reported again in the same words, not turned into
    // some later error. EmptyTable, which can work on a closed table, needs the engine as well and
    // fails alike.
    expectOpeningFails(message);
    EXPECT_THAT([&] { table.EmptyTable(); }, ThrowsMessage<data::EngineError>(StrEq(message)));
    EXPECT_FALSE(data::EngineLibrary::started());
}

TEST_F(EngineStartTest, LibraryThatDoesNotLoadFailsWith2109)
{
    ASSERT_FALSE(data::EngineLibrary::started());
    // A file of the right name that is no shared library is found but cannot be loaded, which
    // gives 2109 where a missing file gives 2108. A library that offers no matching interface
    // version gets the same code below.
    std::ofstream(dir.path() / "engine" / "libcorvane-engine.so") << "not a shared library";
    data::EngineLibrary::setDirectoryForTesting((dir.path() / "engine").string());
    expectOpeningFails("An error occurred while attempting to initialize the Borland Database "
                       "Engine (error $2109)");

    data::EngineLibrary::setDirectoryForTesting(FAKE_ENGINE_VERSION_DIR);
    expectOpeningFails("An error occurred while attempting to initialize the Borland Database "
                       "Engine (error $2109)");
}

TEST_F(EngineStartTest, FailedEngineStartReportsTheEngineCode)
{
    ASSERT_FALSE(data::EngineLibrary::started());
    data::EngineLibrary::setDirectoryForTesting(FAKE_ENGINE_START_DIR);
    // Here the library loads and its start function reports the failure; the code expected in the
    // message is the one that function put into cve_error.
    expectOpeningFails("An error occurred while attempting to initialize the Borland Database "
                       "Engine (error $2C0A)");
}

TEST_F(EngineStartTest, NextOpeningTriesTheStartAgain)
{
    ASSERT_FALSE(data::EngineLibrary::started());
    testing_data::writeArticles("RAZADADE.DBF",
                                {{"05", "2019", "07", "Tax", "Tax", "20190507", "May"}});
    // The table file exists from the start, so the first opening fails for want of the library
    // alone. The second attempt uses the same table object: neither the object nor the library
    // loader may hold on to the earlier failure.
    data::EngineLibrary::setDirectoryForTesting((dir.path() / "engine").string());
    expectOpeningFails("An error occurred while attempting to initialize the Borland Database "
                       "Engine (error $2108)");

    data::EngineLibrary::setDirectoryForTesting(""); // the engine beside the test program
    table.setActive(true);
    EXPECT_EQ(table.FieldByName("YEAR")->AsString(), "2019");
    EXPECT_TRUE(data::EngineLibrary::started());
}

} // namespace
