// SPDX-License-Identifier: MIT
// The data file of a table: reads and validates the header and field descriptors (DbfFormat.h),
// reads records one by one or scans them in large sequential blocks, and writes records,
// deletion flags, the record count and the end-of-file marker. Records that a sequential pass
// handed over (a search's matches) are kept whole and read back without I/O; no other record is
// cached (a block cache was measured slower at opening a table and no faster elsewhere).
#pragma once

#include "dbf/DbfLayout.h"
#include "io/BulkMemory.h"
#include "io/File.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

struct DbfHeader {
    uint8_t version = 0;
    uint32_t recordCount = 0;
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;
    bool productionIndex = false; // byte 28
    uint8_t languageDriver = 0;   // byte 29
};

class DbfFile {
public:
    // Reads and validates the header. Throws EngineError naming the table on a context line
    // ("Table: <displayName>"): CVE_E_CORRUPT "The table file is damaged: <why>." for a file
    // shorter than its header, a header length past the end, descriptors without terminator,
    // no fields, a nameless, zero-width, overlong or unknown-type field, a record length that
    // is not the sum of the widths, or a record count beyond the file; "Not a dBase III or
    // dBase IV table (version byte 0x..)." for another version byte. Nothing is written.
    DbfFile(std::unique_ptr<File> file, std::string displayName);

    // A header with descriptors and terminator for new columns (names upper-cased, offsets set
    // in layout.columns), record count 0, today's date.
    static std::vector<uint8_t> makeHeader(const DbfLayout &layout, bool productionIndex);

    File &file() noexcept { return *m_file; }
    const DbfLayout &layout() const noexcept { return m_layout; }
    const DbfHeader &header() const noexcept { return m_header; }
    uint32_t recordCount() const noexcept { return m_header.recordCount; }
    const std::string &displayName() const noexcept { return m_displayName; }
    uint64_t recordOffset(uint32_t recno) const noexcept
    {
        return m_header.headerLength + static_cast<uint64_t>(recno - 1) * m_header.recordLength;
    }

    // Reads the header again (another program may have added records). Throws as the
    // constructor, and CVE_E_CORRUPT when the structure itself changed. True when the record
    // count changed.
    bool reread();

    // Record recno (1 to recordCount()) into image: its kept copy, else read from the file; fresh
    // reads the file now and refreshes the kept copy.
    void readRecord(uint32_t recno, uint8_t *image, bool fresh = false);
    uint8_t deletedFlag(uint32_t recno);
    void writeRecord(uint32_t recno, const uint8_t *image);
    void writeDeletedFlag(uint32_t recno, uint8_t flag);
    // Sets the record count and the date of last update in the header, and writes the
    // end-of-file marker after the last record.
    void setRecordCount(uint32_t count);
    // Writes today's date into the header (every change does).
    void touch();
    // Forgets the kept records (the file may have changed); their memory stays for the next
    // pass, up to kRetainedKeptChunks chunks.
    void dropCache();

    // Keeps a copy of whole record recno (image: recordLength bytes as the file holds it) so
    // that readRecord() serves it without reading the file; records are kept in ascending
    // order of their numbers (as a sequential pass meets them), a lower or equal number is
    // ignored. Writes through this object keep the copies right; forgetKept() and dropCache()
    // forget them, so they last until the table looks at the files again.
    void keepRecord(uint32_t recno, const uint8_t *image);
    // Forgets the kept records; startKeeping() keeps their memory for the next pass to fill
    // (a repeated search then writes into pages it already has), forgetKept() releases it.
    void startKeeping() noexcept
    {
        m_keptRecnos.clear();
        m_keptBuckets.clear();
        m_readOrder.clear();
        m_readPlace.clear();
    }
    void forgetKept() noexcept;
    size_t keptRecords() const noexcept { return m_keptRecnos.size(); }
    // Whether a copy of record recno is kept.
    bool isKept(uint32_t recno) { return keptRecord(recno) != nullptr; }
    // The order in which the kept records will be read (a search's matches, read back in tag
    // order, lie far apart among the copies): reads in that order find each copy without a
    // lookup and fetch the next ones' bytes ahead. Numbers not kept are passed over; reads in
    // any other order are served as before.
    void expectKeptReads(const std::vector<uint32_t> &recnos);

    // Visits records first..recordCount() in order, reading about blockBytes at a time.
    // visit returns false to stop.
    void scan(uint32_t first, const std::function<bool(uint32_t recno, const uint8_t *image)> &visit,
              size_t blockBytes = 1 << 20);

private:
    void parse(bool first);
    // Throws EngineError CVE_E_NO_RECORD unless recno is 1 to recordCount().
    void checkRecno(uint32_t recno) const;
    // Throws EngineError CVE_E_CORRUPT: the file is shorter than its record count says.
    [[noreturn]] void failCut() const;
    // Bytes written at offset reach the kept copies of the records they fall on.
    void writeKept(uint64_t offset, const uint8_t *data, size_t n);
    // The kept copy of record recno, or nullptr.
    uint8_t *keptRecord(uint32_t recno);

    std::unique_ptr<File> m_file;
    std::string m_displayName;
    DbfHeader m_header;
    DbfLayout m_layout;
    std::vector<uint8_t> m_headerBytes;
    // Kept records: their numbers ascending, their images in chunks of kKeptChunkBytes (so
    // keeping many never moves the ones kept before).
    static constexpr size_t kKeptChunkBytes = kBulkBlockBytes;
    // The chunks a dropped cache leaves allocated (32 MiB): a table looks at its files again
    // before most searches, and pages taken afresh cost a fault and a clearing each.
    static constexpr size_t kRetainedKeptChunks = 16;
    std::vector<uint32_t> m_keptRecnos;
    std::vector<BulkBlock> m_keptChunks;
    size_t m_keptPerChunk = 1;
    // Where to start looking for a record number among the kept ones: entry b is the index of
    // the first kept number at or above b << m_keptShift (about one kept record per bucket, so
    // reading the matches back in another order costs a step or two, not a binary search).
    // Made at the first look after keeping; empty while stale.
    std::vector<uint32_t> m_keptBuckets;
    unsigned m_keptShift = 0;
    void makeKeptBuckets();
    // The index of kept record recno among m_keptRecnos, or SIZE_MAX.
    size_t keptIndex(uint32_t recno);
    // The kept records in the order expectKeptReads() was given (number and index among
    // m_keptRecnos), where each index stands in that order, and the place of the read expected
    // next. Empty when nothing is expected.
    struct ExpectedRead {
        uint32_t recno;
        uint32_t index;
    };
    std::vector<ExpectedRead> m_readOrder;
    std::vector<uint32_t> m_readPlace;
    size_t m_readNext = 0;
    void fetchAhead() const noexcept;
    uint8_t *keptImage(size_t index) const noexcept
    {
        return m_keptChunks[index / m_keptPerChunk].get() + (index % m_keptPerChunk) * m_header.recordLength;
    }
};

} // namespace engine
