// SPDX-License-Identifier: MIT
// Test support: a small file system of its own (a tmpfs of a given size, mounted on a fresh
// temporary folder), so that a test can fill a disk without filling the machine's. Mounting
// needs root; without it the object says why, and the test skips.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class SmallFileSystem
{
public:
    // Mounts a tmpfs of bytes bytes (rounded up to whole pages by the kernel) on a new folder.
    explicit SmallFileSystem(std::uint64_t bytes);
    // Unmounts it and removes the folder, with everything on it.
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted: not root, or the system's words for the failed mount.
    const std::string &whyNot() const { return m_whyNot; }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // Bytes an unprivileged writer may still use on it (statvfs: free blocks for non-root).
    std::uint64_t available() const;

private:
    std::string m_path;
    std::string m_whyNot;
    bool m_mounted = false;
};

} // namespace testsupport
