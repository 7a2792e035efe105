// SPDX-License-Identifier: MIT
// Writing CSV records (see CsvWriter.h).
#include "CsvWriter.h"

namespace tools {

void CsvWriter::writeRecord(const std::vector<std::string> &fields)
{
    formatRecord(m_line, fields);
    m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
}

void CsvWriter::formatRecord(std::string &line, const std::vector<std::string> &fields)
{
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        const std::string &field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
}

} // namespace tools
