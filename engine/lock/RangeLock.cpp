// SPDX-License-Identifier: MIT
#include "lock/RangeLock.h"

#include <chrono>
#include <thread>

namespace engine {

RangeLock::RangeLock(RangeLock &&other) noexcept : m_file(other.m_file), m_offset(other.m_offset)
{
    other.m_file = nullptr;
}

RangeLock &RangeLock::operator=(RangeLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_file = other.m_file;
        m_offset = other.m_offset;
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
    }
    return lock;
}

RangeLock RangeLock::take(File &file, uint64_t offset, unsigned waitMilliseconds, bool exclusive)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        RangeLock lock = tryTake(file, offset, exclusive);
        if (lock.held() || Clock::now() >= deadline)
            return lock;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(10))
            pause *= 2;
    }
}

void RangeLock::release() noexcept
{
    if (m_file) {
        m_file->unlock(m_offset, 1);
        m_file = nullptr;
    }
}

} // namespace engine
