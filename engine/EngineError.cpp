// SPDX-License-Identifier: MIT
// The engine's exception and its message table.
#include "EngineError.h"

#include <corvane/message_places.h>

#include <algorithm>
#include <iterator>

namespace engine {

namespace {

// Keeps the engine's message texts and error codes in one constant table and builds exceptions
// from its rows. The numeric value of a Msg is the row number, so a lookup is a plain array
// access, and two compile-time checks keep that valid. The constructor that takes a Msg reads its
// text and its code through the two lookup functions. Callers may then add context lines to the
// exception, and words() joins message and context into the text handed across the C interface.
struct Entry {
    // No lookup reads this field. It repeats the row's own number so that tableInOrder can compare
    // it with the row's position.
    Msg id;
    // Zero in the Ctx rows: they supply extra lines for an error that already has its code, so
    // none is taken from them.
    uint16_t code;
    // Points at a string literal, so it stays valid for the whole run. messageText fills the %s
    // places in a new string and leaves the literal as it is.
    const char *text;
};

// One line per message; the order follows the enum (checked at compile time below).
constexpr Entry kMessages[] = {
    {Msg::FileNotFound, CVE_E_NOT_FOUND, "File does not exist."},
    {Msg::IndexNotFound, CVE_E_NOT_FOUND, "Production index does not exist."},
    {Msg::TagNotFound, CVE_E_NOT_FOUND, "Index does not exist."},
    {Msg::AccessDenied, CVE_E_ACCESS, "Permission denied."},
    {Msg::OpenFailed, CVE_E_IO, "Cannot open the file: %s."},
    {Msg::NotRegularFile, CVE_E_IO, "Not a regular file."},
    {Msg::ReadFailed, CVE_E_IO, "Cannot read from the file: %s."},
    {Msg::WriteFailed, CVE_E_IO, "Cannot write to the file: %s."},
    {Msg::SyncFailed, CVE_E_IO, "Cannot flush the file to disk: %s."},
    {Msg::RenameFailed, CVE_E_IO, "Cannot rename or remove the file: %s."},
    {Msg::TableExists, CVE_E_IO, "Table already exists."},
    {Msg::DamagedTable, CVE_E_CORRUPT, "The table file is damaged: %s."},
    {Msg::DamagedIndex, CVE_E_CORRUPT, "The index file is damaged: %s."},
    {Msg::UnknownVersion, CVE_E_CORRUPT, "Not a dBase III or dBase IV table (version byte 0x%s)."},
    {Msg::BadColumns, CVE_E_CORRUPT, "Invalid table definition: %s."},
    {Msg::RecordLocked, CVE_E_LOCKED, "Record locked by another user."},
    {Msg::TableLocked, CVE_E_LOCKED, "Table locked by another user."},
    {Msg::ReadOnly, CVE_E_ACCESS, "Table is read-only."},
    {Msg::NoRecord, CVE_E_NO_RECORD, "Record %s does not exist."},
    {Msg::RecordDeleted, CVE_E_NO_RECORD, "Record %s was deleted by another user."},
    {Msg::FilesReplaced, CVE_E_CHANGED,
     "The table's files were replaced or removed by another program after it read them: the change was not saved."},
    {Msg::RecordRewritten, CVE_E_CHANGED,
     "Record %s was rewritten by another program while it was being edited: the change was not saved."},
    {Msg::DeleteRewritten, CVE_E_CHANGED,
     "Record %s was rewritten by another program after it was read: it was not deleted."},
    {Msg::ReplacedLayout, CVE_E_CHANGED,
     "The table's files were replaced by another program with a table of other columns: open the table again."},
    {Msg::InvalidText, CVE_E_INVALID_TEXT, "Character cannot be stored in the table's code page."},
    {Msg::UnsupportedDriver, CVE_E_UNSUPPORTED,
     "Language driver 0x%s is not supported: the table can only be read."},
    {Msg::NoMemory, CVE_E_NO_MEMORY, "Not enough memory."},
    {Msg::Expression, CVE_E_EXPRESSION, "Cannot evaluate the index expression."},
    {Msg::KeyViolation, CVE_E_KEY_VIOLATION, "Key violation."},
    {Msg::InstallUnfinished, CVE_E_IO, "The table's last update could not be completed: %s."},
    {Msg::InstallLocked, CVE_E_LOCKED,
     "The table's last update could not be completed: another program kept the table locked."},
    {Msg::SortSpaceFailed, CVE_E_IO, "Cannot sort the index keys in a temporary file: %s."},

    {Msg::WhyShortHeader, CVE_E_CORRUPT, "the file is shorter than its header"},
    {Msg::WhyHeaderPastEnd, CVE_E_CORRUPT, "the header length is past the end of the file"},
    {Msg::WhyNoTerminator, CVE_E_CORRUPT, "the field descriptors have no terminator"},
    {Msg::WhyNoFields, CVE_E_CORRUPT, "the table has no fields"},
    {Msg::WhyHeaderLength, CVE_E_CORRUPT, "the header length does not match the field descriptors"},
    {Msg::WhyZeroWidth, CVE_E_CORRUPT, "field %s has width zero"},
    {Msg::WhyTooWide, CVE_E_CORRUPT, "field %s is wider than its type allows"},
    {Msg::WhyUnknownType, CVE_E_CORRUPT, "field %s has the unknown type %s"},
    {Msg::WhyBadName, CVE_E_CORRUPT, "a field has no name"},
    {Msg::WhyLongName, CVE_E_CORRUPT, "a field name is not ended within its 11 bytes"},
    {Msg::WhyRecordLength, CVE_E_CORRUPT, "the record length is not the sum of the field widths"},
    {Msg::WhyCountPastEnd, CVE_E_CORRUPT, "the record count is beyond the end of the file"},
    {Msg::WhyTooManyRecords, CVE_E_CORRUPT, "the record count is beyond what dBase allows"},

    {Msg::WhyIndexTruncated, CVE_E_CORRUPT, "the file is shorter than its header says"},
    {Msg::WhyBlockSize, CVE_E_CORRUPT, "the block size is invalid"},
    {Msg::WhyTagTable, CVE_E_CORRUPT, "the tag table is invalid"},
    {Msg::WhyOtherTable, CVE_E_CORRUPT, "it belongs to table %s"},
    {Msg::WhyTagHeader, CVE_E_CORRUPT, "the header of tag %s is outside the file"},
    {Msg::WhyKeyType, CVE_E_CORRUPT, "tag %s has an unknown key type"},
    {Msg::WhyKeyLength, CVE_E_CORRUPT, "tag %s has an invalid key length"},
    {Msg::WhyItemLength, CVE_E_CORRUPT, "tag %s has an invalid entry length"},
    {Msg::WhyMaxKeys, CVE_E_CORRUPT, "tag %s has an invalid number of keys per page"},
    {Msg::WhyExpressionText, CVE_E_CORRUPT, "tag %s has no valid key expression"},
    {Msg::WhyPageRange, CVE_E_CORRUPT, "tag %s refers to page %s, which is outside the file"},
    {Msg::WhyPageTwice, CVE_E_CORRUPT, "tag %s reaches page %s twice"},
    {Msg::WhyUnbalanced, CVE_E_CORRUPT, "the tree of tag %s is not balanced"},
    {Msg::WhyNodeCount, CVE_E_CORRUPT, "page %s of tag %s holds more entries than fit"},
    {Msg::WhyRecordZero, CVE_E_CORRUPT, "page %s of tag %s holds record number 0"},
    {Msg::WhyRecordBeyond, CVE_E_CORRUPT,
     "page %s of tag %s holds record %s, which is beyond the end of the table"},
    {Msg::WhyFreeList, CVE_E_CORRUPT, "the list of free pages is invalid"},
    {Msg::WhyFreePageInUse, CVE_E_CORRUPT, "the list of free pages holds page %s, which is in use"},

    {Msg::ExprSyntax, CVE_E_EXPRESSION, "Syntax error at character %s."},
    {Msg::ExprUnknownField, CVE_E_EXPRESSION, "Unknown field %s."},
    {Msg::ExprFieldType, CVE_E_EXPRESSION, "Field %s cannot be part of an index key."},
    {Msg::ExprUnknownFunction, CVE_E_EXPRESSION, "Unknown function %s."},
    {Msg::ExprArguments, CVE_E_EXPRESSION, "Wrong number of arguments to %s."},
    {Msg::ExprArgumentType, CVE_E_EXPRESSION, "Wrong type of argument to %s."},
    {Msg::ExprConstant, CVE_E_EXPRESSION, "%s needs a constant number."},
    {Msg::ExprTooLong, CVE_E_EXPRESSION, "The key is longer than 100 bytes."},
    {Msg::ExprEmptyKey, CVE_E_EXPRESSION, "The key is empty."},
    {Msg::ExprTextTooLong, CVE_E_EXPRESSION, "The expression is longer than 219 characters."},
    {Msg::ExprForClause, CVE_E_EXPRESSION, "Tags with a FOR condition cannot be kept up to date."},
    {Msg::ExprKeyMismatch, CVE_E_EXPRESSION, "The key does not match the tag's stored key type or length."},
    {Msg::ExprTagName, CVE_E_EXPRESSION, "Invalid index tag name %s."},
    {Msg::ExprTagTwice, CVE_E_EXPRESSION, "Index tag %s is given twice."},
    {Msg::ExprTooManyTags, CVE_E_EXPRESSION, "An index holds at most 47 tags."},

    {Msg::CheckMissing, CVE_E_CORRUPT, "Tag %s: record %s is missing from the index"},
    {Msg::CheckWrongKey, CVE_E_CORRUPT, "Tag %s: record %s is indexed under %s but its key is %s"},
    {Msg::CheckTwice, CVE_E_CORRUPT, "Tag %s: record %s is in the index twice"},
    {Msg::CheckUnknownRecord, CVE_E_CORRUPT, "Tag %s: the index holds record %s, which the table does not have"},
    {Msg::CheckOrder, CVE_E_CORRUPT, "Tag %s: the entries of records %s and %s are out of order"},
    {Msg::CheckUniqueTwice, CVE_E_CORRUPT, "Tag %s: key %s is in the unique index twice"},
    {Msg::CheckSeparator, CVE_E_CORRUPT, "Tag %s: page %s holds a key that is not the last key below it"},
    {Msg::CheckFreePage, CVE_E_CORRUPT, "Tag %s: page %s is both in the tree and on the free list"},
    {Msg::CheckFreeHeader, CVE_E_CORRUPT, "Tag %s: its header (page %s) is on the free list"},
    {Msg::CheckNoTag, CVE_E_CORRUPT, "The production index holds no tag"},

    {Msg::CtxTable, 0, "Table: %s"},
    {Msg::CtxIndex, 0, "Index: %s"},
    {Msg::CtxFile, 0, "File: %s"},
    {Msg::CtxField, 0, "Field: %s"},
    {Msg::CtxCharacter, 0, "Character: %s"},
    {Msg::CtxExpression, 0, "Expression: %s"},
    {Msg::CtxTag, 0, "Tag: %s"},
    {Msg::CtxRecord, 0, "Record: %s"},
    {Msg::CtxFolder, 0, "Folder: %s"},
};

// Runs in the compiler, through the static_assert below. If the first two rows were swapped, row 0
// would hold IndexNotFound, whose value is 1; 1 != 0 returns false and the build stops, where
// otherwise each of the two errors would show the other's text.
constexpr bool tableInOrder()
{
    // Looks only at the rows that exist, so rows missing at the end would pass here. The row count
    // is therefore checked separately.
    for (size_t i = 0; i < std::size(kMessages); ++i)
        if (static_cast<size_t>(kMessages[i].id) != i)
            return false;
    return true;
}
static_assert(tableInOrder(), "the message table follows the order of Msg");
// CtxFolder is the last enumerator and the values count up from 0, so its value plus one is the
// number of messages. An enumerator added after CtxFolder has to take its place in this line, or
// the count would no longer cover the whole enum.
static_assert(std::size(kMessages) == static_cast<size_t>(Msg::CtxFolder) + 1, "every Msg has a text");

} // namespace

// Returns a string of its own, so args may view temporaries such as std::to_string(recno), which
// live until the full call expression ends. NoRecord with the argument "7" gives "Record 7 does
// not exist."
std::string messageText(Msg id, std::initializer_list<std::string_view> args)
{
    // The index is not checked at run time: id must be one of the named enumerators, for which the
    // compile-time checks guarantee a row.
    return corvane::fillPlaces(kMessages[static_cast<size_t>(id)].text, args);
}

// Several messages share one code: NoRecord and RecordDeleted both give CVE_E_NO_RECORD. A caller
// that tests the code therefore cannot tell which of the two was raised.
uint16_t messageCode(Msg id)
{
    return kMessages[static_cast<size_t>(id)].code;
}

// For a message that is already complete: no %s is filled here. Context lines passed in are taken
// as they are, without the duplicate test that withContext makes.
EngineError::EngineError(uint16_t code, std::string message, std::vector<std::string> context)
    : std::runtime_error(std::move(message)), m_code(code), m_context(std::move(context))
{
}

// Text and code come from the same row, so they cannot disagree. The context starts empty and
// grows through with() and withContext().
EngineError::EngineError(Msg id, std::initializer_list<std::string_view> args)
    : std::runtime_error(messageText(id, args)), m_code(messageCode(id))
{
}

// Builds a new string on each call and so may run out of memory; currentError catches that and
// still reports the code.
std::string EngineError::words() const
{
    std::string out = what();
    for (const std::string &line : m_context) {
        // The line break goes in only when there is text before it, so an empty message does not
        // leave a blank first line. "Table is read-only." with the context "Table: A.DBF" becomes
        // two lines with no break at the end.
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

// Changes this exception and returns it, so calls can be chained. Lines keep the order in which
// they were first added.
EngineError &EngineError::withContext(std::string line)
{
    // Several callers on the way up may add the same line, and it is still shown once. The
    // comparison is exact, so "Table: A.DBF" and "Table: a.dbf" count as two lines. A line equal
    // to the message itself is dropped too.
    if (line != what() && std::find(m_context.begin(), m_context.end(), line) == m_context.end())
        m_context.push_back(std::move(line));
    return *this;
}

// Passes exactly one argument, which fits the Ctx rows because each has a single %s: CtxTable with
// "A.DBF" gives "Table: A.DBF". The error keeps its own code.
EngineError &EngineError::with(Msg contextId, std::string_view value)
{
    return withContext(messageText(contextId, {value}));
}

} // namespace engine
