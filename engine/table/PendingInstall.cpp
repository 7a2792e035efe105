// SPDX-License-Identifier: MIT
// Finishing, under the table's change locks, an update of the pair that a crash cut short after
// its commit point.
#include "table/PendingInstall.h"

#include "EngineError.h"
#include "dbf/DbfFormat.h"
#include "io/DiskFile.h"
#include "io/FaultInjection.h"
#include "lock/RangeLock.h"
#include "table/PathNames.h"
#include "table/Table.h"
#include "table/TableJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

// How often the install takes the live table's locks again when the name led to other files by
// the time they were held.
constexpr int kHoldAttempts = 3;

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

// The refusal of an install that cannot hold the live table (LiveTable) in time.
[[noreturn]] void refuseLocked(const std::string &tablePath)
{
    EngineError e(Msg::InstallLocked);
    e.with(Msg::CtxTable, fileNameOf(tablePath));
    throw e;
}

// The live table while an install moves a new pair over it: its files open and its change locks
// held, taken as a change takes them, so no change of a program of this engine falls between the
// moves (one that waits for the locks meanwhile then finds other files under the names and is
// refused, writing nothing). Before the moves, a journal that the live files' programs left is
// finished onto those files and removed (see finishJournal()).
class LiveTable {
public:
    // Nothing when no table file lies under tablePath. Throws EngineError CVE_E_LOCKED "The
    // table's last update could not be completed: another program kept the table locked." when
    // the locks cannot be had within the waits a change allows, and as opening the file does.
    static std::unique_ptr<LiveTable> hold(const std::string &tablePath);

    // Whether the name still leads to the file held: another program may have finished this
    // install, and moved another one's files in, while this one waited for the locks.
    bool stillNamed() const { return identityOf(m_path) == m_dbf->identity(); }

    // A journal beside the live files holds their programs' decided changes (or nothing they
    // still need): it is applied to those files, which are synced, and removed, so it is never
    // replayed into the new pair (whose pages may match the old ones) nor discarded against it.
    // Throws EngineError when the journal cannot be applied; the install then waits.
    void finishJournal();

private:
    LiveTable() = default;

    std::string m_path;
    std::unique_ptr<DiskFile> m_dbf;
    std::unique_ptr<DiskFile> m_mdx;
    // After the files, so they go first.
    RangeLock m_header;
    RangeLock m_append;
    RangeLock m_index;
};

std::unique_ptr<LiveTable> LiveTable::hold(const std::string &tablePath)
{
    std::unique_ptr<LiveTable> live(new LiveTable);
    live->m_path = tablePath;
    try {
        live->m_dbf = DiskFile::open(tablePath, DiskFile::Mode::ReadWriteOrRead);
    } catch (const EngineError &e) {
        if (e.code() != CVE_E_NOT_FOUND)
            throw;
        return nullptr;
    }
    if (const std::optional<std::string> index = Table::indexFileOf(tablePath)) {
        try {
            live->m_mdx = DiskFile::open(*index, DiskFile::Mode::ReadWriteOrRead);
        } catch (const EngineError &e) {
            if (e.code() != CVE_E_NOT_FOUND)
                throw;
        }
    }
    // Exclusive where the files may be written; a file opened for reading only takes them
    // shared, which keeps every change out all the same.
    const bool dbfWritable = !live->m_dbf->readOnly();
    live->m_header = RangeLock::takeInTurn(*live->m_dbf, dbf::kHeaderLock, dbf::kHeaderLockGate,
                                           dbf::kHeaderLockMarker, kChangeLockWaitMilliseconds, dbfWritable);
    if (!live->m_header.held())
        refuseLocked(tablePath);
    // Under the header lock only other dBase software can hold these: wait for it briefly.
    live->m_append = RangeLock::take(*live->m_dbf, dbf::kAppendLock, kForeignLockGraceMilliseconds, dbfWritable);
    if (!live->m_append.held())
        refuseLocked(tablePath);
    if (live->m_mdx) {
        live->m_index = RangeLock::take(*live->m_mdx, dbf::kIndexLock, kForeignLockGraceMilliseconds,
                                        !live->m_mdx->readOnly());
        if (!live->m_index.held())
            refuseLocked(tablePath);
    }
    return live;
}

void LiveTable::finishJournal()
{
    TableJournal journal(m_path + "-journal");
    if (!journal.exists())
        return;
    if (m_dbf->readOnly() || (m_mdx && m_mdx->readOnly())) {
        EngineError e(Msg::InstallUnfinished, {std::strerror(EACCES)});
        e.with(Msg::CtxTable, fileNameOf(m_path)).with(Msg::CtxFile, journal.path());
        throw e;
    }
    journal.recover(*m_dbf, m_mdx.get(), true);
}

// A journal left beside a name that leads to no table belongs to no file that is read again.
void removeOrphanJournal(const std::string &tablePath)
{
    removeFile(tablePath + "-journal");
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
    std::optional<std::vector<std::string>> entries = pendingEntries(folder, tableName);
    if (!entries)
        return;
    // The moves run with the live table held (LiveTable). While this waited for its locks,
    // another program may have finished the install: list what is left once they are held, and
    // hold the files under the names again when others were moved in meanwhile.
    std::unique_ptr<LiveTable> held;
    for (int attempt = 1;; ++attempt) {
        held = LiveTable::hold(tablePath);
        if (!held || held->stillNamed())
            break;
        if (attempt == kHoldAttempts)
            refuseLocked(tablePath);
    }
    entries = pendingEntries(folder, tableName);
    if (!entries)
        return;
    if (held)
        held->finishJournal();
    else
        removeOrphanJournal(tablePath);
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
