// SPDX-License-Identifier: MIT
// A File that passes every call on to another one: the base of the files that watch another's
// traffic (the find pass's flag tap, tests counting writes), which override only what they watch.
#pragma once

#include "io/File.h"

namespace engine {

class ForwardingFile : public File {
public:
    // inner outlives this file (a derived file may own it as a member: it is only kept here).
    explicit ForwardingFile(File &inner) : m_inner(inner) {}

    size_t readAt(uint64_t offset, void *buffer, size_t n) override { return m_inner.readAt(offset, buffer, n); }
    void writeAt(uint64_t offset, const void *buffer, size_t n) override { m_inner.writeAt(offset, buffer, n); }
    uint64_t size() override { return m_inner.size(); }
    void truncate(uint64_t size) override { m_inner.truncate(size); }
    void sync() override { m_inner.sync(); }
    void reserve(uint64_t offset, uint64_t length) override { m_inner.reserve(offset, length); }
    bool tryLock(uint64_t offset, uint64_t length, bool exclusive) override
    {
        return m_inner.tryLock(offset, length, exclusive);
    }
    void unlock(uint64_t offset, uint64_t length) override { m_inner.unlock(offset, length); }
    bool lockedElsewhere(uint64_t offset, uint64_t length) override
    {
        return m_inner.lockedElsewhere(offset, length);
    }
    bool readOnly() const override { return m_inner.readOnly(); }
    const std::string &name() const override { return m_inner.name(); }

protected:
    File &inner() noexcept { return m_inner; }

private:
    File &m_inner;
};

} // namespace engine
