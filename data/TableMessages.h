// SPDX-License-Identifier: MIT
// Every text the table layer puts into an exception, in one table. Texts take their arguments in
// place of each "%s", in order; engine codes are written as four upper-case hexadecimal digits.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace data {

// clang-format off
// id                | text                                                                   | raised when
// ------------------+------------------------------------------------------------------------+----------------------------------------------
// ClosedDataset     | "Cannot perform this operation on a closed dataset"                    | First, Next, Edit, Append, Insert, Delete on a closed table
// NotEditing        | "Dataset not in edit or insert mode"                                   | Post or a field assignment outside dsEdit and dsInsert
// ReadOnlyDataset   | "Cannot modify a read-only dataset"                                    | Edit, Append, Insert, Delete on a table opened for reading only
// EmptyDataset      | "Cannot perform this operation on an empty dataset"                    | Delete on an open table without records
// FieldNotFound     | "Field '%s' not found"                                                 | FieldByName/FieldValues with an unknown name; opening without a column for a field
// TypeMismatch      | "Type mismatch for field '%s', expecting: %s actual: %s"               | opening: a field's column is not a character column
// IndexNotFound     | "Index does not exist. Index: %s"                                      | opening: the production index lacks the tag IndexName
// CharacterNotStorable | "Character cannot be stored in the table's code page: %s in field %s" | a field assignment holding a character (named U+XXXX) that ANSI text lacks
// Prefixed          | "%s: %s"                                                               | every DatabaseError: component name, then one of the texts above
// EngineStart       | "An error occurred while attempting to initialize the Borland Database Engine (error $%s)" | the engine library cannot be loaded or started
// EngineCode        | "BDE error $%s"                                                        | an engine failure that came without words
// clang-format on
enum class TableMessage {
    ClosedDataset,
    NotEditing,
    ReadOnlyDataset,
    EmptyDataset,
    FieldNotFound,
    TypeMismatch,
    IndexNotFound,
    CharacterNotStorable,
    Prefixed,
    EngineStart,
    EngineCode,
};

// The text of id with args put in place of its "%s" markers, in order (missing args leave "").
std::string formatMessage(TableMessage id, std::initializer_list<std::string_view> args = {});

// code as four upper-case hexadecimal digits, as engine codes are written in messages.
std::string engineCodeText(unsigned code);

} // namespace data
