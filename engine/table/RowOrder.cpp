// SPDX-License-Identifier: MIT
// The row order: the array of live record numbers in the chosen order, its lazy walk, positions
// and where keys go (see RowOrder.h; the array itself is OrderArray.h).
#include "table/RowOrder.h"

#include <algorithm>

namespace engine {

void RowOrder::rebuild(Source &source)
{
    m_addedKey.reset();
    m_walker.reset();
    m_seen.clear();
    m_rows.clear();
    const uint32_t count = source.records();
    if (!m_tag) {
        OrderArray rows(m_rows.blockCapacity());
        source.visitRecords([&rows](uint32_t recno, bool live) {
            if (live)
                rows.push_back(recno);
        });
        m_rows = std::move(rows);
        return;
    }
    // An entry naming a record beyond the table makes the walk fail as damage of the index.
    m_walker = source.walk(*m_tag, count);
    m_seen.assign(static_cast<size_t>(count) + 1, false);
}

bool RowOrder::walkAtOnce(Source &source)
{
    return m_walker && source.records() <= kEagerRecords;
}

void RowOrder::walk(Source &source, uint64_t want)
{
    if (!m_walker)
        return;
    const uint32_t count = source.records();
    try {
        uint32_t recno = 0;
        if (want == kAllRows) {
            // The rest at once: the deletion flags in one sequential pass, not one read each.
            // The records met so far become the records still due: live and not met yet, so that
            // each entry of the walk costs one look (0 stays out, as does a record met twice: an
            // index that disagrees with the data, which check() reports).
            std::vector<bool> due = std::move(m_seen);
            due.resize(static_cast<size_t>(count) + 1, false);
            source.visitRecords([&due](uint32_t r, bool isLive) { due[r] = isLive && !due[r]; });
            due[0] = false;
            // The entries a leaf at a time, and those due appended together.
            uint32_t entries[kWalkRun];
            while (const size_t got = m_walker->nextRecords(entries, kWalkRun)) {
                size_t kept = 0;
                for (size_t i = 0; i < got; ++i) {
                    const uint32_t r = entries[i];
                    // The walker refuses records beyond the count it was given.
                    if (r <= count && due[r]) {
                        due[r] = false;
                        entries[kept++] = r;
                    }
                }
                m_rows.append(entries, kept);
            }
        } else {
            while (m_rows.size() <= want) {
                if (!m_walker->next(recno)) {
                    m_walker.reset();
                    break;
                }
                if (recno == 0 || recno > count || m_seen[recno])
                    continue;
                m_seen[recno] = true;
                if (source.isLive(recno))
                    m_rows.push_back(recno);
            }
            if (m_walker)
                return;
        }
    } catch (...) {
        // A damaged tree: the next rebuild walks it again from the start.
        stopWalk();
        throw;
    }
    stopWalk();
    m_seen.shrink_to_fit();
}

void RowOrder::stopWalk() noexcept
{
    m_walker.reset();
    m_seen.clear();
}

uint64_t RowOrder::estimatedSize(Source &source)
{
    if (m_walker)
        return std::max<uint64_t>(m_rows.size(), source.records());
    return m_rows.size();
}

std::optional<uint64_t> RowOrder::find(Source &source, uint32_t recno, const std::string *key)
{
    if (!m_tag) {
        const uint64_t at = m_rows.partitionPoint([recno](uint32_t row) { return row < recno; });
        if (at < m_rows.size() && m_rows.at(at) == recno)
            return at;
        return std::nullopt;
    }
    if (!m_rows.empty() && m_rows.back() == recno)
        return m_rows.size() - 1; // the record added last, as a search's results are
    if (key) {
        // The first row whose key is not below the record's, then along the equal keys (other
        // programs put equal keys in the order they were added, not by record number), in windows
        // that double: a window's record numbers are compared first, reading nothing, then the
        // key of its last row says whether the run of equal keys goes on past it. A run of r rows
        // costs O(log r) key reads, not r (a common key has hundreds of rows in a large table).
        // A record found in a window past the run's end stands there all the same: each record
        // is in the array once.
        const size_t tag = *m_tag;
        auto sameKey = [&](uint32_t row) { return source.compare(tag, source.keyOf(tag, row), 0, *key, 0) == 0; };
        uint64_t begin = m_rows.partitionPoint(
            [&](uint32_t row) { return source.compare(tag, source.keyOf(tag, row), 0, *key, 0) < 0; });
        for (uint64_t width = 8; begin < m_rows.size(); width *= 2) {
            const uint64_t end = std::min(m_rows.size(), begin + width);
            uint64_t i = begin;
            for (auto it = m_rows.iteratorAt(begin); i < end; ++it, ++i)
                if (*it == recno)
                    return i;
            if (end == m_rows.size() || !sameKey(m_rows.at(end - 1)))
                break;
            begin = end;
        }
    }
    // The index disagrees with the data (or the key cannot be made): look at every row.
    return m_rows.find(recno);
}

uint64_t RowOrder::insertPosition(Source &source, uint32_t recno, const std::string &key,
                                  std::optional<size_t> without)
{
    const size_t tag = *m_tag;
    // The order as it would be without the row at `without` (a row about to move).
    const uint64_t size = m_rows.size() - (without ? 1 : 0);
    // Records added in tag order (a copy, a search's results) go after the last row.
    if (size == 0)
        return 0;
    // Its last row: the array's, or the one before that when the last is the row about to move.
    const uint64_t lastAt = m_rows.size() - 1 - (without && *without == m_rows.size() - 1 ? 1 : 0);
    const uint32_t last = m_rows.at(lastAt);
    // The key added last is looked at where it is kept, not copied (a batch adds row after row).
    std::string readKey;
    const std::string &lastKey =
        m_addedKey && m_addedKey->first == last ? m_addedKey->second : (readKey = source.keyOf(tag, last));
    if (source.compare(tag, lastKey, last, key, recno) <= 0)
        return size;
    return m_rows.partitionPoint(
        [&](uint32_t row) { return source.compare(tag, source.keyOf(tag, row), row, key, recno) <= 0; }, without);
}

uint64_t RowOrder::add(Source &source, uint32_t recno, std::string key)
{
    if (!m_tag) {
        m_rows.push_back(recno);
        return m_rows.size() - 1;
    }
    const uint64_t at = insertPosition(source, recno, key);
    m_rows.insert(at, recno);
    m_addedKey.emplace(recno, std::move(key));
    return at;
}

uint64_t RowOrder::rekey(Source &source, uint32_t recno, std::optional<uint64_t> oldRow, const std::string &key)
{
    if (!oldRow) {
        const uint64_t at = insertPosition(source, recno, key);
        m_rows.insert(at, recno);
        return at;
    }
    // The row moves from its old place to its new one: only the rows in between shift.
    const uint64_t at = insertPosition(source, recno, key, *oldRow);
    m_rows.move(*oldRow, at);
    return at;
}

void RowOrder::erase(uint64_t position)
{
    m_rows.erase(position);
}

void RowOrder::clear() noexcept
{
    m_rows.clear();
}

} // namespace engine
