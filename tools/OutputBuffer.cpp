// SPDX-License-Identifier: MIT
// The tool's standard-output buffer and the cause of a failed write (see OutputBuffer.h).
#include "OutputBuffer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tools {

// Collects output in a fixed buffer and writes it to a descriptor when the buffer fills, on a
// flush and on destruction. Each path goes through drain(), which records the first failure in
// m_error; from then on output is dropped and the stream is told of the failure.
OutputBuffer::OutputBuffer(int fd) : m_fd(fd)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

OutputBuffer::~OutputBuffer()
{
    // The result is lost here, so callers must flush first to learn of a failure.
    drain();
}

bool OutputBuffer::drain()
{
    if (m_error != 0) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size()); // what is left is dropped
        return false;
    }
    const char *from = pbase();
    while (from < pptr()) {
        const ssize_t written = ::write(m_fd, from, static_cast<size_t>(pptr() - from));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO keeps m_error nonzero.
            m_error = written < 0 ? errno : EIO;
            setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
            return false;
        }
        // write() may take only part; the loop sends the rest.
        from += written;
    }
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return true;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    // drain() has just emptied the buffer, so c fits.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputBuffer::sync()
{
    return drain() ? 0 : -1;
}

std::string writeFailureCause(const std::ostream &out)
{
    if (const auto *buffer = dynamic_cast<const OutputBuffer *>(out.rdbuf()); buffer && buffer->error())
        return std::strerror(buffer->error());
    return "write error";
}

} // namespace tools
