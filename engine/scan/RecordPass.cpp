// SPDX-License-Identifier: MIT
// The find pass's shape: block size, thread count and the choice between the plain and the
// parallel pass; and the block read both passes share.
#include "scan/RecordPass.h"

#include "EngineError.h"
#include "dbf/DbfFile.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace engine::scan {

namespace {

// Records are read in blocks of about this many bytes, in file order: a block the kernel has just
// copied is still in the processor's second-level cache when it is searched (blocks of 1 MiB were
// measured slower, and so were blocks of 256 KiB in the parallel pass: twice the hand-overs).
constexpr uint32_t kPassBlockBytes = 512u << 10;

// Below this many bytes of records the plain pass takes under a millisecond, of which starting and
// joining the threads and their first reads into fresh buffers would take a good part.
constexpr uint64_t kParallelFromBytes = 8u << 20;

// Three workers copy and search a table in the page cache faster than one thread's memchr goes
// over it mapped; a fourth was measured slower on a busy machine (its hand-overs wait longer for a
// core, and the matches must come in order).
constexpr unsigned kMaxThreads = 3;

std::atomic<unsigned> g_threads{0};
std::atomic<uint32_t> g_blockBytes{0};

} // namespace

void readRecords(DbfFile &dbf, uint32_t first, uint32_t count, uint8_t *buffer)
{
    const size_t want = static_cast<size_t>(count) * dbf.header().recordLength;
    if (dbf.file().readAt(dbf.recordOffset(first), buffer, want) == want)
        return;
    EngineError e(Msg::DamagedTable, {messageText(Msg::WhyCountPastEnd)});
    e.with(Msg::CtxTable, dbf.displayName());
    throw e;
}

uint32_t passBlockRecords(uint32_t recordLength) noexcept
{
    const uint32_t bytes = g_blockBytes.load(std::memory_order_relaxed);
    return std::max<uint32_t>(1, (bytes != 0 ? bytes : kPassBlockBytes) / recordLength);
}

unsigned passThreads(uint64_t bytes) noexcept
{
    if (const unsigned fixed = g_threads.load(std::memory_order_relaxed); fixed != 0)
        return fixed;
    if (bytes < kParallelFromBytes)
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

void overridePass(unsigned threads, uint32_t blockBytes) noexcept
{
    g_threads.store(threads, std::memory_order_relaxed);
    g_blockBytes.store(blockBytes, std::memory_order_relaxed);
}

void runPass(DbfFile &dbf, BlockFinder find, MatchSink matched)
{
    const uint32_t length = dbf.header().recordLength;
    const uint32_t perBlock = passBlockRecords(length);
    const unsigned threads = passThreads(static_cast<uint64_t>(dbf.recordCount()) * length);
    if (threads <= 1)
        plainPass(dbf, perBlock, find, matched);
    else
        parallelPass(dbf, perBlock, threads, find, matched);
}

} // namespace engine::scan
