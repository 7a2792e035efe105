// SPDX-License-Identifier: MIT
// The kept copies' scratch file: made unlinked in the temporary folder, filled in large writes,
// read through a mapping.
#include "scan/SpillFile.h"

#include "io/UnnamedFile.h"
#include "io/WholeTransfer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace engine::scan {

namespace {

// Appends are gathered into writes of this size.
constexpr size_t kWriteBytes = size_t(1) << 20;

int makeUnlinkedFile()
{
    const char *env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so /tmp is used then too.
    return io::openUnnamedFile(env && *env ? env : "/tmp", "corvane-kept-");
}

} // namespace

SpillFile &SpillFile::operator=(SpillFile &&other) noexcept
{
    if (this != &other) {
        // What this object holds is released first, or its descriptor and mapping would leak when
        // overwritten; the self-check above keeps a self-move from closing the file.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_failed = std::exchange(other.m_failed, false);
        m_size = std::exchange(other.m_size, 0);
        m_written = std::exchange(other.m_written, 0);
        m_buffer = std::move(other.m_buffer);
        other.m_buffer.clear();
        m_map = std::exchange(other.m_map, nullptr);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

bool SpillFile::append(const uint8_t *bytes, size_t n, size_t maxBytes)
{
    // With 900 bytes held, 200 more and a limit of 1000 are refused, but m_failed stays false, so
    // a smaller append can still succeed.
    if (m_failed || m_size + n > maxBytes)
        return false;
    if (m_fd < 0) {
        m_fd = makeUnlinkedFile();
        if (m_fd < 0) {
            m_failed = true;
            return false;
        }
        m_buffer.reserve(kWriteBytes);
    }
    // A mapping covers only the bytes written when it was made; dropping it makes the next map()
    // flush and cover the new ones. So the buffer is empty whenever a mapping exists.
    unmap();
    // A buffer of 1,048,000 bytes is flushed before 1,000 more, as 1,049,000 passes 1,048,576. A
    // single larger append simply grows the buffer.
    if (m_buffer.size() + n > kWriteBytes && !flush())
        return false;
    m_buffer.insert(m_buffer.end(), bytes, bytes + n);
    m_size += n;
    return true;
}

bool SpillFile::flush()
{
    if (m_buffer.empty())
        return true;
    if (io::writeWhole(m_fd, m_written, m_buffer.data(), m_buffer.size()) != 0) {
        m_failed = true;
        // The size falls back to what reached the file: buffered bytes of earlier appends are
        // dropped as well.
        m_size = m_written;
        m_buffer.clear();
        return false;
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    return true;
}

const uint8_t *SpillFile::map()
{
    if (m_map)
        return m_map;
    if (m_size == 0 || !flush() || m_written == 0)
        return nullptr;
    // Populated at once: the copies are read next, in an order unrelated to the file's.
    void *p = ::mmap(nullptr, m_written, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    m_map = static_cast<uint8_t *>(p);
    m_mapped = m_written;
    return m_map;
}

bool SpillFile::write(size_t offset, const uint8_t *bytes, size_t n)
{
    if (m_fd < 0 || offset + n > m_size)
        return false;
    // Bytes from m_written on are still in the buffer: with 1,048,576 written, offset 1,048,676 is
    // buffer index 100.
    if (offset >= m_written) {
        std::memcpy(m_buffer.data() + (offset - m_written), bytes, n);
        return true;
    }
    return io::writeWhole(m_fd, offset, bytes, n) == 0;
}

void SpillFile::unmap() noexcept
{
    if (m_map)
        ::munmap(m_map, m_mapped);
    m_map = nullptr;
    m_mapped = 0;
}

void SpillFile::close() noexcept
{
    unmap();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_failed = false;
    m_size = 0;
    m_written = 0;
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_buffer);
}

} // namespace engine::scan
