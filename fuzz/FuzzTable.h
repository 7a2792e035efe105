// SPDX-License-Identifier: MIT
// The table the fuzz targets share: the article fields plus a number, a date and a logical (so
// key expressions of every type compile), and a few records of it.
#pragma once

#include "dbf/DbfLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzztable {

// MO C2, YEAR C4, PAGE C2, TITLE C254, SHORTTITLE C50, KEY C10, MONTH C10, NUM N10.2, DAY D8,
// OK L1, with the given base name and language driver 0x57.
engine::DbfLayout layout(const std::string &baseName);
// Forty record images of that layout with varied keys, titles, numbers and dates, every
// seventh deleted.
const std::vector<std::vector<uint8_t>> &records();
// The field list of layout() as the table tool takes it (--fields).
const char *toolFields();

} // namespace fuzztable
