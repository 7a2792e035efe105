// SPDX-License-Identifier: MIT
#include "support/SmallFileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

// Makes a temporary folder and mounts a size-limited tmpfs on it for as long as the object lives.
// Without root, or when the mount fails, the constructor keeps the reason in m_whyNot and returns
// normally, so callers must check mounted() first; only a failure to make the folder throws. The
// destructor detaches the mount, if there is one, before it removes the folder.
SmallFileSystem::SmallFileSystem(std::uint64_t bytes)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-small-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
    if (::geteuid() != 0) {
        m_whyNot = "mounting a small file system needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_whyNot = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    // A tmpfs takes its files with it.
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::uint64_t SmallFileSystem::available() const
{
    struct statvfs info;
    if (::statvfs(m_path.c_str(), &info) != 0)
        throw std::runtime_error("cannot ask the free space of " + m_path);
    // f_bavail counts blocks of f_frsize bytes: 256 blocks of 4096 bytes make 1048576.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace testsupport
