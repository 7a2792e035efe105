// SPDX-License-Identifier: MIT
// The previous layout of the table journal's change records ("CVJRNL01"), as named offsets for
// the reader of TableJournal.cpp: a journal a crash of a build before the run layout left behind
// is replayed at the next opening like one of today's. Nothing writes it any more. Integers are
// little-endian (io/Coding.h).
#pragma once

#include "table/JournalFormat.h"

#include <cstddef>
#include <cstdint>

// clang-format off
// Change records follow each other from offset 0 of "<table file name>-journal"; the first one
// that is incomplete or damaged ends the journal. There are no runs: a checkpoint emptied the file.
//
// RECORD HEADER (80 bytes)
//   OFFSET SIZE DESCRIPTION
//   0      8    magic "CVJRNL01"
//   8      4    number of page entries
//   12     4    the writer's tag for this record (a random number; recovery does not read it)
//   16     8 x 3 per file (DBF, then MDX): old size, new size, low-water mark (the size the change
//               first cut the file to; the old size when it cut nothing)      -> offsets 16..63
//   64     8    checksum (64-bit FNV-1a) of the record's bytes after its header
//   72     8    checksum of bytes 0..71
//
// PAGE ENTRY (24 bytes, then `length` new bytes; the entries follow the header)
//   OFFSET SIZE DESCRIPTION
//   0      1    file: 0 DBF, 1 MDX
//   1      3    reserved, 0
//   4      4    length of the new bytes
//   8      8    offset in the file
//   16     8    checksum of the page's old bytes (0 for a page past the file's old end)
// clang-format on

namespace engine::journal::v1 {

constexpr char kMagic[8] = {'C', 'V', 'J', 'R', 'N', 'L', '0', '1'};

constexpr size_t kRecordMagic = 0;
constexpr size_t kRecordEntryCount = 8;
constexpr size_t kRecordTag = 12;
constexpr size_t kRecordSizes = 16;          // the DBF's three sizes, then the MDX's
constexpr size_t kRecordBodyChecksum = 64;
constexpr size_t kRecordHeaderChecksum = 72; // covers bytes 0 .. 71
constexpr size_t kRecordHeaderSize = 80;

// A page entry lies as today's does (kEntryFile, kEntryLength, kEntryOffset, kEntryOldChecksum,
// kEntryHeaderSize of JournalFormat.h); its bytes 1..3 are reserved and not read.

} // namespace engine::journal::v1
