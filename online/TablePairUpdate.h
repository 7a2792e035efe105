// SPDX-License-Identifier: MIT
// Replacing a table file and its production index together: both new files are downloaded
// beside the live pair, checked, and installed both or neither.
//
// Files (D: the table's directory; NAME: the table's file name without its extension):
//   D/.NAME.staging-XXXXXX/   one update's private folder. The downloads land here under the
//                             live files' own names, so a check opens them as a table with its
//                             index. Locked (flock) while its update lives.
//   D/.NAME.install/          the same folder once both files were accepted: the commit mark.
//
// Installing:
//   1. both staged files and the staging folder are synced;
//   2. the staging folder is renamed to D/.NAME.install and D is synced. This is the commit
//      point: from here on the new pair is the one that counts;
//   3. the index, then the table, is renamed over its live file; D is synced;
//   4. the empty folder is removed; D is synced.
// Steps 3 and 4 are the engine's (engine/table/PendingInstall.h), which owns the commit folder
// from step 2 on: every opening of the table through the engine finishes an install that a
// crash cut short before it reads anything, so the table tool never works on a half-installed
// pair. A crash before 2 leaves the old pair whole and an abandoned staging folder, which the
// program removes at its next start (removeAbandonedUpdates) and every update removes too.
// Nothing ever leaves the new table beside the old index.
#pragma once

#include <functional>
#include <string>

namespace online {

class TablePairUpdate
{
public:
    // Judges a staged table file: true when it is the table that was asked for.
    using TableCheck = std::function<bool(const std::string &table)>;
    // Judges a staged index file together with the staged table it belongs to. table is empty
    // when no table was accepted in this update; the index must then be judged alone.
    using PairCheck = std::function<bool(const std::string &table, const std::string &index)>;

    // Prepares an update of the live files table and index (one directory, e.g. "RAZADADE.DBF"
    // and "RAZADADE.MDX"): completes an interrupted install, removes the staging folders of
    // updates that died, and makes this update's staging folder. Never throws for a file-system
    // failure; the staged paths are then empty and every step below fails.
    TablePairUpdate(std::string table, std::string index);
    // Removes whatever is staged and was not installed.
    ~TablePairUpdate();

    TablePairUpdate(const TablePairUpdate &) = delete;
    TablePairUpdate &operator=(const TablePairUpdate &) = delete;

    // Where the new table and the new index are to be downloaded ("" without a staging folder).
    const std::string &stagedTable() const { return m_stagedTable; }
    const std::string &stagedIndex() const { return m_stagedIndex; }

    // Accepts the staged table when downloaded is true and check passes (a check that throws
    // counts as a refusal); a refused table is removed. Returns whether it was accepted.
    bool acceptTable(bool downloaded, const TableCheck &check);

    // Accepts the staged index the same way. When the table was accepted too, installs both as
    // described above. Returns false when the index was refused or the install failed (the live
    // pair is then the old one, whole), true when the index was accepted and, if the table was
    // accepted, both are now in place.
    bool acceptIndex(bool downloaded, const PairCheck &check);

    // Whether this update put a new pair in place.
    bool installed() const { return m_installed; }

    // Finishes an install of the table file table that a crash interrupted after its commit
    // point, through the engine. Returns true when no install of it is pending any more.
    static bool completeInterruptedInstall(const std::string &table);

    // Removes the staging folders of the table file table's updates whose process died before
    // their commit point (no process holds their lock); the live pair is left as it is.
    static void removeAbandonedUpdates(const std::string &table);

private:
    bool install();
    void discardStaging();

    std::string m_table;
    std::string m_index;
    std::string m_stagingDir;
    std::string m_stagedTable;
    std::string m_stagedIndex;
    int m_lockFd = -1;
    bool m_tableAccepted = false;
    bool m_installed = false;
};

} // namespace online
