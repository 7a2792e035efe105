// SPDX-License-Identifier: MIT
// Whole positioned reads and writes on a descriptor: pread and pwrite again after a short
// transfer or a signal, for the file classes that each turn a failure into their own error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

namespace engine::io {

// Reads n bytes at offset into buffer, or fewer where the file ends. Returns 0 and the bytes read
// in done, or the errno of the failed read (done then holds what was read before it).
inline int readWhole(int fd, uint64_t offset, void *buffer, size_t n, size_t &done)
{
    auto *p = static_cast<char *>(buffer);
    done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return 0;
}

// Writes the n bytes of buffer at offset. Returns 0, or the errno of the failed write.
inline int writeWhole(int fd, uint64_t offset, const void *buffer, size_t n)
{
    const auto *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

} // namespace engine::io
