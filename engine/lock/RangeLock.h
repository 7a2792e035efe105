// SPDX-License-Identifier: MIT
// Byte-range locks on a table's files, held by RAII. The offsets are the dBase IV scheme of
// DbfFormat.h. A record lock is tried once and fails at once; the change locks (table header,
// append, index) wait a short, bounded time, since another program holds them only while it
// writes one change.
#pragma once

#include "io/File.h"

#include <cstdint>

namespace engine {

class RangeLock {
public:
    RangeLock() = default;
    RangeLock(RangeLock &&other) noexcept;
    RangeLock &operator=(RangeLock &&other) noexcept;
    RangeLock(const RangeLock &) = delete;
    RangeLock &operator=(const RangeLock &) = delete;
    ~RangeLock();

    // Tries once to lock one byte at offset of file; held() tells whether it was taken.
    static RangeLock tryTake(File &file, uint64_t offset, bool exclusive = true);
    // Tries for up to waitMilliseconds, sleeping briefly between tries.
    static RangeLock take(File &file, uint64_t offset, unsigned waitMilliseconds, bool exclusive = true);

    bool held() const noexcept { return m_file != nullptr; }
    void release() noexcept;
    // Lets go of a lock whose file was closed (closing released it) without touching the file.
    void forget() noexcept { m_file = nullptr; }

private:
    File *m_file = nullptr;
    uint64_t m_offset = 0;
};

// How long a change waits for another program's change to finish before it reports the table
// as locked.
constexpr unsigned kChangeLockWaitMilliseconds = 5000;

} // namespace engine
