// SPDX-License-Identifier: MIT
// One B-tree node of an MDX tag as the tree code holds it between reading and writing its block
// (MdxFormat.h lays the block out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine::mdx {

struct MdxNode
{
    uint32_t page = 0;
    bool leaf = true;
    uint32_t link = 0;         // bytes 4-7, kept
    std::vector<uint32_t> ptr; // leaf: record numbers; inner: children (keys + 1)
    std::vector<std::string> key;
    size_t keys() const { return key.size(); }
};

} // namespace engine::mdx
