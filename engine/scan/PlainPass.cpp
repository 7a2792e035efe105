// SPDX-License-Identifier: MIT
// The plain find pass: one block of records read, searched and its matches handed over after
// another, all on the calling thread, through one buffer.
#include "scan/RecordPass.h"

#include "dbf/DbfFile.h"

#include <algorithm>
#include <memory>

namespace engine::scan {

void plainPass(DbfFile &dbf, uint32_t perBlock, BlockFinder find, MatchSink matched)
{
    const uint32_t count = dbf.recordCount();
    const uint32_t length = dbf.header().recordLength;
    if (count == 0)
        return;
    // Left unset: every block is read into it first (setting half a megabyte to zero took a few
    // per cent of a small table's pass).
    const std::unique_ptr<uint8_t[]> buffer(
        new uint8_t[static_cast<size_t>(std::min(perBlock, count)) * length]);
    std::vector<uint32_t> hits;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(perBlock, count - done);
        readRecords(dbf, done + 1, n, buffer.get());
        hits.clear();
        find(buffer.get(), n, hits);
        for (const uint32_t i : hits)
            matched(done + 1 + i, buffer.get() + static_cast<size_t>(i) * length);
        done += n;
    }
}

} // namespace engine::scan
