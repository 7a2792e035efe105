// SPDX-License-Identifier: MIT
// Finishing a new table file and production index that an update installs together.
//
// The update (the program's online layer) downloads both files into a private folder beside the
// table, under the live files' own names, and commits by renaming that folder to
// D/.NAME.install (D: the table's folder, NAME: the table's file name without its extension).
// From that rename on the new pair is the one that counts: its files are moved over the live
// ones, the index first, and the emptied folder is removed. A crash in between leaves the folder
// holding what was not moved yet. Every opening of the table finishes that first (Table::open),
// so no program reads or changes a half-installed pair whose changes the finished install would
// then throw away; the update finishes its own install through the same call.
#pragma once

#include <string>

namespace engine {

// D/.NAME.install for the table file tablePath.
std::string installFolderFor(const std::string &tablePath);

// Moves what a committed install left in installFolderFor(tablePath) over the live files: the
// index (the entry named <base>.MDX in any case) first, then the table (the entry named as the
// table's file), syncs the folder and removes the emptied install folder. Does nothing when no
// install is pending. Another program finishing the same install at the same time is no error:
// each move is one rename, and a file that is gone was moved already.
//
// The moves run under the live table's change locks (header lock through its gate, append lock,
// index lock: exclusive, with the waits a change allows), so another program's change to the
// live files is either wholly before the moves (and lands in the old pair) or after them (and
// is refused, as the names lead to the new files). A journal the live files' programs left
// beside them is applied to those files and removed first: it holds only their changes, and
// the new pair must neither replay it (its pages may match the old ones) nor discard it. A
// journal beside a name that leads to no table is removed.
//
// Throws EngineError CVE_E_IO "The table's last update could not be completed: %s." naming the
// table and the file when a move fails, or the journal cannot be applied (also when the live
// files may only be read); CVE_E_LOCKED "The table's last update could not be completed:
// another program kept the table locked." when the locks cannot be had in time. What was not
// moved stays in the folder for the next opening.
void completePendingInstall(const std::string &tablePath);

} // namespace engine
