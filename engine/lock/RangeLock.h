// SPDX-License-Identifier: MIT
// Byte-range locks on a table's files, held by RAII. The offsets are the dBase IV scheme of
// DbfFormat.h. A record lock is tried once and fails at once; the change locks (table header,
// append, index) wait a short, bounded time, since another program holds them only while it
// writes one change.
//
// Taking turns. A lock that is only polled goes to whoever asks first after it is released, and
// a program that changes the table back to back asks again within microseconds, long before a
// waiting program's next poll: the waiter starves. takeInTurn() therefore passes a turnstile
// first: a gate byte, held while waiting for the lock and let go once the lock is taken.
//
//     waiter:  take gate ... wait for lock ... take lock, let gate go ... change ... let lock go
//     holder:  ... change ... let lock go, take gate (refused: the waiter holds it) ... wait
//
// So a program that has just let the lock go cannot take it again while another program waits
// for it: the two alternate. Readers pass the same turnstile with shared locks, so a stream of
// readers cannot keep a writer out, nor writers a reader. Programs that do not know the gate
// (other dBase software) take the lock directly and are excluded as before, only without turns.
//
// Waiting only for what ends soon. While it holds the lock, a program of this engine also holds
// a shared lock on a marker byte: it is writing or reading one change and lets go within
// moments, so a waiter waits (up to its limit). A lock held without the marker belongs to
// another dBase program, which may keep the table locked for as long as it likes (a file lock):
// the waiter gives up after kForeignLockGraceMilliseconds instead of hanging for the limit.
// (dBase programs read without locks, so a reader then reads as they do.)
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
    // Tries for up to waitMilliseconds, sleeping briefly between tries (no turns: for locks that
    // only programs already holding a turn-taking lock ask for).
    static RangeLock take(File &file, uint64_t offset, unsigned waitMilliseconds, bool exclusive = true);
    // Takes the lock at offset in turn with other programs (see above), through the gate byte
    // at gate, and with it a shared lock on the marker byte at marker. Waits up to
    // waitMilliseconds while programs of this engine hold the lock, kForeignLockGraceMilliseconds
    // while another program holds it; not held() when the time ran out, *otherSoftware (when
    // given) telling whether the lock was left to another program's.
    static RangeLock takeInTurn(File &file, uint64_t offset, uint64_t gate, uint64_t marker,
                                unsigned waitMilliseconds, bool exclusive = true, bool *otherSoftware = nullptr);

    bool held() const noexcept { return m_file != nullptr; }
    bool exclusive() const noexcept { return m_exclusive; }
    // Turns a held exclusive lock into a shared one without letting it go in between.
    void downgrade();
    void release() noexcept;
    // Lets go of a lock whose file was closed (closing released it) without touching the file.
    void forget() noexcept
    {
        m_file = nullptr;
        m_marked = false;
    }

private:
    File *m_file = nullptr;
    uint64_t m_offset = 0;
    bool m_exclusive = false;
    bool m_marked = false;   // a shared lock on m_marker goes with the lock
    uint64_t m_marker = 0;
};

// How long a change waits for another program's change to finish before it reports the table
// as locked.
constexpr unsigned kChangeLockWaitMilliseconds = 5000;
// How long a change waits for a lock that another dBase program (not one of this engine's)
// holds: long enough for a program that locks the table briefly to finish, short enough that a
// table locked for good fails the change at once.
constexpr unsigned kForeignLockGraceMilliseconds = 250;

} // namespace engine
