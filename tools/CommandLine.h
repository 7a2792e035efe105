// SPDX-License-Identifier: MIT
// The command line of corvane-dbf: which command, on which table, with which arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

enum class CommandKind { Help, Version, Create, Dump, Search, Append, Set, Delete, Check, Reindex, Info };



struct FieldSpec {
    std::string name;  // upper case
    char type = 'C';   // C, N, D or L
    unsigned width = 0;
    unsigned decimals = 0;
};

struct TagSpec {
    std::string name;  // upper case, as dBase stores tag names
    std::string expression;
    bool descending = false;
    bool unique = false;
};

struct Assignment {
    std::string name;
    std::string value; // UTF-8 as given
};

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string table;
    std::vector<FieldSpec> fields;        // create
    std::vector<TagSpec> tags;            // create
    std::optional<uint8_t> languageDriver; // create
    std::string fromCsv;                  // create, append; "-" is standard input
    std::string tag;                      // dump, search
    std::string text;                     // search
    bool json = false;                    // dump, search: --format json
    uint32_t recno = 0;                   // set, delete
    std::vector<Assignment> assignments;  // append, set
};

// Parses the arguments after the program name. Throws ToolError (NoCommand, UnknownCommand,
// UnknownOption, MissingOptionValue, MissingTable, ExtraArgument, MissingArgument,
// BadFieldSpec, BadTagSpec, BadLanguageDriver, BadRecordNumber, BadAssignment, DuplicateField,
// BadFormat, TableNotAFile).
Command parseCommandLine(const std::vector<std::string> &args);

// The text that --help prints.
const char *usageText();

} // namespace tools
