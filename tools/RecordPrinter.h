// SPDX-License-Identifier: MIT
// How dump and search print records: CSV (RFC 4180: a header line, then one line per record,
// recno first) or JSON (one array, one record object per line, field names as keys).
#pragma once

#include "table/Table.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tools {

enum class OutputFormat { Csv, Json };

class RecordPrinter {
public:
    virtual ~RecordPrinter() = default;
    // A printer for table's records on out. Throws ToolError (Output) when a write fails, at the
    // first record that cannot be written; nothing more is written after that.
    static std::unique_ptr<RecordPrinter> create(OutputFormat format, std::ostream &out,
                                                 const engine::Table &table);
    void print(uint32_t recno, const uint8_t *image);
    // Ends the output (JSON's closing bracket).
    void finish();

protected:
    RecordPrinter(std::ostream &out, const engine::Table &table) : m_out(out), m_table(table) {}
    virtual void format(std::string &line, uint32_t recno, const uint8_t *image) = 0;
    virtual std::string ending() = 0;
    void write(const std::string &text);

    std::ostream &m_out;
    const engine::Table &m_table;

private:
    std::string m_line;
};

} // namespace tools
