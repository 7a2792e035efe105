// SPDX-License-Identifier: MIT
// A private scratch file for a search's kept copies past their memory: an unlinked file in the
// temporary folder (TMPDIR, else /tmp) that the pass fills by appending, in record order, and that
// readers then reach through a shared read-only mapping. The kernel keeps its pages or writes
// them out as memory allows; closing the file gives everything back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace engine::scan {

class SpillFile
{
public:
    SpillFile() = default;
    ~SpillFile() { close(); }
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;
    // A moved-from file is closed.
    SpillFile(SpillFile &&other) noexcept { *this = std::move(other); }
    SpillFile &operator=(SpillFile &&other) noexcept;

    // Appends n bytes (buffered; the file is made at the first append). False when the file
    // cannot be made or written, or would pass maxBytes: nothing of these bytes is kept then.
    bool append(const uint8_t *bytes, size_t n, size_t maxBytes);
    // The bytes appended so far, mapped (the buffer written out first); nullptr when nothing was
    // appended or the mapping fails. Valid until the next append(), write() or close().
    const uint8_t *map();
    // Overwrites n bytes at offset (below size()) in place: the mapping shows them.
    bool write(size_t offset, const uint8_t *bytes, size_t n);
    size_t size() const noexcept { return m_size; }
    // Forgets the bytes and closes the file.
    void close() noexcept;

private:
    bool flush();
    void unmap() noexcept;

    int m_fd = -1;
    bool m_failed = false; // the file could not be made or written: no more appends
    size_t m_size = 0;     // bytes appended, buffered ones included
    size_t m_written = 0;  // of them in the file
    std::vector<uint8_t> m_buffer;
    uint8_t *m_map = nullptr;
    size_t m_mapped = 0;
};

} // namespace engine::scan
