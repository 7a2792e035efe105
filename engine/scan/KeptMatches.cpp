// SPDX-License-Identifier: MIT
// The kept copies of a search's matches: keeping them (in memory, then in the scratch file),
// finding one by its number (at once in the expected order, fetching the next ones ahead, or
// through buckets of their numbers), and retiring them.
#include "scan/KeptMatches.h"

#include "dbf/DbfFile.h"

#include <algorithm>
#include <cstring>

namespace engine::scan {

void KeptMatches::start(const DbfFile &dbf)
{
    const size_t length = dbf.header().recordLength;
    const size_t perChunk = std::max<size_t>(1, kBulkBlockBytes / length);
    if (perChunk != m_perChunk)
        m_chunks.clear();
    m_perChunk = perChunk;
    m_length = length;
    m_version = dbf.contentVersion();
    m_memoryLimit = m_memoryBytes;
    m_inMemory = 0;
    m_spill.close();
    m_spillBytes = nullptr;
    m_recnos.clear();
    m_buckets.clear();
    m_order.clear();
    m_place.clear();
    m_next = 0;
}

void KeptMatches::keep(uint32_t recno, const uint8_t *bytes)
{
    if (m_version == 0 || (!m_recnos.empty() && recno <= m_recnos.back()))
        return;
    const size_t index = m_recnos.size();
    if (index == m_inMemory && (index + 1) * m_length <= m_memoryLimit) {
        if (index % m_perChunk == 0 && index / m_perChunk == m_chunks.size())
            m_chunks.push_back(allocateBulkBlock());
        std::memcpy(m_chunks[index / m_perChunk].get() + (index % m_perChunk) * m_length, bytes, m_length);
        ++m_inMemory;
    } else {
        // Past the memory: the pass meets the matches in file order, so the scratch file is
        // written sequentially.
        m_spillBytes = nullptr;
        if (!m_spill.append(bytes, m_length, kMaxSpillBytes))
            return;
    }
    m_recnos.push_back(recno);
    m_buckets.clear();
    m_order.clear();
}

bool KeptMatches::mapSpill()
{
    if (m_inMemory == m_recnos.size() || m_spillBytes)
        return true;
    m_spillBytes = m_spill.map();
    if (m_spillBytes)
        return true;
    // No mapping: those copies go, and their records are read from the table.
    m_recnos.resize(m_inMemory);
    m_spill.close();
    m_buckets.clear();
    m_order.clear();
    m_place.clear();
    m_next = 0;
    return false;
}

void KeptMatches::forget() noexcept
{
    m_version = 0;
    m_inMemory = 0;
    m_spill.close();
    m_spillBytes = nullptr;
    std::vector<uint32_t>().swap(m_recnos);
    std::vector<uint32_t>().swap(m_buckets);
    std::vector<BulkBlock>().swap(m_chunks);
    std::vector<ExpectedRead>().swap(m_order);
    std::vector<uint32_t>().swap(m_place);
    m_next = 0;
}

void KeptMatches::makeBuckets()
{
    const uint32_t last = m_recnos.back();
    m_shift = 0;
    while ((uint64_t(last) >> m_shift) + 1 > m_recnos.size())
        ++m_shift;
    m_buckets.assign((size_t(last) >> m_shift) + 2, 0);
    size_t index = 0;
    for (size_t b = 0; b < m_buckets.size(); ++b) {
        const uint64_t low = uint64_t(b) << m_shift;
        while (index < m_recnos.size() && m_recnos[index] < low)
            ++index;
        m_buckets[b] = static_cast<uint32_t>(index);
    }
}

size_t KeptMatches::indexOf(uint32_t recno)
{
    if (m_recnos.empty() || recno > m_recnos.back())
        return SIZE_MAX;
    if (m_buckets.empty())
        makeBuckets();
    const size_t bucket = static_cast<size_t>(uint64_t(recno) >> m_shift);
    const auto from = m_recnos.begin() + m_buckets[bucket];
    const auto to = m_recnos.begin() + m_buckets[bucket + 1];
    const auto it = std::lower_bound(from, to, recno);
    if (it == to || *it != recno)
        return SIZE_MAX;
    return static_cast<size_t>(it - m_recnos.begin());
}

const uint8_t *KeptMatches::find(const DbfFile &dbf, uint32_t recno)
{
    if (m_version != dbf.contentVersion() || m_recnos.empty())
        return nullptr;
    mapSpill();
    if (m_next < m_order.size()) {
        const ExpectedRead &expected = m_order[m_next];
        if (expected.recno == recno) {
            ++m_next;
            fetchAhead();
            return image(expected.index);
        }
        // The record read last, read again.
        if (m_next > 0 && m_order[m_next - 1].recno == recno)
            return image(m_order[m_next - 1].index);
    }
    const size_t index = indexOf(recno);
    if (index == SIZE_MAX)
        return nullptr;
    if (!m_order.empty()) {
        // Out of the expected order: expect the reads to go on from here.
        m_next = m_place[index] + 1;
        fetchAhead();
    }
    return image(index);
}

void KeptMatches::fetchAhead() const noexcept
{
    // Two records ahead: a read and what the reader does with it take longer than fetching a
    // record's cache lines from memory.
    constexpr size_t kAhead = 2;
    if (m_next + kAhead - 1 >= m_order.size())
        return;
    const uint8_t *bytes = image(m_order[m_next + kAhead - 1].index);
    for (size_t at = 0; at < m_length; at += 64)
        __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + m_length - 1);
}

void KeptMatches::expectReads(const std::vector<uint32_t> &recnos)
{
    mapSpill();
    m_order.clear();
    m_next = 0;
    constexpr uint32_t kNowhere = UINT32_MAX;
    m_place.assign(m_recnos.size(), kNowhere);
    for (const uint32_t recno : recnos) {
        const size_t index = indexOf(recno);
        if (index == SIZE_MAX || m_place[index] != kNowhere)
            continue;
        m_place[index] = static_cast<uint32_t>(m_order.size());
        m_order.push_back({recno, static_cast<uint32_t>(index)});
    }
    // A copy missing from the order is found by its number; reads go on from the start.
    for (uint32_t &place : m_place)
        if (place == kNowhere)
            place = static_cast<uint32_t>(m_order.size());
    if (m_order.empty())
        m_place.clear();
}

bool KeptMatches::read(const DbfFile &dbf, uint32_t recno, uint8_t *out)
{
    const uint8_t *copy = find(dbf, recno);
    if (!copy)
        return false;
    std::memcpy(out, copy, m_length);
    return true;
}

void KeptMatches::refresh(const DbfFile &dbf, uint32_t recno, const uint8_t *bytes)
{
    if (m_version != dbf.contentVersion())
        return;
    const size_t index = indexOf(recno);
    if (index == SIZE_MAX)
        return;
    if (index < m_inMemory)
        std::memcpy(m_chunks[index / m_perChunk].get() + (index % m_perChunk) * m_length, bytes, m_length);
    else if (!m_spill.write((index - m_inMemory) * m_length, bytes, m_length))
        forget(); // a copy that cannot take the fresh bytes must not stand
}

} // namespace engine::scan
