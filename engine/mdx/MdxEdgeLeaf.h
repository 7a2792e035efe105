// SPDX-License-Identifier: MIT
// The edge leaf of one tag's tree: its right-most leaf as the last insertion there left it, so
// that entries arriving in ascending order (a results table filled in tag order) go to its end
// with no search from the root. The pager holds the leaf's block open for it (MdxPager::open):
// each entry is written into those bytes in place and only the leaf's count and the new entry
// reach the file. It lasts while the pager keeps the block open: a read or write of that page
// from elsewhere or a cleared cache (another program's change) ends it. The plain path is the
// tree's search (MdxTree::insert with the edge leaf off), which a test compares it with byte for
// byte.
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
    // The kept leaf while the pager still holds its block open and it has fewer than limit
    // entries; nullptr otherwise.
    const MdxNode *withRoom(const MdxPager &pager, size_t limit) const;
    // Keeps leaf, just written, and has the pager open its block.
    void keep(MdxPager &pager, const MdxNode &leaf);
    // Ends the edge leaf; its block goes back to the pager's cache.
    void forget(MdxPager &pager);
    // Adds (key, recno) at the end of the kept leaf (withRoom() gave it): the open block takes
    // the new count and entry, and only those bytes reach the file.
    void append(MdxPager &pager, const std::string &key, uint32_t recno, uint16_t keyLength,
                uint16_t itemLength);

private:
    std::optional<MdxNode> m_leaf;
    uint64_t m_stamp = 0; // the pager's opening of the leaf's block
};

} // namespace engine::mdx
