// SPDX-License-Identifier: MIT
// A File that keeps a change's writes in memory until the journal applies them.
#include "table/OverlayFile.h"

#include <algorithm>
#include <cstring>

namespace engine {

OverlayFile::OverlayFile(std::unique_ptr<File> base) : m_base(std::move(base))
{
}

void OverlayFile::begin(bool stream)
{
    m_stream = stream;
    m_streamed = 0;
    m_wroteBase = false;
    m_keepStreamed = false;
    m_streamBroken = false;
    m_pages.clear();
    m_baseSize = m_base->size();
    m_size = m_baseSize;
    m_lowWater = m_baseSize;
    m_tailStart = (m_baseSize + kPageSize - 1) / kPageSize * kPageSize;
    m_tailSize = 0;
    m_active = true;
}

void OverlayFile::end() noexcept
{
    m_pages.clear();
    // Bytes streamed past the base file's end for a change that did not go through are cut away
    // (nothing reads them either way).
    if (m_wroteBase && !m_keepStreamed) {
        try {
            m_base->truncate(m_baseSize);
        } catch (...) {
        }
    }
    m_streamed = 0;
    m_wroteBase = false;
    m_stream = false;
    // The tail's memory is kept for the next change (a search posts a similar batch each time,
    // and fresh memory costs page faults), up to kKeptTailBytes: a huge batch gives back only
    // what it took beyond that, so the next one of its size fills the kept part again. Blocks
    // of streamed bytes gave their memory to the spare ones.
    std::erase_if(m_tailBlocks, [](const BulkBlock &b) { return !b; });
    for (BulkBlock &b : m_spareBlocks)
        if (m_tailBlocks.size() * kTailRun < kKeptTailBytes)
            m_tailBlocks.push_back(std::move(b));
    m_spareBlocks.clear();
    if (m_tailBlocks.size() * kTailRun > kKeptTailBytes)
        m_tailBlocks.resize(kKeptTailBytes / kTailRun);
    m_tailSize = 0;
    m_tailUndo.clear();
    std::vector<uint8_t>().swap(m_tailUndoBytes);
    m_undo.clear();
    m_undo.shrink_to_fit();
    m_undoCount = 0;
    m_undoPages.clear();
    m_marked = false;
    m_active = false;
}

void OverlayFile::mark()
{
    m_undoCount = 0;
    // Clearing zeroes every bucket, however few entries: a batch marks once per row.
    if (!m_undoPages.empty())
        m_undoPages.clear();
    m_tailUndo.clear();
    m_tailUndoBytes.clear();
    m_marked = m_active;
    m_markSize = m_size;
    m_markLowWater = m_lowWater;
}

void OverlayFile::rollback() noexcept
{
    if (!m_marked)
        return;
    // Each page was remembered once, at its first change since the mark.
    for (size_t i = 0; i < m_undoCount; ++i) {
        const Undo &undo = m_undo[i];
        if (undo.kept)
            m_pages[undo.number] = undo.page;
        else
            m_pages.erase(undo.number);
    }
    m_undoCount = 0;
    m_undoPages.clear();
    m_size = m_markSize;
    m_lowWater = m_markLowWater;
    // The tail back to its length at the mark, then its old bytes, latest kept first so that
    // bytes kept twice end with what they held at the mark. Streamed bytes are put back in the
    // base file: when it refuses, the change can no longer be written.
    try {
        fitTail();
        size_t end = m_tailUndoBytes.size();
        for (auto it = m_tailUndo.rbegin(); it != m_tailUndo.rend(); ++it) {
            const auto [offset, length] = *it;
            end -= static_cast<size_t>(length);
            copyIntoTail(static_cast<size_t>(offset - m_tailStart), m_tailUndoBytes.data() + end, static_cast<size_t>(length));
        }
    } catch (...) {
        m_streamBroken = true;
    }
    m_tailUndo.clear();
    m_tailUndoBytes.clear();
}

void OverlayFile::fitTail()
{
    resizeTail(m_size > m_tailStart ? static_cast<size_t>(m_size - m_tailStart) : 0);
}

void OverlayFile::resizeTail(size_t size)
{
    if (size > m_tailSize) {
        reserveTail(size);
        // Grown bytes read as zeros.
        zeroTail(m_tailSize, size - m_tailSize);
    }
    m_tailSize = size;
}

BulkBlock OverlayFile::takeBlock()
{
    // The tail's first block is often all a change adds (an index node or a record or two), so
    // it is left to ordinary pages; the blocks after it are filled whole by a large batch.
    if (m_spareBlocks.empty())
        return allocateBulkBlock(!m_tailBlocks.empty());
    BulkBlock b = std::move(m_spareBlocks.back());
    m_spareBlocks.pop_back();
    return b;
}

void OverlayFile::reserveTail(size_t size)
{
    const size_t blocks = (size + kTailRun - 1) / kTailRun;
    while (m_tailBlocks.size() < blocks)
        m_tailBlocks.push_back(takeBlock());
    // Blocks below the streamed bytes hold nothing; those after them are in memory.
    for (size_t i = m_streamed / kTailRun; i < blocks; ++i)
        if (!m_tailBlocks[i])
            m_tailBlocks[i] = takeBlock();
}

void OverlayFile::copyIntoTail(size_t at, const uint8_t *bytes, size_t n)
{
    if (at < m_streamed) {
        const size_t k = std::min(n, m_streamed - at);
        m_wroteBase = true;
        m_base->writeAt(m_tailStart + at, bytes, k);
        at += k;
        bytes += k;
        n -= k;
    }
    eachTailRun(at, n, [bytes](uint8_t *run, size_t k, size_t done) { std::memcpy(run, bytes + done, k); });
}

void OverlayFile::copyFromTail(size_t at, uint8_t *out, size_t n)
{
    if (at < m_streamed) {
        const size_t k = std::min(n, m_streamed - at);
        const size_t got = m_base->readAt(m_tailStart + at, out, k);
        std::memset(out + got, 0, k - got);
        at += k;
        out += k;
        n -= k;
    }
    eachTailRun(at, n, [out](const uint8_t *run, size_t k, size_t done) { std::memcpy(out + done, run, k); });
}

void OverlayFile::zeroTail(size_t at, size_t n)
{
    static const std::array<uint8_t, 64 * 1024> kZeros{};
    while (at < m_streamed && n > 0) {
        const size_t k = std::min({n, m_streamed - at, kZeros.size()});
        copyIntoTail(at, kZeros.data(), k);
        at += k;
        n -= k;
    }
    eachTailRun(at, n, [](uint8_t *run, size_t k, size_t) { std::memset(run, 0, k); });
}

void OverlayFile::streamTail()
{
    // Only while the change cuts nothing of the base file: the journal then writes the tail
    // straight into the file at the commit, and these bytes are the first of it.
    if (!m_stream || m_lowWater < m_baseSize)
        return;
    while (m_tailSize >= m_streamed + kTailRun + kStreamWindow) {
        BulkBlock &block = m_tailBlocks[m_streamed / kTailRun];
        m_wroteBase = true;
        m_base->writeAt(m_tailStart + m_streamed, block.get(), kTailRun);
        m_spareBlocks.push_back(std::move(block));
        m_streamed += kTailRun;
    }
}

const uint8_t *OverlayFile::tailRun(size_t at, size_t &length) const noexcept
{
    const size_t within = at % kTailRun;
    length = std::min(m_tailSize - at, kTailRun - within);
    return m_tailBlocks[at / kTailRun].get() + within;
}

void OverlayFile::rememberTail(uint64_t offset, uint64_t n)
{
    if (!m_marked)
        return;
    const uint64_t end = std::min({offset + n, m_markSize, m_tailStart + m_tailSize});
    if (end <= offset)
        return;
    m_tailUndo.emplace_back(offset, end - offset);
    const size_t kept = m_tailUndoBytes.size();
    m_tailUndoBytes.resize(kept + static_cast<size_t>(end - offset));
    copyFromTail(static_cast<size_t>(offset - m_tailStart), m_tailUndoBytes.data() + kept, static_cast<size_t>(end - offset));
}

void OverlayFile::remember(uint64_t number)
{
    if (!m_marked)
        return;
    if (m_undoCount <= kUndoScan) {
        for (size_t i = 0; i < m_undoCount; ++i)
            if (m_undo[i].number == number)
                return;
    } else if (m_undoPages.count(number) != 0) {
        return;
    }
    auto it = m_pages.find(number);
    // Entries of earlier steps are reused as they are: only what is kept gets written.
    if (m_undoCount == m_undo.size())
        m_undo.emplace_back();
    Undo &undo = m_undo[m_undoCount++];
    undo.number = number;
    undo.kept = it != m_pages.end();
    if (undo.kept)
        undo.page = it->second;
    if (m_undoCount > kUndoScan) {
        if (m_undoPages.empty())
            for (size_t i = 0; i < m_undoCount; ++i)
                m_undoPages.insert(m_undo[i].number);
        else
            m_undoPages.insert(number);
    }
}

void OverlayFile::readBase(uint64_t offset, uint8_t *out, size_t n)
{
    // Bytes that the change cut away read as zeros (as a file cut and grown again does).
    std::memset(out, 0, n);
    if (offset >= m_lowWater)
        return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, m_lowWater - offset));
    m_base->readAt(offset, out, want);
}

OverlayFile::Page &OverlayFile::page(uint64_t number)
{
    auto it = m_pages.find(number);
    if (it != m_pages.end())
        return it->second;
    Page &p = m_pages[number];
    const uint64_t start = number * kPageSize;
    readBase(start, p.data(), kPageSize);
    // Bytes past the change's own end of file are not part of the page.
    if (start + kPageSize > m_size) {
        const size_t keep = start >= m_size ? 0 : static_cast<size_t>(m_size - start);
        std::fill(p.begin() + keep, p.end(), 0);
    }
    return p;
}

size_t OverlayFile::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (!m_active)
        return m_base->readAt(offset, buffer, n);
    if (offset >= m_size)
        return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
    auto *out = static_cast<uint8_t *>(buffer);
    // The part past the tail's start comes from the tail, the rest from pages or the base file.
    const size_t below = offset >= m_tailStart ? 0 : static_cast<size_t>(std::min<uint64_t>(count, m_tailStart - offset));
    if (below < count)
        copyFromTail(static_cast<size_t>(offset + below - m_tailStart), out + below, count - below);
    size_t done = 0;
    while (done < below) {
        const uint64_t at = offset + done;
        const uint64_t number = at / kPageSize;
        const size_t within = static_cast<size_t>(at % kPageSize);
        auto it = m_pages.find(number);
        if (it != m_pages.end()) {
            const size_t k = std::min(below - done, kPageSize - within);
            std::memcpy(out + done, it->second.data() + within, k);
            done += k;
            continue;
        }
        // A run of pages the change has not touched: one read from the base file.
        auto next = m_pages.lower_bound(number);
        uint64_t runEnd = offset + below;
        if (next != m_pages.end())
            runEnd = std::min<uint64_t>(runEnd, next->first * kPageSize);
        const size_t k = static_cast<size_t>(runEnd - at);
        readBase(at, out + done, k);
        done += k;
    }
    return count;
}

void OverlayFile::writeAt(uint64_t offset, const void *buffer, size_t n)
{
    if (!m_active) {
        m_base->writeAt(offset, buffer, n);
        return;
    }
    const auto *in = static_cast<const uint8_t *>(buffer);
    const uint64_t end = offset + n;
    const uint64_t oldSize = m_size;
    if (end > m_size) {
        // Growing: bytes between the old end and offset become part of the file (zeros).
        m_size = end;
        if (oldSize % kPageSize != 0 && oldSize < m_tailStart) {
            remember(oldSize / kPageSize);
            auto it = m_pages.find(oldSize / kPageSize);
            if (it != m_pages.end())
                std::fill(it->second.begin() + static_cast<long>(oldSize % kPageSize), it->second.end(), 0);
        }
    }
    const uint64_t pagesEnd = std::min(end, m_tailStart);
    uint64_t at = offset;
    while (at < pagesEnd) {
        const size_t within = static_cast<size_t>(at % kPageSize);
        const size_t k = static_cast<size_t>(std::min<uint64_t>(pagesEnd - at, kPageSize - within));
        remember(at / kPageSize);
        Page &p = page(at / kPageSize);
        std::memcpy(p.data() + within, in + (at - offset), k);
        at += k;
    }
    if (end > m_tailStart) {
        const uint64_t from = std::max(offset, m_tailStart);
        rememberTail(from, std::min(end, oldSize) > from ? std::min(end, oldSize) - from : 0);
        // Bytes over the tail's end are added to it, not zeroed first and then copied.
        const size_t rel = static_cast<size_t>(from - m_tailStart);
        const size_t length = static_cast<size_t>(end - from);
        if (rel > m_tailSize)
            resizeTail(rel); // a gap: zeros
        reserveTail(rel + length);
        copyIntoTail(rel, in + (from - offset), length);
        m_tailSize = std::max(m_tailSize, rel + length);
        streamTail();
    }
}

uint64_t OverlayFile::size()
{
    return m_active ? m_size : m_base->size();
}

void OverlayFile::truncate(uint64_t newSize)
{
    if (!m_active) {
        m_base->truncate(newSize);
        return;
    }
    if (newSize < m_size) {
        m_lowWater = std::min(m_lowWater, newSize);
        const uint64_t firstGone = (newSize + kPageSize - 1) / kPageSize;
        if (m_marked)
            for (auto it = m_pages.lower_bound(firstGone); it != m_pages.end(); ++it)
                remember(it->first);
        m_pages.erase(m_pages.lower_bound(firstGone), m_pages.end());
        if (newSize % kPageSize != 0 && newSize < m_tailStart) {
            remember(newSize / kPageSize);
            auto it = m_pages.find(newSize / kPageSize);
            if (it != m_pages.end())
                std::fill(it->second.begin() + static_cast<long>(newSize % kPageSize), it->second.end(), 0);
        }
        if (m_size > m_tailStart) {
            const uint64_t from = std::max(newSize, m_tailStart);
            rememberTail(from, m_size - from);
        }
    }
    m_size = newSize;
    fitTail();
    // A change that cuts the base file keeps its tail in memory (it is empty now): the journal
    // takes such a tail into its record.
    if (m_lowWater < m_baseSize)
        m_streamed = 0;
}

void OverlayFile::sync()
{
    // During a change nothing of the file's own bytes has changed (streamed bytes lie past its
    // end); the journal syncs what it must.
    if (!m_active)
        m_base->sync();
}

bool OverlayFile::tryLock(uint64_t offset, uint64_t length, bool exclusive)
{
    return m_base->tryLock(offset, length, exclusive);
}

bool OverlayFile::lockedElsewhere(uint64_t offset, uint64_t length)
{
    return m_base->lockedElsewhere(offset, length);
}

void OverlayFile::unlock(uint64_t offset, uint64_t length)
{
    m_base->unlock(offset, length);
}

} // namespace engine
