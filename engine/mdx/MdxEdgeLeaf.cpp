// SPDX-License-Identifier: MIT
// The edge leaf of a tag's tree: an ascending entry added at its end without a search
// (MdxEdgeLeaf.h).
#include "mdx/MdxEdgeLeaf.h"

#include "mdx/MdxFormat.h"

#include <cstring>
#include <vector>

namespace engine::mdx {

const MdxNode *MdxEdgeLeaf::withRoom(const MdxPager &pager, size_t limit) const
{
    if (!m_leaf || !m_block || !pager.holds(m_leaf->page, m_block) || m_leaf->keys() >= limit)
        return nullptr;
    return &*m_leaf;
}

void MdxEdgeLeaf::keep(const MdxNode &leaf, Block block)
{
    m_leaf = leaf;
    m_block = std::move(block);
}

void MdxEdgeLeaf::forget()
{
    m_leaf.reset();
    m_block.reset();
}

void MdxEdgeLeaf::append(MdxPager &pager, const std::string &key, uint32_t recno,
                         uint16_t keyLength, uint16_t itemLength)
{
    m_leaf->ptr.push_back(recno);
    m_leaf->key.push_back(key);
    const size_t n = m_leaf->keys();
    const size_t entry = kNodeEntries + (n - 1) * itemLength;
    std::vector<uint8_t> block(*m_block);
    put32(block.data() + kNodeCount, static_cast<uint32_t>(n));
    put32(block.data() + entry, recno);
    std::memcpy(block.data() + entry + kNodePointerSize, key.data(), keyLength);
    m_block =
        pager.writeParts(m_leaf->page, std::move(block), {{kNodeCount, 4}, {entry, itemLength}});
}

} // namespace engine::mdx
