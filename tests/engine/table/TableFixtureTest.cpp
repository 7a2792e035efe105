// SPDX-License-Identifier: MIT
// Tables made by other dBase software open and walk in their tags' order with deleted records
// hidden, find their index without regard to the case of its name, and read as decoded.
#include "EngineError.h"
#include "support/Csv.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace engine;
using testsupport::TempDirTest;

namespace {

// "<file> <tag> <reader>: n n n" lines of expected-order.txt, the reader that hides deleted records.
std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> expectedOrders(const std::string &path,
                                                                                  const std::string &reader)
{
    // Keyed by file and tag, so a later line for the same pair replaces an earlier one. A path
    // that can't be opened gives an empty map rather than an error, so callers must check the
    // result before looping over it.
    std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string file;
        std::string tag;
        std::string who;
        words >> file >> tag;
        // With a reader named, the colon ends the third word and lines of other readers are
        // skipped: for "live" the word must be "live:". With no reader the colon is attached to
        // the tag, so "NAME:" is stored as "NAME".
        if (!reader.empty()) {
            words >> who;
            if (who != reader + ":")
                continue;
        } else if (!tag.empty() && tag.back() == ':') {
            tag.pop_back();
        }
        std::vector<uint32_t> order;
        uint32_t recno;
        // Extraction fails at the end of the line or at the first word that is not a number. A
        // line without numbers still makes an entry, with an empty order.
        while (words >> recno)
            order.push_back(recno);
        out[{file, tag}] = order;
    }
    return out;
}

std::vector<uint32_t> rowsOf(Table &t)
{
    std::vector<uint32_t> rows;
    // Row by row to the end of the order: the count is an estimate until the walk ends.
    for (uint64_t pos = 0; t.hasRowAt(pos); ++pos)
        rows.push_back(t.recnoAt(pos));
    return rows;
}

using TableFixtureTest = TempDirTest;

TEST_F(TableFixtureTest, TdbfTablesWalkEveryTagInOrderWithDeletedRecordsHidden)
{
    const std::string dir = testsupport::fixturesDir() + "/tdbf/";
    const auto orders = expectedOrders(dir + "expected-order.txt", "live");
    // Without this floor a missing or shortened list would let the loop below pass having compared
    // little or nothing.
    ASSERT_GE(orders.size(), 14u);
    for (const auto &[which, expected] : orders) {
        // Drops the four characters of the extension, dot included, so that the table's own can be
        // added.
        const std::string base = which.first.substr(0, which.first.size() - 4);
        SCOPED_TRACE(base + " " + which.second);
        auto t = Table::open(dir + base + ".DBF", which.second);
        EXPECT_TRUE(t->readOnly()) << "the fixtures are read-only files";
        const std::vector<uint32_t> rows = rowsOf(*t);
        EXPECT_EQ(rows, expected);
        // Checks the way back from record number to position on a sample of at most 50 rows. Below
        // 50 rows the step is 1 and every row is tried; with 120 rows it is 3, giving 40 lookups.
        for (uint64_t pos = 0; pos < rows.size(); pos += 1 + rows.size() / 50)
            EXPECT_EQ(t->positionOf(rows[pos]), std::optional<uint64_t>(pos));
    }
}

TEST_F(TableFixtureTest, ExternalTablesWalkTheirTagsAndFindALowerCaseIndex)
{
    const std::string dir = testsupport::fixturesDir() + "/external/";
    const auto orders = expectedOrders(dir + "expected-tag-order.txt", "");
    ASSERT_FALSE(orders.empty());
    for (const auto &[which, listed] : orders) {
        SCOPED_TRACE(which.first + " " + which.second);
        // tdbf-demo/disco.mdx belongs to tdbf-demo/disco.DBF; TDBF_DEMO.DBF's index is tdbf_demo.mdx.
        const std::string mdx = which.first;
        const size_t slash = mdx.find('/');
        const std::string folder = mdx.substr(0, slash + 1);
        // The 5 is the slash plus a four-character extension: for "tdbf-demo/disco.mdx" the slash
        // is at 9 and the length 19, so 19 - 9 - 5 = 5 characters, "disco".
        std::string stem = mdx.substr(slash + 1, mdx.size() - slash - 5);
        std::string table;
        for (const char *ext : {".DBF", ".dbf"}) {
            std::string upper = stem;
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string &name : {stem + ext, upper + ext})
                if (::access((dir + folder + name).c_str(), F_OK) == 0)
                    table = dir + folder + name;
        }
        // Stops here if none of the four spellings exists, before an empty path reaches open.
        ASSERT_FALSE(table.empty());
        auto t = Table::open(table, which.second);
        // The list comes from a reader that shows deleted records; the table hides them.
        std::vector<uint32_t> expected;
        for (uint32_t recno : listed)
            if (!t->isDeleted(recno))
                expected.push_back(recno);
        EXPECT_EQ(rowsOf(*t), expected);
    }
}

TEST_F(TableFixtureTest, TablesInOtherCodePagesReadAsTheirDecodedCopies)
{
    const std::string dir = testsupport::fixturesDir() + "/tdbf/";
    for (const char *name : {"LD1B", "LD01", "LD64", "LDC8", "MULTITAG", "PLAIN3"}) {
        SCOPED_TRACE(name);
        auto t = Table::open(dir + name + ".DBF");
        // Row 0 holds the column names. In the others, column 0 is the record number, column 1 is
        // "*" for a deleted record, and the rest are field values.
        const auto rows = testsupport::readCsv(dir + "decoded/" + name + ".csv");
        const auto &head = rows.at(0);
        for (size_t i = 1; i < rows.size(); ++i) {
            const uint32_t recno = static_cast<uint32_t>(std::stoul(rows[i][0]));
            // Read by record number, not by walking the table, so deleted records are compared
            // too.
            const std::vector<uint8_t> image = t->readRecord(recno);
            EXPECT_EQ(t->isDeleted(recno), rows[i][1] == "*");
            for (size_t k = 2; k < head.size(); ++k)
                EXPECT_EQ(t->fieldUtf8(image.data(), *t->layout().find(head[k])), rows[i][k]) << recno << " " << head[k];
        }
    }
}

TEST_F(TableFixtureTest, ChangesToAFixtureCopyKeepItsIndexInAgreement)
{
    const std::string dir = testsupport::fixturesDir() + "/tdbf/";
    testsupport::copyFile(dir + "MULTITAG.DBF", tmp.file("MULTITAG.DBF"));
    // The copy gets a lower-case name beside an upper-case table, and the tag is asked for as
    // "ymp" here and "YMP" at the end, so both lookups must ignore case.
    testsupport::copyFile(dir + "MULTITAG.MDX", tmp.file("multitag.mdx"));
    auto t = Table::open(tmp.file("MULTITAG.DBF"), std::string("ymp"));
    t->setDurable(false);
    EXPECT_FALSE(t->readOnly());
    EXPECT_EQ(t->check(), std::nullopt);
    // This one image serves the update and both appends, so the first append repeats the key just
    // stored in record 20.
    std::vector<uint8_t> image = t->readRecord(20);
    t->setFieldText(image.data(), *t->layout().find("KEY"), "19970101");
    t->setFieldText(image.data(), *t->layout().find("YEAR"), "1997");
    t->update(20, image.data());
    // The unique tag UKEY refuses a second record with that key; with a new key it goes in.
    try {
        t->append(image.data());
        ADD_FAILURE() << "UKEY took a second equal key";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.words(), "Key violation.\nIndex: UKEY\nTable: MULTITAG.DBF");
    }
    t->setFieldText(image.data(), *t->layout().find("KEY"), "19970102");
    t->append(image.data());
    t->deleteRecord(33);
    // Covers the refused append as well: it must leave no entry behind in any tag.
    EXPECT_EQ(t->check(), std::nullopt);
    // A second open while the first is still in use must see the same order, so the changes can't
    // live only in the first object.
    auto again = Table::open(tmp.file("MULTITAG.DBF"), std::string("YMP"));
    EXPECT_EQ(rowsOf(*again), rowsOf(*t));
}

} // namespace
