// SPDX-License-Identifier: MIT
// The table tool's message table and its failures built from it (see ToolError.h).
#include "ToolError.h"

#include <corvane/message_places.h>

#include <array>
#include <cassert>
#include <cstdio>

namespace tools {

namespace {

// Builds the tool's exceptions from a fixed table of message texts. ToolError::create looks up the
// text for an id, checks in debug builds that the argument count matches the text's %s places,
// fills them and wraps the result in an exception. A new message therefore needs an enumerator, an
// entry in the table and callers that pass its arguments in the order of the places. hexCodePoint
// prepares a character's code for the messages that print it after "U+".
struct MessageEntry {
    ToolMessage id;
    // Points to a string literal, which lives as long as the program, so messageText can hand the
    // pointer out without copying.
    const char *text;
};

// The array's size is deduced from the entries. Their order is free, since lookup goes by id, but
// the order of the %s places is not: CsvFieldCount filled with "a.csv", "4", "5" and "7" reads
// "a.csv:4: 5 fields where the header has 7".
constexpr std::array kMessages{
    MessageEntry{ToolMessage::NoCommand, "no command given; try corvane-dbf --help"},
    MessageEntry{ToolMessage::UnknownCommand, "unknown command '%s'; try corvane-dbf --help"},
    MessageEntry{ToolMessage::UnknownOption, "%s: unknown option '%s'"},
    MessageEntry{ToolMessage::MissingOptionValue, "%s: option %s needs a value"},
    MessageEntry{ToolMessage::MissingTable, "%s: no table file given"},
    MessageEntry{ToolMessage::ExtraArgument, "%s: unexpected argument '%s'"},
    MessageEntry{ToolMessage::MissingArgument, "%s: missing %s"},
    MessageEntry{ToolMessage::BadFieldSpec, "%s: bad field definition '%s' (expected NAME:C:WIDTH)"},
    MessageEntry{ToolMessage::BadTagSpec, "%s: bad tag definition '%s' (expected NAME=EXPRESSION)"},
    MessageEntry{ToolMessage::BadLanguageDriver,
                 "%s: bad language driver '%s' (expected a byte such as 0x57)"},
    MessageEntry{ToolMessage::BadRecordNumber, "%s: bad record number '%s'"},
    MessageEntry{ToolMessage::BadAssignment, "%s: bad assignment '%s' (expected NAME=VALUE)"},
    MessageEntry{ToolMessage::UnsupportedDriver,
                 "%s: language driver %s names a code page the engine cannot write"},
    MessageEntry{ToolMessage::FileExists, "%s: the file already exists"},
    MessageEntry{ToolMessage::CannotRead, "%s: cannot read the file: %s"},
    MessageEntry{ToolMessage::CsvOpenQuote, "%s:%s: quoted field not closed"},
    MessageEntry{ToolMessage::CsvStrayQuote, "%s:%s: quote inside an unquoted field"},
    MessageEntry{ToolMessage::CsvTextAfterQuote, "%s:%s: text after a closing quote"},
    MessageEntry{ToolMessage::CsvFieldCount, "%s:%s: %s fields where the header has %s"},
    MessageEntry{ToolMessage::CsvEmpty, "%s: no header line"},
    MessageEntry{ToolMessage::CsvUnknownColumn, "%s:1: column '%s' is not a field of the table"},
    MessageEntry{ToolMessage::CsvDuplicateColumn, "%s:1: column '%s' appears twice"},
    MessageEntry{ToolMessage::Unrepresentable,
                 "%s: field %s: character U+%s cannot be stored in code page %s"},
    MessageEntry{ToolMessage::InvalidUtf8Value, "%s: field %s: the value is not valid UTF-8"},
    MessageEntry{ToolMessage::ValueTooLong, "%s: field %s: %s characters do not fit its width of %s"},
    MessageEntry{ToolMessage::BadNumber, "%s: field %s: '%s' is not a number that fits N(%s,%s)"},
    MessageEntry{ToolMessage::BadDate, "%s: field %s: '%s' is not a date written YYYYMMDD"},
    MessageEntry{ToolMessage::BadLogical,
                 "%s: field %s: '%s' is not a logical value (T, F, Y, N or ?)"},
    MessageEntry{ToolMessage::ReadOnlyField,
                 "%s: field %s: fields of type %s cannot be written by this tool"},
    MessageEntry{ToolMessage::UnknownField, "%s: no field named '%s'"},
    MessageEntry{ToolMessage::DuplicateField, "%s: field %s is given twice"},
    MessageEntry{ToolMessage::NoSuchRecord, "%s: no record %s (the table has %s)"},
    MessageEntry{ToolMessage::RecordDeleted, "%s: record %s is deleted"},
    MessageEntry{ToolMessage::NoSuchTag, "%s: Index does not exist. Index: %s"},
    MessageEntry{ToolMessage::NoIndex, "%s: the table has no production index"},
    MessageEntry{ToolMessage::IndexDisagrees, "%s: the index disagrees with the data: %s"},
    MessageEntry{ToolMessage::SearchUnrepresentable,
                 "%s: the search text holds character U+%s, which code page 1252 cannot hold"},
    MessageEntry{ToolMessage::SearchInvalidUtf8, "%s: the search text is not valid UTF-8"},
    MessageEntry{ToolMessage::BadFormat, "%s: unknown output format '%s' (expected csv or json)"},
    MessageEntry{ToolMessage::TableNotAFile,
                 "%s: a table is a file with its index beside it, not standard input or output"},
    MessageEntry{ToolMessage::NulInValue,
                 "%s: field %s: the value holds a NUL byte, which a dBase field cannot keep"},
    MessageEntry{ToolMessage::RenamedIndex,
                 "%s: its index %s was made for table %s: a table renamed together with its index "
                 "keeps that name inside the index; give both files the base name %s again"},
    MessageEntry{ToolMessage::ChangedDuringDump,
                 "%s: the table was changed by another program during the dump"},
    MessageEntry{ToolMessage::Engine, "%s: %s"},
    MessageEntry{ToolMessage::Output, "cannot write the output: %s"},
};

const char *messageText(ToolMessage id)
{
    // A linear search is enough for a short table that is read only when a failure is reported.
    // The first entry with the id wins, so an id should appear once.
    for (const MessageEntry &entry : kMessages)
        if (entry.id == id)
            return entry.text;
    // An enumerator without an entry still compiles; it is this assertion that reveals it, when
    // the message is first asked for. The string literal is there to appear in the assertion's
    // output.
    assert(false && "message missing from the table");
    // Reached only where assertions are compiled out: a text with a single place stands in for the
    // absent message.
    return "%s";
}

} // namespace

ToolError ToolError::create(ToolMessage id, std::initializer_list<std::string> args)
{
    const char *text = messageText(id);
    // BadNumber, for example, has five places: file, field, value, width and decimals. The check
    // vanishes when NDEBUG is defined, so a new call should be run once in a debug build.
    assert(corvane::placeCount(text) == args.size() && "as many arguments as the message has places");
    // The constructor is private, so code outside the class gets a new ToolError only through
    // create, with its text taken from the table.
    return ToolError(corvane::fillPlaces(text, args));
}

std::string hexCodePoint(char32_t codePoint)
{
    // Room to spare: a 32-bit value has at most eight hexadecimal digits, plus the terminating
    // zero.
    char buffer[16];
    // %04X pads short codes with zeros and lets longer ones grow: 0xE9 gives "00E9" and 0x1F600
    // gives "1F600". The cast supplies the unsigned int that %X expects. The "U+" is left to the
    // message texts.
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(codePoint));
    return buffer;
}

} // namespace tools
