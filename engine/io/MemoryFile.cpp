// SPDX-License-Identifier: MIT
// A File held in memory, for fuzzers and tests.
#include "io/MemoryFile.h"

#include "EngineError.h"
#include "io/FaultInjection.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace engine {

namespace {

// Keeps file contents in a byte vector that several MemoryFiles may share, and their locks in one
// process-wide table keyed by that vector's address. Reads, writes, truncation and sync ask the
// fault seam first and then act on the vector directly. Lock calls and the destructor hold
// g_lockMutex while they use the table; it does not cover the bytes, so threads that write must be
// kept apart by the caller.
struct HeldLock {
    const MemoryFile *owner;
    uint64_t offset;
    uint64_t length;
    bool exclusive;
};

// Locks of every MemoryFile, per shared byte vector: files over the same bytes exclude each other.
std::mutex g_lockMutex;
std::map<const void *, std::vector<HeldLock>> g_locks;

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen)
{
    // Ranges are half-open, so neighbours do not conflict: offset 0 length 10 and offset 10 length
    // 5 fail on 10 < 10.
    return a < b + blen && b < a + alen;
}

[[noreturn]] void failIo(Msg id, const std::string &name)
{
    EngineError e(id, {std::strerror(EIO)});
    e.with(Msg::CtxFile, name);
    throw e;
}

} // namespace

MemoryFile::MemoryFile(std::string name, std::vector<uint8_t> bytes, bool readOnly)
    : m_name(std::move(name)), m_bytes(std::make_shared<std::vector<uint8_t>>(std::move(bytes))), m_readOnly(readOnly)
{
}

MemoryFile::MemoryFile(std::string name, std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly)
    : m_name(std::move(name)), m_bytes(std::move(bytes)), m_readOnly(readOnly)
{
}

MemoryFile::~MemoryFile()
{
    // Drops this file's locks while m_bytes still keeps the vector alive. The table holds a bare
    // address, so an entry left behind could be taken for locks on a later vector allocated at the
    // same place.
    std::lock_guard<std::mutex> guard(g_lockMutex);
    auto it = g_locks.find(m_bytes.get());
    if (it == g_locks.end())
        return;
    auto &held = it->second;
    held.erase(std::remove_if(held.begin(), held.end(), [this](const HeldLock &l) { return l.owner == this; }),
               held.end());
    if (held.empty())
        g_locks.erase(it);
}

size_t MemoryFile::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (faults::shouldFail(faults::Op::Read))
        failIo(Msg::ReadFailed, m_name);
    if (offset >= m_bytes->size())
        return 0;
    // The check above keeps this subtraction from wrapping. With 10 bytes held, reading 4 at
    // offset 8 gives 2.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, m_bytes->size() - offset));
    std::memcpy(buffer, m_bytes->data() + offset, count);
    return count;
}

void MemoryFile::writeAt(uint64_t offset, const void *buffer, size_t n)
{
    if (faults::shouldFail(faults::Op::Write))
        failIo(Msg::WriteFailed, m_name);
    if (m_readOnly)
        failIo(Msg::WriteFailed, m_name);
    // A write beyond the end fills the gap with zeros: with 10 bytes held, 4 bytes at offset 20
    // make the size 24 and bytes 10 to 19 zero.
    if (offset + n > m_bytes->size())
        m_bytes->resize(offset + n);
    if (n > 0)
        std::memcpy(m_bytes->data() + offset, buffer, n);
}

uint64_t MemoryFile::size()
{
    return m_bytes->size();
}

void MemoryFile::truncate(uint64_t newSize)
{
    if (faults::shouldFail(faults::Op::Write))
        failIo(Msg::WriteFailed, m_name);
    m_bytes->resize(newSize);
}

void MemoryFile::sync()
{
    if (faults::shouldFail(faults::Op::Sync))
        failIo(Msg::SyncFailed, m_name);
}

bool MemoryFile::tryLock(uint64_t offset, uint64_t length, bool exclusive)
{
    std::lock_guard<std::mutex> guard(g_lockMutex);
    auto &held = g_locks[m_bytes.get()];
    // Two shared locks may overlap; a conflict needs at least one exclusive side. The whole list
    // is checked before this file's old entry is removed, so a refused conversion leaves the
    // earlier lock in place.
    for (const HeldLock &l : held)
        if (l.owner != this && overlaps(l.offset, l.length, offset, length) && (exclusive || l.exclusive))
            return false;
    // Locking a range again converts the lock (shared to exclusive or back), as fcntl does.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const HeldLock &l) {
                                  return l.owner == this && l.offset == offset && l.length == length;
                              }),
               held.end());
    held.push_back({this, offset, length, exclusive});
    return true;
}

bool MemoryFile::lockedElsewhere(uint64_t offset, uint64_t length)
{
    std::lock_guard<std::mutex> guard(g_lockMutex);
    auto it = g_locks.find(m_bytes.get());
    if (it == g_locks.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const HeldLock &l) {
        // Shared locks count too, so the answer is whether an exclusive lock would be refused.
        return l.owner != this && overlaps(l.offset, l.length, offset, length);
    });
}

void MemoryFile::unlock(uint64_t offset, uint64_t length)
{
    std::lock_guard<std::mutex> guard(g_lockMutex);
    auto it = g_locks.find(m_bytes.get());
    if (it == g_locks.end())
        return;
    auto &held = it->second;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const HeldLock &l) {
                                  // Only an entry with exactly this offset and length is released,
                                  // so a range must be unlocked as it was locked; no match is no
                                  // error.
                                  return l.owner == this && l.offset == offset && l.length == length;
                              }),
               held.end());
}

} // namespace engine
