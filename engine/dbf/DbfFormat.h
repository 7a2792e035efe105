// SPDX-License-Identifier: MIT
// The dBase III/IV data file (.DBF), byte by byte. All integers are little-endian (io/Coding.h).
// clang-format off
//
// File header (32 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      1    version: 0x03 dBase III/IV without memo, 0x83 dBase III with memo, 0x8B dBase IV with memo
//   1      3    date of last update: years since 1900, month, day
//   4      4    number of records, deleted ones included
//   8      2    header length: 32 + 32 * fields + 1 (terminator); some writers add bytes after it
//   10     2    record length: 1 (deletion flag) + the sum of the field widths
//   12     16   reserved (transaction and encryption flags, multi-user fields), written as 0
//   28     1    production index flag: 1 = <base>.MDX exists and is kept with the table
//   29     1    language driver: the code page (and collation) of the stored text
//   30     2    reserved, 0
//
// Field descriptor (32 bytes each, from offset 32, ended by the byte 0x0D):
//   0      11   name, ASCII, NUL-padded (stored upper case by dBase)
//   11     1    type: C character, N numeric, F float, D date (YYYYMMDD), L logical, M memo, B/G binary
//   12     4    reserved (some writers put the field's offset here)
//   16     1    width
//   17     1    decimals
//   18     13   reserved
//   31     1    "has a tag in the production index" (unreliable; never read)
//
// Records follow the header: byte 0 is ' ' (live) or '*' (deleted), then the fields without
// separators, character fields padded with blanks. One 0x1A byte follows the last record.
//
// Byte-range locks (the dBase IV / BDE scheme; no data is locked, programs agree on offsets):
//   DBF 0xEFFFFFFE - recno   record recno
//   DBF 0xEFFFFFFE           table header (held for the whole of a change)
//   DBF 0xEFFFFFFF           append
//   MDX 0xEFFFFFFE           index update
//   DBF 0xF0000000           turnstile before the table header lock (this engine's programs only,
//                            past every offset dBase software locks; see RangeLock.h)
//   DBF 0xF0000001           shared while this engine's program holds the header lock
// clang-format on
#pragma once

#include "io/Coding.h"

#include <cstdint>

namespace engine::dbf {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kFieldDescriptorSize = 32;
constexpr uint8_t kFieldTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kLiveFlag = ' ';
constexpr uint8_t kDeletedFlag = '*';

constexpr uint32_t kVersionOffset = 0;
constexpr uint32_t kDateOffset = 1;
constexpr uint32_t kRecordCountOffset = 4;
constexpr uint32_t kHeaderLengthOffset = 8;
constexpr uint32_t kRecordLengthOffset = 10;
constexpr uint32_t kProductionIndexOffset = 28;
constexpr uint32_t kLanguageDriverOffset = 29;

constexpr uint32_t kFieldNameOffset = 0;
constexpr uint32_t kFieldNameSize = 11;
constexpr uint32_t kFieldTypeOffset = 11;
constexpr uint32_t kFieldWidthOffset = 16;
constexpr uint32_t kFieldDecimalsOffset = 17;

constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionMemo3 = 0x83;
constexpr uint8_t kVersionMemo4 = 0x8B;

// dBase numbers records up to this count; the record locks below rely on it.
constexpr uint32_t kMaxRecords = 1000000000u;

constexpr uint64_t kHeaderLock = 0xEFFFFFFEull;
constexpr uint64_t kAppendLock = 0xEFFFFFFFull;
constexpr uint64_t kIndexLock = 0xEFFFFFFEull;
constexpr uint64_t kHeaderLockGate = 0xF0000000ull;
constexpr uint64_t kHeaderLockMarker = 0xF0000001ull;
constexpr uint64_t recordLockOffset(uint32_t recno) { return kHeaderLock - recno; }

} // namespace engine::dbf
