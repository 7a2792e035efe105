// SPDX-License-Identifier: MIT
// The real File over a POSIX descriptor: positioned reads and writes, syncs and byte-range locks.
#include "io/DiskFile.h"

#include "EngineError.h"
#include "io/FaultInjection.h"
#include "io/WholeTransfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// Cuts at the last slash: "data/a.dbf" gives "data", a bare "a.dbf" gives "." for the working
// directory.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // The cut at position 0 would leave an empty string for "/a.dbf", so the root is named
    // outright.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

[[noreturn]] void failPath(Msg id, const std::string &path, int err)
{
    const bool bare = id == Msg::FileNotFound || id == Msg::AccessDenied || id == Msg::NotRegularFile;
    EngineError e = bare ? EngineError(id) : EngineError(id, {std::strerror(err)});
    e.with(Msg::CtxFile, path);
    throw e;
}

// open() with O_NONBLOCK; where that alone refuses (a file under a lease another program holds
// answers EWOULDBLOCK), opened again the usual way, which waits for the lease to be given up.
int openNonBlocking(const std::string &path, int flags)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EWOULDBLOCK) {
        do
            fd = ::open(path.c_str(), flags, 0666);
        while (fd < 0 && errno == EINTR);
    }
    return fd;
}

// Sorts an errno from stat or open into three messages. ENOTDIR counts as not found, because a
// part of the path that is no folder means that the file cannot exist; EROFS counts as denied
// access.
[[noreturn]] void failOpen(const std::string &path, int err)
{
    if (err == ENOENT || err == ENOTDIR)
        failPath(Msg::FileNotFound, path, err);
    if (err == EACCES || err == EPERM || err == EROFS)
        failPath(Msg::AccessDenied, path, err);
    failPath(Msg::OpenFailed, path, err);
}

// Asks for an open-file-description lock of type on bytes [offset, offset + length) with cmd
// (F_OFD_SETLK or F_OFD_GETLK), again after a signal. Returns fcntl's result; fl holds its answer.
int ofdLock(int fd, int cmd, short type, uint64_t offset, uint64_t length, struct flock &fl)
{
    fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    int r;
    do
        r = ::fcntl(fd, cmd, &fl);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

std::unique_ptr<DiskFile> DiskFile::open(const std::string &path, Mode mode)
{
    int flags = O_CLOEXEC;
    bool readOnly = false;
    switch (mode) {
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::ReadWriteOrRead: {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            failOpen(path, errno);
        // A file nobody may write is read-only, also for a user whom the system would let write.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            flags |= O_RDONLY;
            readOnly = true;
        } else {
            flags |= O_RDWR;
        }
        break;
    }
    case Mode::ReadOnly:
        flags |= O_RDONLY;
        readOnly = true;
        break;
    case Mode::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    case Mode::CreateTruncate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::OpenOrCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    // Opened without blocking, so that a FIFO under the name (whose opening for reading waits
    // for a writer) is refused at once; blocking I/O is set back before the file is used.
    int fd = openNonBlocking(path, flags);
    if (fd < 0 && mode == Mode::ReadWriteOrRead && !readOnly && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        readOnly = true;
        fd = openNonBlocking(path, O_CLOEXEC | O_RDONLY);
    }
    if (fd < 0)
        failOpen(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        failOpen(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            failPath(Msg::OpenFailed, path, EISDIR);
        failPath(Msg::NotRegularFile, path, 0);
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ((status & O_NONBLOCK) && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)) {
        const int err = errno;
        ::close(fd);
        failOpen(path, err);
    }
    return std::unique_ptr<DiskFile>(new DiskFile(fd, path, readOnly));
}

DiskFile::DiskFile(int fd, std::string path, bool readOnly) : m_fd(fd), m_name(std::move(path)), m_readOnly(readOnly)
{
}

DiskFile::~DiskFile()
{
    ::close(m_fd);
}

size_t DiskFile::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (faults::shouldFail(faults::Op::Read))
        failPath(Msg::ReadFailed, m_name, EIO);
    size_t done = 0;
    if (const int err = io::readWhole(m_fd, offset, buffer, n, done))
        failPath(Msg::ReadFailed, m_name, err);
    return done;
}

void DiskFile::writeAt(uint64_t offset, const void *buffer, size_t n)
{
    if (faults::shouldFail(faults::Op::Write))
        failPath(Msg::WriteFailed, m_name, EIO);
    if (const int err = io::writeWhole(m_fd, offset, buffer, n))
        failPath(Msg::WriteFailed, m_name, err);
}

uint64_t DiskFile::size()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        failPath(Msg::ReadFailed, m_name, errno);
    return static_cast<uint64_t>(st.st_size);
}

// Sets the size either way: a larger newSize extends the file with zero bytes.
void DiskFile::truncate(uint64_t newSize)
{
    if (faults::shouldFail(faults::Op::Write))
        failPath(Msg::WriteFailed, m_name, EIO);
    int r;
    do
        r = ::ftruncate(m_fd, static_cast<off_t>(newSize));
    while (r != 0 && errno == EINTR);
    if (r != 0)
        failPath(Msg::WriteFailed, m_name, errno);
}

void DiskFile::sync()
{
    if (faults::shouldFail(faults::Op::Sync))
        failPath(Msg::SyncFailed, m_name, EIO);
    // The data and the size; the timestamps need not reach the disk before it goes on.
    int r;
    do
        r = ::fdatasync(m_fd);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        failPath(Msg::SyncFailed, m_name, errno);
}

void DiskFile::reserve(uint64_t offset, uint64_t length)
{
    // Not a write: the fault seam is not asked, so tests that count writes count the same.
    int r;
    do
        r = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        failPath(Msg::WriteFailed, m_name, errno);
}

bool DiskFile::tryLock(uint64_t offset, uint64_t length, bool exclusive)
{
    if (exclusive && m_readOnly)
        return false;
    struct flock fl;
    return ofdLock(m_fd, F_OFD_SETLK, exclusive ? F_WRLCK : F_RDLCK, offset, length, fl) == 0;
}

void DiskFile::unlock(uint64_t offset, uint64_t length)
{
    struct flock fl;
    ofdLock(m_fd, F_OFD_SETLK, F_UNLCK, offset, length, fl);
}

bool DiskFile::lockedElsewhere(uint64_t offset, uint64_t length)
{
    // Asks whether an exclusive lock could be had: any other lock on the range conflicts.
    struct flock fl;
    return ofdLock(m_fd, F_OFD_GETLK, F_WRLCK, offset, length, fl) == 0 && fl.l_type != F_UNLCK;
}

// Joins inode, size, and modification and change times into text to compare for equality. The
// inode tells nothing of a later rename over the path, since fstat looks at the file held open.
std::string DiskFile::changeStamp()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        failPath(Msg::ReadFailed, m_name, errno);
    return std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.'
        + std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.'
        + std::to_string(st.st_ctim.tv_nsec);
}

DiskFile::Identity DiskFile::identity()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        failPath(Msg::ReadFailed, m_name, errno);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<DiskFile::Identity> identityOf(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return DiskFile::Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void removeFile(const std::string &path)
{
    if (faults::shouldFail(faults::Op::Rename))
        failPath(Msg::RenameFailed, path, EIO);
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        failPath(Msg::RenameFailed, path, errno);
}

void renameFile(const std::string &from, const std::string &to)
{
    if (faults::shouldFail(faults::Op::Rename))
        failPath(Msg::RenameFailed, from, EIO);
    // An existing file at the target name is replaced in one step, so the name never goes missing
    // in between.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        EngineError e(Msg::RenameFailed, {std::strerror(errno)});
        e.with(Msg::CtxFile, from).with(Msg::CtxFile, to);
        throw e;
    }
}

bool fileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Creating, renaming or removing a name needs write and search permission on the folder, not on
// the file.
bool folderWritable(const std::string &path)
{
    return ::access(folderOf(path).c_str(), W_OK | X_OK) == 0;
}

// Syncing a file does not by itself make its name durable; after a create, rename or removal the
// folder must be synced too.
void syncFolder(const std::string &path)
{
    if (faults::shouldFail(faults::Op::Sync))
        failPath(Msg::SyncFailed, folderOf(path), EIO);
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // a folder that cannot be opened cannot be synced either; the names stay as the system keeps them
    const int r = ::fsync(fd);
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    // EINVAL means that the file system does not support syncing a folder, which is let pass.
    if (r != 0 && err != EINVAL)
        failPath(Msg::SyncFailed, folderOf(path), err);
}

} // namespace engine
