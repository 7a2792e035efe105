// SPDX-License-Identifier: MIT
// The edge leaf of a tag's tree: an ascending entry added at its end without a search
// (MdxEdgeLeaf.h).
#include "mdx/MdxEdgeLeaf.h"

#include "mdx/MdxFormat.h"

#include <cstring>

namespace engine::mdx {

const MdxNode *MdxEdgeLeaf::withRoom(const MdxPager &pager, size_t limit) const
{
    // The page number alone is not enough: the stamp must match too, so a leaf whose opening has
    // ended is refused.
    if (!m_leaf || m_leaf->keys() >= limit || !pager.isOpen(m_leaf->page, m_stamp))
        return nullptr;
    return &*m_leaf;
}

void MdxEdgeLeaf::keep(MdxPager &pager, const MdxNode &leaf)
{
    forget(pager);
    m_leaf = leaf;
    m_stamp = pager.open(leaf.page);
}

void MdxEdgeLeaf::forget(MdxPager &pager)
{
    // An opening that has already ended is not this leaf's to close; only the kept copy is dropped
    // then.
    if (m_leaf && pager.isOpen(m_leaf->page, m_stamp))
        pager.close(m_leaf->page);
    m_leaf.reset();
}

void MdxEdgeLeaf::append(MdxPager &pager, const std::string &key, uint32_t recno,
                         uint16_t keyLength, uint16_t itemLength)
{
    m_leaf->ptr.push_back(recno);
    m_leaf->key.push_back(key);
    const size_t n = m_leaf->keys();
    // n already counts the new entry, so its slot is n - 1: for a third entry with 12-byte items,
    // kNodeEntries + 24.
    const size_t entry = kNodeEntries + (n - 1) * itemLength;
    uint8_t *block = pager.openBytes(m_leaf->page);
    put32(block + kNodeCount, static_cast<uint32_t>(n));
    put32(block + entry, recno);
    std::memcpy(block + entry + kNodePointerSize, key.data(), keyLength);
    pager.writeOpen(m_leaf->page, {{kNodeCount, 4}, {entry, itemLength}});
}

} // namespace engine::mdx
