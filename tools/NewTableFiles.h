// SPDX-License-Identifier: MIT
// The files a new table is given, removed when filling it fails or the tool is stopped (an
// interrupt, a hang-up or a termination) before it is done, so that a create that does not
// finish leaves nothing under the table's names. Files that existed before are never touched.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools {

class NewTableFiles {
public:
    // Notes which of the table's names (the table, its index, its journal) are free, and until
    // keep() or the end of this object removes them when the tool is stopped by a signal.
    explicit NewTableFiles(const std::string &table);
    // Removes the new files unless keep() was called.
    ~NewTableFiles();
    NewTableFiles(const NewTableFiles &) = delete;
    NewTableFiles &operator=(const NewTableFiles &) = delete;

    void keep();

private:
    std::vector<std::filesystem::path> m_candidates;
    std::vector<bool> m_existed;
    bool m_kept = false;
};

} // namespace tools
