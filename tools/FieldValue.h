// SPDX-License-Identifier: MIT
// Field values as the tool's users write and read them (UTF-8 text), to and from the stored
// record images of an engine::Table.
#pragma once

#include "table/Table.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// Stores a UTF-8 value into column of a stored record image. Character text is converted to
// the table's code page and padded with blanks; numbers are right-aligned with
// the column's decimals, dates are YYYYMMDD, logicals T, F, Y, N or ?; an empty value leaves the
// field blank. Nothing is cut or replaced: a value that does not fit or cannot be held throws
// ToolError (Unrepresentable, InvalidUtf8Value, ValueTooLong, BadNumber, BadDate, BadLogical,
// ReadOnlyField) or the engine's error, where (a file, or file:line) leading the message.
void storeFieldValue(engine::Table &table, uint8_t *image, const engine::DbfColumn &column,
                     std::string_view utf8, const std::string &where);

// The UTF-8 text of column in a stored record image, decoded with the table's code page:
// character fields up to an embedded NUL and without their trailing blanks, numbers without
// their padding, other fields as stored without trailing blanks.
std::string fieldValueText(const engine::Table &table, const uint8_t *image,
                           const engine::DbfColumn &column);

} // namespace tools
