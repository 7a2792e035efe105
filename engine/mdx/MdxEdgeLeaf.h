// SPDX-License-Identifier: MIT
// The edge leaf of one tag's tree: its right-most leaf as the last insertion there left it, so
// that entries arriving in ascending order (a results table filled in tag order) go to its end
// with no search from the root, and only the leaf's count and the new entry are written. It is
// used only while the pager still caches the very block written then: a write of that page from
// elsewhere or a cleared cache (another program's change) ends it. The plain path is the tree's
// search (MdxTree::insert with the edge leaf off), which a test compares it with byte for byte.
#pragma once

#include "mdx/MdxNode.h"
#include "mdx/MdxPager.h"

#include <cstdint>
#include <optional>
#include <string>

namespace engine::mdx {

class MdxEdgeLeaf
{
public:
    // The kept leaf while the pager still holds its block and it has fewer than limit entries;
    // nullptr otherwise.
    const MdxNode *withRoom(const MdxPager &pager, size_t limit) const;
    // Keeps leaf, just written as block.
    void keep(const MdxNode &leaf, Block block);
    void forget();
    // Adds (key, recno) at the end of the kept leaf (withRoom() gave it): a copy of its block
    // takes the new count and entry, and only those bytes reach the file.
    void append(MdxPager &pager, const std::string &key, uint32_t recno, uint16_t keyLength,
                uint16_t itemLength);

private:
    std::optional<MdxNode> m_leaf;
    Block m_block;
};

} // namespace engine::mdx
