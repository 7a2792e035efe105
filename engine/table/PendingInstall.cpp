// SPDX-License-Identifier: MIT
#include "table/PendingInstall.h"

#include "EngineError.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

std::string fileNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of path with its slash ("" for a bare name).
std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string stemOf(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The entries of the install folder to move, in the order they are moved: the index, then the
// table. Nothing when the folder is not there (or is not a folder: no install made it).
std::optional<std::vector<std::string>> pendingEntries(const std::string &folder,
                                                       const std::string &tableName)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        EngineError e(Msg::InstallUnfinished, {std::strerror(errno)});
        e.with(Msg::CtxFile, folder);
        throw e;
    }
    const std::string indexName = stemOf(tableName) + ".MDX";
    std::vector<std::string> index;
    std::vector<std::string> table;
    while (const dirent *entry = ::readdir(dir)) {
        if (tableName == entry->d_name)
            table.emplace_back(entry->d_name);
        else if (::strcasecmp(indexName.c_str(), entry->d_name) == 0)
            index.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    index.insert(index.end(), table.begin(), table.end());
    return index;
}

} // namespace

std::string installFolderFor(const std::string &tablePath)
{
    return folderOf(tablePath) + "." + stemOf(fileNameOf(tablePath)) + ".install";
}

void completePendingInstall(const std::string &tablePath)
{
    const std::string tableName = fileNameOf(tablePath);
    const std::string folder = installFolderFor(tablePath);
    const std::optional<std::vector<std::string>> entries = pendingEntries(folder, tableName);
    if (!entries)
        return;
    const std::string live = folderOf(tablePath);
    for (const std::string &name : *entries) {
        const std::string staged = folder + "/" + name;
        const bool injected = faults::shouldFail(faults::Op::Rename);
        if (!injected && std::rename(staged.c_str(), (live + name).c_str()) == 0)
            continue;
        const int error = injected ? EIO : errno;
        if (error == ENOENT)
            continue; // another program moved it meanwhile
        EngineError e(Msg::InstallUnfinished, {std::strerror(error)});
        e.with(Msg::CtxTable, tableName).with(Msg::CtxFile, staged);
        throw e;
    }
    syncFolder(tablePath);
    // Only an empty folder goes: one that holds anything else is no install of this pair, and
    // one that a new update committed since is not this one.
    if (::rmdir(folder.c_str()) == 0)
        syncFolder(tablePath);
}

} // namespace engine
