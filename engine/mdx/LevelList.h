// SPDX-License-Identifier: MIT
// One level of a tree being built from the bottom (MdxTree::bulkLoad): the page and the last key
// of each node made, in order, to be read back once when the level above is made. Held in memory
// up to a bound, past it written to an unnamed temporary file (TempFile.h), so a large tree's
// levels cost the build no memory that grows with the table.
#pragma once

#include "io/TempFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::mdx {

class LevelList {
public:
    // Keys of keyLength bytes; at most about memoryBytes held, the rest in a file in folder.
    LevelList(size_t keyLength, std::string folder, size_t memoryBytes);

    // Adds a node (last: keyLength bytes). Throws EngineError (Msg::SortSpaceFailed) when the
    // file cannot take it.
    void push(uint32_t page, const uint8_t *last);
    size_t size() const { return m_count; }
    // The nodes in the order pushed, once; no push after the first call. last stays valid until
    // the next call.
    bool next(uint32_t &page, const uint8_t *&last);

private:
    void spill();

    size_t m_keyLength;
    size_t m_entryBytes;
    std::string m_folder;
    size_t m_chunkBytes; // a whole number of entries
    std::vector<uint8_t> m_buffer;
    std::unique_ptr<TempFile> m_file;
    size_t m_count = 0;
    bool m_reading = false;
    size_t m_pos = 0;
    uint64_t m_readOffset = 0;
};

} // namespace engine::mdx
