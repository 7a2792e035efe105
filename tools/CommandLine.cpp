// SPDX-License-Identifier: MIT
// Parsing corvane-dbf's command line into a Command, and its usage text (see CommandLine.h).
#include "CommandLine.h"

#include "ToolError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

namespace tools {

namespace {

// Turns the argument list into a Command, or throws a ToolError for the first fault met.
// parseCommandLine() finds the command word, separates options from positional arguments,
// interprets the options and last matches the positionals to what the command needs. The small
// parsers above it return an empty optional for bad text, and the caller adds the context and
// picks the message. Nothing here opens a table, so whether a record, field or tag exists is left
// to the commands.
constexpr const char *kUsage =
    "Usage: corvane-dbf COMMAND FILE.DBF [ARGUMENTS]\n"
    "Reads and changes dBase IV tables (.DBF) with their production index (.MDX).\n"
    "Text is read and written as UTF-8; tables keep it in their own code page. Records are\n"
    "printed as CSV (RFC 4180): a header line, then one line per record, recno first; with\n"
    "--format json as one JSON array, one object per record and line, field names as keys.\n"
    "\n"
    "Commands:\n"
    "  create FILE.DBF --fields NAME:TYPE:WIDTH[:DECIMALS],... [--tag NAME=EXPRESSION]...\n"
    "         [--ldid 0xNN] [--from ROWS.csv]\n"
    "      Makes a new table and its production index, one tag per --tag (append DESCENDING\n"
    "      and/or UNIQUE to the expression for such a tag). TYPE is C (character), N (numeric),\n"
    "      D (date, width 8) or L (logical, width 1). --ldid sets the language driver (default\n"
    "      0x57, Windows-1252). --from adds the rows of a UTF-8 CSV whose header names fields\n"
    "      (- reads them from standard input).\n"
    "  dump FILE.DBF [--tag NAME] [--format csv|json]\n"
    "      Prints every record that is not deleted, in the tag's order, else physical order.\n"
    "      Stops with an error when another program changes the table while a large table's\n"
    "      tag order is being read, rather than print a row twice or leave one out.\n"
    "  search FILE.DBF --tag NAME [--format csv|json] TEXT\n"
    "      Prints, in the tag's order, the records whose TITLE contains TEXT: letters a to z\n"
    "      without regard to case, TEXT trimmed of blanks and control characters at both ends.\n"
    "      Put -- before a TEXT that begins with --.\n"
    "  append FILE.DBF NAME=VALUE...\n"
    "  append FILE.DBF --from ROWS.csv\n"
    "      Adds one record (fields not named are blank) and prints its record number; with\n"
    "      --from, one record per CSV row, each added as a change of its own (- for standard\n"
    "      input).\n"
    "  set FILE.DBF RECNO NAME=VALUE...\n"
    "      Changes fields of record RECNO.\n"
    "  delete FILE.DBF RECNO\n"
    "      Marks record RECNO deleted.\n"
    "  check FILE.DBF\n"
    "      Compares every tag of the production index with the records (an index without\n"
    "      tags is reported too).\n"
    "  reindex FILE.DBF\n"
    "      Rebuilds every tag from its expression and the records, also when the index's trees\n"
    "      or its list of free pages are damaged (a change that meets such damage is refused).\n"
    "  info FILE.DBF\n"
    "      Describes the table: version, language driver and code page, live and deleted\n"
    "      records, record length, fields, the tags of its production index, the files' sizes.\n"
    "  --help, --version\n"
    "\n"
    "Values are text, numbers such as -12.5, dates as YYYYMMDD, logicals as T, F, Y, N or ?.\n"
    "A value that does not fit its field or its code page is refused, never cut or replaced.\n"
    "A CSV value holding a NUL byte is refused. Every change keeps every tag of the\n"
    "production index right. An error is one line on stderr and ends the tool with exit\n"
    "status 1; output stops at the first write that fails.\n";

// Ties the word typed to its CommandKind. Help and Version have no entry in the table below
// because parseCommandLine() tests their spellings before it searches.
struct CommandName {
    const char *name;
    CommandKind kind;
};

constexpr std::array kCommands{
    CommandName{"create", CommandKind::Create}, CommandName{"dump", CommandKind::Dump},
    CommandName{"search", CommandKind::Search}, CommandName{"append", CommandKind::Append},
    CommandName{"set", CommandKind::Set},       CommandName{"delete", CommandKind::Delete},
    CommandName{"check", CommandKind::Check},   CommandName{"reindex", CommandKind::Reindex},
    CommandName{"info", CommandKind::Info},
};

// The cast to unsigned char is needed because toupper() is undefined for negative values, which
// bytes of UTF-8 text have where char is signed.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Strips blanks only, not tabs or line ends. Text of nothing but blanks gives an empty string,
// which callers then refuse as a missing name or expression.
std::string trim(std::string_view s)
{
    size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    size_t end = s.find_last_not_of(' ');
    return std::string(s.substr(begin, end - begin + 1));
}

// Keeps empty parts: "a,,b" gives three and an empty text gives one empty part, so the result has
// at least one element. The parts are views into s, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Accepts the text only if the number fills it. from_chars takes no sign, leading blank or 0x
// prefix for an unsigned value, stops early at "12x" and reports overflow as an error, so all of
// these give nullopt.
std::optional<unsigned> parseUnsigned(std::string_view s, int base = 10)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// dBase field names: up to 10 letters, digits and underscores, beginning with a letter.
bool validFieldName(std::string_view name)
{
    if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Reads NAME:TYPE[:WIDTH[:DECIMALS]] and then applies the limits of the type. "price:n:8:2"
// becomes PRICE, N, width 8, decimals 2.
std::optional<FieldSpec> parseFieldSpec(std::string_view text)
{
    const std::vector<std::string_view> parts = split(text, ':');
    // The count is tested first because parts[1] exists only from two parts on.
    if (parts.size() < 2 || parts.size() > 4 || !validFieldName(parts[0]) || parts[1].size() != 1)
        return std::nullopt;
    FieldSpec field;
    field.name = upper(parts[0]);
    field.type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    // 0 stands for a width or decimals that were not given.
    unsigned width = 0;
    unsigned decimals = 0;
    if (parts.size() > 2) {
        const std::optional<unsigned> given = parseUnsigned(parts[2]);
        // A width written as 0 is refused here, so that below 0 can only mean that none was given.
        if (!given || *given == 0)
            return std::nullopt;
        width = *given;
    }
    if (parts.size() > 3) {
        const std::optional<unsigned> given = parseUnsigned(parts[3]);
        if (!given)
            return std::nullopt;
        decimals = *given;
    }
    switch (field.type) {
    case 'C':
        // C has no default width: with none given, width is still 0 and fails the first test.
        if (width < 1 || width > 254 || parts.size() > 3)
            return std::nullopt;
        break;
    // With width 5, 3 decimals pass (3 + 2 = 5) and 4 do not (4 + 2 = 6). Whole numbers need no
    // such room.
    case 'N':
        // dBase IV numbers: at most 20 characters, the decimals leaving room for "0."
        if (width < 1 || width > 20 || (decimals > 0 && decimals + 2 > width))
            return std::nullopt;
        break;
    case 'D':
    case 'L': {
        // These types have one possible width, so it may be left out: "BORN:D" gets 8, "BORN:D:8"
        // says the same and "BORN:D:10" is refused.
        const unsigned fixed = field.type == 'D' ? 8 : 1;
        if (parts.size() > 3 || (width != 0 && width != fixed))
            return std::nullopt;
        width = fixed;
        break;
    }
    default:
        return std::nullopt;
    }
    field.width = width;
    field.decimals = decimals;
    return field;
}

// Splits at the first equals sign, so the expression itself may contain more of them.
std::optional<TagSpec> parseTagSpec(std::string_view text)
{
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    TagSpec tag;
    tag.name = upper(trim(text.substr(0, equals)));
    std::string expression = trim(text.substr(equals + 1));
    // dBase's own words after the expression: INDEX ON expr TAG name DESCENDING UNIQUE.
    for (bool found = true; found;) {
        // A pass that strips a word calls for another, so the two words may come in either order.
        // "TITLE DESCENDING UNIQUE" loses UNIQUE in the first pass and DESCENDING in the second;
        // the third finds nothing and ends the loop.
        found = false;
        for (const auto &[word, flag] : {std::pair{" DESCENDING", &tag.descending},
                                         std::pair{" UNIQUE", &tag.unique}}) {
            // The word is compared with its leading blank, so a name that merely ends in the same
            // letters is left alone. An expression that is only "UNIQUE" stays the expression.
            const std::string_view w(word);
            if (expression.size() > w.size() &&
                upper(std::string_view(expression).substr(expression.size() - w.size())) == w) {
                *flag = true;
                // trim() returns a new string before the assignment, so the view is no longer in
                // use when expression changes.
                expression = trim(std::string_view(expression).substr(0, expression.size() - w.size()));
                found = true;
            }
        }
    }
    tag.expression = expression;
    // Tag names are held to the same rule as field names. The expression is only required not to
    // be empty; its syntax is not examined here.
    if (!validFieldName(tag.name) || tag.expression.empty())
        return std::nullopt;
    return tag;
}

// Record numbers start at 1, so 0 is refused like text that is no number. The upper limit needs
// the open table and is tested by the command.
uint32_t parseRecno(const std::string &context, const std::string &text)
{
    std::optional<unsigned> value = parseUnsigned(text);
    if (!value || *value == 0)
        throw ToolError::create(ToolMessage::BadRecordNumber, {context, text});
    return *value;
}

} // namespace

const char *usageText()
{
    return kUsage;
}

Command parseCommandLine(const std::vector<std::string> &args)
{
    Command command;
    if (args.empty())
        throw ToolError::create(ToolMessage::NoCommand, {});
    // Help and version requests return at once: they need no table, and whatever follows them is
    // ignored.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        command.kind = CommandKind::Help;
        return command;
    }
    if (args[0] == "--version") {
        command.kind = CommandKind::Version;
        return command;
    }
    const auto named = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&](const CommandName &c) { return args[0] == c.name; });
    if (named == kCommands.end())
        throw ToolError::create(ToolMessage::UnknownCommand, {args[0]});
    command.kind = named->kind;

    // Every option takes a value, so options and positional arguments separate before any is
    // interpreted; messages can then name the table whichever comes first.
    struct Option {
        std::string name;
        std::string value;
        // Tells an absent value from an empty one: "--tag=" has an empty value, while "--tag" as
        // the last argument has none.
        bool hasValue;
    };
    std::vector<Option> options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Only a leading "--" marks an option, so "-" (standard input) and values such as "-5" are
        // positional. After a bare "--" everything is.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
        } else if (arg == "--") {
            // Only the first "--" is dropped; a later one is kept as a positional argument.
            optionsEnded = true;
        } else if (arg == "--help") {
            // A default Command has the kind Help, so the command recognised above is given up.
            return Command();
        } else if (size_t equals = arg.find('='); equals != std::string::npos) {
            // The first equals sign separates name from value, so "--tag=NAME=EXPR" gives "--tag"
            // and "NAME=EXPR".
            options.push_back({arg.substr(0, equals), arg.substr(equals + 1), true});
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, even when it begins with
            // "--". Advancing i keeps it from being read again.
            options.push_back({arg, args[++i], true});
        } else {
            options.push_back({arg, {}, false});
        }
    }
    // Messages start with the table, or with the command word when no positional argument was
    // given.
    const std::string context = positional.empty() ? args[0] : positional[0];

    const bool creating = command.kind == CommandKind::Create;
    const bool ordered = command.kind == CommandKind::Dump || command.kind == CommandKind::Search;
    for (const Option &option : options) {
        const bool appending = command.kind == CommandKind::Append;
        // Decides by command which options are allowed. --tag serves two purposes: for create it
        // defines a tag, for dump and search it names the one to follow.
        const bool known = (option.name == "--tag" && (creating || ordered)) ||
                           (option.name == "--format" && ordered) ||
                           ((option.name == "--fields" || option.name == "--ldid") && creating) ||
                           (option.name == "--from" && (creating || appending));
        // Tested before the missing value, so that an unknown option at the end of the line is
        // reported as unknown.
        if (!known)
            throw ToolError::create(ToolMessage::UnknownOption, {context, option.name});
        if (!option.hasValue)
            throw ToolError::create(ToolMessage::MissingOptionValue, {context, option.name});
        const std::string &value = option.value;
        if (option.name == "--tag" && ordered) {
            // For dump and search a repeated --tag replaces the earlier one, while create collects
            // one definition from each.
            command.tag = value;
        } else if (option.name == "--format") {
            if (value != "csv" && value != "json")
                throw ToolError::create(ToolMessage::BadFormat, {context, value});
            command.json = value == "json";
        } else if (option.name == "--tag") {
            std::optional<TagSpec> tag = parseTagSpec(value);
            if (!tag)
                throw ToolError::create(ToolMessage::BadTagSpec, {context, value});
            command.tags.push_back(*tag);
        } else if (option.name == "--fields") {
            for (std::string_view part : split(value, ',')) {
                std::optional<FieldSpec> field = parseFieldSpec(trim(part));
                if (!field)
                    throw ToolError::create(ToolMessage::BadFieldSpec, {context, std::string(part)});
                // Names are already in upper case, so "title" and "TITLE" clash. Fields of an
                // earlier --fields are compared too, since they gather in the same list.
                for (const FieldSpec &other : command.fields)
                    if (other.name == field->name)
                        throw ToolError::create(ToolMessage::DuplicateField, {context, field->name});
                command.fields.push_back(*field);
            }
        } else if (option.name == "--ldid") {
            // "0x57" is read as 57 in base 16, which is 87, the same as the decimal "87". A bare
            // "0x" is too short to count as hexadecimal and then fails as a decimal number.
            const bool hex = value.size() > 2 && (value.compare(0, 2, "0x") == 0 || value.compare(0, 2, "0X") == 0);
            std::optional<unsigned> driver =
                hex ? parseUnsigned(std::string_view(value).substr(2), 16) : parseUnsigned(value);
            // The range is tested before the cast, which would turn 256 into 0.
            if (!driver || *driver > 0xFF)
                throw ToolError::create(ToolMessage::BadLanguageDriver, {context, value});
            command.languageDriver = static_cast<uint8_t>(*driver);
        } else {
            // The test for known options leaves only --from for this branch.
            command.fromCsv = value;
        }
    }

    if (positional.empty())
        throw ToolError::create(ToolMessage::MissingTable, {context});
    command.table = positional[0];
    // A table needs its index beside it and is read and written in place.
    if (command.table == "-")
        throw ToolError::create(ToolMessage::TableNotAFile, {command.table});
    // Counts the positional arguments taken so far, the table being the first. What is left over
    // at the end is an error.
    size_t used = 1;
    switch (command.kind) {
    case CommandKind::Create:
        if (command.fields.empty())
            throw ToolError::create(ToolMessage::MissingArgument, {context, "--fields"});
        break;
    case CommandKind::Search:
        if (command.tag.empty())
            throw ToolError::create(ToolMessage::MissingArgument, {context, "--tag NAME"});
        if (positional.size() < 2)
            throw ToolError::create(ToolMessage::MissingArgument, {context, "the search text"});
        // The search text is a single argument; unquoted words after the first are refused below
        // as extra.
        command.text = positional[1];
        used = 2;
        break;
    case CommandKind::Set:
    case CommandKind::Delete:
        if (positional.size() < 2)
            throw ToolError::create(ToolMessage::MissingArgument, {context, "the record number"});
        command.recno = parseRecno(context, positional[1]);
        used = 2;
        break;
    // Append takes its arguments in the loop below; the remaining commands take none besides the
    // table.
    default:
        break;
    }
    if (command.kind == CommandKind::Append || command.kind == CommandKind::Set) {
        for (; used < positional.size(); ++used) {
            const std::string &text = positional[used];
            const size_t equals = text.find('=');
            // The name may not be empty but the value may: "TITLE=" is an assignment of empty
            // text. Later equals signs belong to the value.
            if (equals == std::string::npos || equals == 0)
                throw ToolError::create(ToolMessage::BadAssignment, {context, text});
            command.assignments.push_back({text.substr(0, equals), text.substr(equals + 1)});
        }
        if (command.kind == CommandKind::Set && command.assignments.empty())
            throw ToolError::create(ToolMessage::MissingArgument, {context, "NAME=VALUE"});
        // Only append accepts --from, and it takes rows or assignments but not both. Here
        // positional[1] is the first assignment.
        if (!command.fromCsv.empty() && !command.assignments.empty())
            throw ToolError::create(ToolMessage::ExtraArgument, {context, positional[1]});
    }
    // The loop above has used up everything for append and set, so this catches surplus arguments
    // of the other commands.
    if (used < positional.size())
        throw ToolError::create(ToolMessage::ExtraArgument, {context, positional[used]});
    return command;
}

} // namespace tools
