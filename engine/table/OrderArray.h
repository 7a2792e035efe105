// SPDX-License-Identifier: MIT
// A sequence of record numbers (the row order's array) kept in blocks of at most a few thousand
// entries, with a Fenwick tree over the block sizes: reading, inserting and erasing at a position
// cost O(log N + block size) instead of the O(N) shift of one flat array.
//
// Layout: m_blocks[0], m_blocks[1], ... hold the entries in sequence; no block is empty and none
// holds more than the block capacity. m_tree is a Fenwick (binary indexed) tree over the block
// sizes: node i (1-based) holds the total size of blocks i - lowbit(i) + 1 .. i, so the position
// of a block's first entry and the block holding a position are each found in O(log blocks).
//
//   - A full block that gains an entry splits into two halves (the tree is built again, O(blocks)
//     once per half a block of inserts).
//   - A block that falls below a quarter of the capacity merges with a neighbour when the two
//     together fill at most half a block; an emptied block goes. The gap between the two
//     thresholds keeps an insert and an erase at one place from splitting and merging in turn.
//   - Appending fills each block whole before the next is made, so an array built by appending
//     takes 4 bytes an entry and one partly filled block; the tree adds 8 bytes a block.
#pragma once

#include "table/FunctionRef.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace engine {

class OrderArray {
public:
    // Entries per block: a block's insert or erase moves at most 8 KiB; 10 million entries take
    // about 5,000 blocks.
    static constexpr size_t kBlockCapacity = 2048;

    // blockCapacity (at least 4) is for tests that cross block boundaries with few entries.
    explicit OrderArray(size_t blockCapacity = kBlockCapacity);
    OrderArray(const OrderArray &) = delete;
    OrderArray &operator=(const OrderArray &) = delete;
    // A moved-from array is empty.
    OrderArray(OrderArray &&other) noexcept;
    OrderArray &operator=(OrderArray &&other) noexcept;

    uint64_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    // The entry at position (below size()); the last entry (the array is not empty).
    uint32_t at(uint64_t position) const;
    uint32_t back() const { return m_blocks.back().back(); }

    // Appends recno: O(1) but once a block, O(log blocks).
    void push_back(uint32_t recno);
    // Appends n entries in order, as n push_back() calls do, a block's worth at a time.
    void append(const uint32_t *recnos, size_t n);
    // Puts recno at position (0 to size()): the entries from there on move one place on.
    void insert(uint64_t position, uint32_t recno);
    // Takes out the entry at position (below size()); allocates nothing, so it never throws.
    void erase(uint64_t position) noexcept;
    // Moves the entry at from to position to of the array as it is without it (0 to size() - 1):
    // the entries between shift by one. If it throws (no memory), the array is as it was.
    void move(uint64_t from, uint64_t to);
    void clear() noexcept;

    // Where the entries for which below holds end, in an array where they all come first (as
    // std::partition_point): O(log N) calls of below. With without, the search is over the array
    // as it would be without the entry at that position (an entry about to move, which may stand
    // out of order), and so is the position it gives.
    uint64_t partitionPoint(FunctionRef<bool(uint32_t recno)> below, std::optional<uint64_t> without = {}) const;
    // The position of the first entry equal to recno, by looking at every entry.
    std::optional<uint64_t> find(uint32_t recno) const;

    // Entries in order, each step O(1).
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t *;
        using reference = const uint32_t &;

        const_iterator() = default;
        reference operator*() const { return (*m_blocks)[m_block][m_offset]; }
        const_iterator &operator++()
        {
            if (++m_offset == (*m_blocks)[m_block].size()) {
                ++m_block;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const noexcept
        {
            return m_block == other.m_block && m_offset == other.m_offset;
        }

    private:
        friend class OrderArray;
        const_iterator(const std::vector<std::vector<uint32_t>> *blocks, size_t block, size_t offset)
            : m_blocks(blocks), m_block(block), m_offset(offset)
        {
        }
        const std::vector<std::vector<uint32_t>> *m_blocks = nullptr;
        size_t m_block = 0;
        size_t m_offset = 0;
    };
    const_iterator begin() const noexcept { return {&m_blocks, 0, 0}; }
    const_iterator end() const noexcept { return {&m_blocks, m_blocks.size(), 0}; }
    // The iterator standing at position (0 to size()).
    const_iterator iteratorAt(uint64_t position) const;

    // Every entry in order (tests and checks).
    std::vector<uint32_t> toVector() const;
    // Entries the blocks have room for (their allocated capacity), and the block count.
    uint64_t capacity() const noexcept;
    size_t blockCount() const noexcept { return m_blocks.size(); }
    size_t blockCapacity() const noexcept { return m_capacity; }

private:
    // A position as a block and an offset in it.
    struct Place {
        size_t block;
        size_t offset;
    };
    // The block holding position (below size()), by descending the tree.
    Place locate(uint64_t position) const noexcept;
    // The total size of the first count blocks.
    uint64_t blocksBefore(size_t count) const noexcept;
    // Adds delta (wrapping: minus one as its two's complement) to block's size in the tree.
    void addToBlock(size_t block, uint64_t delta) noexcept;
    // Builds the tree again from the block sizes after blocks were split, merged or removed; it
    // never grows the tree's storage beyond what split() reserved.
    void rebuildTree() noexcept;
    // Splits the full block at index block into two halves.
    void split(size_t block);
    // Merges the small block at index block with a neighbour if the two fit in half a block.
    void mergeSmall(size_t block) noexcept;

    size_t m_capacity;
    uint64_t m_size = 0;
    std::vector<std::vector<uint32_t>> m_blocks;
    std::vector<uint64_t> m_tree; // node i + 1 of the Fenwick tree at index i
};

} // namespace engine
