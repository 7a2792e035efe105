// SPDX-License-Identifier: MIT
// The pass's deletion flags: the tap that notes them from each read, and the note itself.
#include "scan/PassFlags.h"

#include "dbf/DbfFormat.h"
#include "io/ForwardingFile.h"

#include <algorithm>

namespace engine::scan {

namespace {

// Reads go on as inner's do, from several threads at once too: each read notes only the flags
// of the records it brought in.
class FlagTap final : public ForwardingFile
{
public:
    FlagTap(File &inner, PassFlags &flags) : ForwardingFile(inner), m_flags(flags) {}

    size_t readAt(uint64_t offset, void *buffer, size_t n) override
    {
        const size_t got = inner().readAt(offset, buffer, n);
        if (m_flags.noting())
            m_flags.note(offset, static_cast<const uint8_t *>(buffer), got);
        return got;
    }

private:
    PassFlags &m_flags;
};

} // namespace

void PassFlags::start(uint64_t headerLength, uint32_t recordLength, uint32_t count, bool noting)
{
    m_noting.store(noting, std::memory_order_relaxed);
    m_headerLength = headerLength;
    m_recordLength = recordLength == 0 ? 1 : recordLength;
    m_count = count;
    m_seen.store(0, std::memory_order_relaxed);
    m_state.assign(static_cast<size_t>(count) + 1, 0);
}

std::unique_ptr<File> PassFlags::tap(File &inner)
{
    return std::make_unique<FlagTap>(inner, *this);
}

void PassFlags::note(uint64_t offset, const uint8_t *bytes, size_t n) noexcept
{
    if (n == 0 || m_count == 0)
        return;
    const uint64_t end = offset + n;
    // The first record that starts at or after offset.
    uint64_t recno = 1;
    if (offset > m_headerLength)
        recno = (offset - m_headerLength + m_recordLength - 1) / m_recordLength + 1;
    uint64_t at = m_headerLength + (recno - 1) * m_recordLength;
    uint32_t first = 0; // records this read met for the first time
    for (; recno <= m_count && at < end; ++recno, at += m_recordLength) {
        uint8_t &state = m_state[recno];
        if (!(state & kSeen))
            ++first;
        state = kSeen | (bytes[at - offset] == dbf::kDeletedFlag ? kDeleted : 0);
    }
    if (first)
        m_seen.fetch_add(first, std::memory_order_relaxed);
}

void PassFlags::noteUnseen(File &file)
{
    noteFromNow();
    // Runs of unseen records, read in blocks of about the pass's size.
    const uint32_t perBlock = std::max<uint32_t>(1, (512u << 10) / m_recordLength);
    std::unique_ptr<uint8_t[]> block;
    for (uint32_t recno = 1; recno <= m_count && seen() < m_count;) {
        if (m_state[recno] & kSeen) {
            ++recno;
            continue;
        }
        uint32_t n = 1;
        while (n < perBlock && recno + n <= m_count && !(m_state[recno + n] & kSeen))
            ++n;
        if (!block)
            block.reset(new uint8_t[static_cast<size_t>(perBlock) * m_recordLength]);
        const uint64_t offset = m_headerLength + static_cast<uint64_t>(recno - 1) * m_recordLength;
        const size_t want = static_cast<size_t>(n) * m_recordLength;
        const size_t got = file.readAt(offset, block.get(), want);
        note(offset, block.get(), got);
        if (got < want)
            return; // the file ends before them: the walk reads what it needs itself
        recno += n;
    }
}

void PassFlags::clear() noexcept
{
    m_count = 0;
    m_seen.store(0, std::memory_order_relaxed);
    std::vector<uint8_t>().swap(m_state);
}

} // namespace engine::scan
