// SPDX-License-Identifier: MIT
// Whether a file a table holds open is still the file under its name. While a table is open,
// another program may put other files where its files were: another copy's update renames a
// new pair over them, a user removes them or moves other files in. The table's descriptors
// still reach the old files then, which nobody reads any more, so a change written there would
// be reported done and be lost; and the journal beside the names belongs to the new files. A
// look costs one stat.
#pragma once

#include "io/DiskFile.h"

#include <string>

namespace engine {

class FileIdentity {
public:
    FileIdentity() = default;
    // The file open as `file`, which was opened by the name `path`.
    FileIdentity(DiskFile &file, std::string path) : m_path(std::move(path)), m_identity(file.identity()) {}

    // Whether the name still leads to the open file: false once it names another file or none.
    bool stillNamed() const { return identityOf(m_path) == m_identity; }
    const std::string &path() const noexcept { return m_path; }

private:
    std::string m_path;
    DiskFile::Identity m_identity;
};

} // namespace engine
