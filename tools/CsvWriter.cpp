// SPDX-License-Identifier: MIT
#include "CsvWriter.h"

namespace tools {

// Builds the whole record in m_line, whose storage is reused between calls, and writes it in one
// go; the caller checks the stream for errors. The field a"b goes out as "a""b", an empty one as
// nothing.
void CsvWriter::writeRecord(const std::vector<std::string> &fields)
{
    m_line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            m_line += ',';
        const std::string &field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            m_line += field;
            continue;
        }
        m_line += '"';
        for (char c : field) {
            if (c == '"')
                m_line += '"';
            m_line += c;
        }
        m_line += '"';
    }
    m_line += "\r\n";
    m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
}

} // namespace tools
