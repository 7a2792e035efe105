// SPDX-License-Identifier: MIT
// The steps of one update of a table pair: its private folder, the checks of both downloads and
// the install of both files or neither (see TablePairUpdate.h).
#include "online/TablePairUpdate.h"

#include "online/FileSync.h"

#include <TableFiles.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace online {

namespace {

// Installs a downloaded table and index as one unit, using folder renames and a lock. The
// constructor clears leftovers and makes a locked staging folder; the caller downloads into it,
// then calls acceptTable before acceptIndex, because the latter installs only when a table was
// already accepted. install() turns the staging folder into the commit folder and
// completeInterruptedInstall() moves the files out, so a normal install and crash recovery share
// one path. While m_stagingDir is empty, both accept steps refuse.
std::string fileNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME." for the table "DIR/NAME.DBF": the start of every folder name an update uses.
std::string folderPrefix(const std::string &table)
{
    std::string name = fileNameOf(table);
    const auto dot = name.find_last_of('.');
    // "RAZADADE.DBF" has its last dot at 8 and gives ".RAZADADE."; a dot at 0 starts the name
    // rather than an extension, so ".DBF" gives "..DBF.".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return "." + name + ".";
}

std::string commitFolder(const std::string &table)
{
    return directoryOf(table) + "/" + folderPrefix(table) + "install";
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Holds an exclusive flock on a folder; -1 when it is held elsewhere or cannot be opened.
int lockFolder(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // LOCK_NB fails at once instead of waiting for a live update to end. On success the caller
    // owns the descriptor, and closing it releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

template <typename Check, typename... Paths> bool passes(const Check &check, const Paths &...paths)
{
    if (!check)
        return false;
    try {
        return check(paths...);
    } catch (...) {
        // A check that cannot judge the file refuses it: the download counts as failed.
        return false;
    }
}

} // namespace

TablePairUpdate::TablePairUpdate(std::string table, std::string index)
    : m_table(std::move(table)), m_index(std::move(index))
{
    assert(directoryOf(m_table) == directoryOf(m_index));
    if (!completeInterruptedInstall(m_table))
        return;
    removeAbandonedUpdates(m_table);

    std::string folder = directoryOf(m_table) + "/" + folderPrefix(m_table) + "staging-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return;
    m_lockFd = lockFolder(folder);
    if (m_lockFd < 0) {
        ::rmdir(folder.c_str());
        return;
    }
    m_stagingDir = std::move(folder);
    m_stagedTable = m_stagingDir + "/" + fileNameOf(m_table);
    m_stagedIndex = m_stagingDir + "/" + fileNameOf(m_index);
}

TablePairUpdate::~TablePairUpdate()
{
    discardStaging();
}

void TablePairUpdate::discardStaging()
{
    if (!m_stagingDir.empty()) {
        std::error_code ec;
        // Removed while the lock is still held, so another update cannot take the folder for an
        // abandoned one.
        std::filesystem::remove_all(m_stagingDir, ec);
        m_stagingDir.clear();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

bool TablePairUpdate::acceptTable(bool downloaded, const TableCheck &check)
{
    m_tableAccepted = downloaded && !m_stagingDir.empty() && exists(m_stagedTable) &&
                      passes(check, m_stagedTable);
    if (!m_tableAccepted && !m_stagedTable.empty())
        ::unlink(m_stagedTable.c_str());
    return m_tableAccepted;
}

bool TablePairUpdate::acceptIndex(bool downloaded, const PairCheck &check)
{
    const std::string table = m_tableAccepted ? m_stagedTable : std::string();
    const bool accepted = downloaded && !m_stagingDir.empty() && exists(m_stagedIndex) &&
                          passes(check, table, m_stagedIndex);
    if (!accepted) {
        if (!m_stagedIndex.empty())
            ::unlink(m_stagedIndex.c_str());
        return false;
    }
    // With no accepted table nothing is installed: the good index stays staged until the
    // destructor removes it.
    return m_tableAccepted ? install() : true;
}

bool TablePairUpdate::install()
{
    const std::string dir = directoryOf(m_table);
    const std::string commit = commitFolder(m_table);
    if (!syncPath(m_stagedTable) || !syncPath(m_stagedIndex) || !syncPath(m_stagingDir))
        return false;
    if (!completeInterruptedInstall(m_table))
        return false;
    if (std::rename(m_stagingDir.c_str(), commit.c_str()) != 0)
        return false;
    // Committed: the folder now belongs to the install and is never discarded, only completed.
    m_stagingDir.clear();
    syncPath(dir);
    m_installed = completeInterruptedInstall(m_table);
    discardStaging();
    return m_installed;
}

bool TablePairUpdate::completeInterruptedInstall(const std::string &table)
{
    try {
        data::completeInstall(table);
        return true;
    } catch (...) {
        // The engine could not be started or a file not moved: the install stays pending, and
        // the engine refuses to open the table until it is finished.
        return false;
    }
}

void TablePairUpdate::removeAbandonedUpdates(const std::string &table)
{
    const std::string dir = directoryOf(table);
    const std::string prefix = folderPrefix(table) + "staging-";
    std::error_code ec;
    std::vector<std::string> abandoned;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            abandoned.push_back(dir + "/" + name);
    }
    for (const std::string &folder : abandoned) {
        const int fd = lockFolder(folder);
        if (fd < 0)
            continue;
        std::filesystem::remove_all(folder, ec);
        ::close(fd);
    }
}

} // namespace online
