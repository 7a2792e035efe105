// SPDX-License-Identifier: MIT
// Making a file's data and a rename durable with fsync (see FileSync.h).
#include "online/FileSync.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace online {

std::string directoryOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a.dbf" the cut below would give an empty string instead of the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool syncPath(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // close may overwrite errno, and the caller needs the reason fsync failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc == 0;
}

bool renameDurably(const std::string &from, const std::string &to)
{
    // False does not prove that nothing moved: when only the directory sync fails, the rename has
    // already taken place.
    return std::rename(from.c_str(), to.c_str()) == 0 && syncPath(directoryOf(to));
}

} // namespace online
