// SPDX-License-Identifier: MIT
// The redo journal that makes each change of a table atomic. Beside the table as
// "<table file name>-journal", present only while a change is being written (or after a crash).
//
// Layout (little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      8    magic "CVJRNL01"
//   8      4    number of page entries
//   12     4    reserved, 0
//   16     8 x 2 per file (DBF, then MDX): old size, new size, low-water mark (the size the change
//               first cut the file to; the old size when it cut nothing)      -> offsets 16..63
//   64     8    checksum (64-bit FNV-1a) of every byte after the header
//   72     8    checksum of bytes 0..71
//   80     ...  entries: file (1 byte: 0 DBF, 1 MDX), 3 reserved, length (4), offset (8),
//               checksum of the page's old bytes (8), then `length` new bytes
//
// A journal is complete when both checksums hold; it is written and synced (with the folder
// that holds it, so its name survives a power cut too) before the first byte of a table file
// changes, so an incomplete one means the files are untouched. Applying cuts each file to its
// low-water mark, writes the pages (the DBF's record pages, then its header page, then the MDX
// pages), sets the new sizes, syncs, and removes the journal; doing it again is harmless. Before
// a journal left by a crash is applied, every page below the low-water mark must hold either its
// old or its new bytes; otherwise the files were replaced since and the journal is discarded.
#pragma once

#include "table/OverlayFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class TableJournal {
public:
    explicit TableJournal(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const noexcept { return m_path; }
    // Whether a journal file lies beside the table (a change under way or a crash).
    bool exists() const;

    // Writes what the overlays hold to the journal; with durable, syncs it and its folder. From
    // then on the change is decided: it is in the files, or the next look puts it there. Leaves
    // the overlays as they are. False, writing nothing, when the overlays hold no change. Throws
    // EngineError (CVE_E_IO) naming the file that failed; the journal is then removed and the
    // table files are untouched.
    bool write(OverlayFile &dbf, OverlayFile *mdx, bool durable);
    // Applies the journal last written to the table files (the overlays' base files): cuts,
    // pages, sizes, then with durable a sync of both. Doing it again is harmless. Throws
    // EngineError (CVE_E_IO) on failure; the journal stays.
    void apply(File &dbf, File *mdx, bool durable);
    // Removes the journal once it has been applied. Throws EngineError (CVE_E_IO) on failure.
    void remove();

    // write(), then ends both overlays, apply() and remove(): the whole change in one call.
    void commit(OverlayFile &dbf, OverlayFile *mdx, bool durable);

    // Finishes a change that a crashed program left: applies a complete journal that matches the
    // files, and removes it (a complete journal that does not match, or an incomplete one, is
    // removed without touching the files). The caller holds the table's change lock. True when
    // pages were applied.
    bool recover(File &dbf, File *mdx, bool durable);

private:
    struct FileSizes {
        uint64_t oldSize = 0;
        uint64_t newSize = 0;
        uint64_t lowWater = 0;
    };
    struct Entry {
        uint8_t file;
        uint64_t offset;
        uint64_t oldHash;
        const uint8_t *bytes;
        size_t length;
    };

    std::string m_path;
    // The journal last written (its bytes, sizes and entries, which point into the bytes), kept
    // until it has been applied and removed.
    std::vector<uint8_t> m_bytes;
    FileSizes m_sizes[2];
    std::vector<Entry> m_entries;

    static uint64_t oldHashOf(File &base, uint64_t offset, size_t length);
    static void applyTo(File &file, const FileSizes &sizes, const std::vector<Entry> &entries, uint8_t which,
                        bool headerLast);
    static void collect(OverlayFile &overlay, uint8_t which, FileSizes &sizes, std::vector<Entry> &entries);
};

} // namespace engine
