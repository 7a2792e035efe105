// SPDX-License-Identifier: MIT
// All engine I/O goes through File: positioned reads and writes, size, sync and byte-range locks.
// DiskFile is the real one; MemoryFile serves fuzzers and tests; both live beside this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

class File {
public:
    virtual ~File() = default;

    // Reads up to n bytes at offset; returns the count read, short only at the end of the file.
    // Throws EngineError (CVE_E_IO, the file named) when the read fails. Several threads may read
    // at once while nothing writes (the title scan's parallel pass does): a read changes nothing.
    virtual size_t readAt(uint64_t offset, void *buffer, size_t n) = 0;
    // Writes n bytes at offset, growing the file as needed. Throws EngineError on failure.
    virtual void writeAt(uint64_t offset, const void *buffer, size_t n) = 0;
    virtual uint64_t size() = 0;
    virtual void truncate(uint64_t size) = 0;
    // Makes written data durable. Throws EngineError on failure.
    virtual void sync() = 0;
    // Sets aside room on the disk for bytes [offset, offset + length) without changing the size,
    // so that writing them later cannot fail for want of space; truncate() to the size gives back
    // what was not written. Throws EngineError (the file named) when the room is not there; does
    // nothing where the file or its file system cannot set room aside.
    virtual void reserve(uint64_t offset, uint64_t length) { (void)offset, (void)length; }
    // Takes a byte-range lock without waiting; false when another program holds a conflicting
    // one. Locks of one File never conflict with each other.
    virtual bool tryLock(uint64_t offset, uint64_t length, bool exclusive) = 0;
    virtual void unlock(uint64_t offset, uint64_t length) = 0;
    // Whether another program (another File) holds a lock, shared or exclusive, on any byte of
    // the range. Only a hint: it may change at once.
    virtual bool lockedElsewhere(uint64_t offset, uint64_t length) = 0;
    virtual bool readOnly() const = 0;
    // The name used in error context lines.
    virtual const std::string &name() const = 0;
};

} // namespace engine
