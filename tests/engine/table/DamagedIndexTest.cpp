// SPDX-License-Identifier: MIT
// A table whose index another program damaged while the table is open: the chosen order is
// refused as damage of the index, and reindex makes every tag again from the records without
// walking the damaged tree first.
#include "EngineError.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

using namespace engine;
using testsupport::TempDirTest;

namespace {

using TableDamagedIndexTest = TempDirTest;

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(TableDamagedIndexTest, ReindexRebuildsTheTagsOfAnOpenTableWhoseTreeWasDamagedMeanwhile)
{
    struct Case
    {
        const char *name;
        size_t (*at)(const std::vector<uint8_t> &mdx); // where 9000 goes
    };
    const Case cases[] = {
        {"root", [](const std::vector<uint8_t> &b) { return size_t(u32(b, 544)) * 512; }},
        {"child of the root",
         [](const std::vector<uint8_t> &b) {
             const size_t header = size_t(u32(b, 544)) * 512;
             return size_t(u32(b, header)) * 512 + 8 + b[header + 18];
         }},
    };
    const std::string path = tmp.file("T.DBF");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto t = Table::create(path, {{"KEY", 'C', 10, 0}}, 0x57, {{"Key", "KEY"}}, true);
            t->beginBatch();
            for (int i = 200; i >= 1; --i) {
                std::vector<uint8_t> image = t->blankRecord();
                t->setFieldText(image.data(), t->layout().columns[0], std::to_string(10000 + i));
                t->append(image.data());
            }
            t->commitBatch();
        }
        auto t = Table::open(path, std::string("Key"));
        ASSERT_EQ(t->rowCount(), 200u);

        // Another program's change leaves the tree pointing outside the file (its change
        // counter went up, as every change's does).
        std::vector<uint8_t> mdx = testsupport::readFile(tmp.file("T.MDX"));
        const size_t header = size_t(u32(mdx, 544)) * 512;
        ASSERT_NE(u32(mdx, size_t(u32(mdx, header)) * 512 + 8 + mdx[header + 18]), 0u)
            << "the root is an inner node";
        put32(mdx, c.at(mdx), 9000);
        ++mdx[header + 20];
        testsupport::writeFile(tmp.file("T.MDX"), mdx);

        try {
            Table::open(path, std::string("Key"));
            ADD_FAILURE() << "opened in the order of a damaged tag";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.words(), "The index file is damaged: tag KEY refers to page 9000, which is "
                                 "outside the file.\nFile: " +
                                     tmp.file("T.MDX"));
        }
        t->reindex();
        EXPECT_EQ(t->check(), std::nullopt);
        ASSERT_EQ(t->rowCount(), 200u);
        for (uint64_t pos = 0; pos < 200; ++pos)
            EXPECT_EQ(t->recnoAt(pos), 200 - pos); // keys ascending, appended descending
    }
}

} // namespace
