// SPDX-License-Identifier: MIT
// A table's index made in one pass over its records (filling a new table, reindex): the sort in
// runs on disk builds the same index, byte for byte, as the sort in memory, and a disk too full
// for the runs fails the build with the index left as it was.
#include "EngineError.h"
#include "io/Coding.h"
#include "mdx/KeySort.h"
#include "mdx/MdxFormat.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::Table;

// Sort runs of the given size for as long as the object lives.
class RunBytes
{
public:
    explicit RunBytes(size_t bytes) { engine::mdx::setSortRunBytes(bytes); }
    ~RunBytes() { engine::mdx::setSortRunBytes(0); }
};

const std::vector<engine::ColumnSpec> kColumns = {{"NAME", 'C', 24}, {"PRICE", 'N', 10, 2}, {"ISSUED", 'D', 8}};
// Every key type, both directions and a unique tag, whose duplicates the sort must put in
// record order for the first to be kept.
const std::vector<engine::MdxFile::TagSpec> kTags = {
    {"NAME", "NAME"},       {"DOWN", "NAME", true}, {"ONCE", "NAME", false, true},
    {"PRICE", "PRICE"},     {"PRICEDOWN", "PRICE", true}, {"ISSUED", "ISSUED"},
};

// rows records with names over few letters (high bytes of the code page among them, duplicates
// many), prices with signs and blank dates.
Table::RecordFeed rowsFeed(size_t rows)
{
    auto random = std::make_shared<std::mt19937>(42);
    auto made = std::make_shared<size_t>(0);
    return [=](uint8_t *image) {
        if (*made == rows)
            return false;
        ++*made;
        std::mt19937 &r = *random;
        const char letters[] = {'A', 'b', 'Z', '\xE9', '\xC4', '\xFF'};
        std::string name(24, ' ');
        for (size_t i = 0; i < 3 + r() % 20; ++i)
            name[i] = letters[r() % sizeof letters];
        std::memcpy(image + 1, name.data(), 24);
        char price[16];
        std::snprintf(price, sizeof price, "%10.2f", (static_cast<double>(r() % 4001) - 2000) / 4);
        std::memcpy(image + 25, price, 10);
        if (r() % 8 != 0) {
            char day[16];
            std::snprintf(day, sizeof day, "%04u%02u%02u", unsigned(1990 + r() % 30), unsigned(1 + r() % 12), unsigned(1 + r() % 28));
            std::memcpy(image + 35, day, 8);
        }
        return true;
    };
}

// The index's bytes with the days of its making and its last rebuild left out.
std::vector<uint8_t> withoutDates(std::vector<uint8_t> bytes)
{
    using namespace engine::mdx;
    std::memset(&bytes[kHeaderCreated], 0, 3);
    std::memset(&bytes[kHeaderUpdated], 0, 3);
    const uint16_t tags = engine::get16(&bytes[kHeaderTagsInUse]);
    for (size_t i = 0; i < tags; ++i) {
        const uint32_t page = engine::get32(&bytes[kFirstSlotOffset + i * kSlotLength + kSlotHeaderPage]);
        std::memset(&bytes[size_t(page) * kPageSize + kTagCreated], 0, 3);
    }
    return bytes;
}

std::vector<uint8_t> indexOf(const std::string &table)
{
    return withoutDates(testsupport::readFile(fs::path(table).replace_extension(".MDX").string()));
}

void makeTable(const std::string &path, size_t rows)
{
    std::unique_ptr<Table> table = Table::create(path, kColumns, 0x57, kTags);
    table->bulkAppend(rowsFeed(rows));
    EXPECT_EQ(table->check(), std::nullopt);
}

class IndexBuildTest : public testsupport::TempDirTest
{
};

TEST_F(IndexBuildTest, RunsSortedOnDiskBuildTheIndexTheSortInMemoryBuilds)
{
    // 64 bytes of run for six tags hold one entry each; 8 KiB some tens; the default all of them.
    for (const size_t rows : {size_t(0), size_t(1), size_t(2), size_t(5000)}) {
        for (const size_t runBytes : {size_t(64), size_t(8192)}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, runs of " + std::to_string(runBytes) + " bytes");
            fs::remove_all(tmp.file("memory"));
            fs::remove_all(tmp.file("runs"));
            fs::create_directory(tmp.file("memory"));
            fs::create_directory(tmp.file("runs"));
            const std::string inMemory = tmp.file("memory/T.DBF");
            const std::string inRuns = tmp.file("runs/T.DBF");
            makeTable(inMemory, rows);
            {
                RunBytes small(runBytes);
                makeTable(inRuns, rows);
            }
            EXPECT_TRUE(indexOf(inMemory) == indexOf(inRuns)) << "filling a new table";

            Table::open(inMemory)->reindex();
            {
                RunBytes small(runBytes);
                std::unique_ptr<Table> table = Table::open(inRuns);
                table->reindex();
                EXPECT_EQ(table->check(), std::nullopt);
            }
            EXPECT_TRUE(indexOf(inMemory) == indexOf(inRuns)) << "reindex";
            EXPECT_EQ(fs::directory_iterator(tmp.file("runs"))->path().filename().string().substr(0, 2), "T.");
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp.file("runs")), fs::directory_iterator()), 2)
                << "a run's file is left in the table's folder";
        }
    }
}

TEST_F(IndexBuildTest, ADiskTooFullForTheSortFailsTheBuildAndLeavesTheIndexAsItWas)
{
    const size_t rows = 20000; // about 2.2 MB of runs for the six tags
    makeTable(tmp.file("T.DBF"), rows);
    const uint64_t filesBytes = fs::file_size(tmp.file("T.DBF")) + fs::file_size(tmp.file("T.MDX"));
    testsupport::SmallFileSystem disk(filesBytes + (256 << 10));
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    fs::copy_file(tmp.file("T.DBF"), disk.file("T.DBF"));
    fs::copy_file(tmp.file("T.MDX"), disk.file("T.MDX"));
    const std::vector<uint8_t> before = testsupport::readFile(disk.file("T.MDX"));
    const std::string expected = "Cannot sort the index keys in a temporary file: No space left on device.";

    RunBytes small(16 << 10);
    {
        std::unique_ptr<Table> table = Table::open(disk.file("T.DBF"));
        try {
            table->reindex();
            FAIL() << "reindex did not fail";
        } catch (const engine::EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_IO);
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
        }
        EXPECT_EQ(table->check(), std::nullopt);
    }
    EXPECT_TRUE(testsupport::readFile(disk.file("T.MDX")) == before);
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);

    // Filling a new table: the records fit, their sort does not.
    testsupport::SmallFileSystem recordsOnly(fs::file_size(tmp.file("T.DBF")) + (256 << 10));
    std::unique_ptr<Table> fresh = Table::create(recordsOnly.file("N.DBF"), kColumns, 0x57, kTags);
    try {
        fresh->bulkAppend(rowsFeed(rows));
        FAIL() << "filling the table did not fail";
    } catch (const engine::EngineError &e) {
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.words();
    }
}

} // namespace
