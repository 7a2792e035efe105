// SPDX-License-Identifier: MIT
// The MDX pager's read cache: the blocks last read or written, by page, the least recently used
// pushed out past a fixed count. A cache of no blocks is the plain version (every read goes to
// the file), which a test compares the cached pager with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::mdx {

using Block = std::shared_ptr<const std::vector<uint8_t>>;

class MdxBlockCache
{
public:
    explicit MdxBlockCache(size_t capacity) : m_capacity(capacity) {}

    // The block at page, made the most recently used; nullptr when it is not held.
    Block find(uint32_t page);
    // Holds block as the one at page, the most recently used.
    void put(uint32_t page, Block block);
    // Drops the block at page, if held.
    void erase(uint32_t page);
    void clear();

private:
    using Entries = std::list<std::pair<uint32_t, Block>>; // most recent first
    size_t m_capacity;
    Entries m_lru;
    std::unordered_map<uint32_t, Entries::iterator> m_pages;
};

} // namespace engine::mdx
