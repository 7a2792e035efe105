// SPDX-License-Identifier: MIT
// A level of a tree being built: (page, last key) entries in a buffer, spilled to a file in
// whole chunks and read back in chunks.
#include "mdx/LevelList.h"

#include "EngineError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine::mdx {

LevelList::LevelList(size_t keyLength, std::string folder, size_t memoryBytes)
    : m_keyLength(keyLength), m_entryBytes(keyLength + sizeof(uint32_t)), m_folder(std::move(folder)),
      m_chunkBytes(std::max<size_t>(1, memoryBytes / m_entryBytes) * m_entryBytes)
{
}

void LevelList::spill()
{
    if (!m_file)
        m_file = TempFile::create(m_folder);
    m_file->append(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void LevelList::push(uint32_t page, const uint8_t *last)
{
    uint8_t number[sizeof(uint32_t)];
    std::memcpy(number, &page, sizeof number);
    m_buffer.insert(m_buffer.end(), number, number + sizeof number);
    m_buffer.insert(m_buffer.end(), last, last + m_keyLength);
    ++m_count;
    if (m_buffer.size() >= m_chunkBytes)
        spill();
}

bool LevelList::next(uint32_t &page, const uint8_t *&last)
{
    if (!m_reading) {
        m_reading = true;
        if (m_file) {
            if (!m_buffer.empty())
                spill();
            m_pos = 0; // an empty buffer: the first chunk is read below
        }
    }
    if (m_file && m_pos >= m_buffer.size()) {
        if (m_readOffset >= m_file->size())
            return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(m_chunkBytes, m_file->size() - m_readOffset));
        m_buffer.resize(want);
        if (m_file->readAt(m_readOffset, m_buffer.data(), want) != want) {
            EngineError error(Msg::SortSpaceFailed, {std::strerror(EIO)});
            error.with(Msg::CtxFolder, m_folder);
            throw error;
        }
        m_readOffset += want;
        m_pos = 0;
    }
    if (m_pos >= m_buffer.size())
        return false;
    std::memcpy(&page, &m_buffer[m_pos], sizeof page);
    last = &m_buffer[m_pos + sizeof(uint32_t)];
    m_pos += m_entryBytes;
    return true;
}

} // namespace engine::mdx
