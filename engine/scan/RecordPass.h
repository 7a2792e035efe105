// SPDX-License-Identifier: MIT
// The find pass's reading of a table's records: blocks of whole records read from the data file
// in file order, each searched by a finder, the finder's matches handed to the caller in record
// order on the caller's thread. Two ways to do it give the same matches: the plain pass
// (PlainPass.cpp) reads and searches one block after another on the calling thread; the parallel
// pass (ParallelPass.cpp) has worker threads read and search blocks side by side, so that the
// kernel's copy of one block out of the page cache overlaps the search of others. runPass picks
// one from the table's size and the processor count.
#pragma once

#include "table/FunctionRef.h"

#include <cstdint>
#include <vector>

namespace engine {

class DbfFile;

namespace scan {

// Searches count whole records (recordLength bytes each) starting at records: appends the index
// within the block of every matching live record to hits, in ascending order. The parallel pass
// calls it from several threads at once, so it may only read what nothing writes meanwhile.
using BlockFinder =
    FunctionRef<void(const uint8_t *records, uint32_t count, std::vector<uint32_t> &hits)>;
// Receives each match: its record number and its bytes (valid during the call).
using MatchSink = FunctionRef<void(uint32_t recno, const uint8_t *image)>;

// Runs the pass over records 1 to dbf.recordCount() with the plain or the parallel pass, as
// passThreads chooses, in blocks of passBlockRecords records. Throws EngineError CVE_E_CORRUPT
// when the file is shorter than its record count says, or what the file's reads throw, after the
// matches of the blocks before the failing one were handed over; and what find or matched throw.
void runPass(DbfFile &dbf, BlockFinder find, MatchSink matched);

void plainPass(DbfFile &dbf, uint32_t perBlock, BlockFinder find, MatchSink matched);
// The same with up to `threads` worker threads (at least 1) reading and searching; the calling
// thread hands the matches over. Falls back to the plain pass when no thread can be started.
void parallelPass(DbfFile &dbf, uint32_t perBlock, unsigned threads, BlockFinder find,
                  MatchSink matched);

// Reads records first to first + count - 1 of dbf into buffer (one read); throws EngineError
// CVE_E_CORRUPT naming the table when the file ends before them.
void readRecords(DbfFile &dbf, uint32_t first, uint32_t count, uint8_t *buffer);

// Records in a block for records of recordLength bytes.
uint32_t passBlockRecords(uint32_t recordLength) noexcept;
// Threads for a pass over `bytes` of records: 1 (the plain pass) for a table too small for
// threads to pay or a processor with one core, else the processor count, capped.
unsigned passThreads(uint64_t bytes) noexcept;

// Tests fix the pass's threads and block size (threads 1: the plain pass) to drive every path
// over small tables; 0 and 0 give back the choice above.
void overridePass(unsigned threads, uint32_t blockBytes) noexcept;

} // namespace scan
} // namespace engine
