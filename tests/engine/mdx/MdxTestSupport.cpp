// SPDX-License-Identifier: MIT
#include "engine/mdx/MdxTestSupport.h"

#include "io/MemoryFile.h"
#include "support/TempDir.h"

#include <fstream>
#include <sstream>

namespace mdxtest {

// Supplies the index tests with tables, records and expected orders. readTable decodes a DBF into
// a layout and record images, and sourceOf hands those images out one at a time with record
// numbers counted from 1. walkAll collects an index's record numbers in the same form as the lists
// readOrders parses, so the two can be compared directly. articleLayout and articleRecord build a
// layout and a matching image without a file, and their field offsets must agree.
Table readTable(const std::string &path)
{
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    Table table;
    // Little-endian: 2C 01 00 00 is 44 + 256 = 300 records. The top byte is widened first because
    // shifting a large one as an int would overflow.
    const uint32_t count = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    const uint16_t headerLength = uint16_t(bytes[8] | bytes[9] << 8);
    const uint16_t recordLength = uint16_t(bytes[10] | bytes[11] << 8);
    table.layout.recordLength = recordLength;
    table.layout.languageDriver = bytes[29];
    std::string base = path.substr(path.find_last_of('/') + 1);
    table.layout.baseName = base.substr(0, base.find_last_of('.'));
    // Byte 0 of a record is the deletion flag, so the first field starts at 1.
    uint32_t offset = 1;
    // Descriptors are 32 bytes each and end at a 0x0D byte, which the loop relies on finding.
    for (size_t at = 32; bytes[at] != 0x0D; at += 32) {
        engine::DbfColumn column;
        column.name = std::string(reinterpret_cast<const char *>(&bytes[at]));
        column.type = static_cast<char>(bytes[at + 11]);
        column.width = bytes[at + 16];
        column.decimals = bytes[at + 17];
        column.offset = offset;
        offset += column.width;
        table.layout.columns.push_back(column);
    }
    for (uint32_t r = 0; r < count; ++r) {
        const auto *start = &bytes[headerLength + size_t(r) * recordLength];
        table.records.emplace_back(start, start + recordLength);
    }
    return table;
}

engine::MdxFile::RecordSource sourceOf(const Table &table)
{
    // The position is on the heap so that it outlives this call and copies of the source share it.
    // The table is captured by reference and must outlive the source, as must the record pointers
    // handed out. A second pass needs a new source.
    auto next = std::make_shared<size_t>(0);
    return [&table, next](uint32_t &recno, const uint8_t *&record) {
        if (*next >= table.records.size())
            return false;
        recno = static_cast<uint32_t>(*next + 1);
        record = table.records[(*next)++].data();
        return true;
    };
}

std::unique_ptr<engine::MdxFile> openCopy(const std::string &path, const engine::DbfLayout &layout)
{
    auto file = std::make_unique<engine::MemoryFile>(path.substr(path.find_last_of('/') + 1),
                                                     testsupport::readFile(path));
    return engine::MdxFile::open(std::move(file), layout);
}

std::vector<uint32_t> walkAll(engine::MdxFile &index, size_t tag)
{
    std::vector<uint32_t> order;
    auto walker = index.walk(tag);
    uint32_t recno = 0;
    while (walker->next(recno))
        order.push_back(recno);
    return order;
}

std::map<std::string, std::vector<uint32_t>> readOrders(const std::string &path)
{
    std::map<std::string, std::vector<uint32_t>> orders;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The key is the text before the first colon; a key that occurs twice keeps its last list.
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        std::istringstream numbers(line.substr(colon + 1));
        std::vector<uint32_t> order;
        uint32_t n;
        while (numbers >> n)
            order.push_back(n);
        orders[line.substr(0, colon)] = order;
    }
    return orders;
}

engine::DbfLayout articleLayout(const std::string &baseName, uint8_t languageDriver)
{
    engine::DbfLayout layout;
    layout.baseName = baseName;
    layout.languageDriver = languageDriver;
    const std::pair<const char *, uint8_t> fields[] = {
        {"MO", 2},          {"YEAR", 4}, {"PAGE", 2},  {"TITLE", 254},
        {"SHORTTITLE", 50}, {"KEY", 10}, {"MONTH", 10}};
    uint32_t offset = 1;
    for (const auto &[name, width] : fields) {
        layout.columns.push_back({name, 'C', width, 0, offset});
        offset += width;
    }
    // The widths add up to 332, so with the deletion flag a record is 333 bytes, the size
    // articleRecord allocates.
    layout.recordLength = offset;
    return layout;
}

std::vector<uint8_t> articleRecord(const std::string &key, const std::string &title)
{
    std::vector<uint8_t> record(333, ' ');
    // TITLE starts at 1 + 2 + 4 + 2 = 9 and KEY at 9 + 254 + 50 = 313. Longer text is cut at the
    // field width so that it cannot run into the next field.
    std::copy(title.begin(),
              title.begin() + static_cast<ptrdiff_t>(std::min<size_t>(title.size(), 254)),
              record.begin() + 9);
    std::copy(key.begin(), key.begin() + static_cast<ptrdiff_t>(std::min<size_t>(key.size(), 10)),
              record.begin() + 313);
    return record;
}

} // namespace mdxtest
