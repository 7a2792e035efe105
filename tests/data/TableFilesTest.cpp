// SPDX-License-Identifier: MIT
// The update's judgement of a downloaded pair: the table, before its index has arrived, must hold
// every field of the article record, and judging it writes nothing and needs no room on the disk;
// the index must be the one of that table.
#include "TableFiles.h"
#include "ArticleFiles.h"
#include "DatabaseError.h"
#include "Table.h"

#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_data::Article;

std::vector<Article> articles(int count)
{
    std::vector<Article> rows;
    for (int i = 0; i < count; ++i) {
        const std::string page = std::to_string(10 + i % 90);
        rows.push_back({"05", "2018", page,
                        "Salt marsh lighthouse keepers, part " + std::to_string(i),
                        "Lighthouse keepers", "201805" + page, "May"});
    }
    return rows;
}

// A downloaded table as the update holds it: alone, its index not there yet.
void writeAlone(const std::string &path, const std::vector<engine::ColumnSpec> &columns)
{
    testing_data::writeTable(path, columns,
                             {{"05", "2018", "12", "Salt marsh", "Salt", "20180512", "May"}});
    fs::remove(fs::path(path).replace_extension(".MDX"));
}

class TableFilesTest : public testing::Test
{
protected:
    TableFilesTest() : like(QStringLiteral("CorvanetTable"), QString(), QStringLiteral("Key"))
    {
        testing_data::addArticleFields(like);
    }

    // The table file of case number index of a table of cases, in a folder of its own.
    std::string casePath(const std::string &folder, std::ptrdiff_t index)
    {
        const std::string path = tmp.file(folder + "-" + std::to_string(index) + "/RAZADADE.DBF");
        fs::create_directories(fs::path(path).parent_path());
        return path;
    }

    testsupport::TempDir tmp;
    data::Table like;
};

TEST_F(TableFilesTest, TableIsJudgedByItsFieldsWithoutItsIndex)
{
    const auto columns = testing_data::articleColumns();
    struct Case
    {
        const char *name;
        std::function<void(const std::string &)> write;
        bool holds; // the check passes; false: it refuses (returns false or throws)
    };
    const Case cases[] = {
        {"every article field, the index not arrived",
         [&](const std::string &p) { writeAlone(p, columns); }, true},
        {"and a field more",
         [&](const std::string &p) {
             auto more = columns;
             more.push_back({"AUTHOR", 'C', 40});
             writeAlone(p, more);
         },
         true},
        {"a field missing",
         [&](const std::string &p) {
             writeAlone(p, testing_data::withColumn(columns, "SHORTTITLE", {}));
         },
         false},
        {"a field of another type",
         [&](const std::string &p) {
             writeAlone(p, testing_data::withColumn(columns, "YEAR", {"YEAR", 'N', 4}));
         },
         false},
        {"a web page",
         [](const std::string &p) {
             testsupport::writeFile(p, {'<', 'h', 't', 'm', 'l', '>', '\n'});
         },
         false},
        {"a table cut short",
         [&](const std::string &p) {
             writeAlone(p, columns);
             fs::resize_file(p, fs::file_size(p) - 100);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = casePath("staged", &c - cases);
        c.write(path);
        const std::vector<uint8_t> before = testsupport::readFile(path);
        bool holds = false;
        try {
            holds = data::holdsFieldsOf(like, path);
        } catch (const std::exception &) {
            // a refusal as well: the file cannot be read as a table with those fields
        }
        EXPECT_EQ(holds, c.holds);
        // Judging writes nothing: the file as it was, nothing beside it.
        EXPECT_EQ(testsupport::readFile(path), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()),
                                fs::directory_iterator()),
                  1);
    }
}

TEST_F(TableFilesTest, JudgingNeedsNoRoomBesideTheTable)
{
    // A disk with room for the downloaded table and its index, but not for a second table.
    testsupport::SmallFileSystem disk(1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    testing_data::writeArticles(tmp.file("RAZADADE.DBF"), articles(2000));
    const std::string path = disk.file("RAZADADE.DBF");
    fs::copy_file(tmp.file("RAZADADE.DBF"), path);
    ASSERT_GT(fs::file_size(path), disk.available());

    EXPECT_TRUE(data::holdsFieldsOf(like, path));
}

TEST_F(TableFilesTest, IndexIsJudgedWithTheTableItBelongsTo)
{
    const auto columns = testing_data::articleColumns();
    std::vector<Article> others = articles(40);
    for (Article &a : others) {
        a.year = "1999";
        a.key = "1999" + a.mo + a.page;
    }
    struct Case
    {
        const char *name;
        std::function<void(const std::string &)> write; // the pair at the given table path
        bool table;   // the table's path is handed to the check (false: no table accepted)
        bool indexes; // the check passes; false: it refuses (returns false or throws)
    };
    const Case cases[] = {
        {"the table's own index",
         [](const std::string &p) { testing_data::writeArticles(p, articles(40)); }, true, true},
        {"no table accepted",
         [](const std::string &p) { testing_data::writeArticles(p, articles(40)); }, false, false},
        {"an index without the tag Key",
         [&](const std::string &p) {
             testing_data::writeTable(
                 p, columns, {{"05", "2018", "12", "Salt marsh", "Salt", "20180512", "May"}},
                 {{"MONTH", "MONTH"}});
         },
         true, false},
        {"the index of another table with as many records",
         [&](const std::string &p) {
             const std::string other = fs::path(p).parent_path() / "other" / "RAZADADE.DBF";
             fs::create_directories(fs::path(other).parent_path());
             testing_data::writeArticles(other, others);
             testing_data::writeArticles(p, articles(40));
             fs::copy_file(fs::path(other).replace_extension(".MDX"),
                           fs::path(p).replace_extension(".MDX"),
                           fs::copy_options::overwrite_existing);
         },
         true, false},
        {"a web page for the index",
         [](const std::string &p) {
             testing_data::writeArticles(p, articles(40));
             testsupport::writeFile(fs::path(p).replace_extension(".MDX").string(),
                                    {'<', 'h', 't', 'm', 'l', '>', '\n'});
         },
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = casePath("pair", &c - cases);
        c.write(path);
        bool indexes = false;
        try {
            indexes = data::indexesTable(like, c.table ? path : std::string());
        } catch (const std::exception &) {
            // a refusal as well: the files cannot be read as a table and its index
        }
        EXPECT_EQ(indexes, c.indexes);
    }
}

} // namespace
