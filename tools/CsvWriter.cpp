// SPDX-License-Identifier: MIT
// Writing CSV records (see CsvWriter.h).
#include "CsvWriter.h"

namespace tools {

// Builds each record as one complete line and hands it to the stream in a single write.
// writeRecord() reuses m_line between calls, and formatRecord() clears it before filling it.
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
        // Runs between double quotes are appended whole, each double quote doubled.
        line += '"';
        size_t from = 0;
        for (size_t quote = field.find('"'); quote != std::string::npos; quote = field.find('"', from)) {
            // The run includes its quote. For a"b the quote is at 1, so two bytes are copied, a
            // second quote follows, and from becomes 2.
            line.append(field, from, quote + 1 - from);
            line += '"';
            from = quote + 1;
        }
        line.append(field, from, std::string::npos);
        line += '"';
    }
    line += "\r\n";
}

} // namespace tools
