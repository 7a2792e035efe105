// SPDX-License-Identifier: MIT
// corvane-dbf info's report of a table and its index (see TableInfo.h).
#include "TableInfo.h"

#include "OutputBuffer.h"
#include "ToolError.h"
#include "codepage/CodePage.h"
#include "table/RecordText.h"

#include <filesystem>
#include <sstream>

namespace tools {

namespace {

// A byte as the report writes it: 0x and two upper-case hex digits.
std::string hexByte(uint8_t byte)
{
    return "0x" + engine::record::hexByte(byte);
}

// Covers three version bytes; any other value gets a neutral phrase, so the report still prints.
const char *versionName(uint8_t version)
{
    switch (version) {
    case 0x03: return "dBase III or IV, no memo file";
    case 0x83: return "dBase III with a memo file";
    case 0x8B: return "dBase IV with a memo file";
    default: return "not a version this tool names";
    }
}

std::string fileSize(const std::string &path)
{
    // With an error code passed in, file_size reports failure there instead of throwing, so an
    // unreadable size does not stop the report.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? std::string("size unknown") : std::to_string(size) + " bytes";
}

// "NAME" padded to width, or the text itself when it is longer.
std::string padded(const std::string &text, size_t width)
{
    // A text that fills the width still gets one blank, so the next column never touches it:
    // "ascending" at width 12 gets three blanks, an 11-byte name at width 11 gets one.
    return text.size() >= width ? text + ' ' : text + std::string(width - text.size(), ' ');
}

// Nothing is cut: a number wider than its column pushes the rest of the line to the right.
std::string rightAligned(const std::string &text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

void printTableInfo(std::ostream &out, engine::Table &table)
{
    uint32_t deleted = 0;
    table.scan([&](uint32_t, const uint8_t *image) {
        // The comparison adds 1 for a record whose first byte, the deletion flag, is '*', and 0
        // for any other.
        deleted += image[0] == '*';
        return true;
    });
    const engine::CodePage &codePage = table.codePage();
    const std::vector<engine::DbfColumn> &columns = table.layout().columns;

    // The report is gathered in memory first, so an exception while the table or index is being
    // read leaves nothing half printed on out.
    std::ostringstream text;
    text << "table:           " << table.fileName() << ", " << fileSize(table.path()) << '\n'
         << "version:         " << hexByte(table.version()) << " (" << versionName(table.version()) << ")\n"
         << "language driver: " << hexByte(table.languageDriver()) << ", ";
    if (codePage.supported())
        text << "code page " << codePage.number() << '\n';
    else
        text << "a code page this engine does not know\n";
    // Live records are the total less the deleted ones counted above: 10 records with 3 deleted
    // print as "10: 7 live, 3 deleted".
    text << "records:         " << table.recordCount() << ": " << table.recordCount() - deleted
         << " live, " << deleted << " deleted\n"
         << "record length:   " << table.recordLength() << " bytes (the deletion flag included)\n"
         << "fields:          " << columns.size() << '\n'
         << "  " << padded("NAME", 11) << "TYPE  WIDTH  DECIMALS\n";
    // The blanks and widths here repeat those of the heading: the type and five blanks fill the
    // six places of "TYPE  ", then 5 and 8 match WIDTH and DECIMALS. Change both together.
    for (const engine::DbfColumn &column : columns)
        text << "  " << padded(codePage.toUtf8(column.name), 11) << column.type << "     "
             << rightAligned(std::to_string(column.width), 5) << "  "
             << rightAligned(std::to_string(column.decimals), 8) << '\n';

    const engine::MdxFile *index = table.index();
    // A table without an index is a normal case; the index path and tags are read only in the
    // other branch.
    if (!index) {
        text << "index:           none\n";
    } else {
        text << "index:           " << std::filesystem::path(table.indexPath()).filename().string()
             << ", " << fileSize(table.indexPath()) << '\n'
             << "tags:            " << index->tagCount() << '\n'
             << "  " << padded("NAME", 11) << "KEY  LENGTH  ORDER       UNIQUE  EXPRESSION\n";
        for (size_t i = 0; i < index->tagCount(); ++i) {
            const engine::MdxTagInfo &tag = index->tag(i);
            // These widths follow the tag heading in the same way: 12 places for ORDER and 8 for
            // UNIQUE, blanks included. The expression comes last because its length is not bounded
            // here.
            text << "  " << padded(codePage.toUtf8(tag.name), 11) << tag.keyType << "    "
                 << rightAligned(std::to_string(tag.keyLength), 6) << "  "
                 << padded(tag.descending ? "descending" : "ascending", 12)
                 << padded(tag.unique ? "yes" : "no", 8) << codePage.toUtf8(tag.expression) << '\n';
        }
    }
    const std::string all = text.str();
    out.write(all.data(), static_cast<std::streamsize>(all.size()));
    // The flush makes a failure that buffering would hide show up here; it also catches a failure
    // of the write above.
    if (!out.flush())
        throw ToolError::create(ToolMessage::Output, {writeFailureCause(out)});
}

} // namespace tools
