// SPDX-License-Identifier: MIT
// The data file: its header and field descriptors, reading and scanning its records, the kept
// copies of a search's matches, its writes.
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

std::string hex2(uint8_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
}

void putToday(uint8_t *p)
{
    // Every change writes the date: the local calendar is worked out again only when the clock
    // has moved on a second (a batch writes it once per record). The second and the date it
    // gave are kept together in one word, which threads may share without a lock (a
    // thread-local pair costs a lookup per call in a library that is loaded at run time).
    static std::atomic<uint64_t> known{0};
    const std::time_t now = std::time(nullptr);
    const uint64_t second = static_cast<uint64_t>(now) & 0xFFFFFFFFFFull;
    uint64_t entry = known.load(std::memory_order_relaxed);
    if (entry == 0 || (entry >> 24) != second) {
        std::tm tm {};
        localtime_r(&now, &tm);
        // Years since 1900, as dBase IV and the BDE write them.
        entry = (second << 24) | (static_cast<uint64_t>(static_cast<uint8_t>(tm.tm_year)) << 16) |
                (static_cast<uint64_t>(tm.tm_mon + 1) << 8) | static_cast<uint64_t>(tm.tm_mday);
        known.store(entry, std::memory_order_relaxed);
    }
    p[0] = static_cast<uint8_t>(entry >> 16);
    p[1] = static_cast<uint8_t>(entry >> 8);
    p[2] = static_cast<uint8_t>(entry);
}

// The widest a field of each type may be; 0 for types the engine does not know.
uint8_t maxWidth(char type)
{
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

DbfFile::DbfFile(std::unique_ptr<File> file, std::string displayName)
    : m_file(std::move(file)), m_displayName(std::move(displayName))
{
    const size_t dot = m_displayName.find_last_of('.');
    m_layout.baseName = dot == std::string::npos ? m_displayName : m_displayName.substr(0, dot);
    parse(true);
}

void DbfFile::parse(bool first)
{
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
    if (h.headerLength < kHeaderSize + 1)
        throw damaged(Msg::WhyHeaderLength);

    std::vector<uint8_t> bytes(h.headerLength);
    if (m_file->readAt(0, bytes.data(), bytes.size()) != bytes.size())
        throw damaged(Msg::WhyShortHeader);

    DbfLayout layout;
    layout.baseName = m_layout.baseName;
    layout.languageDriver = h.languageDriver;
    uint32_t offset = 1;
    size_t pos = kHeaderSize;
    bool terminated = false;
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
        if (c.name.empty() || c.name.find(' ') == 0)
            throw damaged(Msg::WhyBadName);
        const uint8_t widest = maxWidth(c.type);
        if (widest == 0)
            throw damaged(Msg::WhyUnknownType, {c.name, std::string(1, std::isprint(static_cast<unsigned char>(c.type)) ? c.type : '?')});
        if (c.width == 0)
            throw damaged(Msg::WhyZeroWidth, {c.name});
        if (c.width > widest)
            throw damaged(Msg::WhyTooWide, {c.name});
        offset += c.width;
        layout.columns.push_back(std::move(c));
        pos += kFieldDescriptorSize;
    }
    if (!terminated)
        throw damaged(Msg::WhyNoTerminator);
    if (layout.columns.empty())
        throw damaged(Msg::WhyNoFields);
    if (offset != h.recordLength)
        throw damaged(Msg::WhyRecordLength);
    layout.recordLength = h.recordLength;
    if (h.recordCount > kMaxRecords)
        throw damaged(Msg::WhyTooManyRecords);
    if (h.headerLength + static_cast<uint64_t>(h.recordCount) * h.recordLength > fileSize)
        throw damaged(Msg::WhyCountPastEnd);

    if (!first) {
        // Only the record count and the date may change under an open table.
        const bool same = h.version == m_header.version && h.headerLength == m_header.headerLength
            && h.recordLength == m_header.recordLength && h.languageDriver == m_header.languageDriver
            && h.productionIndex == m_header.productionIndex && layout.columns.size() == m_layout.columns.size()
            && std::equal(layout.columns.begin(), layout.columns.end(), m_layout.columns.begin(),
                          [](const DbfColumn &a, const DbfColumn &b) {
                              return a.name == b.name && a.type == b.type && a.width == b.width;
                          });
        if (!same)
            throw damaged(Msg::WhyHeaderLength);
    }
    m_header = h;
    m_layout = std::move(layout);
    m_headerBytes = std::move(bytes);
}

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

bool DbfFile::reread()
{
    const uint32_t before = m_header.recordCount;
    parse(false);
    return before != m_header.recordCount;
}

void DbfFile::checkRecno(uint32_t recno) const
{
    if (recno == 0 || recno > m_header.recordCount) {
        EngineError e(Msg::NoRecord, {std::to_string(recno)});
        e.with(Msg::CtxTable, m_displayName);
        throw e;
    }
}

void DbfFile::failCut() const
{
    // The file is shorter than its record count says: it was cut since it was opened.
    EngineError e(Msg::DamagedTable, {messageText(Msg::WhyCountPastEnd)});
    e.with(Msg::CtxTable, m_displayName);
    throw e;
}

void DbfFile::readRecord(uint32_t recno, uint8_t *image, bool fresh)
{
    checkRecno(recno);
    uint8_t *kept = keptRecord(recno);
    if (kept && !fresh) {
        std::memcpy(image, kept, m_header.recordLength);
        return;
    }
    if (m_file->readAt(recordOffset(recno), image, m_header.recordLength) != m_header.recordLength)
        failCut();
    if (kept)
        std::memcpy(kept, image, m_header.recordLength);
}

void DbfFile::makeKeptBuckets()
{
    const uint32_t last = m_keptRecnos.back();
    m_keptShift = 0;
    while ((uint64_t(last) >> m_keptShift) + 1 > m_keptRecnos.size())
        ++m_keptShift;
    m_keptBuckets.assign((size_t(last) >> m_keptShift) + 2, 0);
    size_t index = 0;
    for (size_t b = 0; b < m_keptBuckets.size(); ++b) {
        const uint64_t low = uint64_t(b) << m_keptShift;
        while (index < m_keptRecnos.size() && m_keptRecnos[index] < low)
            ++index;
        m_keptBuckets[b] = static_cast<uint32_t>(index);
    }
}

size_t DbfFile::keptIndex(uint32_t recno)
{
    if (m_keptRecnos.empty() || recno > m_keptRecnos.back())
        return SIZE_MAX;
    if (m_keptBuckets.empty())
        makeKeptBuckets();
    const size_t bucket = static_cast<size_t>(uint64_t(recno) >> m_keptShift);
    const auto from = m_keptRecnos.begin() + m_keptBuckets[bucket];
    const auto to = m_keptRecnos.begin() + m_keptBuckets[bucket + 1];
    const auto it = std::lower_bound(from, to, recno);
    if (it == to || *it != recno)
        return SIZE_MAX;
    return static_cast<size_t>(it - m_keptRecnos.begin());
}

uint8_t *DbfFile::keptRecord(uint32_t recno)
{
    if (m_readNext < m_readOrder.size()) {
        const ExpectedRead &expected = m_readOrder[m_readNext];
        if (expected.recno == recno) {
            ++m_readNext;
            fetchAhead();
            return keptImage(expected.index);
        }
        // The record read last, read again.
        if (m_readNext > 0 && m_readOrder[m_readNext - 1].recno == recno)
            return keptImage(m_readOrder[m_readNext - 1].index);
    }
    const size_t index = keptIndex(recno);
    if (index == SIZE_MAX)
        return nullptr;
    if (!m_readOrder.empty()) {
        // Out of the expected order: expect the reads to go on from here.
        m_readNext = m_readPlace[index] + 1;
        fetchAhead();
    }
    return keptImage(index);
}

void DbfFile::fetchAhead() const noexcept
{
    // Two records ahead: a read and what the reader does with it take longer than fetching a
    // record's cache lines from memory.
    constexpr size_t kAhead = 2;
    if (m_readNext + kAhead - 1 >= m_readOrder.size())
        return;
    const uint8_t *image = keptImage(m_readOrder[m_readNext + kAhead - 1].index);
    for (size_t at = 0; at < m_header.recordLength; at += 64)
        __builtin_prefetch(image + at);
    __builtin_prefetch(image + m_header.recordLength - 1);
}

void DbfFile::expectKeptReads(const std::vector<uint32_t> &recnos)
{
    m_readOrder.clear();
    m_readNext = 0;
    constexpr uint32_t kNowhere = UINT32_MAX;
    m_readPlace.assign(m_keptRecnos.size(), kNowhere);
    for (const uint32_t recno : recnos) {
        const size_t index = keptIndex(recno);
        if (index == SIZE_MAX || m_readPlace[index] != kNowhere)
            continue;
        m_readPlace[index] = static_cast<uint32_t>(m_readOrder.size());
        m_readOrder.push_back({recno, static_cast<uint32_t>(index)});
    }
    // A kept record missing from the order is found by its number; reads go on from the start.
    for (uint32_t &place : m_readPlace)
        if (place == kNowhere)
            place = static_cast<uint32_t>(m_readOrder.size());
    if (m_readOrder.empty())
        m_readPlace.clear();
}

void DbfFile::keepRecord(uint32_t recno, const uint8_t *image)
{
    if (!m_keptRecnos.empty() && recno <= m_keptRecnos.back())
        return;
    const size_t index = m_keptRecnos.size();
    if (index == 0) {
        const size_t perChunk = std::max<size_t>(1, kKeptChunkBytes / m_header.recordLength);
        if (perChunk != m_keptPerChunk)
            m_keptChunks.clear();
        m_keptPerChunk = perChunk;
    }
    if (index % m_keptPerChunk == 0 && index / m_keptPerChunk == m_keptChunks.size())
        m_keptChunks.push_back(allocateBulkBlock());
    m_keptRecnos.push_back(recno);
    m_keptBuckets.clear();
    m_readOrder.clear();
    std::memcpy(keptImage(index), image, m_header.recordLength);
}

void DbfFile::forgetKept() noexcept
{
    std::vector<uint32_t>().swap(m_keptRecnos);
    std::vector<uint32_t>().swap(m_keptBuckets);
    std::vector<BulkBlock>().swap(m_keptChunks);
    std::vector<ExpectedRead>().swap(m_readOrder);
    std::vector<uint32_t>().swap(m_readPlace);
}

uint8_t DbfFile::deletedFlag(uint32_t recno)
{
    checkRecno(recno);
    if (const uint8_t *kept = keptRecord(recno))
        return kept[0];
    uint8_t flag = 0;
    if (m_file->readAt(recordOffset(recno), &flag, 1) != 1)
        failCut();
    return flag;
}

void DbfFile::writeKept(uint64_t offset, const uint8_t *data, size_t n)
{
    if (m_keptRecnos.empty() || offset + n <= m_header.headerLength)
        return;
    // The kept copies of the records the bytes fall on take them too.
    const uint32_t length = m_header.recordLength;
    const uint64_t first = offset < m_header.headerLength ? 0 : (offset - m_header.headerLength) / length;
    const uint64_t last = (offset + n - 1 - m_header.headerLength) / length;
    auto it = std::lower_bound(m_keptRecnos.begin(), m_keptRecnos.end(), first + 1);
    for (; it != m_keptRecnos.end() && *it <= last + 1; ++it) {
        const uint64_t start = recordOffset(*it);
        const uint64_t from = std::max(start, offset);
        const uint64_t to = std::min(start + length, offset + n);
        uint8_t *copy = keptImage(static_cast<size_t>(it - m_keptRecnos.begin()));
        std::memcpy(copy + (from - start), data + (from - offset), static_cast<size_t>(to - from));
    }
}

void DbfFile::writeRecord(uint32_t recno, const uint8_t *image)
{
    const uint64_t offset = recordOffset(recno);
    m_file->writeAt(offset, image, m_header.recordLength);
    writeKept(offset, image, m_header.recordLength);
}

void DbfFile::writeDeletedFlag(uint32_t recno, uint8_t flag)
{
    const uint64_t offset = recordOffset(recno);
    m_file->writeAt(offset, &flag, 1);
    writeKept(offset, &flag, 1);
}

void DbfFile::touch()
{
    uint8_t date[3];
    putToday(date);
    m_file->writeAt(kDateOffset, date, 3);
    std::memcpy(m_headerBytes.data() + kDateOffset, date, 3);
    writeKept(kDateOffset, date, 3);
}

void DbfFile::setRecordCount(uint32_t count)
{
    // The end-of-file marker goes first and the count last, so a reader never counts a record
    // that is not yet whole.
    const uint8_t eof = kEndOfFile;
    const uint64_t end = m_header.headerLength + static_cast<uint64_t>(count) * m_header.recordLength;
    m_file->writeAt(end, &eof, 1);
    writeKept(end, &eof, 1);
    uint8_t fields[7];
    putToday(fields);
    put32(fields + 3, count);
    m_file->writeAt(kDateOffset, fields, sizeof fields);
    writeKept(kDateOffset, fields, sizeof fields);
    std::memcpy(m_headerBytes.data() + kDateOffset, fields, sizeof fields);
    m_header.recordCount = count;
}

void DbfFile::dropCache()
{
    startKeeping();
    if (m_keptChunks.size() > kRetainedKeptChunks)
        m_keptChunks.resize(kRetainedKeptChunks);
}

void DbfFile::scan(uint32_t first, const std::function<bool(uint32_t, const uint8_t *)> &visit, size_t blockBytes)
{
    const uint32_t count = m_header.recordCount;
    if (first == 0)
        first = 1;
    if (first > count)
        return;
    const size_t perBlock = std::max<size_t>(1, blockBytes / m_header.recordLength);
    std::vector<uint8_t> buffer(std::min<uint64_t>(perBlock, count - first + 1) * m_header.recordLength);
    uint32_t recno = first;
    while (recno <= count) {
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
