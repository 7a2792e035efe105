// SPDX-License-Identifier: MIT
// The table tool's failure: a message that names the file concerned, printed by main to stderr
// (exit status 1). Every text lives in the table in ToolError.cpp; %s places are filled in order.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace tools {

// id                    | text                                                          | raised when
// NoCommand             | "no command given; try corvane-dbf --help"                    | no arguments
// UnknownCommand        | "unknown command '%s'; try corvane-dbf --help"                | first argument is no command
// UnknownOption         | "%s: unknown option '%s'"                                     | an option the command does not take
// MissingOptionValue    | "%s: option %s needs a value"                                 | --tag, --fields... at the end
// MissingTable          | "%s: no table file given"                                     | command without FILE.DBF
// ExtraArgument         | "%s: unexpected argument '%s'"                                | a positional argument too many
// MissingArgument       | "%s: missing %s"                                              | search without text, set without RECNO...
// BadFieldSpec          | "%s: bad field definition '%s' (expected NAME:C:WIDTH)"       | --fields entry malformed
// BadTagSpec            | "%s: bad tag definition '%s' (expected NAME=EXPRESSION)"      | --tag entry malformed
// BadLanguageDriver     | "%s: bad language driver '%s' (expected a byte such as 0x57)" | --ldid not a byte
// BadRecordNumber       | "%s: bad record number '%s'"                                  | RECNO not a positive number
// BadAssignment         | "%s: bad assignment '%s' (expected NAME=VALUE)"               | NAME=VALUE without '='
// UnsupportedDriver     | "%s: language driver %s names a code page the engine cannot write" | create --ldid
// FileExists            | "%s: the file already exists"                                 | create over an existing file
// CannotRead            | "%s: cannot read the file: %s"                                | CSV file cannot be opened
// CsvOpenQuote          | "%s:%s: quoted field not closed"                              | end of file inside quotes
// CsvStrayQuote         | "%s:%s: quote inside an unquoted field"                       | a"b
// CsvTextAfterQuote     | "%s:%s: text after a closing quote"                           | "a"b
// CsvFieldCount         | "%s:%s: %s fields where the header has %s"                    | ragged row
// CsvEmpty              | "%s: no header line"                                          | empty CSV
// CsvUnknownColumn      | "%s:1: column '%s' is not a field of the table"               | header names no field
// CsvDuplicateColumn    | "%s:1: column '%s' appears twice"                             | header repeats a name
// Unrepresentable       | "%s: field %s: character U+%s cannot be stored in code page %s" | not in the table's code page
// InvalidUtf8Value      | "%s: field %s: the value is not valid UTF-8"                  | argument not UTF-8
// ValueTooLong          | "%s: field %s: %s characters do not fit its width of %s"      | value longer than the field
// BadNumber             | "%s: field %s: '%s' is not a number that fits N(%s,%s)"       | N/F value malformed or too wide
// BadDate               | "%s: field %s: '%s' is not a date written YYYYMMDD"           | D value malformed
// BadLogical            | "%s: field %s: '%s' is not a logical value (T, F, Y, N or ?)" | L value malformed
// ReadOnlyField         | "%s: field %s: fields of type %s cannot be written by this tool" | M and other types
// UnknownField          | "%s: no field named '%s'"                                     | NAME=VALUE names no field
// DuplicateField        | "%s: field %s is given twice"                                 | --fields repeats a name
// NoSuchRecord          | "%s: no record %s (the table has %s)"                         | RECNO beyond the table
// RecordDeleted         | "%s: record %s is deleted"                                    | set on a deleted record
// NoSuchTag             | "%s: Index does not exist. Index: %s"                         | --tag names no tag
// NoIndex               | "%s: the table has no production index"                       | --tag or reindex without MDX
// IndexDisagrees        | "%s: the index disagrees with the data: %s"                   | check found a fault
// SearchUnrepresentable | "%s: the search text holds character U+%s, which code page 1252 cannot hold" | search text outside cp1252
// SearchInvalidUtf8     | "%s: the search text is not valid UTF-8"                     | search text malformed
// BadFormat             | "%s: unknown output format '%s' (expected csv or json)"       | --format other than csv, json
// TableNotAFile         | "%s: a table is a file with its index beside it, not standard input or output" | FILE.DBF given as -
// NulInValue            | "%s: field %s: the value holds a NUL byte, which a dBase field cannot keep" | a CSV value with NUL
// RenamedIndex          | "%s: its index %s was made for table %s: a table renamed together with its index keeps that name inside the index; give both files the base name %s again" | index names another table
// ChangedDuringDump     | "%s: the table was changed by another program during the dump" | dump --tag saw its order rebuilt
// Engine                | "%s: %s"                                                      | the engine's words
// Output                | "cannot write the output: %s"                                 | stdout closed or full
enum class ToolMessage {
    NoCommand,
    UnknownCommand,
    UnknownOption,
    MissingOptionValue,
    MissingTable,
    ExtraArgument,
    MissingArgument,
    BadFieldSpec,
    BadTagSpec,
    BadLanguageDriver,
    BadRecordNumber,
    BadAssignment,
    UnsupportedDriver,
    FileExists,
    CannotRead,
    CsvOpenQuote,
    CsvStrayQuote,
    CsvTextAfterQuote,
    CsvFieldCount,
    CsvEmpty,
    CsvUnknownColumn,
    CsvDuplicateColumn,
    Unrepresentable,
    InvalidUtf8Value,
    ValueTooLong,
    BadNumber,
    BadDate,
    BadLogical,
    ReadOnlyField,
    UnknownField,
    DuplicateField,
    NoSuchRecord,
    RecordDeleted,
    NoSuchTag,
    NoIndex,
    IndexDisagrees,
    SearchUnrepresentable,
    SearchInvalidUtf8,
    BadFormat,
    TableNotAFile,
    NulInValue,
    RenamedIndex,
    ChangedDuringDump,
    Engine,
    Output,
};

class ToolError : public std::runtime_error {
public:
    // The message of id with its %s places filled from args, in order.
    static ToolError create(ToolMessage id, std::initializer_list<std::string> args);

private:
    explicit ToolError(const std::string &message) : std::runtime_error(message) {}
};

// A character for messages: its code as four to six upper-case hexadecimal digits.
std::string hexCodePoint(char32_t codePoint);

} // namespace tools
