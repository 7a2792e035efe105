// SPDX-License-Identifier: MIT
// The parallel find pass: worker threads read and search blocks of records side by side (block b
// goes to worker b mod threads, into one of its two buffers by turns), and the calling thread
// hands each block's matches over in block order, then gives its buffer back. A worker runs one
// block ahead of the hand-over; a failed read or search is kept with its block and thrown on the
// calling thread when the hand-over reaches that block, as the plain pass would throw it there.
#include "scan/RecordPass.h"

#include "dbf/DbfFile.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace engine::scan {

namespace {

// Two buffers a worker: it reads and searches its next block while its last waits to be handed
// over (four were measured no faster).
constexpr unsigned kBuffersPerWorker = 2;

// One block's place: its records, the finder's hits in them, or what failed.
struct Slot
{
    std::unique_ptr<uint8_t[]> records; // left unset: every block is read into it first
    std::vector<uint32_t> hits;
    std::exception_ptr error;
    bool full = false; // searched and not yet handed over (guarded by the pass's mutex)
};

class Pass
{
public:
    Pass(DbfFile &dbf, uint32_t perBlock, unsigned threads, BlockFinder find)
        : m_dbf(dbf), m_find(find), m_count(dbf.recordCount()), m_length(dbf.header().recordLength),
          m_perBlock(perBlock), m_blocks((m_count - 1) / perBlock + 1),
          m_threads(std::min(threads, m_blocks)),
          m_slots(static_cast<size_t>(m_threads) * kBuffersPerWorker)
    {
        // The buffers come from the calling thread's heap, not from arenas of short-lived threads.
        for (Slot &slot : m_slots)
            slot.records.reset(
                new uint8_t[static_cast<size_t>(std::min(m_perBlock, m_count)) * m_length]);
    }

    ~Pass() { stop(); }

    // Starts the workers; false when not one could be started.
    bool start()
    {
        try {
            for (unsigned w = 0; w < m_threads; ++w)
                m_workers.emplace_back([this, w] { work(w); });
        } catch (const std::system_error &) {
            stop();
            return false;
        }
        return true;
    }

    void handOver(MatchSink matched)
    {
        for (uint32_t b = 0; b < m_blocks; ++b) {
            Slot &slot = slotOf(b);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_filled.wait(lock, [&slot] { return slot.full; });
            }
            if (slot.error)
                std::rethrow_exception(slot.error);
            const uint32_t first = b * m_perBlock + 1;
            for (const uint32_t i : slot.hits)
                matched(first + i, slot.records.get() + static_cast<size_t>(i) * m_length);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.full = false;
            }
            m_emptied.notify_all();
        }
    }

private:
    Slot &slotOf(uint32_t block)
    {
        const uint32_t worker = block % m_threads;
        const uint32_t turn = block / m_threads;
        return m_slots[static_cast<size_t>(worker) * kBuffersPerWorker + turn % kBuffersPerWorker];
    }

    void work(uint32_t worker)
    {
        for (uint32_t b = worker; b < m_blocks; b += m_threads) {
            Slot &slot = slotOf(b);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_emptied.wait(lock, [&] { return m_stopping || !slot.full; });
                if (m_stopping)
                    return;
            }
            const uint32_t done = b * m_perBlock;
            const uint32_t n = std::min(m_perBlock, m_count - done);
            slot.hits.clear();
            try {
                readRecords(m_dbf, done + 1, n, slot.records.get());
                m_find(slot.records.get(), n, slot.hits);
            } catch (...) {
                slot.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.full = true;
            }
            m_filled.notify_one(); // only the calling thread waits for full buffers
            if (slot.error)
                return;
        }
    }

    void stop() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_emptied.notify_all();
        for (std::thread &t : m_workers)
            t.join();
        m_workers.clear();
    }

    DbfFile &m_dbf;
    BlockFinder m_find;
    const uint32_t m_count, m_length, m_perBlock, m_blocks, m_threads;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_filled, m_emptied;
    bool m_stopping = false;
};

} // namespace

void parallelPass(DbfFile &dbf, uint32_t perBlock, unsigned threads, BlockFinder find,
                  MatchSink matched)
{
    if (dbf.recordCount() == 0)
        return;
    Pass pass(dbf, perBlock, std::max(threads, 1u), find);
    if (!pass.start()) {
        plainPass(dbf, perBlock, find, matched);
        return;
    }
    pass.handOver(matched);
}

} // namespace engine::scan
