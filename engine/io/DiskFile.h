// SPDX-License-Identifier: MIT
// The real File: a POSIX file descriptor with positioned reads and writes (pread/pwrite), fsync
// and open-file-description byte-range locks (F_OFD_SETLK, 64-bit offsets), so two tables open
// on one file, in one program or in two, exclude each other. Every call passes the fault seam
// (FaultInjection.h) first, so tests can make the Nth read, write or sync fail.
#pragma once

#include "io/File.h"

#include <memory>
#include <optional>
#include <string>

namespace engine {

class DiskFile final : public File {
public:
    enum class Mode {
        ReadWrite,        // open for reading and writing; fail when that is refused
        ReadWriteOrRead,  // reading and writing, else reading only (readOnly() then true)
        ReadOnly,
        CreateNew,        // create; fail when the file exists
        CreateTruncate,   // create or empty an existing file
        OpenOrCreate,     // open for reading and writing, creating the file when it is missing
    };

    // Opens path. A file whose permission bits allow nobody to write is opened for reading only
    // under ReadWriteOrRead, even for a user who could override them. Only a regular file is
    // taken: anything else under the name (a FIFO, a device, a socket) is refused at once,
    // without waiting for another program to open its other end. Throws EngineError:
    // CVE_E_NOT_FOUND "File does not exist.", CVE_E_ACCESS "Permission denied.", CVE_E_IO
    // "Not a regular file." and otherwise; each with the context line "File: <path>".
    static std::unique_ptr<DiskFile> open(const std::string &path, Mode mode);

    ~DiskFile() override;

    size_t readAt(uint64_t offset, void *buffer, size_t n) override;
    void writeAt(uint64_t offset, const void *buffer, size_t n) override;
    uint64_t size() override;
    void truncate(uint64_t size) override;
    void sync() override;
    void reserve(uint64_t offset, uint64_t length) override; // fallocate, keeping the size
    bool tryLock(uint64_t offset, uint64_t length, bool exclusive) override;
    void unlock(uint64_t offset, uint64_t length) override;
    bool lockedElsewhere(uint64_t offset, uint64_t length) override;
    bool readOnly() const override { return m_readOnly; }
    const std::string &name() const override { return m_name; }

    // Changes whenever another program writes the file (modification and change times, size,
    // inode). Timestamps are only as fine as the kernel's clock tick.
    std::string changeStamp();

    // Which file this is: its device and inode, as fstat gives them. A name that leads to
    // another identity (identityOf) no longer names this file.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Identity &) const = default;
    };
    Identity identity();

private:
    DiskFile(int fd, std::string path, bool readOnly);

    int m_fd;
    std::string m_name;
    bool m_readOnly;
};

// Removes a file; throws EngineError CVE_E_IO naming it on failure (a missing file is no error).
void removeFile(const std::string &path);
// Renames a file over another; throws EngineError CVE_E_IO naming both on failure.
void renameFile(const std::string &from, const std::string &to);
// Whether path names an existing file.
bool fileExists(const std::string &path);
// The identity of the file path names now (stat, following links); nothing when there is none.
std::optional<DiskFile::Identity> identityOf(const std::string &path);
// Whether the folder that holds path lets this process create and remove files.
bool folderWritable(const std::string &path);
// Syncs the folder that holds path, so a created, renamed or removed name is durable.
void syncFolder(const std::string &path);

} // namespace engine
