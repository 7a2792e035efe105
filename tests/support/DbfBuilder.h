// SPDX-License-Identifier: MIT
// Test support: writes small dBase files byte by byte (header, field descriptors, records), so a
// test can build exactly the file it needs and then damage one byte at a named offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class DbfBuilder {
public:
    struct Field {
        std::string name;
        char type;
        uint8_t width;
        uint8_t decimals;
    };

    DbfBuilder &version(uint8_t v);
    DbfBuilder &languageDriver(uint8_t ldid);
    DbfBuilder &productionIndex(bool on);
    DbfBuilder &field(const std::string &name, char type, uint8_t width, uint8_t decimals = 0);
    // A record: each value as raw bytes (the table's own code page), cut or padded with blanks to
    // its field's width.
    DbfBuilder &record(const std::vector<std::string> &values, bool deleted = false);
    DbfBuilder &endOfFileMarker(bool on);

    // The seven fields of the article record: MO 2, YEAR 4, PAGE 2, TITLE 254, SHORTTITLE 50,
    // KEY 10, MONTH 10, all C.
    static DbfBuilder articleTable(uint8_t languageDriver = 0x57);

    std::vector<uint8_t> bytes() const;
    void write(const std::string &path) const;

    uint16_t headerLength() const;
    uint16_t recordLength() const;

private:
    uint8_t m_version = 0x03;
    uint8_t m_languageDriver = 0x57;
    bool m_productionIndex = false;
    bool m_endOfFile = true;
    std::vector<Field> m_fields;
    std::vector<std::vector<uint8_t>> m_records;
};

} // namespace testsupport
