// SPDX-License-Identifier: MIT
// The walk's leaves in runs: serving a block from the run held, reading the next run, and
// fitting the run's length to how the leaves lie.
#include "mdx/MdxLeafRuns.h"

#include "mdx/MdxFormat.h"

#include <algorithm>
#include <atomic>

namespace engine::mdx {

namespace {
std::atomic<bool> g_allowed{true};
}

void MdxLeafRuns::allow(bool on) noexcept
{
    g_allowed.store(on, std::memory_order_relaxed);
}

bool MdxLeafRuns::allowed() noexcept
{
    return g_allowed.load(std::memory_order_relaxed);
}

const uint8_t *MdxLeafRuns::block(uint32_t page, Block &owner)
{
    const uint64_t pageBytes = kPageSize;
    if (m_run && page >= m_first) {
        const uint64_t at = uint64_t(page - m_first) * pageBytes;
        if (at + m_blockBytes <= m_bytes) {
            ++m_used;
            owner = m_run;
            return m_run->data() + at;
        }
    }
    // A new run: longer when the walk took the whole of the last one, shorter when it took
    // little of it (leaves that do not lie one after another).
    if (m_run) {
        const uint32_t held = static_cast<uint32_t>(m_bytes / m_blockBytes);
        if (m_used >= held)
            m_runBlocks = std::min(kMaxRunBlocks, m_runBlocks * 2);
        else if (m_used * 4 <= held)
            m_runBlocks = std::max<uint32_t>(1, m_runBlocks / 2);
    }
    if (page >= m_pagesInFile)
        return nullptr;
    const uint64_t inFile = uint64_t(m_pagesInFile - page) * pageBytes;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(uint64_t(m_runBlocks) * m_blockBytes, inFile));
    if (want < m_blockBytes)
        return nullptr;
    // The walk's frames may still hold the old run; a run nobody else holds is filled again.
    if (!m_run || m_run.use_count() > 1)
        m_run = std::make_shared<std::vector<uint8_t>>();
    m_run->resize(want);
    m_first = page;
    m_bytes = m_file.readAt(uint64_t(page) * pageBytes, m_run->data(), want);
    m_used = 0;
    if (m_bytes < m_blockBytes) {
        m_run.reset();
        m_bytes = 0;
        return nullptr;
    }
    m_used = 1;
    owner = m_run;
    return m_run->data();
}

} // namespace engine::mdx
