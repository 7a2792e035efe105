// SPDX-License-Identifier: MIT
// Writes CSV as RFC 4180 defines it: records ended by CRLF, a field in double quotes when it
// holds a comma, a double quote, CR or LF, with its double quotes doubled.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tools {

class CsvWriter {
public:
    explicit CsvWriter(std::ostream &out) : m_out(out) {}

    void writeRecord(const std::vector<std::string> &fields);
    // The record's line (CRLF included) in place of line's text.
    static void formatRecord(std::string &line, const std::vector<std::string> &fields);

private:
    std::ostream &m_out;
    std::string m_line;
};

} // namespace tools
