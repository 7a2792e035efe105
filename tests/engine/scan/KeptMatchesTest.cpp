// SPDX-License-Identifier: MIT
// The kept copies of a search's matches: found among many whatever their spacing, read back in
// the expected order or any other, each its own record's bytes, and retired by any write through
// the data file object or a dropped cache.
#include "scan/KeptMatches.h"
#include "dbf/DbfFile.h"
#include "io/MemoryFile.h"
#include "support/DbfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

using namespace engine;
using engine::scan::KeptMatches;
using testsupport::DbfBuilder;

namespace {

// A table of one 6-character field N whose record n holds the number n.
std::vector<uint8_t> numberedTable(int records)
{
    DbfBuilder b;
    b.field("N", 'C', 6);
    for (int i = 1; i <= records; ++i)
        b.record({std::to_string(i)});
    return b.bytes();
}

// Field N as record recno of numberedTable holds it.
std::string numberText(uint32_t recno)
{
    std::string number = std::to_string(recno);
    number.resize(6, ' ');
    return number;
}

std::string text(const uint8_t *image)
{
    return std::string(reinterpret_cast<const char *>(image + 1), 6);
}

// Keeps, as a search's pass does, the records for which keep(recno) is true.
void keepWhere(KeptMatches &kept, DbfFile &dbf, const std::function<bool(uint32_t)> &keep)
{
    kept.start(dbf);
    dbf.scan(1, [&](uint32_t recno, const uint8_t *rec) {
        if (keep(recno))
            kept.keep(recno, rec);
        return true;
    });
}

// The record as the copies give it, or as the file does when none stands.
std::string readText(KeptMatches &kept, DbfFile &dbf, uint32_t recno)
{
    uint8_t image[7];
    if (!kept.read(dbf, recno, image))
        dbf.readRecord(recno, image);
    return text(image);
}

} // namespace

TEST(KeptMatchesTest, CopiesAreFoundAmongManyWhateverTheirSpacing)
{
    // Clusters, long gaps, the first and the last record: each number is found kept exactly
    // when it was kept, and its copy is its own.
    DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", numberedTable(5000)), "T.DBF");
    std::mt19937 random(11);
    std::set<uint32_t> wanted = {1, 2, 3, 4999, 5000};
    for (int i = 0; i < 300; ++i)
        wanted.insert(1000 + static_cast<uint32_t>(random() % 200));
    for (int i = 0; i < 40; ++i)
        wanted.insert(static_cast<uint32_t>(random() % 5000) + 1);
    KeptMatches kept;
    keepWhere(kept, dbf, [&](uint32_t recno) { return wanted.count(recno) != 0; });
    ASSERT_EQ(kept.size(), wanted.size());
    uint8_t image[7];
    for (uint32_t recno = 1; recno <= 5001; ++recno) {
        ASSERT_EQ(kept.read(dbf, recno, image), wanted.count(recno) != 0) << recno;
        if (wanted.count(recno) != 0) {
            ASSERT_EQ(text(image), numberText(recno));
        }
    }
}

TEST(KeptMatchesTest, CopiesReadInTheExpectedOrderOrAnyOtherAreTheirOwn)
{
    // A search's matches are expected back in tag order; readers may still read them in any
    // order, twice, skip some, or read records that were never kept.
    DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", numberedTable(2000)), "T.DBF");
    std::mt19937 random(5);
    std::vector<uint32_t> wanted;
    for (uint32_t recno = 3; recno <= 2000; recno += 1 + random() % 9)
        wanted.push_back(recno);
    KeptMatches kept;
    keepWhere(kept, dbf, [&](uint32_t recno) {
        return std::binary_search(wanted.begin(), wanted.end(), recno);
    });
    std::vector<uint32_t> order = wanted;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<uint32_t> expected = order;
    expected.insert(expected.begin() + 10, 1); // never kept
    expected.push_back(order[3]);              // twice
    kept.expectReads(expected);

    auto check = [&](uint32_t recno) {
        ASSERT_EQ(readText(kept, dbf, recno), numberText(recno)) << recno;
    };
    std::vector<uint32_t> reads;
    for (size_t i = 0; i < order.size(); ++i) {
        reads.push_back(order[i]);
        if (i % 7 == 0)
            reads.push_back(order[i]); // read again at once
        if (i % 50 == 25)
            i += 3; // some skipped
        if (i % 90 == 60)
            reads.push_back(order[i / 2]); // one from far back, then on from where it was
        if (i % 100 == 99)
            reads.push_back(2); // a record never kept
    }
    for (uint32_t recno : reads)
        check(recno);
    for (auto it = order.rbegin(); it != order.rend(); ++it) // all of them backwards
        check(*it);
    uint8_t image[7];
    EXPECT_FALSE(kept.read(dbf, 1, image));
    EXPECT_TRUE(kept.read(dbf, order[0], image));
}

TEST(KeptMatchesTest, CopiesStandUntilTheDataFileObjectChangesOrDropsItsCache)
{
    auto file = std::make_unique<MemoryFile>("T.DBF", numberedTable(3000));
    MemoryFile *raw = file.get();
    DbfFile dbf(std::move(file), "T.DBF");
    KeptMatches kept;
    keepWhere(kept, dbf,
              [&](uint32_t recno) { return recno == 5 || recno == 1200 || recno == 2999; });
    kept.keep(4, reinterpret_cast<const uint8_t *>(" xxxxxx")); // below the last kept: ignored
    EXPECT_EQ(kept.size(), 3u);
    uint8_t image[7];
    EXPECT_FALSE(kept.read(dbf, 4, image));

    // Another writer changes the bytes under the copies: reads keep the copies until the table
    // looks at the files again (dropCache); the bytes of a fresh read go into the copy.
    const uint8_t other[7] = {' ', 'o', 't', 'h', 'e', 'r', ' '};
    raw->writeAt(dbf.recordOffset(1200), other, 7);
    EXPECT_EQ(readText(kept, dbf, 1200), "1200  ");
    raw->writeAt(dbf.recordOffset(2999), other, 7);
    dbf.readRecord(2999, image);
    kept.refresh(dbf, 2999, image);
    EXPECT_EQ(readText(kept, dbf, 2999), "other ");

    // Every kind of write through the data file object retires every copy.
    const uint8_t mine[7] = {' ', 'm', 'i', 'n', 'e', ' ', ' '};
    const std::vector<std::pair<const char *, std::function<void()>>> writes = {
        {"a record", [&] { dbf.writeRecord(5, mine); }},
        {"a deletion flag", [&] { dbf.writeDeletedFlag(3000, '*'); }},
        {"the date", [&] { dbf.touch(); }},
        {"the count", [&] { dbf.setRecordCount(3000); }},
        {"a dropped cache", [&] { dbf.dropCache(); }},
    };
    for (const auto &[what, write] : writes) {
        SCOPED_TRACE(what);
        keepWhere(kept, dbf, [&](uint32_t recno) { return recno == 5 || recno == 1200; });
        ASSERT_TRUE(kept.read(dbf, 1200, image));
        write();
        EXPECT_FALSE(kept.read(dbf, 1200, image));
        EXPECT_FALSE(kept.read(dbf, 5, image));
    }
    EXPECT_EQ(readText(kept, dbf, 5), "mine  ");

    // The next pass's copies: each read gives the file's bytes as the pass met them, none of the
    // old copies'.
    keepWhere(kept, dbf, [](uint32_t recno) { return recno == 5 || recno == 2000; });
    raw->writeAt(dbf.recordOffset(2000), mine, 7); // after the pass: the copy stands
    for (const auto &[recno, expected] :
         {std::pair<uint32_t, const char *>{5, "mine  "}, {1200, "other "}, {2000, "2000  "}}) {
        EXPECT_EQ(readText(kept, dbf, recno), expected) << "record " << recno;
    }
    kept.forget();
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_FALSE(kept.read(dbf, 5, image));

    // Copies taken from one data file object never stand for another.
    DbfFile second(std::make_unique<MemoryFile>("T.DBF", numberedTable(3000)), "T.DBF");
    keepWhere(kept, dbf, [](uint32_t recno) { return recno == 7; });
    EXPECT_TRUE(kept.read(dbf, 7, image));
    EXPECT_FALSE(kept.read(second, 7, image));
}

TEST(KeptMatchesTest, CopiesPastTheMemoryLieInTheScratchFileAndReadBackAsTheirOwn)
{
    // With little memory the copies past it go to the scratch file: every copy, in memory or
    // there, is still its own record's, read in the expected order or any other, takes a fresh
    // read's bytes, and goes with a write through the data file object.
    auto file = std::make_unique<MemoryFile>("T.DBF", numberedTable(4000));
    MemoryFile *raw = file.get();
    DbfFile dbf(std::move(file), "T.DBF");
    const size_t length = dbf.header().recordLength;
    const struct
    {
        const char *name;
        size_t memoryBytes;
        size_t inMemory; // of the 500 copies
    } cases[] = {
        {"all in the scratch file", 0, 0},
        {"three in memory", 3 * length, 3},
        {"one short of all in memory", 499 * length, 499},
        {"all in memory", KeptMatches::kMaxBytes, 500},
    };
    std::vector<uint32_t> wanted;
    for (uint32_t recno = 4; recno <= 4000; recno += 8)
        wanted.push_back(recno);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KeptMatches kept;
        kept.setMemoryBytes(c.memoryBytes);
        keepWhere(kept, dbf, [&](uint32_t recno) { return recno % 8 == 4; });
        ASSERT_EQ(kept.size(), wanted.size());
        EXPECT_EQ(kept.spilled(), wanted.size() - c.inMemory);

        std::vector<uint32_t> order = wanted;
        std::shuffle(order.begin(), order.end(), std::mt19937(9));
        kept.expectReads(order);
        const uint8_t other[7] = {' ', 'o', 't', 'h', 'e', 'r', ' '};
        raw->writeAt(dbf.recordOffset(order[0]), other, 7); // after the pass: the copies stand
        uint8_t image[7];
        for (const uint32_t recno : order) {
            ASSERT_TRUE(kept.read(dbf, recno, image)) << recno;
            ASSERT_EQ(text(image), numberText(recno)) << recno;
        }
        for (uint32_t recno = 4000; recno >= 1; --recno) {
            ASSERT_EQ(kept.read(dbf, recno, image), recno % 8 == 4) << recno;
            if (recno % 8 == 4) {
                ASSERT_EQ(text(image), numberText(recno)) << recno;
            }
        }
        // A fresh read's bytes go into the copy, wherever it lies.
        for (const uint32_t recno : {wanted.front(), wanted[250], wanted.back()}) {
            raw->writeAt(dbf.recordOffset(recno), other, 7);
            dbf.readRecord(recno, image);
            kept.refresh(dbf, recno, image);
            EXPECT_EQ(readText(kept, dbf, recno), "other ") << recno;
            raw->writeAt(dbf.recordOffset(recno), reinterpret_cast<const uint8_t *>((" " + numberText(recno)).data()), 7);
        }
        EXPECT_EQ(readText(kept, dbf, order[0]), numberText(order[0]));
        raw->writeAt(dbf.recordOffset(order[0]), reinterpret_cast<const uint8_t *>((" " + numberText(order[0])).data()), 7);

        // The next pass starts afresh; a write retires every copy.
        keepWhere(kept, dbf, [](uint32_t recno) { return recno == 1 || recno == 3999; });
        EXPECT_EQ(kept.size(), 2u);
        EXPECT_FALSE(kept.read(dbf, wanted.back(), image));
        EXPECT_EQ(readText(kept, dbf, 3999), numberText(3999));
        dbf.dropCache();
        EXPECT_FALSE(kept.read(dbf, 3999, image));
    }
}
