// SPDX-License-Identifier: MIT
// Reads UTF-8 CSV as RFC 4180 writes it: comma-separated fields, records ended by CRLF or LF,
// fields in double quotes may hold commas, line breaks and doubled quotes. A UTF-8 byte order
// mark at the start is skipped; empty lines are skipped.
#pragma once

#include "ToolError.h"

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace tools {

class CsvReader {
public:
    // fileName is only used in messages.
    CsvReader(std::istream &in, std::string fileName);

    // Reads the next record into fields (bytes as found; the caller checks the UTF-8); false at
    // the end of the input. Throws ToolError (CsvOpenQuote, CsvStrayQuote, CsvTextAfterQuote),
    // naming the file and the line on which the record begins.
    bool next(std::vector<std::string> &fields);
    // The 1-based line on which the record last read begins.
    size_t line() const { return m_recordLine; }

private:
    int get();
    int peek();
    [[noreturn]] void fail(ToolMessage message) const;

    std::streambuf *m_buffer;
    std::string m_fileName;
    size_t m_line = 1;
    size_t m_recordLine = 0;
    bool m_started = false;
};

} // namespace tools
