// SPDX-License-Identifier: MIT
// The C interface's check of a pair, its completion of a committed install and its opening of a
// downloaded table alone, as the update reaches them through the loaded library.
#include "engine/api/LoadedEngineTest.h"
#include "table/Table.h"

#include <filesystem>

namespace {

// Builds the tables the tests below work on: a single ten-character column, a tag on it, and one
// record per key in the order given, so record 2 holds keys[1]. It calls engine::Table directly,
// while the calls under test go through the loaded library. The tests then swap, remove or block
// files of the pair and look at the status, the words and what is left on disk.
void makeTable(const std::string &path, const std::vector<std::string> &keys)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto t = engine::Table::create(path, {{"KEY", 'C', 10}}, 0x57, {{"Key", "KEY"}}, true);
    for (const std::string &key : keys) {
        std::vector<uint8_t> image = t->blankRecord();
        t->setFieldText(image.data(), *t->layout().find("KEY"), key);
        t->append(image.data());
    }
}

class InstallApiTest : public LoadedEngineTest {
protected:
    // check on the table at path in the order of tag Key; err holds the words.
    cve_status check(const std::string &path)
    {
        cve_table *t = nullptr;
        // A failed open is returned as CVE_NO_SUCH_TAG whatever its cause, so a test that expects
        // CVE_ERROR cannot be satisfied by a table that did not open.
        if (api->open(path.c_str(), "Key", &t, &err) != CVE_OK)
            return CVE_NO_SUCH_TAG;
        const cve_status status = api->check(t, &err);
        api->close(t);
        return status;
    }
};

TEST_F(InstallApiTest, CheckRefusesTheIndexOfAnotherTableWithAsManyRecords)
{
    // Both tables hold three records, so comparing counts would not reveal the swapped index; the
    // keys have to be compared.
    makeTable(tmp.file("A.DBF"), {"20180512", "20191104", "20200206"});
    makeTable(tmp.file("other/A.DBF"), {"20170701", "20160309", "20211202"});
    EXPECT_EQ(check(tmp.file("A.DBF")), CVE_OK);

    std::filesystem::copy_file(tmp.file("other/A.MDX"), tmp.file("A.MDX"),
                               std::filesystem::copy_options::overwrite_existing);
    // The foreign index lists 20160309 (record 2), 20170701 (record 1), 20211202 (record 3).
    // Walked in key order it meets record 2 first, and that is the record the words name.
    EXPECT_EQ(check(tmp.file("A.DBF")), CVE_ERROR);
    EXPECT_EQ(err.code, CVE_E_CORRUPT);
    // The first disagreement: record 2 (20191104) stands under the other table's 20160309.
    EXPECT_STREQ(err.words,
                 "Tag KEY: record 2 is indexed under \"20160309\" but its key is \"20191104\"");
}

TEST_F(InstallApiTest, CompleteInstallMovesTheCommittedPairOrSaysWhyNot)
{
    makeTable(tmp.file("A.DBF"), {"20180512"});
    EXPECT_EQ(api->complete_install(tmp.file("A.DBF").c_str(), &err), CVE_OK); // nothing pending

    // The waiting pair sits in a folder named after the table, beside it. It has two records
    // against the one in place, so the count at the end tells which pair was kept.
    makeTable(tmp.file(".A.install/A.DBF"), {"20170701", "20160309"});
    // A folder under the index's name: no rename can replace it, whoever runs the test.
    std::filesystem::remove(tmp.file("A.MDX"));
    std::filesystem::create_directories(tmp.file("A.MDX/in the way"));
    EXPECT_EQ(api->complete_install(tmp.file("A.DBF").c_str(), &err), CVE_ERROR);
    EXPECT_EQ(err.code, CVE_E_IO);
    EXPECT_STREQ(err.words, ("The table's last update could not be completed: Is a directory.\n"
                             "Table: A.DBF\nFile: " + tmp.file(".A.install/A.MDX")).c_str());
    // The failed attempt must leave the waiting table where it is, or the later call would have
    // nothing to complete.
    EXPECT_TRUE(std::filesystem::exists(tmp.file(".A.install/A.DBF")));
    std::filesystem::remove_all(tmp.file("A.MDX"));

    // The same call succeeds once the obstacle is gone, and it removes the install folder too.
    EXPECT_EQ(api->complete_install(tmp.file("A.DBF").c_str(), &err), CVE_OK) << err.words;
    EXPECT_FALSE(std::filesystem::exists(tmp.file(".A.install")));
    auto moved = engine::Table::open(tmp.file("A.DBF"), "Key");
    EXPECT_EQ(moved->recordCount(), 2u);
    // An empty result means the check found no disagreement between index and records, so both
    // files of the pair were moved.
    EXPECT_EQ(moved->check(), std::nullopt);
}

TEST_F(InstallApiTest, OpenAloneReadsATableWhoseIndexHasNotArrivedAndChangesNothing)
{
    makeTable(tmp.file("staged/A.DBF"), {"20180512", "20191104"});
    std::filesystem::remove(tmp.file("staged/A.MDX"));
    // Kept to compare with the file at the end, after the refused changes.
    const std::vector<uint8_t> before = testsupport::readFile(tmp.file("staged/A.DBF"));
    const std::string path = tmp.file("staged/A.DBF");
    cve_table *t = nullptr;
    ASSERT_EQ(api->open(path.c_str(), nullptr, &t, &err), CVE_ERROR); // its header names an index
    EXPECT_EQ(err.code, CVE_E_NOT_FOUND);

    // Succeeds on the file that open has just refused, at the price of a read-only handle.
    ASSERT_EQ(api->open_alone(path.c_str(), &t, &err), CVE_OK) << err.words;
    cve_table_info info{};
    api->info(t, &info);
    EXPECT_EQ(info.field_count, 1u);
    EXPECT_EQ(info.read_only, 1);
    cve_field_info field{};
    api->field(t, 0, &field);
    EXPECT_STREQ(field.name, "KEY");
    uint64_t count = 0;
    ASSERT_EQ(api->row_count(t, &count, &err), CVE_OK);
    EXPECT_EQ(count, 2u);
    std::string image(info.record_length, ' ');
    uint32_t recno = 0;
    // Rows count from 0 and records from 1, so row 1 is record 2.
    ASSERT_EQ(api->read_row(t, 1, &recno, image.data(), &err), CVE_OK);
    EXPECT_EQ(recno, 2u);
    // The image is 11 bytes: a blank deletion mark, the eight digits and two blanks that pad the
    // column to 10.
    EXPECT_EQ(image, " 20191104  ");

    // Every change is refused: it would leave the index behind.
    uint64_t at = 0;
    int asGiven = 0;
    EXPECT_EQ(api->append(t, image.data(), &recno, &at, &asGiven, &err), CVE_READ_ONLY);
    EXPECT_EQ(api->update(t, 1, image.data(), &err), CVE_READ_ONLY);
    EXPECT_EQ(api->delete_record(t, 1, &err), CVE_READ_ONLY);
    EXPECT_EQ(api->empty(t, &err), CVE_READ_ONLY);
    api->close(t);
    EXPECT_EQ(testsupport::readFile(path), before);
    // Counts the folder's entries: the table alone, so neither an index nor another file was
    // created beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.file("staged")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(InstallApiTest, OpenAloneRefusesAFileThatIsNotATable)
{
    // The bytes are written out as B.DBF, and words is the exact message open_alone must give for
    // them.
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *words;
    };
    std::vector<uint8_t> table;
    makeTable(tmp.file("A.DBF"), {"20180512", "20191104"});
    table = testsupport::readFile(tmp.file("A.DBF"));
    const std::string whole(table.begin(), table.end());
    // The page is refused by its first byte, as '<' is 0x3C. Cutting 12 bytes takes away more than
    // one 11-byte record while the header still counts two.
    const Case cases[] = {
        {"a web page", "<!DOCTYPE html>\n<html><body>Please sign in.</body></html>\n",
         "Not a dBase III or dBase IV table (version byte 0x3C).\nTable: B.DBF"},
        {"a table cut short", whole.substr(0, whole.size() - 12),
         "The table file is damaged: the record count is beyond the end of the file.\n"
         "Table: B.DBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the same file, so it must be written before the open below.
        testsupport::writeFile(tmp.file("B.DBF"),
                               std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        cve_table *t = nullptr;
        EXPECT_EQ(api->open_alone(tmp.file("B.DBF").c_str(), &t, &err), CVE_ERROR);
        EXPECT_EQ(t, nullptr);
        EXPECT_STREQ(err.words, c.words);
    }
}

} // namespace
