// SPDX-License-Identifier: MIT
// corvane-dbf's commands over one engine::Table: create, info, dump, search, append, set, delete,
// check and reindex (see DbfTool.h).
#include "DbfTool.h"

#include "CsvReader.h"
#include "FieldValue.h"
#include "NewTableFiles.h"
#include "OutputBuffer.h"
#include "RecordPrinter.h"
#include "SearchPattern.h"
#include "TableInfo.h"
#include "ToolError.h"
#include "codepage/CodePage.h"
#include "table/RecordText.h"
#include "table/Table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <strings.h>

#ifndef CORVANE_VERSION
// Runs one command on one table and turns the outcome into an exit status. main parses the
// arguments and run hands the command to its method, which opens or creates the table and lets go
// of it on return. Rows travel as fixed-length record images: storeFieldValue fills them from
// assignments or CSV text, and RecordPrinter turns them back into CSV. Failures travel as
// exceptions up to main, which prints them.
#define CORVANE_VERSION "unknown"
#endif

namespace tools {

namespace {

constexpr uint8_t kWindows1252Driver = 0x57;

// Every command opens the table this way. Without a tag no command asks for the physical
// order's positions (dump reads the records in file order), so it is never listed: a change or a
// check reads no record it does not need. A tag's order is read as the engine reads it at opening
// (a small table's whole, so that a damaged tag fails the command before it prints anything; a
// large table's as far as its rows are asked for).
std::unique_ptr<engine::Table> openTable(const std::string &path, const std::optional<std::string> &tag = {})
{
    return engine::Table::open(path, tag, tag ? engine::Table::Rows::AtOpening : engine::Table::Rows::WhenAsked);
}

// The result refers into the table's own layout, so it must not be used after the table is closed.
// where only names the place in the error message.
const engine::DbfColumn &columnNamed(const engine::Table &table, const std::string &where,
                                     const std::string &name)
{
    const engine::DbfColumn *column = table.layout().find(name);
    if (!column)
        throw ToolError::create(ToolMessage::UnknownField, {where, name});
    return *column;
}

// The first byte of a dBase record is its deletion mark: an asterisk for a deleted record, a blank
// for a live one.
bool isDeletedImage(const uint8_t *image)
{
    return image[0] == '*';
}

void applyAssignments(engine::Table &table, uint8_t *image, const std::vector<Assignment> &assignments,
                      const std::string &where)
{
    // Columns are compared by address, not by the name given, so two spellings that lead to the
    // same column count as a duplicate. Values are stored as the loop goes, so after an exception
    // the image may be partly changed and the callers drop it.
    std::vector<const engine::DbfColumn *> seen;
    for (const Assignment &assignment : assignments) {
        const engine::DbfColumn &column = columnNamed(table, where, assignment.name);
        for (const engine::DbfColumn *other : seen)
            if (other == &column)
                throw ToolError::create(ToolMessage::DuplicateField, {where, column.name});
        seen.push_back(&column);
        storeFieldValue(table, image, column, assignment.value, where);
    }
}

// Record numbers count from 1, so the record count is itself the highest valid number: with 5
// records, 5 passes and 6 throws.
void requireRecord(const engine::Table &table, const std::string &where, uint32_t recno)
{
    if (recno > table.recordCount())
        throw ToolError::create(ToolMessage::NoSuchRecord,
                                {where, std::to_string(recno), std::to_string(table.recordCount())});
}

// The rows of a UTF-8 CSV whose header names fields of a table, bound by name without regard
// to case. A "recno" column (as dump writes it) is skipped unless the table has such a field.
// "-" reads them from standard input (named so in messages).
class CsvRows {
public:
    CsvRows(const engine::Table &table, const std::string &csv, std::istream &standardInput)
        : m_file(csv == "-" ? nullptr : std::make_unique<std::ifstream>(csv, std::ios::binary)),
          m_in(m_file ? *m_file : standardInput), m_csv(csv == "-" ? "standard input" : csv),
          m_reader(m_in, m_csv)
    {
        if (!m_in)
            throw ToolError::create(ToolMessage::CannotRead, {m_csv, std::strerror(errno)});
        if (!m_reader.next(m_row))
            throw ToolError::create(ToolMessage::CsvEmpty, {m_csv});
        const std::vector<engine::DbfColumn> &columns = table.layout().columns;
        for (const std::string &name : m_row) {
            const engine::DbfColumn *column = table.layout().find(name);
            if (!column && strcasecmp(name.c_str(), "recno") != 0)
                throw ToolError::create(ToolMessage::CsvUnknownColumn, {m_csv, name});
            std::optional<size_t> index;
            if (column)
                index = static_cast<size_t>(column - columns.data());
            if (index && std::find(m_bound.begin(), m_bound.end(), index) != m_bound.end())
                throw ToolError::create(ToolMessage::CsvDuplicateColumn, {m_csv, name});
            m_bound.push_back(index);
        }
    }

    // Stores the next row's values into image (a blank record); false at the end of the file.
    bool next(engine::Table &table, uint8_t *image)
    {
        if (!m_reader.next(m_row)) {
            if (m_in.bad())
                throw ToolError::create(ToolMessage::CannotRead, {m_csv, std::strerror(errno)});
            return false;
        }
        const std::string line = std::to_string(m_reader.line());
        // Checked before any value is stored, so the loop below can index m_row by the positions
        // of m_bound.
        if (m_row.size() != m_bound.size())
            throw ToolError::create(ToolMessage::CsvFieldCount,
                                    {m_csv, line, std::to_string(m_row.size()), std::to_string(m_bound.size())});
        // The layout is looked up for every row: the engine may re-read the header while it
        // appends, so no reference into it is kept.
        for (size_t i = 0; i < m_bound.size(); ++i)
            if (m_bound[i])
                storeFieldValue(table, image, table.layout().columns[*m_bound[i]], m_row[i], m_csv + ":" + line);
        return true;
    }

private:
    std::unique_ptr<std::ifstream> m_file;
    std::istream &m_in;
    std::string m_csv;
    CsvReader m_reader;
    // For each CSV column, the index of the table column it fills, or nothing when it is skipped.
    std::vector<std::optional<size_t>> m_bound;
    std::vector<std::string> m_row;
};

// The text around %s of a one-place engine message, to recognise that message in an error.
std::pair<std::string, std::string> messageAround(engine::Msg id)
{
    const std::string text = engine::messageText(id, {"\x01"});
    const size_t at = text.find('\x01');
    return {text.substr(0, at), text.substr(at + 1)};
}

// What fills the %s of message (made by messageAround) in text, if text is that message.
std::optional<std::string> filledIn(const std::pair<std::string, std::string> &message, const std::string &text)
{
    const auto &[before, after] = message;
    if (text.size() < before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return std::nullopt;
    return text.substr(before.size(), text.size() - before.size() - after.size());
}

// An index that names another table: a table and its index renamed together still carry their
// old base name inside the index. The engine calls the index damaged; the tool says what
// happened. Nothing when error is anything else.
std::optional<ToolError> renamedIndex(const std::string &table, const engine::EngineError &error)
{
    const std::string owner = engine::messageText(engine::Msg::WhyOtherTable, {"\x01"});
    const std::string damaged = engine::messageText(engine::Msg::DamagedIndex, {owner});
    const size_t at = damaged.find('\x01');
    const std::optional<std::string> name =
        filledIn({damaged.substr(0, at), damaged.substr(at + 1)}, error.what());
    if (!name)
        return std::nullopt;
    std::string index = std::filesystem::path(table).replace_extension(".MDX").filename().string();
    for (const std::string &line : error.context())
        if (std::optional<std::string> file = filledIn(messageAround(engine::Msg::CtxFile), line))
            index = std::filesystem::path(*file).filename().string();
    return ToolError::create(ToolMessage::RenamedIndex, {table, index, *name, *name});
}

// The engine's words on one line: its message, then each context line after ". ".
std::string oneLine(const engine::EngineError &error)
{
    std::string line = error.what();
    for (const std::string &context : error.context()) {
        if (!line.empty() && line.back() != '.')
            line += '.';
        line += ' ' + context;
    }
    return line;
}

} // namespace

int DbfTool::main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    return main(args, std::cin, out, err);
}

int DbfTool::main(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
                  std::ostream &err)
{
    Command command;
    try {
        command = parseCommandLine(args);
        DbfTool(in, out).run(command);
        if (!out.flush())
            throw ToolError::create(ToolMessage::Output, {writeFailureCause(out)});
        return 0;
    } catch (const engine::EngineError &e) {
        if (std::optional<ToolError> renamed = renamedIndex(command.table, e))
            err << "corvane-dbf: " << renamed->what() << '\n';
        else
            err << "corvane-dbf: " << command.table << ": " << oneLine(e) << '\n';
    } catch (const std::exception &e) {
        err << "corvane-dbf: " << e.what() << '\n';
    }
    return 1;
}

void DbfTool::run(const Command &command)
{
    switch (command.kind) {
    case CommandKind::Help:
        m_out << usageText();
        return;
    case CommandKind::Version:
        m_out << "corvane-dbf " CORVANE_VERSION "\n";
        return;
    case CommandKind::Create:
        return create(command);
    case CommandKind::Dump:
        return dump(command);
    case CommandKind::Search:
        return search(command);
    case CommandKind::Append:
        return append(command);
    case CommandKind::Set:
        return set(command);
    case CommandKind::Delete:
        return remove(command);
    case CommandKind::Check:
        return check(command);
    case CommandKind::Reindex:
        return reindex(command);
    case CommandKind::Info:
        return info(command);
    }
}

void DbfTool::create(const Command &command)
{
    std::vector<engine::ColumnSpec> columns;
    for (const FieldSpec &field : command.fields)
        columns.push_back({field.name, field.type, static_cast<uint8_t>(field.width),
                           static_cast<uint8_t>(field.decimals)});
    std::vector<engine::MdxFile::TagSpec> tags;
    for (const TagSpec &tag : command.tags)
        tags.push_back({tag.name, tag.expression, tag.descending, tag.unique});

    const uint8_t driver = command.languageDriver.value_or(kWindows1252Driver);
    // A table in a code page the engine cannot write would refuse every row.
    if (!engine::CodePage::forDriver(driver).supported())
        throw ToolError::create(ToolMessage::UnsupportedDriver, {command.table, "0x" + engine::record::hexByte(driver)});
    if (std::filesystem::exists(command.table))
        throw ToolError::create(ToolMessage::FileExists, {command.table});
    NewTableFiles files(command.table);
    std::unique_ptr<engine::Table> table = engine::Table::create(command.table, columns, driver, tags, false,
                                                                          engine::Table::Rows::WhenAsked);
    if (!command.fromCsv.empty()) {
        CsvRows rows(*table, command.fromCsv, m_in);
        table->bulkAppend([&](uint8_t *image) { return rows.next(*table, image); });
    }
    table.reset();
    files.keep();
}

void DbfTool::dump(const Command &command)
{
    std::unique_ptr<engine::Table> table =
        openTable(command.table, command.tag.empty() ? std::nullopt : std::optional<std::string>(command.tag));
    // The first look at the order comes before the header line: a tag whose walk fails at once
    // (a damaged first page) prints nothing.
    if (!command.tag.empty())
        table->hasRowAt(0);
    const auto printer = RecordPrinter::create(command.json ? OutputFormat::Json : OutputFormat::Csv,
                                               m_out, *table);
    if (command.tag.empty()) {
        table->scan([&](uint32_t recno, const uint8_t *image) {
            if (!isDeletedImage(image))
                printer->print(recno, image);
            return true;
        });
        printer->finish();
        return;
    }
    std::vector<uint8_t> image(table->recordLength());
    // Row by row to the end of the order, never counting it first: the first rows go out before
    // the rest of the order is read (a reader that stops early stops the walk). A large table's
    // order is read as the walk goes; when a look notices another program's change, the engine
    // starts the order again and position pos of the new order is not the row after the last
    // one printed, so the dump stops with an error rather than print a row twice or miss one.
    // Before the first row is printed a new order is simply taken.
    uint64_t generation = table->orderGeneration();
    for (uint64_t pos = 0;; ++pos) {
        const bool more = table->hasRowAt(pos);
        // Also at the end: a new order shorter than pos would otherwise end the dump early.
        if (table->orderGeneration() != generation) {
            if (pos != 0)
                throw ToolError::create(ToolMessage::ChangedDuringDump, {command.table});
            generation = table->orderGeneration();
        }
        if (!more)
            break;
        const uint32_t recno = table->recnoAt(pos);
        table->readRecord(recno, image.data());
        printer->print(recno, image.data());
    }
    printer->finish();
}

void DbfTool::search(const Command &command)
{
    const std::string pattern = searchPatternFromUtf8(command.text, command.table);
    std::unique_ptr<engine::Table> table = openTable(command.table, command.tag);
    const engine::DbfColumn &title = columnNamed(*table, command.table, "TITLE");
    const size_t titleIndex = static_cast<size_t>(&title - table->layout().columns.data());
    // The matches first (the whole order): a failing walk of the tag prints nothing.
    const std::vector<uint64_t> found = table->findContains(titleIndex, pattern);
    const auto printer = RecordPrinter::create(command.json ? OutputFormat::Json : OutputFormat::Csv,
                                               m_out, *table);
    std::vector<uint8_t> image(table->recordLength());
    for (uint64_t pos : found) {
        const uint32_t recno = table->recnoAt(pos);
        table->readRecord(recno, image.data());
        printer->print(recno, image.data());
    }
    printer->finish();
}

void DbfTool::append(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    std::vector<uint8_t> image = table->blankRecord();
    if (command.fromCsv.empty()) {
        applyAssignments(*table, image.data(), command.assignments, command.table);
        m_out << table->append(image.data()) << '\n';
        return;
    }
    // Row by row, each its own change: other programs may add records in between, and a failed
    // row leaves the rows before it in the table.
    CsvRows rows(*table, command.fromCsv, m_in);
    while (rows.next(*table, image.data())) {
        m_out << table->append(image.data()) << '\n';
        image = table->blankRecord();
    }
}

void DbfTool::set(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    requireRecord(*table, command.table, command.recno);
    table->lockRecord(command.recno);
    const std::vector<uint8_t> read = table->readRecord(command.recno, true);
    if (isDeletedImage(read.data()))
        throw ToolError::create(ToolMessage::RecordDeleted, {command.table, std::to_string(command.recno)});
    std::vector<uint8_t> image = read;
    applyAssignments(*table, image.data(), command.assignments, command.table);
    // Over the record as read, never over one another program wrote in its place meanwhile.
    table->update(command.recno, image.data(), read.data());
    table->unlockRecord(command.recno);
}

void DbfTool::remove(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    requireRecord(*table, command.table, command.recno);
    table->lockRecord(command.recno);
    const std::vector<uint8_t> read = table->readRecord(command.recno, true);
    // The record as read, never one another program wrote in its place meanwhile.
    table->deleteRecord(command.recno, read.data());
    table->unlockRecord(command.recno);
}

void DbfTool::check(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    if (!table->index()) {
        m_out << command.table << ": no production index\n";
        return;
    }
    if (std::optional<std::string> fault = table->check())
        throw ToolError::create(ToolMessage::IndexDisagrees, {command.table, *fault});
    m_out << command.table << ": the index agrees with the data (" << table->recordCount()
          << " records; tags";
    for (size_t i = 0; i < table->index()->tagCount(); ++i)
        m_out << (i == 0 ? " " : ", ") << table->index()->tag(i).name;
    m_out << ")\n";
}

void DbfTool::reindex(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    if (!table->index())
        throw ToolError::create(ToolMessage::NoIndex, {command.table});
    table->reindex();
}

void DbfTool::info(const Command &command)
{
    std::unique_ptr<engine::Table> table = openTable(command.table);
    printTableInfo(m_out, *table);
}

} // namespace tools
