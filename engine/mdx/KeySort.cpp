// SPDX-License-Identifier: MIT
// The rebuild's sort in runs: a run sorted in memory, written out when others follow it, and
// the k-way merge of the written runs through a heap of cursors, each with a small buffer.
#include "mdx/KeySort.h"

#include "EngineError.h"
#include "mdx/MdxKey.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace engine::mdx {

namespace {

constexpr size_t kDefaultRunBytes = size_t(64) << 20;
constexpr size_t kIoChunk = size_t(1) << 20; // bytes written or read back at a time
std::atomic<size_t> g_runBytes{0};

} // namespace

size_t sortRunBytes()
{
    const size_t set = g_runBytes.load(std::memory_order_relaxed);
    return set ? set : kDefaultRunBytes;
}

void setSortRunBytes(size_t bytes)
{
    g_runBytes.store(bytes, std::memory_order_relaxed);
}

// What the run's sort moves: the record, the key's place in the run, and for a character key
// its first 16 bytes as two big-endian numbers, so that most comparisons never reach the keys,
// far apart in memory in a large run.
struct SortEntry {
    uint64_t high = 0, low = 0;
    uint32_t recno = 0;
    uint32_t index = 0;
};

struct KeySort::Run {
    uint64_t offset = 0; // where its entries start in the file
    uint64_t bytes = 0;
};

struct KeySort::Cursor {
    uint64_t offset = 0; // the next bytes of its run still in the file
    uint64_t end = 0;
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    size_t filled = 0;
    const uint8_t *key = nullptr;
    uint32_t recno = 0;
};

KeySort::KeySort(char keyType, size_t keyLength, bool descending, std::string folder, size_t runBytes)
    : m_type(keyType), m_length(keyLength), m_descending(descending), m_folder(std::move(folder)),
      m_runBytes(runBytes),
      // A run's entry costs its key, its record number, the sort's entry and its place in the
      // order, all held at once while the run is sorted.
      m_runEntries(std::max<size_t>(1, runBytes / (keyLength + 2 * sizeof(uint32_t) + sizeof(SortEntry))))
{
}

KeySort::~KeySort() = default;

size_t KeySort::runsWritten() const
{
    return m_runs.size();
}

int KeySort::compareKeys(const uint8_t *a, const uint8_t *b) const
{
    const int c = mdx::compareKeys(m_type, a, b, m_length);
    return m_descending ? -c : c;
}

void KeySort::add(const uint8_t *key, uint32_t recno)
{
    if (m_recnos.size() == m_runEntries)
        writeRun();
    if (m_recnos.size() == m_recnos.capacity()) {
        // Grown by hand so that a full run never holds more room than its share.
        const size_t room = std::min(m_runEntries, std::max<size_t>(1024, m_recnos.size() * 2));
        m_recnos.reserve(room);
        m_keys.reserve(room * m_length);
    }
    m_keys.insert(m_keys.end(), key, key + m_length);
    m_recnos.push_back(recno);
}

void KeySort::sortRun()
{
    const size_t count = m_recnos.size();
    const bool bytes = m_type != 'N' && m_type != 'D';
    const uint8_t *base = m_keys.data();
    const size_t length = m_length;
    std::vector<SortEntry> order(count);
    for (size_t k = 0; k < count; ++k) {
        SortEntry &e = order[k];
        e.recno = m_recnos[k];
        e.index = static_cast<uint32_t>(k);
        if (bytes) {
            uint8_t prefix[16] = {};
            std::memcpy(prefix, base + k * length, std::min<size_t>(length, 16));
            std::memcpy(&e.high, prefix, 8);
            std::memcpy(&e.low, prefix + 8, 8);
            e.high = __builtin_bswap64(e.high);
            e.low = __builtin_bswap64(e.low);
        }
    }
    const char type = m_type;
    const bool descending = m_descending;
    std::sort(order.begin(), order.end(), [&](const SortEntry &a, const SortEntry &b) {
        int c = 0;
        if (!bytes)
            c = mdx::compareKeys(type, base + size_t(a.index) * length, base + size_t(b.index) * length, length);
        else if (a.high != b.high)
            c = a.high < b.high ? -1 : 1;
        else if (a.low != b.low)
            c = a.low < b.low ? -1 : 1;
        else if (length > 16)
            c = std::memcmp(base + size_t(a.index) * length + 16, base + size_t(b.index) * length + 16, length - 16);
        if (descending)
            c = -c;
        return c != 0 ? c < 0 : a.recno < b.recno;
    });
    m_order.resize(count);
    for (size_t k = 0; k < count; ++k)
        m_order[k] = order[k].index;
}

void KeySort::writeRun()
{
    sortRun();
    if (!m_file)
        m_file = TempFile::create(m_folder);
    const size_t entryBytes = m_length + sizeof(uint32_t);
    const size_t perChunk = std::max<size_t>(1, kIoChunk / entryBytes);
    std::vector<uint8_t> chunk;
    chunk.reserve(perChunk * entryBytes);
    Run run;
    run.offset = m_file->size();
    for (const uint32_t index : m_order) {
        const uint8_t *key = m_keys.data() + size_t(index) * m_length;
        chunk.insert(chunk.end(), key, key + m_length);
        uint8_t number[sizeof(uint32_t)];
        std::memcpy(number, &m_recnos[index], sizeof number);
        chunk.insert(chunk.end(), number, number + sizeof number);
        if (chunk.size() == perChunk * entryBytes) {
            m_file->append(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    m_file->append(chunk.data(), chunk.size());
    run.bytes = m_file->size() - run.offset;
    m_runs.push_back(run);
    m_keys.clear();
    m_recnos.clear();
    m_order.clear();
}

void KeySort::finish()
{
    if (m_runs.empty()) {
        sortRun();
        return;
    }
    if (!m_recnos.empty())
        writeRun();
    m_keys = {};
    m_recnos = {};
    m_order = {};
    startMerge();
}

bool KeySort::before(const Cursor &a, const Cursor &b) const
{
    const int c = compareKeys(a.key, b.key);
    return c != 0 ? c < 0 : a.recno < b.recno;
}

void KeySort::startMerge()
{
    // The buffers share the run's room, a whole number of entries each, at most a chunk.
    const size_t entryBytes = m_length + sizeof(uint32_t);
    const size_t share = std::min(kIoChunk, m_runBytes / m_runs.size());
    const size_t bufferBytes = std::max<size_t>(1, share / entryBytes) * entryBytes;
    m_cursors.resize(m_runs.size());
    for (size_t i = 0; i < m_runs.size(); ++i) {
        Cursor &c = m_cursors[i];
        c.offset = m_runs[i].offset;
        c.end = m_runs[i].offset + m_runs[i].bytes;
        c.buffer.resize(static_cast<size_t>(std::min<uint64_t>(bufferBytes, m_runs[i].bytes)));
        c.pos = 0;
        c.filled = 0;
    }
    m_merging = true;
    auto later = [&](size_t a, size_t b) { return before(m_cursors[b], m_cursors[a]); };
    for (size_t i = 0; i < m_cursors.size(); ++i) {
        Cursor &c = m_cursors[i];
        // Every written run holds at least one entry: step onto it.
        c.pos = 0;
        c.filled = m_file->readAt(c.offset, c.buffer.data(), c.buffer.size());
        if (c.filled != c.buffer.size()) {
            EngineError error(Msg::SortSpaceFailed, {std::strerror(EIO)});
            error.with(Msg::CtxFolder, m_folder);
            throw error;
        }
        c.offset += c.filled;
        c.key = c.buffer.data();
        std::memcpy(&c.recno, c.buffer.data() + m_length, sizeof c.recno);
        m_heap.push_back(i);
        std::push_heap(m_heap.begin(), m_heap.end(), later);
    }
}

bool KeySort::next(const uint8_t *&key, uint32_t &recno)
{
    if (!m_merging) {
        if (m_at >= m_order.size())
            return false;
        const uint32_t index = m_order[m_at++];
        key = m_keys.data() + size_t(index) * m_length;
        recno = m_recnos[index];
        return true;
    }
    const size_t entryBytes = m_length + sizeof(uint32_t);
    auto later = [&](size_t a, size_t b) { return before(m_cursors[b], m_cursors[a]); };
    if (m_advance) {
        m_advance = false;
        std::pop_heap(m_heap.begin(), m_heap.end(), later);
        Cursor &c = m_cursors[m_heap.back()];
        c.pos += entryBytes;
        if (c.pos >= c.filled && c.offset < c.end) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(c.buffer.size(), c.end - c.offset));
            c.filled = m_file->readAt(c.offset, c.buffer.data(), want);
            if (c.filled != want) {
                EngineError error(Msg::SortSpaceFailed, {std::strerror(EIO)});
                error.with(Msg::CtxFolder, m_folder);
                throw error;
            }
            c.offset += c.filled;
            c.pos = 0;
        }
        if (c.pos < c.filled) {
            c.key = c.buffer.data() + c.pos;
            std::memcpy(&c.recno, c.key + m_length, sizeof c.recno);
            std::push_heap(m_heap.begin(), m_heap.end(), later);
        } else {
            m_heap.pop_back();
            c.buffer = {};
        }
    }
    if (m_heap.empty())
        return false;
    const Cursor &top = m_cursors[m_heap.front()];
    key = top.key;
    recno = top.recno;
    m_advance = true;
    return true;
}

} // namespace engine::mdx
