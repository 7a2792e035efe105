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
