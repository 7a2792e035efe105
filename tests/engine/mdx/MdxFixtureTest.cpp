// SPDX-License-Identifier: MIT
// Index files made by other dBase software open, walk in their tags' order, and agree with their
// tables: the TDbf-made fixtures (several code pages; computed, descending and unique tags;
// numeric and DTOS keys; a three-level tree; deleted records) and the external demo files.
#include "engine/mdx/MdxTestSupport.h"

#include "EngineError.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace mdxtest;
using engine::EngineError;
using engine::MdxFile;

namespace {

// Each row ties a table to one tag of its index file and to the list of record numbers expected
// from that tag. Two tests run over the rows: both read the table first, because opening the index
// needs its layout, then walk the tag over an in-memory copy, one comparing the record order and
// the other the keys. The remaining tests use single fixtures to pin down tag descriptions, name
// lookup and the check that an index belongs to its table.
struct FixtureTag
{
    const char *folder;
    const char *table;    // DBF file name
    const char *index;    // MDX file name
    // Must match the list's text before the colon exactly, since it is the lookup key into
    // orders(); it also labels failures.
    const char *orderKey; // line of the order list: "<file> <tag> all" or "<file> <tag>"
    const char *tag;
};

const FixtureTag kFixtureTags[] = {
    {"tdbf", "RAZADADE.DBF", "RAZADADE.MDX", "RAZADADE.MDX KEY all", "KEY"},
    {"tdbf", "LD1B.DBF", "LD1B.MDX", "LD1B.MDX KEY all", "KEY"},
    {"tdbf", "LD01.DBF", "LD01.MDX", "LD01.MDX KEY all", "KEY"},
    {"tdbf", "LD64.DBF", "LD64.MDX", "LD64.MDX KEY all", "KEY"},
    {"tdbf", "LDC8.DBF", "LDC8.MDX", "LDC8.MDX KEY all", "KEY"},
    {"tdbf", "MULTITAG.DBF", "MULTITAG.MDX", "MULTITAG.MDX KEY all", "KEY"},
    {"tdbf", "MULTITAG.DBF", "MULTITAG.MDX", "MULTITAG.MDX TITLEUP all", "TITLEUP"},
    {"tdbf", "MULTITAG.DBF", "MULTITAG.MDX", "MULTITAG.MDX YMP all", "YMP"},
    {"tdbf", "MULTITAG.DBF", "MULTITAG.MDX", "MULTITAG.MDX KEYDESC all", "KEYDESC"},
    {"tdbf", "MULTITAG.DBF", "MULTITAG.MDX", "MULTITAG.MDX UKEY all", "UKEY"},
    {"tdbf", "NUMDATE.DBF", "NUMDATE.MDX", "NUMDATE.MDX NUM all", "NUM"},
    {"tdbf", "NUMDATE.DBF", "NUMDATE.MDX", "NUMDATE.MDX NUMDESC all", "NUMDESC"},
    {"tdbf", "NUMDATE.DBF", "NUMDATE.MDX", "NUMDATE.MDX ISSUEDS all", "ISSUEDS"},
    {"tdbf", "LARGE.DBF", "LARGE.MDX", "LARGE.MDX KEY all", "KEY"},
    {"tdbf", "SEARCH.DBF", "SEARCH.MDX", "SEARCH.MDX KEY all", "KEY"},
    {"external/tdbf-demo", "TDBF_DEMO.DBF", "tdbf_demo.mdx", "tdbf-demo/tdbf_demo.mdx ID", "ID"},
    {"external/tdbf-demo", "disco.DBF", "disco.mdx", "tdbf-demo/disco.mdx AUTHOR", "AUTHOR"},
};

std::string fixture(const std::string &folder, const std::string &name)
{
    return testsupport::fixturesDir() + "/" + folder + "/" + name;
}

// Both lists are read once, on the first call, and the merged map then lives until the program
// ends, so the returned reference stays valid across tests.
const std::map<std::string, std::vector<uint32_t>> &orders()
{
    static const auto all = [] {
        auto tdbf = readOrders(testsupport::fixturesDir() + "/tdbf/expected-order.txt");
        auto external = readOrders(testsupport::fixturesDir() + "/external/expected-tag-order.txt");
        // insert() leaves existing keys alone, so if both lists held the same key, the tdbf one
        // would stand.
        tdbf.insert(external.begin(), external.end());
        return tdbf;
    }();
    return all;
}

} // namespace

TEST(MdxFixtureTest, EveryTagWalksInTheOrderOtherReadersList)
{
    for (const FixtureTag &f : kFixtureTags) {
        SCOPED_TRACE(f.orderKey);
        const Table table = readTable(fixture(f.folder, f.table));
        auto index = openCopy(fixture(f.folder, f.index), table.layout);
        const auto tag = index->findTag(f.tag);
        ASSERT_TRUE(tag);
        // Checked before at(), which would throw on a key that is not listed. A failed ASSERT
        // leaves the whole test, so later rows are not run.
        ASSERT_TRUE(orders().count(f.orderKey));
        EXPECT_EQ(walkAll(*index, *tag), orders().at(f.orderKey));
    }
}

TEST(MdxFixtureTest, EveryEntryHoldsTheKeyItsRecordGivesAndCheckFindsNoDisagreement)
{
    for (const FixtureTag &f : kFixtureTags) {
        SCOPED_TRACE(f.orderKey);
        const Table table = readTable(fixture(f.folder, f.table));
        auto index = openCopy(fixture(f.folder, f.index), table.layout);
        const size_t tag = *index->findTag(f.tag);
        ASSERT_TRUE(index->tag(tag).evaluable);
        auto walker = index->walk(tag);
        uint32_t recno = 0;
        size_t entries = 0;
        while (walker->next(recno)) {
            // Record numbers start at 1, so an entry for record 1 is compared with records[0]; a
            // number past the table's end stops the test before it is used as an index.
            ASSERT_LE(recno, table.records.size());
            ASSERT_EQ(walker->key(), index->makeKey(tag, table.records[recno - 1].data()))
                << "record " << recno;
            ++entries;
        }
        // The loop only judges entries it meets, so missing ones show up here. The list's length
        // is the measure, not the record count, because a unique tag may hold fewer entries than
        // the table has records.
        EXPECT_EQ(entries, orders().at(f.orderKey).size());
        EXPECT_EQ(index->check(sourceOf(table)), std::nullopt);
    }
}

TEST(MdxFixtureTest, TagsDescribeTheirKeys)
{
    const Table table = readTable(fixture("tdbf", "MULTITAG.DBF"));
    auto index = openCopy(fixture("tdbf", "MULTITAG.MDX"), table.layout);
    struct Row
    {
        const char *name;
        const char *expression;
        char type;
        uint16_t length;
        bool descending;
        bool unique;
    };
    // Rows stand in the file's tag order, as the loop pairs them by position. Lengths follow from
    // the expressions: YMP's 8 is YEAR 4 + MO 2 + PAGE 2, and TITLEUP's 100 is the SUBSTR length.
    const Row rows[] = {
        {"KEY", "KEY", 'C', 10, false, false},
        {"TITLEUP", "UPPER(SUBSTR(TITLE,1,100))", 'C', 100, false, false},
        {"YMP", "YEAR+MO+PAGE", 'C', 8, false, false},
        {"KEYDESC", "KEY", 'C', 10, true, false},
        {"UKEY", "KEY", 'C', 10, false, true},
    };
    // An ASSERT, so that tag(i) below is not asked for a position the index lacks.
    ASSERT_EQ(index->tagCount(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const engine::MdxTagInfo &info = index->tag(i);
        EXPECT_EQ(info.name, rows[i].name);
        EXPECT_EQ(info.expression, rows[i].expression);
        EXPECT_EQ(info.keyType, rows[i].type);
        EXPECT_EQ(info.keyLength, rows[i].length);
        EXPECT_EQ(info.descending, rows[i].descending);
        EXPECT_EQ(info.unique, rows[i].unique);
        EXPECT_TRUE(info.evaluable);
    }
}

TEST(MdxFixtureTest, TagNamesAreFoundWithoutRegardToCase)
{
    const Table table = readTable(fixture("tdbf", "MULTITAG.DBF"));
    auto index = openCopy(fixture("tdbf", "MULTITAG.MDX"), table.layout);
    EXPECT_EQ(index->findTag("Key"), 0u);
    EXPECT_EQ(index->findTag("key"), 0u);
    EXPECT_EQ(index->findTag("keyDesc"), 3u);
    // The whole name has to match: neither a shorter beginning of a tag's name nor a longer name
    // that starts with one is accepted.
    EXPECT_EQ(index->findTag("KE"), std::nullopt);
    EXPECT_EQ(index->findTag("KEYDESCX"), std::nullopt);
}

TEST(MdxFixtureTest, IndexNamingAnotherTableIsRefusedComparingEightCharactersWithoutCase)
{
    const Table table = readTable(fixture("external/tdbf-demo", "TDBF_DEMO.DBF"));
    const std::string path = fixture("external/tdbf-demo", "tdbf_demo.mdx"); // names TDBF_DEM
    for (const char *accepted : {"TDBF_DEMO", "tdbf_demo", "Tdbf_Dem", "TDBF_DEMOLITION"}) {
        SCOPED_TRACE(accepted);
        // Only the base name changes in the copy; the fields stay the table's own, so the name
        // alone decides the outcome.
        engine::DbfLayout layout = table.layout;
        layout.baseName = accepted;
        EXPECT_NO_THROW(openCopy(path, layout));
    }
    engine::DbfLayout other = table.layout;
    // Differs from TDBF_DEM only in the eighth character, the last one compared, which shows that
    // the comparison reaches that far.
    other.baseName = "TDBF_DEN";
    // The matcher needs a callable, hence the lambda. The exact text shows that the message gives
    // the name stored in the index, not the one asked for.
    EXPECT_THAT([&] { openCopy(path, other); },
                testing::ThrowsMessage<EngineError>(
                    testing::StrEq("The index file is damaged: it belongs to table TDBF_DEM.")));
}
