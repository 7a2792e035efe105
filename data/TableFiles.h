// SPDX-License-Identifier: MIT
// A table's files as a whole, without a table component: the steps of an archive update that the
// engine takes, judging a downloaded pair and putting a committed pair in place.
#pragma once

#include <string>

namespace data {

class Table;

// Whether the table file path is a dBase table with a character field of the name of each of
// like's fields (compared without regard to case). The table is opened alone, for reading only
// (the production index its header names need not be there: a downloaded table is judged before
// its index arrives), its header, fields and first record are read, and nothing is written.
// False when a field is missing or not a character field; throws EngineError when the engine
// cannot be started or the file cannot be read as a dBase table.
bool holdsFieldsOf(const Table &like, const std::string &path);

// Whether the production index beside the table file path holds the tag tag (compared without
// regard to case) and each of its tags lists every record of the table once, under the key that
// the tag's expression gives for that record (the engine's check). False when the tag is missing,
// a tag disagrees or the index is damaged; throws EngineError when the engine cannot be started or the files cannot
// be read as a table and its index.
bool indexAgreesWithTable(const std::string &path, const std::string &tag);

// Whether a downloaded index, the production index beside the table file table, is the index of
// that table for like: it holds like's tag (IndexName) and agrees with the table as
// indexAgreesWithTable says (a matching record count proves nothing: another table's index can
// list as many records). An index is only judged with its table: an empty table path (no table
// accepted) is refused. Throws as indexAgreesWithTable.
bool indexesTable(const Table &like, const std::string &table);

// Moves the files of an update of the table file path that was committed but not finished over
// the live pair (the engine's complete_install); nothing pending is no error. Throws EngineError
// with the engine's words when a file cannot be moved.
void completeInstall(const std::string &path);

} // namespace data
