// SPDX-License-Identifier: MIT
// The engine's exception: a code and the engine's words (message, then context lines). It never
// leaves the library: the C interface turns it into a cve_error. Every text the engine shows is
// in the message table below (EngineError.cpp); throw sites pick an entry and fill its %s.
#pragma once

#include <corvane/engine_api.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The engine's message table. Each entry: id | code | text | raised when.
enum class Msg : uint16_t {
    FileNotFound,      // NOT_FOUND  | "File does not exist."                  | a table or index file is missing
    IndexNotFound,     // NOT_FOUND  | "Production index does not exist."     | DBF byte 28 set but no <base>.MDX beside it
    TagNotFound,       // NOT_FOUND  | "Index does not exist."                | no tag of the asked name
    AccessDenied,      // ACCESS     | "Permission denied."                   | the system refuses to open a file
    OpenFailed,        // IO         | "Cannot open the file: %s."            | any other failed open
    NotRegularFile,    // IO         | "Not a regular file."                  | a FIFO, device or socket under a table's, index's or journal's name
    ReadFailed,        // IO         | "Cannot read from the file: %s."       | a failed read
    WriteFailed,       // IO         | "Cannot write to the file: %s."        | a failed write or truncation
    SyncFailed,        // IO         | "Cannot flush the file to disk: %s."   | a failed fsync
    RenameFailed,      // IO         | "Cannot rename or remove the file: %s."| a failed rename or unlink
    TableExists,       // IO         | "Table already exists."                | create over an existing table without replace
    DamagedTable,      // CORRUPT    | "The table file is damaged: %s."       | a DBF that fails validation; %s from the Why* entries
    DamagedIndex,      // CORRUPT    | "The index file is damaged: %s."       | an MDX that fails validation
    UnknownVersion,    // CORRUPT    | "Not a dBase III or dBase IV table (version byte 0x%s)." | DBF byte 0 unknown
    BadColumns,        // CORRUPT    | "Invalid table definition: %s."         | create with unusable column specs
    RecordLocked,      // LOCKED     | "Record locked by another user."       | another program holds the record's lock
    TableLocked,       // LOCKED     | "Table locked by another user."        | another program keeps the table's change lock
    ReadOnly,          // ACCESS     | "Table is read-only."                  | a change on a table opened for reading only
    NoRecord,          // NO_RECORD  | "Record %s does not exist."            | a record number or position beyond the table
    RecordDeleted,     // NO_RECORD  | "Record %s was deleted by another user." | posting a record deleted meanwhile
    FilesReplaced,     // CHANGED    | "The table's files were replaced or removed by another program after it read them: the change was not saved." | a change while the table's names lead to other files or none (FileIdentity.h)
    RecordRewritten,   // CHANGED    | "Record %s was rewritten by another program while it was being edited: the change was not saved." | an update whose record changed under its lock
    DeleteRewritten,   // CHANGED    | "Record %s was rewritten by another program after it was read: it was not deleted." | a delete of a record that no longer holds what its caller read
    ReplacedLayout,    // CHANGED    | "The table's files were replaced by another program with a table of other columns: open the table again." | refresh() meeting such files
    InvalidText,       // INVALID_TEXT | "Character cannot be stored in the table's code page." | a write the code page cannot hold
    UnsupportedDriver, // UNSUPPORTED| "Language driver 0x%s is not supported: the table can only be read." | a change to such a table
    NoMemory,          // NO_MEMORY  | "Not enough memory."                   | allocation failure
    Expression,        // EXPRESSION | "Cannot evaluate the index expression." | a tag the evaluator cannot compute
    KeyViolation,      // KEY_VIOLATION | "Key violation."                    | a key the index refuses
    InstallUnfinished, // IO         | "The table's last update could not be completed: %s." | an opening that cannot move a committed update's files into place
    InstallLocked,     // LOCKED     | "The table's last update could not be completed: another program kept the table locked." | an install that cannot take the live table's change locks in time
    SortSpaceFailed,   // IO         | "Cannot sort the index keys in a temporary file: %s." | an index rebuild whose sort runs cannot be written or read back (a full disk)

    // Details for DamagedTable.
    WhyShortHeader,        // "the file is shorter than its header"
    WhyHeaderPastEnd,      // "the header length is past the end of the file"
    WhyNoTerminator,       // "the field descriptors have no terminator"
    WhyNoFields,           // "the table has no fields"
    WhyHeaderLength,       // "the header length does not match the field descriptors"
    WhyZeroWidth,          // "field %s has width zero"
    WhyTooWide,            // "field %s is wider than its type allows"
    WhyUnknownType,        // "field %s has the unknown type %s"
    WhyBadName,            // "a field has no name"
    WhyLongName,           // "a field name is not ended within its 11 bytes"
    WhyRecordLength,       // "the record length is not the sum of the field widths"
    WhyCountPastEnd,       // "the record count is beyond the end of the file"
    WhyTooManyRecords,     // "the record count is beyond what dBase allows"

    // Details for DamagedIndex.
    WhyIndexTruncated,     // "the file is shorter than its header says"
    WhyBlockSize,          // "the block size is invalid"
    WhyTagTable,           // "the tag table is invalid"
    WhyOtherTable,         // "it belongs to table %s"
    WhyTagHeader,          // "the header of tag %s is outside the file"
    WhyKeyType,            // "tag %s has an unknown key type"
    WhyKeyLength,          // "tag %s has an invalid key length"
    WhyItemLength,         // "tag %s has an invalid entry length"
    WhyMaxKeys,            // "tag %s has an invalid number of keys per page"
    WhyExpressionText,     // "tag %s has no valid key expression"
    WhyPageRange,          // "tag %s refers to page %s, which is outside the file"
    WhyPageTwice,          // "tag %s reaches page %s twice"
    WhyUnbalanced,         // "the tree of tag %s is not balanced"
    WhyNodeCount,          // "page %s of tag %s holds more entries than fit"
    WhyRecordZero,         // "page %s of tag %s holds record number 0"
    WhyRecordBeyond,       // "page %s of tag %s holds record %s, which is beyond the end of the table"
    WhyFreeList,           // "the list of free pages is invalid"
    WhyFreePageInUse,      // "the list of free pages holds page %s, which is in use"

    // Further lines of Expression (index expressions and tag definitions).
    ExprSyntax,            // "Syntax error at character %s."
    ExprUnknownField,      // "Unknown field %s."
    ExprFieldType,         // "Field %s cannot be part of an index key."
    ExprUnknownFunction,   // "Unknown function %s."
    ExprArguments,         // "Wrong number of arguments to %s."
    ExprArgumentType,      // "Wrong type of argument to %s."
    ExprConstant,          // "%s needs a constant number."
    ExprTooLong,           // "The key is longer than 100 bytes."
    ExprEmptyKey,          // "The key is empty."
    ExprTextTooLong,       // "The expression is longer than 219 characters."
    ExprForClause,         // "Tags with a FOR condition cannot be kept up to date."
    ExprKeyMismatch,       // "The key does not match the tag's stored key type or length."
    ExprTagName,           // "Invalid index tag name %s."
    ExprTagTwice,          // "Index tag %s is given twice."
    ExprTooManyTags,       // "An index holds at most 47 tags."

    // The first disagreement that MdxFile::check reports (returned, not thrown).
    CheckMissing,          // "Tag %s: record %s is missing from the index"
    CheckWrongKey,         // "Tag %s: record %s is indexed under %s but its key is %s"
    CheckTwice,            // "Tag %s: record %s is in the index twice"
    CheckUnknownRecord,    // "Tag %s: the index holds record %s, which the table does not have"
    CheckOrder,            // "Tag %s: the entries of records %s and %s are out of order"
    CheckUniqueTwice,      // "Tag %s: key %s is in the unique index twice"
    CheckSeparator,        // "Tag %s: page %s holds a key that is not the last key below it"
    CheckFreePage,         // "Tag %s: page %s is both in the tree and on the free list"
    CheckFreeHeader,       // "Tag %s: its header (page %s) is on the free list"
    CheckNoTag,            // "The production index holds no tag"

    // Context lines.
    CtxTable,          // "Table: %s"
    CtxIndex,          // "Index: %s"
    CtxFile,           // "File: %s"
    CtxField,          // "Field: %s"
    CtxCharacter,      // "Character: %s"
    CtxExpression,     // "Expression: %s"
    CtxTag,            // "Tag: %s"
    CtxRecord,         // "Record: %s"
    CtxFolder,         // "Folder: %s"
};

// The entry's text with each %s replaced by the next argument.
std::string messageText(Msg id, std::initializer_list<std::string_view> args = {});
// The entry's engine error code (one of the CVE_E_* codes).
uint16_t messageCode(Msg id);

class EngineError : public std::runtime_error {
public:
    EngineError(uint16_t code, std::string message, std::vector<std::string> context = {});
    // An error from the message table: its code and its text filled with args.
    EngineError(Msg id, std::initializer_list<std::string_view> args = {});

    uint16_t code() const noexcept { return m_code; }
    // The message followed by the context lines, '\n'-separated.
    std::string words() const;
    const std::vector<std::string> &context() const noexcept { return m_context; }
    // Adds a context line (such as "Table: NAME.DBF") unless it is already there.
    EngineError &withContext(std::string line);
    // Adds the context line of a table entry (CtxTable, CtxIndex, ...) filled with value.
    EngineError &with(Msg contextId, std::string_view value);

private:
    uint16_t m_code;
    std::vector<std::string> m_context;
};

} // namespace engine
