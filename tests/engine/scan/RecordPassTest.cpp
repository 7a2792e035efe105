// SPDX-License-Identifier: MIT
// The find pass's two ways: the plain pass and the parallel one hand over the same matches, in
// record order, with the same bytes, on the calling thread, as a search record by record finds
// them, over tables of many sizes with matches and deleted records at block edges; and both
// throw a cut file's, a failing read's and the receiver's errors from the calling thread.
#include "scan/RecordPass.h"
#include "scan/TitleScan.h"

#include "EngineError.h"
#include "codepage/CodePage.h"
#include "dbf/DbfFile.h"
#include "io/FaultInjection.h"
#include "io/MemoryFile.h"
#include "support/DbfBuilder.h"

#include <corvane/engine_api.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace engine;
using testsupport::DbfBuilder;

namespace {

constexpr uint8_t kDriver = 0x57;

struct Found
{
    uint32_t recno;
    std::string image;
    bool operator==(const Found &) const = default;
};

// Table rows: field N (the record number) and field T (the title).
struct Row
{
    std::string title;
    bool deleted = false;
};

std::shared_ptr<std::vector<uint8_t>> tableBytes(const std::vector<Row> &rows)
{
    DbfBuilder b;
    b.languageDriver(kDriver).field("N", 'C', 7).field("T", 'C', 24);
    for (size_t i = 0; i < rows.size(); ++i)
        b.record({std::to_string(i + 1), rows[i].title}, rows[i].deleted);
    return std::make_shared<std::vector<uint8_t>>(b.bytes());
}

std::unique_ptr<DbfFile> open(std::shared_ptr<std::vector<uint8_t>> bytes)
{
    return std::make_unique<DbfFile>(std::make_unique<MemoryFile>("T.DBF", std::move(bytes)), "T");
}

// The pass's threads and block size for the scope (threads 1: the plain pass).
struct PassShape
{
    PassShape(unsigned threads, uint32_t blockBytes) { scan::overridePass(threads, blockBytes); }
    ~PassShape() { scan::overridePass(0, 0); }
};

// What findRecords hands over for pattern in column T, each match checked to come on this thread.
std::vector<Found> find(DbfFile &dbf, const std::string &pattern, size_t stopAfter = SIZE_MAX)
{
    std::vector<Found> found;
    const std::thread::id caller = std::this_thread::get_id();
    const uint32_t length = dbf.header().recordLength;
    scan::findRecords(
        dbf, dbf.layout().columns[1], CodePage::forDriver(kDriver), pattern,
        [&](uint32_t recno, const uint8_t *image) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (found.size() == stopAfter)
                throw std::runtime_error("the receiver gives up");
            found.push_back({recno, std::string(reinterpret_cast<const char *>(image), length)});
        });
    return found;
}

// The same, record by record: the live records whose title holds the word in any case.
std::vector<Found> expected(const std::vector<uint8_t> &bytes, const std::vector<Row> &rows,
                            uint32_t headerLength, uint32_t length)
{
    std::vector<Found> found;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string upper = rows[i].title;
        for (char &ch : upper)
            ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (!rows[i].deleted && upper.find("ZEPPELIN") != std::string::npos)
            found.push_back({static_cast<uint32_t>(i + 1),
                             std::string(reinterpret_cast<const char *>(bytes.data()) +
                                             headerLength + i * length,
                                         length)});
    }
    return found;
}

// count rows; the word (in mixed cases, at the field's start or end) in the first and last
// record of every block of perBlock, and in one of five of the rest; every third of those
// records deleted.
std::vector<Row> rowsFor(size_t count, uint32_t perBlock, unsigned seed)
{
    std::mt19937 random(seed);
    const char *words[] = {"zeppelin",          "ZEPPELIN over the sea",
                           "the last Zeppelin", "     zEpPeLiN",
                           "a zeppeli",         "eppelin zeppeli n"};
    std::vector<Row> rows(count);
    int marked = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool edge = i % perBlock == 0 || i % perBlock == perBlock - 1;
        if (edge || random() % 5 == 0) {
            rows[i].title = words[random() % 4];
            rows[i].deleted = ++marked % 3 == 0;
        } else {
            rows[i].title = words[4 + random() % 2]; // near misses
        }
    }
    return rows;
}

} // namespace

TEST(RecordPassTest, PlainAndParallelPassesHandOverTheSameMatchesInRecordOrder)
{
    const uint32_t length = 1 + 7 + 24;
    const size_t sizes[] = {0, 1, 2, 3, 7, 64, 129, 1000};
    const uint32_t blocks[] = {1, 2, 3, 8, 100}; // records in a block
    const unsigned threads[] = {2, 3, 5};
    for (const size_t size : sizes) {
        for (const uint32_t perBlock : blocks) {
            const std::vector<Row> rows = rowsFor(size, perBlock, static_cast<unsigned>(size));
            const auto bytes = tableBytes(rows);
            auto dbf = open(bytes);
            ASSERT_EQ(dbf->header().recordLength, length);
            SCOPED_TRACE(std::to_string(size) + " records, " + std::to_string(perBlock) +
                         " a block");
            const std::vector<Found> want =
                expected(*bytes, rows, dbf->header().headerLength, length);
            std::vector<Found> plain;
            {
                PassShape shape(1, perBlock * length);
                plain = find(*dbf, "zeppelin");
            }
            EXPECT_EQ(plain, want);
            for (const unsigned t : threads) {
                SCOPED_TRACE(std::to_string(t) + " threads");
                PassShape shape(t, perBlock * length);
                EXPECT_EQ(find(*dbf, "zeppelin"), want);
                EXPECT_TRUE(find(*dbf, "zeppelinx").empty());
            }
        }
    }
}

TEST(RecordPassTest, BothPassesThrowErrorsOnTheCallingThreadAfterTheMatchesBefore)
{
    const uint32_t perBlock = 4;
    const std::vector<Row> rows = rowsFor(200, perBlock, 7);
    const auto bytes = tableBytes(rows);
    auto dbf = open(bytes);
    const uint32_t length = dbf->header().recordLength;
    const std::vector<Found> all = expected(*bytes, rows, dbf->header().headerLength, length);
    ASSERT_GT(all.size(), 10u);

    for (const unsigned t : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        PassShape shape(t, perBlock * length);

        // The file cut inside record 103 (block 26, records 101-104) after it was opened: the
        // matches of records 1-100 come, then the damaged-table error.
        {
            auto cut = std::make_shared<std::vector<uint8_t>>(*bytes);
            auto shortDbf = open(cut);
            shortDbf->file().truncate(dbf->header().headerLength + 102u * length + 5);
            std::vector<Found> before;
            for (const Found &f : all)
                if (f.recno <= 100)
                    before.push_back(f);
            std::vector<Found> got;
            const uint32_t recordLength = length;
            try {
                scan::findRecords(
                    *shortDbf, shortDbf->layout().columns[1], CodePage::forDriver(kDriver),
                    "zeppelin", [&](uint32_t recno, const uint8_t *image) {
                        got.push_back({recno, std::string(reinterpret_cast<const char *>(image),
                                                          recordLength)});
                    });
                ADD_FAILURE() << "no error from a cut file";
            } catch (const EngineError &e) {
                EXPECT_EQ(e.code(), CVE_E_CORRUPT);
                EXPECT_NE(std::string(e.what()).find("T"), std::string::npos);
            }
            EXPECT_EQ(got, before);
        }

        // A read that fails as a failing disk's does.
        engine::faults::failNth(engine::faults::Op::Read, 3);
        try {
            find(*dbf, "zeppelin");
            ADD_FAILURE() << "no error from a failed read";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_IO);
        }
        engine::faults::reset();

        // The receiver's own error stops the pass; the next pass runs whole.
        EXPECT_THROW(find(*dbf, "zeppelin", 5), std::runtime_error);
        EXPECT_EQ(find(*dbf, "zeppelin"), all);
    }
}
