// SPDX-License-Identifier: MIT
// Reading UTF-8 CSV one record at a time (see CsvReader.h).
#include "CsvReader.h"

namespace tools {

namespace {
// Splits a byte stream into CSV records, working on the stream's buffer with one byte of
// lookahead. next() drives get(), which consumes a byte and counts lines, and peek(), which only
// looks.
constexpr int kEnd = std::char_traits<char>::eof();
}

CsvReader::CsvReader(std::istream &in, std::string fileName)
    : m_buffer(in.rdbuf()), m_fileName(std::move(fileName))
{
}

int CsvReader::get()
{
    const int c = m_buffer->sbumpc();
    if (c == '\n')
        ++m_line;
    return c;
}

int CsvReader::peek()
{
    return m_buffer->sgetc();
}

void CsvReader::fail(ToolMessage message) const
{
    throw ToolError::create(message,
                            {m_fileName, std::to_string(m_recordLine)});
}

bool CsvReader::next(std::vector<std::string> &fields)
{
    fields.clear();
    if (!m_started) {
        m_started = true;
        static constexpr char kBom[] = "\xEF\xBB\xBF";
        // peek() gives bytes as 0 to 255, so the mark's char must be converted before the two can
        // be equal.
        if (peek() == static_cast<unsigned char>(kBom[0])) {
            std::string head;
            for (int i = 0; i < 3 && peek() == static_cast<unsigned char>(kBom[i]); ++i)
                head += static_cast<char>(get());
            if (head != kBom)
                fields.push_back(head); // not a mark after all: the start of the first field
        }
    }
    // Skip empty lines between records.
    while (fields.empty() && (peek() == '\n' || peek() == '\r'))
        get();
    if (fields.empty() && peek() == kEnd)
        return false;
    // Set after the empty lines are skipped, and kept while quoted line breaks advance m_line.
    m_recordLine = m_line;

    std::string field = fields.empty() ? std::string() : std::move(fields.back());
    fields.clear();
    for (;;) {
        int c = peek();
        // A quote opens a quoted field only as its first byte.
        if (c == '"' && field.empty()) {
            get();
            for (;;) {
                c = get();
                if (c == kEnd)
                    fail(ToolMessage::CsvOpenQuote);
                // A doubled quote stands for one and a single quote closes the field: "a""b" in
                // the input gives a"b.
                if (c == '"') {
                    if (peek() != '"')
                        break;
                    get();
                }
                field += static_cast<char>(c);
            }
            c = peek();
            if (c != ',' && c != '\n' && c != '\r' && c != kEnd)
                fail(ToolMessage::CsvTextAfterQuote);
        } else {
            while (c != ',' && c != '\n' && c != '\r' && c != kEnd) {
                if (c == '"')
                    fail(ToolMessage::CsvStrayQuote);
                field += static_cast<char>(get());
                c = peek();
            }
        }
        fields.push_back(std::move(field));
        field.clear();
        // Takes the separator. After a comma the loop always reads another field, so a line "a,"
        // has two, the second empty.
        c = get();
        if (c == ',')
            continue;
        if (c == '\r' && peek() == '\n')
            get();
        return true;
    }
}

} // namespace tools
