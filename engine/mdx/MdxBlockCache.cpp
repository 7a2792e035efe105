// SPDX-License-Identifier: MIT
// The MDX pager's read cache, least recently used out first (MdxBlockCache.h).
#include "mdx/MdxBlockCache.h"

namespace engine::mdx {

Block MdxBlockCache::find(uint32_t page)
{
    const auto it = m_pages.find(page);
    if (it == m_pages.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterator kept in m_pages stays valid
    // and needs no update.
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    return it->second->second;
}

void MdxBlockCache::put(uint32_t page, Block block)
{
    if (m_capacity == 0)
        return;
    const auto it = m_pages.find(page);
    if (it != m_pages.end()) {
        it->second->second = std::move(block);
        m_lru.splice(m_lru.begin(), m_lru, it->second);
        return;
    }
    m_lru.emplace_front(page, std::move(block));
    m_pages[page] = m_lru.begin();
    // With capacity 2 and pages 2, 1 held, putting 3 gives 3, 2, 1 and drops 1. The index entry
    // goes first, since its key is read from the list node.
    if (m_lru.size() > m_capacity) {
        m_pages.erase(m_lru.back().first);
        m_lru.pop_back();
    }
}

void MdxBlockCache::erase(uint32_t page)
{
    const auto it = m_pages.find(page);
    if (it == m_pages.end())
        return;
    m_lru.erase(it->second);
    m_pages.erase(it);
}

void MdxBlockCache::clear()
{
    m_lru.clear();
    m_pages.clear();
}

} // namespace engine::mdx
