// SPDX-License-Identifier: MIT
// Small POSIX file steps of the online layer: making data and renames durable.
#pragma once

#include <string>

namespace online {

// The directory that holds path ("." for a bare name).
std::string directoryOf(const std::string &path);
// fsync of a file or of a directory (which makes renames and removals in it durable).
// Returns false with errno set when it could not be done.
bool syncPath(const std::string &path);
// rename(2), then fsync of the target's directory.
bool renameDurably(const std::string &from, const std::string &to);

} // namespace online
