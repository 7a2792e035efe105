// SPDX-License-Identifier: MIT
// The layout of the table journal's change records on disk, as named offsets that the writer and
// the reader of TableJournal.cpp both use. Integers are little-endian (io/Coding.h).
#pragma once

#include <cstddef>
#include <cstdint>

// clang-format off
// Change records follow each other from offset 0 of "<table file name>-journal". The records
// written between two checkpoints are one run: the first lies at offset 0 with sequence number 0,
// each later one right after the one before, with the run's tag and the next sequence number.
// The file is reused from run to run and grows in zero-filled steps, so past the run's last
// record lie zeros or records of earlier runs (another run tag), which end the run.
// The reader also takes what a crash of an earlier build left: records of this layout whose body
// checksum is 64-bit FNV-1a (magic "CVJRNL02"), and a journal of the layout before it
// ("CVJRNL01", JournalFormatV1.h: no runs, an 80-byte header), and replays their records.
//
// RECORD HEADER (88 bytes)
//   OFFSET SIZE DESCRIPTION
//   0      8    magic "CVJRNL03" ("CVJRNL02": the same, its body checksum FNV-1a)
//   8      4    number of page entries
//   12     4    sequence number of the record within its run (0 for the one at offset 0)
//   16     8    the run's tag (a random number, new for every run)
//   24     8 x 3 per file (DBF, then MDX): old size, new size, low-water mark (the size the change
//               first cut the file to; the old size when it cut nothing)      -> offsets 24..71
//   72     8    checksum (XXH64, io/Hash64.h) of the record's bytes after its header
//   80     8    checksum (64-bit FNV-1a) of bytes 0..79
//
// PAGE ENTRY (24 bytes, then `length` new bytes; the entries follow the header)
//   OFFSET SIZE DESCRIPTION
//   0      1    file: 0 DBF, 1 MDX
//   1      1    flags: 0, or kEntryDirect on an entry of no bytes that marks where the change's
//               new pages written straight into the file begin (see TableJournal.h)
//   2      2    reserved, 0
//   4      4    length of the new bytes
//   8      8    offset in the file
//   16     8    checksum of the page's old bytes (0 for a page past the file's old end)
// clang-format on

namespace engine::journal {

constexpr char kMagic[8] = {'C', 'V', 'J', 'R', 'N', 'L', '0', '3'};
// Records an earlier build wrote: the same layout, the body checksum 64-bit FNV-1a.
constexpr char kMagicFnvBody[8] = {'C', 'V', 'J', 'R', 'N', 'L', '0', '2'};

constexpr size_t kRecordMagic = 0;
constexpr size_t kRecordEntryCount = 8;
constexpr size_t kRecordSequence = 12;
constexpr size_t kRecordRunTag = 16;
constexpr size_t kRecordSizes = 24;     // the DBF's three sizes, then the MDX's
constexpr size_t kFileSizesLength = 24; // one file's three sizes
constexpr size_t kSizesOld = 0;         // within one file's sizes
constexpr size_t kSizesNew = 8;
constexpr size_t kSizesLowWater = 16;
constexpr size_t kRecordBodyChecksum = 72;
constexpr size_t kRecordHeaderChecksum = 80; // covers bytes 0 .. 79
constexpr size_t kRecordHeaderSize = 88;

constexpr size_t kEntryFile = 0;
constexpr size_t kEntryFlags = 1;
constexpr size_t kEntryLength = 4;
constexpr size_t kEntryOffset = 8;
constexpr size_t kEntryOldChecksum = 16;
constexpr size_t kEntryHeaderSize = 24;

constexpr uint8_t kFileDbf = 0;
constexpr uint8_t kFileMdx = 1;

// The bytes of the file from the entry's offset to the record's new size were written into the
// file and synced before the record, and are not in the journal.
constexpr uint8_t kEntryDirect = 1;

// Where one of a file's sizes lies in the record header (file: kFileDbf or kFileMdx).
constexpr size_t sizeOffset(int file, size_t which)
{
    return kRecordSizes + static_cast<size_t>(file) * kFileSizesLength + which;
}

} // namespace engine::journal
