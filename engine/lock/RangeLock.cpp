// SPDX-License-Identifier: MIT
// Byte-range locks on a table's files, held by RAII, and the turn-taking gate of the change locks.
#include "lock/RangeLock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Between tries: short at first (another program's change usually ends within a millisecond),
// then at most a millisecond, so a turn handed over is taken up quickly.
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::microseconds(1000);

void pauseAndGrow(std::chrono::microseconds &pause)
{
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(kLongestPause));
}

} // namespace

RangeLock::RangeLock(RangeLock &&other) noexcept
    : m_file(other.m_file), m_offset(other.m_offset), m_exclusive(other.m_exclusive), m_marked(other.m_marked),
      m_marker(other.m_marker)
{
    other.m_file = nullptr;
}

RangeLock &RangeLock::operator=(RangeLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_file = other.m_file;
        m_offset = other.m_offset;
        m_exclusive = other.m_exclusive;
        m_marked = other.m_marked;
        m_marker = other.m_marker;
        other.m_file = nullptr;
    }
    return *this;
}

RangeLock::~RangeLock()
{
    release();
}

RangeLock RangeLock::tryTake(File &file, uint64_t offset, bool exclusive)
{
    RangeLock lock;
    if (file.tryLock(offset, 1, exclusive)) {
        lock.m_file = &file;
        lock.m_offset = offset;
        lock.m_exclusive = exclusive;
    }
    return lock;
}

RangeLock RangeLock::take(File &file, uint64_t offset, unsigned waitMilliseconds, bool exclusive)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstPause);
    for (;;) {
        RangeLock lock = tryTake(file, offset, exclusive);
        if (lock.held() || Clock::now() >= deadline)
            return lock;
        pauseAndGrow(pause);
    }
}

RangeLock RangeLock::takeInTurn(File &file, uint64_t offset, uint64_t gate, uint64_t marker, unsigned waitMilliseconds,
                                bool exclusive, bool *otherSoftware)
{
    if (otherSoftware)
        *otherSoftware = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(waitMilliseconds);
    const auto grace = std::chrono::milliseconds(kForeignLockGraceMilliseconds);
    auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstPause);
    bool foreign = false; // kept out by another program's lock since foreignSince
    Clock::time_point foreignSince;
    RangeLock turn;
    for (;;) {
        if (!turn.held())
            turn = tryTake(file, gate, exclusive);
        if (turn.held()) {
            RangeLock lock = tryTake(file, offset, exclusive);
            if (lock.held()) {
                // Nobody takes the marker exclusively, so the shared lock is never refused.
                lock.m_marked = file.tryLock(marker, 1, false);
                lock.m_marker = marker;
                return lock; // the gate goes with turn, for the next waiter
            }
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return RangeLock();
        // Kept out by a program of this engine (at the gate, or holding the lock with the marker),
        // or by another program for longer than the grace?
        const bool ours = !turn.held() || file.lockedElsewhere(marker, 1);
        if (ours) {
            foreign = false;
        } else if (!foreign) {
            foreign = true;
            foreignSince = now;
        } else if (now - foreignSince >= grace) {
            if (otherSoftware)
                *otherSoftware = true;
            return RangeLock();
        }
        pauseAndGrow(pause);
    }
}

void RangeLock::downgrade()
{
    // Locking the same byte again converts the lock in place; a shared lock is never refused to
    // the holder of the exclusive one.
    if (m_file && m_exclusive && m_file->tryLock(m_offset, 1, false))
        m_exclusive = false;
}

void RangeLock::release() noexcept
{
    if (m_file) {
        m_file->unlock(m_offset, 1);
        if (m_marked)
            m_file->unlock(m_marker, 1);
        m_file = nullptr;
        m_marked = false;
    }
}

} // namespace engine
