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
// A journal is complete when both checksums hold; it is written and synced before the first
// byte of a table file changes, so an incomplete one means the files are untouched. Applying
// cuts each file to its low-water mark, writes the pages (the DBF's record pages, then its
// header page, then the MDX pages), sets the new sizes, syncs, and removes the journal; doing it
// again is harmless. Before a journal left by a crash is applied, every page below the
// low-water mark must hold either its old or its new bytes; otherwise the files were replaced
// since and the journal is discarded.
#pragma once

#include "table/OverlayFile.h"

#include <string>

namespace engine {

class TableJournal {
public:
    explicit TableJournal(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const noexcept { return m_path; }
    // Whether a journal file lies beside the table (a change under way or a crash).
    bool exists() const;

    // Writes what the overlays hold to the journal, applies it to their base files and removes
    // the journal; then ends both overlays. With durable, syncs the journal before applying and
    // the files before removing it. Throws EngineError (CVE_E_IO) naming the file that failed;
    // when the journal could not be written completely the files are untouched and it is
    // removed; when applying failed the journal stays for the next opening or change to finish.
    void commit(OverlayFile &dbf, OverlayFile *mdx, bool durable);

    // Finishes a change that a crashed program left: applies a complete journal that matches the
    // files, and removes it (a complete journal that does not match, or an incomplete one, is
    // removed without touching the files). The caller holds the table's change lock. True when
    // pages were applied.
    bool recover(File &dbf, File *mdx, bool durable);

private:
    std::string m_path;
};

} // namespace engine
