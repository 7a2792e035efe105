// SPDX-License-Identifier: MIT
// The unnamed scratch file of the index sort: made in the folder asked for, written at its end.
#include "io/TempFile.h"

#include "EngineError.h"
#include "io/FaultInjection.h"
#include "io/UnnamedFile.h"
#include "io/WholeTransfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace engine {

namespace {

// Provides scratch space on disk that grows only at its end, with failures reported against the
// folder because the file has no name. A TempFile owns its descriptor from create until
// destruction; append writes at m_size, while readAt takes its own offset and leaves m_size alone.
[[noreturn]] void failIn(const std::string &folder, int err)
{
    EngineError error(Msg::SortSpaceFailed, {std::strerror(err)});
    error.with(Msg::CtxFolder, folder);
    throw error;
}

} // namespace

std::unique_ptr<TempFile> TempFile::create(const std::string &folder)
{
    // Making the file counts as one write at the seam, before the first append.
    if (faults::shouldFail(faults::Op::Write))
        failIn(folder, EIO);
    const int fd = io::openUnnamedFile(folder, ".sort-");
    if (fd < 0)
        failIn(folder, errno);
    return std::unique_ptr<TempFile>(new TempFile(fd, folder));
}

TempFile::~TempFile()
{
    ::close(m_fd);
}

void TempFile::fail(int err) const
{
    failIn(m_folder, err);
}

void TempFile::append(const void *data, size_t n)
{
    if (faults::shouldFail(faults::Op::Write))
        fail(EIO);
    if (const int err = io::writeWhole(m_fd, m_size, data, n))
        fail(err);
    // Advanced only after the whole write succeeded, so after a failure the next append starts at
    // the same offset.
    m_size += n;
}

size_t TempFile::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (faults::shouldFail(faults::Op::Read))
        fail(EIO);
    size_t done = 0;
    if (const int err = io::readWhole(m_fd, offset, buffer, n, done))
        fail(err);
    return done;
}

} // namespace engine
