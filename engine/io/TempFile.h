// SPDX-License-Identifier: MIT
// A scratch file without a name: made in a given folder with O_TMPFILE (or, where the file
// system refuses that, by mkstemp and an unlink at once), written at its end and read back, and
// gone with its descriptor, so that no failure or interruption leaves it behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class TempFile {
public:
    // A new empty file in folder. Throws EngineError CVE_E_IO (Msg::SortSpaceFailed with the
    // system's words, the folder as a context line) when it cannot be made.
    static std::unique_ptr<TempFile> create(const std::string &folder);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // Writes n bytes at the end. Throws as create() does (a full disk: "No space left on device").
    void append(const void *data, size_t n);
    // Reads up to n bytes at offset; short only at the end.
    size_t readAt(uint64_t offset, void *buffer, size_t n);
    uint64_t size() const { return m_size; }

private:
    TempFile(int fd, std::string folder) : m_fd(fd), m_folder(std::move(folder)) {}
    [[noreturn]] void fail(int err) const;

    int m_fd;
    std::string m_folder;
    uint64_t m_size = 0;
};

} // namespace engine
