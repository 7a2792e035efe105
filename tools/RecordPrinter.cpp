// SPDX-License-Identifier: MIT
// The CSV and JSON printers of dump and search (see RecordPrinter.h).
#include "RecordPrinter.h"

#include "CsvWriter.h"
#include "FieldValue.h"
#include "JsonWriter.h"
#include "OutputBuffer.h"
#include "ToolError.h"

#include <vector>

namespace tools {

namespace {

// Turns table records into CSV or JSON text and writes it to a stream. A printer writes its
// opening, the CSV header line or the JSON bracket, while it is being constructed. Each print then
// has the subclass's format build one record's text in a reused string, and finish writes what
// ending returns. All of this output passes through write, which throws when the stream has
// failed. Callers create a printer, print the records in the wanted order and call finish once,
// last.
std::vector<std::string> fieldNames(const engine::Table &table)
{
    std::vector<std::string> names;
    for (const engine::DbfColumn &column : table.layout().columns)
        names.push_back(table.codePage().toUtf8(column.name));
    return names;
}

class CsvPrinter : public RecordPrinter {
public:
    CsvPrinter(std::ostream &out, const engine::Table &table) : RecordPrinter(out, table)
    {
        // "recno" goes in front of the field names because format puts the record number before
        // the field values; the two orders must stay the same.
        std::vector<std::string> header = fieldNames(table);
        header.insert(header.begin(), "recno");
        write(csvLine(header));
    }

private:
    static std::string csvLine(const std::vector<std::string> &fields)
    {
        std::string line;
        CsvWriter::formatRecord(line, fields);
        return line;
    }
    void format(std::string &line, uint32_t recno, const uint8_t *image) override
    {
        // The list is a member so that its storage serves every record; without the clear, a
        // record would repeat the fields of those before it.
        m_fields.clear();
        m_fields.push_back(std::to_string(recno));
        for (const engine::DbfColumn &column : m_table.layout().columns)
            m_fields.push_back(fieldValueText(m_table, image, column));
        CsvWriter::formatRecord(line, m_fields);
    }
    std::string ending() override { return {}; }

    std::vector<std::string> m_fields;
};

// [
// {"recno":1,"MO":"03",...},
// ...
// ]
// Character and date fields are strings; a number is a JSON number (a string when the stored
// text is not one, as in a damaged file); a logical is true, false or null ('?'); a blank
// number, date or logical is null.
class JsonPrinter : public RecordPrinter {
public:
    JsonPrinter(std::ostream &out, const engine::Table &table) : RecordPrinter(out, table)
    {
        // Keys are escaped once, colon included, and kept in column order, since format pairs
        // m_keys[i] with column i.
        for (const std::string &name : fieldNames(table)) {
            std::string key;
            appendJsonString(key, name);
            m_keys.push_back(key + ':');
        }
        write("[");
    }

private:
    void format(std::string &line, uint32_t recno, const uint8_t *image) override
    {
        // The separator stands before a record, so no comma follows the last one. The assignment
        // also drops the previous record's text from the reused line.
        line = m_first ? "\n{\"recno\":" : ",\n{\"recno\":";
        m_first = false;
        line += std::to_string(recno);
        const std::vector<engine::DbfColumn> &columns = m_table.layout().columns;
        for (size_t i = 0; i < columns.size(); ++i) {
            line += ',';
            line += m_keys[i];
            const std::string text = fieldValueText(m_table, image, columns[i]);
            switch (columns[i].type) {
            case 'N':
            case 'F':
                // A number's text is copied, not converted, so "12.50" keeps its last zero.
                if (text.empty())
                    line += "null";
                else if (isJsonNumber(text))
                    line += text;
                else
                    appendJsonString(line, text);
                break;
            case 'L':
                line += text == "T" || text == "t" || text == "Y" || text == "y" ? "true"
                        : text == "F" || text == "f" || text == "N" || text == "n" ? "false"
                                                                                    : "null";
                break;
            case 'D':
                if (text.empty())
                    line += "null";
                else
                    appendJsonString(line, text);
                break;
            default:
                appendJsonString(line, text);
            }
        }
        line += '}';
    }
    // With no record printed, m_first is still true and the whole output is "[]"; otherwise the
    // bracket gets its own line.
    std::string ending() override { return m_first ? "]\n" : "\n]\n"; }

    std::vector<std::string> m_keys;
    bool m_first = true;
};

} // namespace

std::unique_ptr<RecordPrinter> RecordPrinter::create(OutputFormat format, std::ostream &out,
                                                     const engine::Table &table)
{
    if (format == OutputFormat::Json)
        return std::unique_ptr<RecordPrinter>(new JsonPrinter(out, table));
    return std::unique_ptr<RecordPrinter>(new CsvPrinter(out, table));
}

void RecordPrinter::print(uint32_t recno, const uint8_t *image)
{
    format(m_line, recno, image);
    write(m_line);
}

void RecordPrinter::finish()
{
    write(ending());
}

void RecordPrinter::write(const std::string &text)
{
    m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed stream stays failed, so any later write through it throws too.
    if (!m_out)
        throw ToolError::create(ToolMessage::Output, {writeFailureCause(m_out)});
}

} // namespace tools
