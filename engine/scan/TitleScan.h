// SPDX-License-Identifier: MIT
// The title scan: one sequential pass over a table's data file that finds the live records whose
// character column holds a pattern, the letters a to z compared without regard to case and every
// other byte exactly.
#pragma once

#include "dbf/DbfLayout.h"
#include "table/FunctionRef.h"

#include <cstdint>
#include <string_view>

namespace engine {

class CodePage;
class DbfFile;

namespace scan {

// Hands each live record of dbf (stored in page's code) whose column holds ansiPattern (ANSI
// bytes; a to z folded as corvane::upperAToZ does) to matched, in ascending record order, with
// the record's bytes as the pass read them (valid during the call). An empty pattern, or one wider
// than the column, matches nothing. Throws EngineError CVE_E_CORRUPT when the file is shorter than
// its record count says.
void findRecords(DbfFile &dbf, const DbfColumn &column, const CodePage &page,
                 std::string_view ansiPattern,
                 FunctionRef<void(uint32_t recno, const uint8_t *image)> matched);

} // namespace scan
} // namespace engine
