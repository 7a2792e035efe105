// SPDX-License-Identifier: MIT
// The parallel find pass: worker threads read and search runs of blocks side by side (run r goes
// to worker r mod threads), each block read into the worker's own buffer and each match copied
// out of it, and the calling thread hands the matches over run after run, in record order. A
// worker fills one run while its last waits to be handed over. A failed read or search is kept
// with its run, after the matches of the blocks before it, and thrown on the calling thread when
// the hand-over reaches it, as the plain pass would throw it there.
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

// Blocks in a run: the calling thread and a worker meet once a run, not once a block (meeting
// once a block, each meeting a thread woken, cost the calling thread 3 to 6 ms of processor time
// a pass over a million rows against about 1 ms, and came out slower on a busy machine).
constexpr uint32_t kRunBlocks = 8;

// Two runs a worker: it searches its next run while its last waits to be handed over.
constexpr unsigned kRunsPerWorker = 2;

// One run's matches: their record numbers and copies of their bytes, or what failed after them.
struct Run
{
    std::vector<uint32_t> recnos;
    std::vector<uint8_t> images;
    std::exception_ptr error;
    bool full = false; // searched and not yet handed over (guarded by the pass's mutex)
};

class Pass
{
public:
    Pass(DbfFile &dbf, uint32_t perBlock, unsigned threads, BlockFinder find)
        : m_dbf(dbf), m_find(find), m_count(dbf.recordCount()), m_length(dbf.header().recordLength),
          m_perBlock(perBlock), m_perRun(static_cast<uint64_t>(perBlock) * kRunBlocks),
          m_runs(static_cast<uint32_t>((m_count - 1) / m_perRun + 1)),
          m_threads(std::min<uint32_t>(threads, m_runs)),
          m_slots(static_cast<size_t>(m_threads) * kRunsPerWorker)
    {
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
        for (uint32_t r = 0; r < m_runs; ++r) {
            Run &run = slotOf(r);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_filled.wait(lock, [&run] { return run.full; });
            }
            for (size_t k = 0; k < run.recnos.size(); ++k)
                matched(run.recnos[k], run.images.data() + k * m_length);
            if (run.error)
                std::rethrow_exception(run.error);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                run.full = false;
            }
            m_emptied.notify_all();
        }
    }

private:
    Run &slotOf(uint32_t run)
    {
        const uint32_t worker = run % m_threads;
        const uint32_t turn = run / m_threads;
        return m_slots[static_cast<size_t>(worker) * kRunsPerWorker + turn % kRunsPerWorker];
    }

    void work(uint32_t worker)
    {
        // Each worker's own block buffer, left unset: every block is read into it first.
        const std::unique_ptr<uint8_t[]> block(new (
            std::nothrow) uint8_t[static_cast<size_t>(std::min(m_perBlock, m_count)) * m_length]);
        std::vector<uint32_t> hits;
        for (uint32_t r = worker; r < m_runs; r += m_threads) {
            Run &run = slotOf(r);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_emptied.wait(lock, [&] { return m_stopping || !run.full; });
                if (m_stopping)
                    return;
            }
            run.recnos.clear();
            run.images.clear();
            try {
                if (!block)
                    throw std::bad_alloc();
                searchRun(r, block.get(), hits, run);
            } catch (...) {
                run.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                run.full = true;
            }
            m_filled.notify_one(); // only the calling thread waits for full runs
            if (run.error)
                return;
        }
    }

    void searchRun(uint32_t r, uint8_t *block, std::vector<uint32_t> &hits, Run &run)
    {
        const uint64_t from = static_cast<uint64_t>(r) * m_perRun;
        const uint64_t to = std::min<uint64_t>(from + m_perRun, m_count);
        for (uint64_t done = from; done < to;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(m_perBlock, to - done));
            readRecords(m_dbf, static_cast<uint32_t>(done + 1), n, block);
            hits.clear();
            m_find(block, n, hits);
            for (const uint32_t i : hits) {
                const uint8_t *image = block + static_cast<size_t>(i) * m_length;
                run.recnos.push_back(static_cast<uint32_t>(done + 1 + i));
                run.images.insert(run.images.end(), image, image + m_length);
            }
            done += n;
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
    const uint32_t m_count, m_length, m_perBlock;
    const uint64_t m_perRun;
    const uint32_t m_runs, m_threads;
    std::vector<Run> m_slots;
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
