// SPDX-License-Identifier: MIT
// The tool's standard output: a stream buffer over a file descriptor that remembers why a write
// failed (a full disk, a closed pipe), so the message can give the true cause, and after the
// first failed write tries no more.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace tools {

class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(int fd);
    ~OutputBuffer() override;
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // errno of the first failed write; 0 while every write succeeded.
    int error() const noexcept { return m_error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool drain();

    int m_fd;
    int m_error = 0;
    std::array<char, 64 * 1024> m_buffer;
};

// Why writing to out failed, as strerror words it: the recorded cause when out writes through
// an OutputBuffer, else a general "write error".
std::string writeFailureCause(const std::ostream &out);

} // namespace tools
