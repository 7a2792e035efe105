// SPDX-License-Identifier: MIT
// corvane-dbf info: what a table and its production index are, for a person reading it (the
// counterpart of sqlite3's .schema and dbview -i): the DBF's version, language driver and code
// page, live and deleted records, record length, every field, every tag, the files' sizes.
#pragma once

#include "table/Table.h"

#include <ostream>

namespace tools {

// Prints table's description on out. Throws ToolError (Output) when writing fails.
void printTableInfo(std::ostream &out, engine::Table &table);

} // namespace tools
