// SPDX-License-Identifier: MIT
// The deletion flags a pass notes through its tap: whatever the reads' offsets and lengths (the
// header, blocks cut inside records, single records, past the end), each record whose first byte
// was read is seen, live or deleted as the file holds it, and no other.
#include "scan/PassFlags.h"
#include "dbf/DbfFile.h"
#include "io/MemoryFile.h"
#include "support/DbfBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace engine;
using engine::scan::PassFlags;
using testsupport::DbfBuilder;

TEST(PassFlagsTest, EachRecordWhoseFlagWasReadIsSeenAsTheFileHoldsIt)
{
    DbfBuilder b;
    b.field("N", 'C', 5);
    for (int i = 1; i <= 300; ++i)
        b.record({std::to_string(i)}, i % 7 == 0);
    MemoryFile file("T.DBF", b.bytes());
    DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", b.bytes()), "T.DBF");
    const uint64_t header = dbf.header().headerLength;
    const uint32_t length = dbf.header().recordLength;
    const struct
    {
        const char *name;
        std::vector<std::pair<uint64_t, size_t>> reads; // offset, length
        uint32_t first, last;                           // the records seen
    } cases[] = {
        {"the header alone", {{0, header}}, 1, 0},
        {"the whole file at once", {{0, header + 300 * length + 1}}, 1, 300},
        {"blocks of whole records", {{header, 100 * length}, {header + 100 * length, 200 * length}}, 1, 300},
        {"blocks cut inside records", {{header + 3, 50 * length}, {header + 3 + 50 * length, 300 * length}}, 2, 300},
        {"from the header into the records", {{10, header + 2 * length - 9}}, 1, 3},
        {"one record's flag", {{header + 41 * length, 1}}, 42, 42},
        {"a read ending on a record's flag", {{header + 5, 9 * length - 4}}, 2, 10},
        {"past the end", {{header + 299 * length, 4 * length}}, 300, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PassFlags flags;
        flags.start(header, length, 300);
        std::unique_ptr<File> tap = flags.tap(file);
        for (const auto &[offset, n] : c.reads) {
            std::vector<uint8_t> bytes(n);
            tap->readAt(offset, bytes.data(), n);
        }
        EXPECT_EQ(flags.seen(), c.last >= c.first ? c.last - c.first + 1 : 0);
        for (uint32_t recno = 1; recno <= 300; ++recno) {
            const bool seen = recno >= c.first && recno <= c.last;
            ASSERT_EQ(flags.wasSeen(recno), seen) << recno;
            if (seen) {
                ASSERT_EQ(flags.wasLive(recno), recno % 7 != 0) << recno;
            }
        }
    }
}

TEST(PassFlagsTest, NotingThatWaitsMeetsTheRecordsReadBeforeItWhenTheyAreReadAgain)
{
    // A tap started without noting notes nothing until noteFromNow(); noteUnseen() then reads
    // the records not met yet, and every record is seen as the file holds it. A file cut short
    // leaves the records past its end unseen (a record whose flag byte it holds is seen).
    DbfBuilder b;
    b.field("N", 'C', 240).field("M", 'C', 240).field("O", 'C', 240); // blocks of 727 records
    for (int i = 1; i <= 2000; ++i)
        b.record({std::to_string(i), "", ""}, i % 3 == 0);
    const std::vector<uint8_t> bytes = b.bytes();
    DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", bytes), "T.DBF");
    const uint64_t header = dbf.header().headerLength;
    const uint32_t length = dbf.header().recordLength;
    const struct
    {
        const char *name;
        uint32_t notedFrom;   // the pass's reads of 100 records note from this one on
        size_t fileBytes;     // the file as noteUnseen() reads it
        uint32_t readAgainTo; // noteUnseen() meets records 1 to this one
    } cases[] = {
        {"nothing noted", 2001, bytes.size(), 2000},
        {"noted from the middle on", 1201, bytes.size(), 1200},
        {"noted from the second read on", 101, bytes.size(), 100},
        {"the file cut 10 bytes into record 1501", 1701, header + 1500 * size_t(length) + 10, 1501},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PassFlags flags;
        flags.start(header, length, 2000, false);
        MemoryFile whole("T.DBF", bytes);
        std::unique_ptr<File> tap = flags.tap(whole);
        std::vector<uint8_t> block(100 * size_t(length));
        for (uint32_t recno = 1; recno <= 2000; recno += 100) {
            if (recno == c.notedFrom)
                flags.noteFromNow();
            tap->readAt(header + (recno - 1) * uint64_t(length), block.data(), block.size());
        }
        EXPECT_EQ(flags.seen(), 2001 - c.notedFrom);
        MemoryFile file("T.DBF", std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.fileBytes));
        flags.noteUnseen(file);
        uint32_t seen = 0;
        for (uint32_t recno = 1; recno <= 2000; ++recno) {
            const bool expected = recno <= c.readAgainTo || recno >= c.notedFrom;
            seen += expected;
            ASSERT_EQ(flags.wasSeen(recno), expected) << recno;
            if (expected) {
                ASSERT_EQ(flags.wasLive(recno), recno % 3 != 0) << recno;
            }
        }
        EXPECT_EQ(flags.seen(), seen);
    }
}
