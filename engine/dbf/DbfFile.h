// SPDX-License-Identifier: MIT
// The data file of a table: reads and validates the header and field descriptors (DbfFormat.h),
// reads records one by one or scans them in large sequential blocks, and writes records,
// deletion flags, the record count and the end-of-file marker. It caches no records: a record
// read is read from the file (a block cache was measured slower at opening a table and no
// faster elsewhere).
#pragma once

#include "dbf/DbfLayout.h"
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

    // Record recno (1 to recordCount()) into image, read from the file.
    void readRecord(uint32_t recno, uint8_t *image);
    uint8_t deletedFlag(uint32_t recno);
    void writeRecord(uint32_t recno, const uint8_t *image);
    void writeDeletedFlag(uint32_t recno, uint8_t flag);
    // Sets the record count and the date of last update in the header, and writes the
    // end-of-file marker after the last record.
    void setRecordCount(uint32_t count);
    // Writes today's date into the header (every change does).
    void touch();
    // Says that the file may have changed under this object (another program's change, a
    // rolled-back overlay): contentVersion() changes, so copies of its records taken elsewhere
    // stand no more. The object itself keeps nothing to drop.
    void dropCache();
    // A number that changes whenever what this object serves may change: at every write through
    // it and every dropCache(). Copies taken of its records (scan/KeptMatches.h) stand while it
    // stays the same. Never the same for two objects.
    uint64_t contentVersion() const noexcept { return m_contentVersion; }

    // Visits records first..recordCount() in order, reading about blockBytes at a time.
    // visit returns false to stop.
    void scan(uint32_t first, const std::function<bool(uint32_t recno, const uint8_t *image)> &visit,
              size_t blockBytes = 1 << 20);

private:
    void parse(bool first);
    void changed() noexcept;
    // Throws EngineError CVE_E_NO_RECORD unless recno is 1 to recordCount().
    void checkRecno(uint32_t recno) const;
    // Throws EngineError CVE_E_CORRUPT: the file is shorter than its record count says.
    [[noreturn]] void failCut() const;

    std::unique_ptr<File> m_file;
    std::string m_displayName;
    DbfHeader m_header;
    DbfLayout m_layout;
    std::vector<uint8_t> m_headerBytes;
    uint64_t m_contentVersion;
};

} // namespace engine
