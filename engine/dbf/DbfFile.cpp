// SPDX-License-Identifier: MIT
// The data file: its header and field descriptors, reading and scanning its records, its
// writes.
#include "dbf/DbfFile.h"

#include "EngineError.h"
#include "dbf/DbfFormat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace engine {

using namespace dbf;

namespace {

// The high four bits come first: 0x8B gives digits 8 and 11, so "8B".
std::string hex2(uint8_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
}

// Writes exactly three bytes at p: year, month, day.
void putToday(uint8_t *p)
{
    // Every change writes the date: the local calendar is worked out again only when the clock
    // has moved on a second (a batch writes it once per record). The second and the date it
    // gave are kept together in one word, which threads may share without a lock (a
    // thread-local pair costs a lookup per call in a library that is loaded at run time).
    static std::atomic<uint64_t> known{0};
    const std::time_t now = std::time(nullptr);
    // Forty bits of the clock are kept, so that shifted up by 24 they fill the word exactly above
    // the three date bytes.
    const uint64_t second = static_cast<uint64_t>(now) & 0xFFFFFFFFFFull;
    // Relaxed order is enough because the one word carries both second and date. Threads that miss
    // together each work the date out and store it.
    uint64_t entry = known.load(std::memory_order_relaxed);
    // 0 means nothing is stored yet; a real entry is never 0, as its month and day are at least 1.
    if (entry == 0 || (entry >> 24) != second) {
        std::tm tm {};
        localtime_r(&now, &tm);
        // Years since 1900, as dBase IV and the BDE write them.
        entry = (second << 24) | (static_cast<uint64_t>(static_cast<uint8_t>(tm.tm_year)) << 16) |
                (static_cast<uint64_t>(tm.tm_mon + 1) << 8) | static_cast<uint64_t>(tm.tm_mday);
        known.store(entry, std::memory_order_relaxed);
    }
    // The casts keep the lowest eight bits of each shift. For 5 March 2024 the bytes are 124, 3
    // and 5.
    p[0] = static_cast<uint8_t>(entry >> 16);
    p[1] = static_cast<uint8_t>(entry >> 8);
    p[2] = static_cast<uint8_t>(entry);
}

// The widest a field of each type may be; 0 for types the engine does not know.
uint8_t maxWidth(char type)
{
    // Expects an upper-case letter, as parse passes it. A result of 0 cannot be mistaken for a
    // limit, because every known type allows at least 1.
    switch (type) {
    case 'C':
        return 254;
    case 'N':
    case 'F':
        return 20;
    case 'D':
        return 8;
    case 'L':
        return 1;
    case 'M':
    case 'B':
    case 'G':
        return 10;
    default:
        return 0;
    }
}

} // namespace

namespace {

// One counter for all DbfFile objects, so a version number is not shared by two files or by two
// openings of the same one.
std::atomic<uint64_t> g_contentVersions{0};

} // namespace

DbfFile::DbfFile(std::unique_ptr<File> file, std::string displayName)
    : m_file(std::move(file)), m_displayName(std::move(displayName)), m_contentVersion(++g_contentVersions)
{
    const size_t dot = m_displayName.find_last_of('.');
    // Set before parse, which copies it into each new layout. Only the last extension is cut:
    // "a.b.dbf" gives "a.b".
    m_layout.baseName = dot == std::string::npos ? m_displayName : m_displayName.substr(0, dot);
    parse(true);
}

// Reads into local variables and replaces the members only at the end, so a header that fails any
// check leaves an open table with its previous header and layout.
void DbfFile::parse(bool first)
{
    // Builds the error but does not throw it; the throw stays visible at each check.
    auto damaged = [this](Msg why, std::initializer_list<std::string_view> args = {}) {
        EngineError e(Msg::DamagedTable, {messageText(why, args)});
        e.with(Msg::CtxTable, m_displayName);
        return e;
    };

    const uint64_t fileSize = m_file->size();
    uint8_t fixed[kHeaderSize];
    if (fileSize < kHeaderSize || m_file->readAt(0, fixed, kHeaderSize) != kHeaderSize)
        throw damaged(Msg::WhyShortHeader);

    DbfHeader h;
    h.version = fixed[kVersionOffset];
    h.recordCount = get32(fixed + kRecordCountOffset);
    h.headerLength = get16(fixed + kHeaderLengthOffset);
    h.recordLength = get16(fixed + kRecordLengthOffset);
    h.productionIndex = fixed[kProductionIndexOffset] == 1;
    h.languageDriver = fixed[kLanguageDriverOffset];

    if (h.version != kVersionPlain && h.version != kVersionMemo3 && h.version != kVersionMemo4) {
        EngineError e(Msg::UnknownVersion, {hex2(h.version)});
        e.with(Msg::CtxTable, m_displayName);
        throw e;
    }
    if (h.headerLength > fileSize)
        throw damaged(Msg::WhyHeaderPastEnd);
    // One byte beyond the fixed part is the least that can hold the field terminator.
    if (h.headerLength < kHeaderSize + 1)
        throw damaged(Msg::WhyHeaderLength);

    // The whole header is read again from byte 0, so m_headerBytes has the same offsets as the
    // file and later writes can patch both alike.
    std::vector<uint8_t> bytes(h.headerLength);
    if (m_file->readAt(0, bytes.data(), bytes.size()) != bytes.size())
        throw damaged(Msg::WhyShortHeader);

    DbfLayout layout;
    layout.baseName = m_layout.baseName;
    layout.languageDriver = h.languageDriver;
    // Byte 0 of a record is its deleted flag, so the first field starts at 1.
    uint32_t offset = 1;
    size_t pos = kHeaderSize;
    bool terminated = false;
    // Only the terminator sets terminated; running out of bytes or meeting part of a descriptor
    // leaves it false and is refused below. Header bytes after the terminator are not interpreted.
    while (pos < bytes.size()) {
        if (bytes[pos] == kFieldTerminator) {
            terminated = true;
            break;
        }
        if (pos + kFieldDescriptorSize > bytes.size())
            break;
        const uint8_t *d = bytes.data() + pos;
        DbfColumn c;
        // At most 10 characters, ended by a NUL within the 11 bytes.
        const void *nul = std::memchr(d + kFieldNameOffset, 0, kFieldNameSize);
        if (!nul)
            throw damaged(Msg::WhyLongName);
        for (const uint8_t *p = d + kFieldNameOffset; p != nul; ++p)
            c.name += static_cast<char>(std::toupper(*p));
        c.type = static_cast<char>(std::toupper(d[kFieldTypeOffset]));
        c.width = d[kFieldWidthOffset];
        c.decimals = d[kFieldDecimalsOffset];
        c.offset = offset;
        // A space is refused only at the start of a name.
        if (c.name.empty() || c.name.find(' ') == 0)
            throw damaged(Msg::WhyBadName);
        const uint8_t widest = maxWidth(c.type);
        if (widest == 0)
            throw damaged(Msg::WhyUnknownType, {c.name, std::string(1, std::isprint(static_cast<unsigned char>(c.type)) ? c.type : '?')});
        if (c.width == 0)
            throw damaged(Msg::WhyZeroWidth, {c.name});
        if (c.width > widest)
            throw damaged(Msg::WhyTooWide, {c.name});
        // Fields lie back to back: widths 10 and 8 give offsets 1 and 11 and end at 19, which the
        // header must state as the record length.
        offset += c.width;
        layout.columns.push_back(std::move(c));
        pos += kFieldDescriptorSize;
    }
    if (!terminated)
        throw damaged(Msg::WhyNoTerminator);
    if (layout.columns.empty())
        throw damaged(Msg::WhyNoFields);
    // With at least one field of non-zero width, this also proves a record length of 2 or more, so
    // scan can divide by it.
    if (offset != h.recordLength)
        throw damaged(Msg::WhyRecordLength);
    layout.recordLength = h.recordLength;
    if (h.recordCount > kMaxRecords)
        throw damaged(Msg::WhyTooManyRecords);
    // Worked out in 64 bits, as count times length can exceed 32. A longer file is accepted, since
    // an end marker may follow the records.
    if (h.headerLength + static_cast<uint64_t>(h.recordCount) * h.recordLength > fileSize)
        throw damaged(Msg::WhyCountPastEnd);

    if (!first) {
        // Only the record count and the date may change under an open table.
        const bool same = h.version == m_header.version && h.headerLength == m_header.headerLength
            && h.recordLength == m_header.recordLength && h.languageDriver == m_header.languageDriver
            && h.productionIndex == m_header.productionIndex && layout.columns.size() == m_layout.columns.size()
            && std::equal(layout.columns.begin(), layout.columns.end(), m_layout.columns.begin(),
                          [](const DbfColumn &a, const DbfColumn &b) {
                              // Offsets need no comparison: equal widths in equal order give equal
                              // offsets.
                              return a.name == b.name && a.type == b.type && a.width == b.width;
                          });
        if (!same)
            throw damaged(Msg::WhyHeaderLength);
    }
    m_header = h;
    m_layout = std::move(layout);
    m_headerBytes = std::move(bytes);
}

// Only builds the bytes, for a table with no records; nothing is written to a file. The layout's
// recordLength must be 1 plus the sum of the widths, or parse refuses the result.
std::vector<uint8_t> DbfFile::makeHeader(const DbfLayout &layout, bool productionIndex)
{
    const size_t headerLength = kHeaderSize + kFieldDescriptorSize * layout.columns.size() + 1;
    std::vector<uint8_t> h(headerLength, 0);
    h[kVersionOffset] = kVersionPlain;
    putToday(h.data() + kDateOffset);
    put32(h.data() + kRecordCountOffset, 0);
    put16(h.data() + kHeaderLengthOffset, static_cast<uint16_t>(headerLength));
    put16(h.data() + kRecordLengthOffset, static_cast<uint16_t>(layout.recordLength));
    h[kProductionIndexOffset] = productionIndex ? 1 : 0;
    h[kLanguageDriverOffset] = layout.languageDriver;
    size_t pos = kHeaderSize;
    for (const DbfColumn &c : layout.columns) {
        uint8_t *d = h.data() + pos;
        // Stops one byte short of the name area, so the zero fill leaves the NUL that parse looks
        // for. Longer names are cut.
        for (size_t k = 0; k < c.name.size() && k < kFieldNameSize - 1; ++k)
            d[kFieldNameOffset + k] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c.name[k])));
        d[kFieldTypeOffset] = static_cast<uint8_t>(c.type);
        d[kFieldWidthOffset] = c.width;
        d[kFieldDecimalsOffset] = c.decimals;
        pos += kFieldDescriptorSize;
    }
    h[pos] = kFieldTerminator;
    return h;
}

// Tells whether the record count differs from the last one known. A changed structure throws from
// parse, and the content version is not moved here.
bool DbfFile::reread()
{
    const uint32_t before = m_header.recordCount;
    parse(false);
    return before != m_header.recordCount;
}

// Never returns, so callers need no path after it.
void DbfFile::failCut() const
{
    // The file is shorter than its record count says: it was cut since it was opened.
    EngineError e(Msg::DamagedTable, {messageText(Msg::WhyCountPastEnd)});
    e.with(Msg::CtxTable, m_displayName);
    throw e;
}

// Record numbers run from 1 to the count held in memory, which reread and setRecordCount bring up
// to date.
void DbfFile::checkRecno(uint32_t recno) const
{
    if (recno == 0 || recno > m_header.recordCount) {
        EngineError e(Msg::NoRecord, {std::to_string(recno)});
        e.with(Msg::CtxTable, m_displayName);
        throw e;
    }
}

// The caller provides recordLength bytes at image, flag byte included. Its contents are not to be
// used when this throws.
void DbfFile::readRecord(uint32_t recno, uint8_t *image)
{
    checkRecno(recno);
    if (m_file->readAt(recordOffset(recno), image, m_header.recordLength) != m_header.recordLength)
        failCut();
}

// Takes a fresh number from the shared counter instead of adding to its own, which keeps numbers
// distinct between files.
void DbfFile::changed() noexcept
{
    m_contentVersion = ++g_contentVersions;
}

// Reads one byte instead of the whole record and returns it as stored, without interpreting it.
uint8_t DbfFile::deletedFlag(uint32_t recno)
{
    checkRecno(recno);
    uint8_t flag = 0;
    if (m_file->readAt(recordOffset(recno), &flag, 1) != 1)
        failCut();
    return flag;
}

// Does not check recno against the count, so a record past the end can be written before
// setRecordCount takes it in. The header's date is left to touch or setRecordCount.
void DbfFile::writeRecord(uint32_t recno, const uint8_t *image)
{
    const uint64_t offset = recordOffset(recno);
    m_file->writeAt(offset, image, m_header.recordLength);
    changed();
}

void DbfFile::writeDeletedFlag(uint32_t recno, uint8_t flag)
{
    const uint64_t offset = recordOffset(recno);
    m_file->writeAt(offset, &flag, 1);
    changed();
}

// Renews the date alone. The copy in m_headerBytes is patched with the same bytes, so memory and
// file stay alike.
void DbfFile::touch()
{
    uint8_t date[3];
    putToday(date);
    m_file->writeAt(kDateOffset, date, 3);
    std::memcpy(m_headerBytes.data() + kDateOffset, date, 3);
    changed();
}

void DbfFile::setRecordCount(uint32_t count)
{
    // The end-of-file marker goes first and the count last, so a reader never counts a record
    // that is not yet whole.
    const uint8_t eof = kEndOfFile;
    // The first byte after the last record: a header of 97 bytes and 3 records of 19 give 97 + 57
    // = 154. The records up to count must already be written.
    const uint64_t end = m_header.headerLength + static_cast<uint64_t>(count) * m_header.recordLength;
    m_file->writeAt(end, &eof, 1);
    // Three date bytes and the four of the count lie next to each other in the header, so one
    // write covers both.
    uint8_t fields[7];
    putToday(fields);
    put32(fields + 3, count);
    m_file->writeAt(kDateOffset, fields, sizeof fields);
    changed();
    std::memcpy(m_headerBytes.data() + kDateOffset, fields, sizeof fields);
    // Changed only after the file is written; from here checkRecno and scan accept the new
    // records.
    m_header.recordCount = count;
}

// These methods buffer no records, so there is nothing to free: a new content version is what
// tells holders of an older number that their data is out of date.
void DbfFile::dropCache()
{
    changed();
}

// Passes every record from first on, deleted ones included, until visit returns false. The image
// pointer is valid only during the call, as the next block reuses the buffer.
void DbfFile::scan(uint32_t first, const std::function<bool(uint32_t, const uint8_t *)> &visit, size_t blockBytes)
{
    // Taken once, so records that visit appends are not reached by this scan.
    const uint32_t count = m_header.recordCount;
    if (first == 0)
        first = 1;
    if (first > count)
        return;
    // At least one record per block, even if a record is longer than blockBytes. With 65536 bytes
    // and records of 100, a block holds 655.
    const size_t perBlock = std::max<size_t>(1, blockBytes / m_header.recordLength);
    std::vector<uint8_t> buffer(std::min<uint64_t>(perBlock, count - first + 1) * m_header.recordLength);
    uint32_t recno = first;
    while (recno <= count) {
        // The last block may be shorter: 1000 records in blocks of 655 are read as 655 and 345.
        // The loop condition keeps the subtraction from going below zero.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perBlock, count - recno + 1));
        const size_t want = static_cast<size_t>(n) * m_header.recordLength;
        if (m_file->readAt(recordOffset(recno), buffer.data(), want) != want)
            failCut();
        for (uint32_t k = 0; k < n; ++k)
            if (!visit(recno + k, buffer.data() + static_cast<size_t>(k) * m_header.recordLength))
                return;
        recno += n;
    }
}

} // namespace engine
