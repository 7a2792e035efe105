// SPDX-License-Identifier: MIT
#include "support/DbfBuilder.h"

#include "support/TempDir.h"

#include <algorithm>

namespace testsupport {

// Collects settings, fields and records through chained calls and lays them out as a dBase file
// only in bytes(), which write() puts on disk. Fields must be added before records, because
// record() shapes each value by the field list as it stands at that moment.
DbfBuilder &DbfBuilder::version(uint8_t v)
{
    m_version = v;
    return *this;
}

DbfBuilder &DbfBuilder::languageDriver(uint8_t ldid)
{
    m_languageDriver = ldid;
    return *this;
}

DbfBuilder &DbfBuilder::productionIndex(bool on)
{
    m_productionIndex = on;
    return *this;
}

DbfBuilder &DbfBuilder::field(const std::string &name, char type, uint8_t width, uint8_t decimals)
{
    m_fields.push_back({name, type, width, decimals});
    return *this;
}

DbfBuilder &DbfBuilder::record(const std::vector<std::string> &values, bool deleted)
{
    std::vector<uint8_t> r;
    // The first byte of a record is its deletion flag, a blank for a live one.
    r.push_back(deleted ? '*' : ' ');
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // Missing values become blank fields; values beyond the last field are ignored.
        std::string v = i < values.size() ? values[i] : std::string();
        v.resize(m_fields[i].width, ' ');
        r.insert(r.end(), v.begin(), v.end());
    }
    m_records.push_back(std::move(r));
    return *this;
}

DbfBuilder &DbfBuilder::endOfFileMarker(bool on)
{
    m_endOfFile = on;
    return *this;
}

DbfBuilder DbfBuilder::articleTable(uint8_t languageDriver)
{
    DbfBuilder b;
    b.languageDriver(languageDriver)
        .field("MO", 'C', 2)
        .field("YEAR", 'C', 4)
        .field("PAGE", 'C', 2)
        .field("TITLE", 'C', 254)
        .field("SHORTTITLE", 'C', 50)
        .field("KEY", 'C', 10)
        .field("MONTH", 'C', 10);
    return b;
}

uint16_t DbfBuilder::headerLength() const
{
    // Fixed header, one descriptor per field and the closing byte: the seven article fields give
    // 32 + 224 + 1 = 257.
    return static_cast<uint16_t>(32 + 32 * m_fields.size() + 1);
}

uint16_t DbfBuilder::recordLength() const
{
    // Starts at 1 for the deletion flag; the article table comes to 1 + 332 = 333.
    uint16_t n = 1;
    for (const Field &f : m_fields)
        n = static_cast<uint16_t>(n + f.width);
    return n;
}

std::vector<uint8_t> DbfBuilder::bytes() const
{
    std::vector<uint8_t> b(32, 0);
    // Low byte first, as the format wants: 333 is stored as 4D 01.
    auto put16 = [&b](size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    b[0] = m_version;
    b[1] = 126; // 2026
    b[2] = 1;
    b[3] = 15;
    const uint32_t count = static_cast<uint32_t>(m_records.size());
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<uint8_t>(count >> (8 * i));
    put16(8, headerLength());
    put16(10, recordLength());
    b[28] = m_productionIndex ? 1 : 0;
    b[29] = m_languageDriver;
    for (const Field &f : m_fields) {
        std::vector<uint8_t> d(32, 0);
        // Copies at most 10 characters into the 11-byte name, so a zero always ends it.
        std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), 10), d.begin());
        d[11] = static_cast<uint8_t>(f.type);
        d[16] = f.width;
        d[17] = f.decimals;
        b.insert(b.end(), d.begin(), d.end());
    }
    // Ends the descriptors; this is the + 1 in headerLength().
    b.push_back(0x0D);
    for (const auto &r : m_records)
        b.insert(b.end(), r.begin(), r.end());
    if (m_endOfFile)
        b.push_back(0x1A);
    return b;
}

void DbfBuilder::write(const std::string &path) const
{
    writeFile(path, bytes());
}

} // namespace testsupport
