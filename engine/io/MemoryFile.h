// SPDX-License-Identifier: MIT
// A File held in memory: for fuzzers and tests. Locks are kept per byte vector, so MemoryFiles
// over the same shared bytes act as two programs with the file open: their locks exclude each
// other, while the locks of one MemoryFile never conflict among themselves.
#pragma once

#include "io/File.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class MemoryFile final : public File {
public:
    // A file over its own bytes.
    explicit MemoryFile(std::string name, std::vector<uint8_t> bytes = {}, bool readOnly = false);
    // A file over bytes shared with other MemoryFiles (each its own lock owner).
    MemoryFile(std::string name, std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly = false);
    ~MemoryFile() override;

    size_t readAt(uint64_t offset, void *buffer, size_t n) override;
    void writeAt(uint64_t offset, const void *buffer, size_t n) override;
    uint64_t size() override;
    void truncate(uint64_t size) override;
    void sync() override;
    bool tryLock(uint64_t offset, uint64_t length, bool exclusive) override;
    void unlock(uint64_t offset, uint64_t length) override;
    bool lockedElsewhere(uint64_t offset, uint64_t length) override;
    bool readOnly() const override { return m_readOnly; }
    const std::string &name() const override { return m_name; }

    const std::vector<uint8_t> &bytes() const { return *m_bytes; }

private:
    std::string m_name;
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
    bool m_readOnly;
};

} // namespace engine
