// SPDX-License-Identifier: MIT
// The deletion flags a sequential pass over a data file met, noted as the pass reads: tap() gives
// a File that stands between the pass and the table's file and looks at the flag byte of every
// record a read brings in, while it is still in the processor's cache. A search's pass reads every
// record anyway, so the walk of the tag that follows it needs no second pass over the records.
// Noting may also wait for the first match (a search that finds nothing needs no flags): the
// records read before it are then read again, in blocks, by noteUnseen().
#pragma once

#include "io/File.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace engine::scan {

class PassFlags
{
public:
    PassFlags() = default;
    // Moves what was noted (no pass may be reading through a tap meanwhile).
    PassFlags(PassFlags &&other) noexcept { *this = std::move(other); }
    PassFlags &operator=(PassFlags &&other) noexcept
    {
        m_headerLength = other.m_headerLength;
        m_recordLength = other.m_recordLength;
        m_count = std::exchange(other.m_count, 0);
        m_noting.store(other.m_noting.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_seen.store(other.m_seen.exchange(0, std::memory_order_relaxed),
                     std::memory_order_relaxed);
        m_state = std::move(other.m_state);
        other.m_state.clear();
        return *this;
    }

    // Starts noting the flags of records 1..count of a data file whose records start at
    // headerLength, recordLength bytes each; forgets what was noted before. With noting false the
    // taps note nothing until noteFromNow().
    void start(uint64_t headerLength, uint32_t recordLength, uint32_t count, bool noting = true);
    void noteFromNow() noexcept { m_noting.store(true, std::memory_order_relaxed); }
    bool noting() const noexcept { return m_noting.load(std::memory_order_relaxed); }
    // Reads the records whose flags were not met from file, in blocks of whole records, and notes
    // them (and goes on noting from now on). Throws what the reads throw; a read cut short by the
    // end of the file leaves the records past it unseen.
    void noteUnseen(File &file);
    // A File that reads through inner and notes the flag of each record whose first byte a read
    // brings in; every other call goes to inner unchanged. It must not outlive this object or
    // inner.
    std::unique_ptr<File> tap(File &inner);
    // Notes the flags in bytes, which the file holds at offset. Reads of different records may
    // be noted from several threads at once (a parallel pass).
    void note(uint64_t offset, const uint8_t *bytes, size_t n) noexcept;

    uint32_t count() const noexcept { return m_count; }
    // How many of the records' flags were met.
    uint32_t seen() const noexcept { return m_seen.load(std::memory_order_relaxed); }
    // Whether record recno's flag was met, and whether it was met live.
    bool wasSeen(uint32_t recno) const noexcept { return m_state[recno] & kSeen; }
    bool wasLive(uint32_t recno) const noexcept { return !(m_state[recno] & kDeleted); }
    // Forgets everything (and the memory).
    void clear() noexcept;

private:
    static constexpr uint8_t kSeen = 1;
    static constexpr uint8_t kDeleted = 2;

    uint64_t m_headerLength = 0;
    uint32_t m_recordLength = 1;
    uint32_t m_count = 0;
    std::atomic<uint32_t> m_seen{0};
    std::atomic<bool> m_noting{true};
    std::vector<uint8_t> m_state; // by record number; each read notes only its own records'
};

} // namespace engine::scan
