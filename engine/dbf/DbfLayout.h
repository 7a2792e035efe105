// SPDX-License-Identifier: MIT
// What the index side needs to know of a table's records: the columns with their offsets inside
// the record image (byte 0 is the deletion flag) and the language driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct DbfColumn {
    std::string name;  // upper case, as stored
    char type = 'C';   // dBase type letter
    uint8_t width = 0;
    uint8_t decimals = 0;
    uint32_t offset = 0; // from the start of the record image
};

struct DbfLayout {
    std::vector<DbfColumn> columns;
    uint32_t recordLength = 0; // deletion flag included
    uint8_t languageDriver = 0;
    std::string baseName;      // the DBF's file name without directory and extension

    // The column named name, compared without regard to case; nullptr when there is none.
    const DbfColumn *find(const std::string &name) const;
};

} // namespace engine
