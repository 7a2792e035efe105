// SPDX-License-Identifier: MIT
// Opens a scratch file without a name in a folder: O_TMPFILE, or, where the file system refuses
// that, mkostemp and an unlink at once, so that no failure or interruption leaves it behind.
#pragma once

#include <string>

namespace engine::io {

// The descriptor of a new empty file in folder, read-write and closed on exec; stem begins the
// short-lived name of the fallback. -1 with errno set when it cannot be made.
int openUnnamedFile(const std::string &folder, const std::string &stem);

} // namespace engine::io
