// SPDX-License-Identifier: MIT
// The row order's array of record numbers: blocks, the Fenwick tree over their sizes, splits
// and merges (see OrderArray.h).
#include "table/OrderArray.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace engine {

namespace {

// The lowest set bit of i: the span of Fenwick tree node i.
size_t lowBit(size_t i) noexcept
{
    return i & (~i + 1);
}

} // namespace

OrderArray::OrderArray(size_t blockCapacity) : m_capacity(std::max<size_t>(blockCapacity, 4)) {}

OrderArray::OrderArray(OrderArray &&other) noexcept
    : m_capacity(other.m_capacity), m_size(std::exchange(other.m_size, 0)), m_blocks(std::move(other.m_blocks)),
      m_tree(std::move(other.m_tree))
{
    other.m_blocks.clear();
    other.m_tree.clear();
}

OrderArray &OrderArray::operator=(OrderArray &&other) noexcept
{
    if (this != &other) {
        m_capacity = other.m_capacity;
        m_size = std::exchange(other.m_size, 0);
        m_blocks = std::move(other.m_blocks);
        m_tree = std::move(other.m_tree);
        other.m_blocks.clear();
        other.m_tree.clear();
    }
    return *this;
}

uint32_t OrderArray::at(uint64_t position) const
{
    const Place place = locate(position);
    return m_blocks[place.block][place.offset];
}

void OrderArray::push_back(uint32_t recno)
{
    if (!m_blocks.empty() && m_blocks.back().size() < m_capacity) {
        m_blocks.back().push_back(recno);
        addToBlock(m_blocks.size() - 1, 1); // the last block's node only: no node lies above it
        ++m_size;
        return;
    }
    std::vector<uint32_t> block;
    if (!m_blocks.empty())
        block.reserve(m_capacity); // the array grows past a block: this one fills too
    block.push_back(recno);
    // The new node n spans blocks n - lowbit(n) + 1 to n: the new block and the last of those
    // before it, whose total is every entry so far less the blocks before the span.
    const size_t n = m_blocks.size() + 1;
    m_tree.push_back(1 + m_size - blocksBefore(n - lowBit(n)));
    try {
        m_blocks.push_back(std::move(block));
    } catch (...) {
        m_tree.pop_back();
        throw;
    }
    ++m_size;
}

void OrderArray::append(const uint32_t *recnos, size_t n)
{
    while (n > 0) {
        if (m_blocks.empty() || m_blocks.back().size() == m_capacity) {
            push_back(*recnos++); // a new block, with its node in the tree
            --n;
            continue;
        }
        std::vector<uint32_t> &last = m_blocks.back();
        const size_t take = std::min(n, m_capacity - last.size());
        // Growing as push_back() would, never past a block's capacity.
        if (last.capacity() < last.size() + take)
            last.reserve(std::min(m_capacity, std::max(2 * last.size(), last.size() + take)));
        last.insert(last.end(), recnos, recnos + take);
        addToBlock(m_blocks.size() - 1, take);
        m_size += take;
        recnos += take;
        n -= take;
    }
}

void OrderArray::insert(uint64_t position, uint32_t recno)
{
    if (position == m_size) {
        push_back(recno);
        return;
    }
    Place place = locate(position);
    if (m_blocks[place.block].size() == m_capacity) {
        split(place.block);
        const size_t half = m_capacity / 2;
        if (place.offset >= half) {
            ++place.block;
            place.offset -= half;
        }
    }
    std::vector<uint32_t> &block = m_blocks[place.block];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(place.offset), recno);
    addToBlock(place.block, 1);
    ++m_size;
}

void OrderArray::erase(uint64_t position) noexcept
{
    const Place place = locate(position);
    std::vector<uint32_t> &block = m_blocks[place.block];
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(place.offset));
    addToBlock(place.block, ~uint64_t(0)); // minus one
    --m_size;
    if (block.empty()) {
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(place.block));
        rebuildTree();
    } else if (block.size() < m_capacity / 4) {
        mergeSmall(place.block);
    }
}

void OrderArray::move(uint64_t from, uint64_t to)
{
    if (from == to)
        return;
    // Within one block (the places it holds, less the entry, plus the one it leaves): a rotation.
    const Place place = locate(from);
    const uint64_t start = from - place.offset;
    std::vector<uint32_t> &block = m_blocks[place.block];
    if (to >= start && to < start + block.size()) {
        const auto entries = block.begin();
        const auto a = static_cast<std::ptrdiff_t>(place.offset);
        const auto b = static_cast<std::ptrdiff_t>(to - start);
        if (b < a)
            std::rotate(entries + b, entries + a, entries + a + 1);
        else
            std::rotate(entries + a, entries + a + 1, entries + b + 1);
        return;
    }
    // Across blocks: the entry goes in first (which may fail for memory, leaving the old place),
    // then leaves its old place; positions before the old place are the same in both arrays.
    const uint32_t recno = m_blocks[place.block][place.offset];
    if (to > from) {
        insert(to + 1, recno);
        erase(from);
    } else {
        insert(to, recno);
        erase(from + 1);
    }
}

void OrderArray::clear() noexcept
{
    m_blocks.clear();
    m_tree.clear();
    m_size = 0;
}

uint64_t OrderArray::partitionPoint(FunctionRef<bool(uint32_t recno)> below, std::optional<uint64_t> without) const
{
    // The entry at `without` is read as a copy of the one before it (as below when it is the
    // first), so the array stays partitioned and the point found is one more than in the array
    // without it exactly when it lies after `without`.
    const Place skipped = without ? locate(*without) : Place{SIZE_MAX, 0};
    auto holds = [&](size_t block, size_t offset) {
        if (block == skipped.block && offset == skipped.offset) {
            if (*without == 0)
                return true;
            if (offset > 0) {
                --offset;
            } else {
                --block;
                offset = m_blocks[block].size() - 1;
            }
        }
        return below(m_blocks[block][offset]);
    };
    // The first block whose last entry does not hold, then the first entry in it that does not.
    size_t lo = 0;
    size_t hi = m_blocks.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (holds(mid, m_blocks[mid].size() - 1))
            lo = mid + 1;
        else
            hi = mid;
    }
    uint64_t point = m_size;
    if (lo < m_blocks.size()) {
        const size_t block = lo;
        lo = 0;
        hi = m_blocks[block].size() - 1; // the last entry does not hold
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (holds(block, mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        point = blocksBefore(block) + lo;
    }
    if (without && point > *without)
        --point;
    return point;
}

std::optional<uint64_t> OrderArray::find(uint32_t recno) const
{
    uint64_t start = 0;
    for (const std::vector<uint32_t> &block : m_blocks) {
        const auto it = std::find(block.begin(), block.end(), recno);
        if (it != block.end())
            return start + static_cast<uint64_t>(it - block.begin());
        start += block.size();
    }
    return std::nullopt;
}

OrderArray::const_iterator OrderArray::iteratorAt(uint64_t position) const
{
    if (position >= m_size)
        return end();
    const Place place = locate(position);
    return {&m_blocks, place.block, place.offset};
}

std::vector<uint32_t> OrderArray::toVector() const
{
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(m_size));
    for (const std::vector<uint32_t> &block : m_blocks)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

uint64_t OrderArray::capacity() const noexcept
{
    uint64_t total = 0;
    for (const std::vector<uint32_t> &block : m_blocks)
        total += block.capacity();
    return total;
}

OrderArray::Place OrderArray::locate(uint64_t position) const noexcept
{
    // The most blocks whose total is not above position, one bit of their count at a time from
    // the highest: the block after them holds position.
    size_t count = 0;
    uint64_t rest = position;
    for (size_t step = std::bit_floor(m_tree.size()); step != 0; step >>= 1) {
        if (count + step <= m_tree.size() && m_tree[count + step - 1] <= rest) {
            count += step;
            rest -= m_tree[count - 1];
        }
    }
    return {count, static_cast<size_t>(rest)};
}

uint64_t OrderArray::blocksBefore(size_t count) const noexcept
{
    uint64_t total = 0;
    for (size_t i = count; i > 0; i -= lowBit(i))
        total += m_tree[i - 1];
    return total;
}

void OrderArray::addToBlock(size_t block, uint64_t delta) noexcept
{
    for (size_t i = block + 1; i <= m_tree.size(); i += lowBit(i))
        m_tree[i - 1] += delta;
}

void OrderArray::rebuildTree() noexcept
{
    const size_t n = m_blocks.size();
    m_tree.resize(n); // no larger than before, or than split() reserved
    for (size_t i = 0; i < n; ++i)
        m_tree[i] = m_blocks[i].size();
    for (size_t i = 1; i <= n; ++i) {
        const size_t parent = i + lowBit(i);
        if (parent <= n)
            m_tree[parent - 1] += m_tree[i - 1];
    }
}

void OrderArray::split(size_t block)
{
    // Everything that may fail for memory comes first, before the array changes.
    m_tree.reserve(m_blocks.size() + 1);
    const size_t half = m_blocks[block].size() / 2;
    std::vector<uint32_t> tail;
    tail.reserve(m_capacity);
    tail.assign(m_blocks[block].begin() + static_cast<std::ptrdiff_t>(half), m_blocks[block].end());
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(block) + 1, std::move(tail));
    m_blocks[block].resize(half);
    rebuildTree();
}

void OrderArray::mergeSmall(size_t block) noexcept
{
    // The lower of two neighbours takes the upper's entries if they fit in half a block and in
    // what it has allocated already (a merge is never worth an allocation that may fail).
    auto fits = [this](size_t lower) {
        const size_t total = m_blocks[lower].size() + m_blocks[lower + 1].size();
        return total <= m_capacity / 2 && total <= m_blocks[lower].capacity();
    };
    size_t lower = 0;
    if (block + 1 < m_blocks.size() && fits(block))
        lower = block;
    else if (block > 0 && fits(block - 1))
        lower = block - 1;
    else
        return;
    std::vector<uint32_t> &into = m_blocks[lower];
    const std::vector<uint32_t> &from = m_blocks[lower + 1];
    into.insert(into.end(), from.begin(), from.end());
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(lower) + 1);
    rebuildTree();
}

} // namespace engine
