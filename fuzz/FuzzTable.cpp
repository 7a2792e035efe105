// SPDX-License-Identifier: MIT
#include "FuzzTable.h"

#include <algorithm>
#include <cstring>

namespace fuzztable {

namespace {

// Builds a fixed sample table: layout() turns kFields into columns with byte offsets, and
// records() fills blank images at those offsets through put(). Nothing is random, so each run gets
// the same bytes. toolFields() repeats the field list as a literal, so a change to kFields must be
// made there too.
struct Field {
    const char *name;
    char type;
    uint8_t width;
    uint8_t decimals;
};

constexpr Field kFields[] = {
    {"MO", 'C', 2, 0},     {"YEAR", 'C', 4, 0},   {"PAGE", 'C', 2, 0}, {"TITLE", 'C', 254, 0},
    {"SHORTTITLE", 'C', 50, 0}, {"KEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"NUM", 'N', 10, 2},
    {"DAY", 'D', 8, 0},    {"OK", 'L', 1, 0},
};

// The field must be a column of the layout, as the lookup result is used unchecked. Longer text is
// cut at the column's width; shorter text leaves the spaces after it.
void put(std::vector<uint8_t> &image, const engine::DbfLayout &l, const char *field, const std::string &text)
{
    const engine::DbfColumn *c = l.find(field);
    std::memcpy(image.data() + c->offset, text.data(), std::min<size_t>(text.size(), c->width));
}

} // namespace

engine::DbfLayout layout(const std::string &baseName)
{
    engine::DbfLayout l;
    l.baseName = baseName;
    l.languageDriver = 0x57;
    // Byte 0 holds the deletion mark, so MO starts at 1, YEAR at 3, and the record comes to 352
    // bytes.
    uint32_t offset = 1;
    for (const Field &f : kFields) {
        l.columns.push_back({f.name, f.type, f.width, f.decimals, offset});
        offset += f.width;
    }
    l.recordLength = offset;
    return l;
}

const std::vector<std::vector<uint8_t>> &records()
{
    static const std::vector<std::vector<uint8_t>> all = [] {
        const engine::DbfLayout l = layout("ARTICLES");
        std::vector<std::vector<uint8_t>> out;
        for (int r = 1; r <= 40; ++r) {
            std::vector<uint8_t> image(l.recordLength, ' ');
            image[0] = r % 7 == 0 ? '*' : ' ';
            const int year = 1990 + r * 7 % 30;
            const int month = 1 + r * 5 % 12;
            // The day stays within 1 to 28, valid in every month: r = 1 gives 19970602.
            put(image, l, "KEY", std::to_string(year * 10000 + month * 100 + r % 28 + 1));
            put(image, l, "TITLE", "Title " + std::to_string(r * 31 % 97) + (r % 3 ? " of the month" : ""));
            put(image, l, "YEAR", std::to_string(year));
            const std::string num = std::to_string(r * 37 % 1000 - 300) + ".25";
            // Right-aligned in the ten bytes of NUM: r = 1 gives "-263.25" behind three spaces.
            put(image, l, "NUM", std::string(10 - std::min<size_t>(10, num.size()), ' ') + num);
            // Every fifth record keeps a blank date.
            if (r % 5 != 0)
                put(image, l, "DAY", std::to_string(year * 10000 + month * 100 + 1));
            put(image, l, "OK", r % 2 ? "T" : "F");
            out.push_back(std::move(image));
        }
        return out;
    }();
    return all;
}

const char *toolFields()
{
    return "MO:C:2,YEAR:C:4,PAGE:C:2,TITLE:C:254,SHORTTITLE:C:50,KEY:C:10,MONTH:C:10,NUM:N:10:2,DAY:D:8,OK:L:1";
}

} // namespace fuzztable
