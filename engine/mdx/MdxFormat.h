// SPDX-License-Identifier: MIT
// The .MDX production index on disk: file header, tag table, tag headers and B-tree nodes.
// The offsets below are the constants the index code uses; all integers are little-endian
// (io/Coding.h).
#pragma once

#include "io/Coding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// clang-format off
// The file is addressed in 512-byte pages; every pointer inside it is a page number (file offset
// = page x 512). Tag headers and tree nodes occupy blocks of blockPages pages (1024 bytes in every
// file seen). Pages 0-3 hold the file header and the tag table.
//
//   page 0      page 1-3           page 4-5       page 6-7    ...
//   +--------+--------------------+--------------+-----------+------------------------
//   | header | tag table (48 x 32)| tag 1 header | tag 1 root| further nodes and tags
//   +--------+--------------------+--------------+-----------+------------------------
//
// FILE HEADER (page 0)
// OFFSET SIZE DESCRIPTION
//      0    1 version, 2
//      1    3 date Y M D (Y = years since 1900)
//      4   16 base name of the table, NUL-padded (compared on its first 8 characters)
//     20    2 pages per block (2)
//     22    2 bytes per block (1024)
//     24    1 production index flag, 1
//     25    1 tag-table slots, 48
//     26    1 tag-table entry length, 32
//     27    1 reserved
//     28    2 tags in use (at most 47)
//     30    1 next tag number (readers ignore it)
//     31    1 language driver of the table (0 or the table's; other readers skip an index
//             whose byte differs from the table's)
//     32    4 pages in file: where the next new block goes (file size / 512)
//     36    4 first page of the free-block list, 0 when empty
//     40    4 blocks available (0)
//     44    3 date Y M D of the last update
//     47  465 unused (zero)
//
// TAG TABLE (offset 512, 48 slots of 32 bytes; slot 0 is no tag, its byte 17 is 1; tag i is at
// 544 + (i - 1) x 32)
// OFFSET SIZE DESCRIPTION
//      0    4 page of the tag header
//      4   11 tag name, upper case, NUL-terminated
//     15    1 key format, 0x10
//     16    1 tag-name tree: slot of a name sorting before this one (0 = none)
//     17    1 tag-name tree: slot of a name sorting after this one (0 = none)
//     18    1 tag-name tree: parent slot (0 for the root)
//     19    1 2
//     20    1 key type 'C', 'N' or 'D'
//     21   11 zero
//
// TAG HEADER (one block)
// OFFSET SIZE DESCRIPTION
//      0    4 root page of the tag's B-tree
//      4    4 pages used by the tag's nodes (header excluded)
//      8    1 key format: 0x10 set; +0x08 descending; +0x40 unique (dBase IV: a second record with
//             an equal key is not indexed)
//      9    1 key type 'C', 'N' or 'D'
//     10    1 reserved
//     11    1 language driver (BDE) or 0
//     12    2 key length: C up to 100, N 12, D 8
//     14    2 max keys per node: (blockBytes - 12) / item length
//             (TDbf writes (blockBytes - 8) / item length)
//     16    2 secondary key type: 1 for a date key, else 0
//     18    2 item length: key length + 4, rounded up to a multiple of 4
//     20    1 change counter, incremented on every change of the tag
//     21    2 reserved
//     23    1 unique flag (1 for unique; byte 8 decides)
//     24  220 key expression, NUL-terminated
//    244    1 reserved
//    245    1 FOR clause present
//    246    1 tag has keys
//    247    1 reserved
//    248    4 first leaf page (BDE) or 0
//    252    4 root page at the last rebuild (BDE) or 0
//    256    1 reserved
//    257    3 date Y M D the tag was made
//    480    1 1 when the expression is a single field (BDE)
//    762  220 FOR expression, NUL-terminated
//
// NODE (one block; no sibling links, so a walk keeps a stack from the root)
// OFFSET SIZE DESCRIPTION
//      0    4 n = number of entries
//      4    4 in a live node: the page it was split from (informational); in a free block: the
//             next free block
//      8    n x item length: entries, each a 4-byte pointer then the key (padding zero)
//               leaf: pointer = record number (1-based)
//               interior: pointer = child page, key = last key of that child's subtree
//   8+n*L   4 extra pointer: the right-most child of an interior node; 0 in a leaf (this is how
//             a leaf is told from an interior node)
//
//   interior node:  [c0|s0][c1|s1] ... [c(n-1)|s(n-1)][cn]    keys of ci <= si < keys of c(i+1)
//   leaf:           [r0|k0][r1|k1] ... [r(n-1)|k(n-1)][0]
//
// Entries are in tag order (descending tags are stored physically descending); equal keys in
// ascending record-number order. Keys: C = the bytes in the table's code page, blank-padded,
// compared byte by byte; N = 12-byte packed decimal (see MdxKey.h); D = little-endian double
// holding the Julian day number.
// clang-format on

namespace engine::mdx {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kHeaderPages = 4; // file header + tag table
constexpr uint32_t kMaxBlockPages = 32;

constexpr size_t kHeaderVersion = 0;
constexpr size_t kHeaderCreated = 1;
constexpr size_t kHeaderTableName = 4;
constexpr size_t kHeaderTableNameSize = 16;
constexpr size_t kHeaderBlockPages = 20;
constexpr size_t kHeaderBlockBytes = 22;
constexpr size_t kHeaderProduction = 24;
constexpr size_t kHeaderSlots = 25;
constexpr size_t kHeaderSlotLength = 26;
constexpr size_t kHeaderTagsInUse = 28;
constexpr size_t kHeaderNextTag = 30;
constexpr size_t kHeaderLanguage = 31;
constexpr size_t kHeaderPagesInFile = 32;
constexpr size_t kHeaderFreeList = 36;
constexpr size_t kHeaderUpdated = 44;
constexpr size_t kHeaderSize = 48;

constexpr uint8_t kVersion = 2;
constexpr uint16_t kDefaultBlockPages = 2;
constexpr uint8_t kSlotCount = 48;
constexpr uint8_t kSlotLength = 32;
constexpr size_t kMaxTags = 47;
constexpr size_t kComparedNameLength = 8; // the table name is compared on this many characters

constexpr size_t kTagTableOffset = 512;
constexpr size_t kSlotZeroLinkOffset = kTagTableOffset + 17; // 1 in every file
constexpr size_t kFirstSlotOffset = kTagTableOffset + kSlotLength;
constexpr size_t kTagTableEnd = kHeaderPages * kPageSize;

constexpr size_t kSlotHeaderPage = 0;
constexpr size_t kSlotName = 4;
constexpr size_t kSlotNameSize = 11;
constexpr size_t kSlotKeyFormat = 15;
constexpr size_t kSlotLeft = 16;
constexpr size_t kSlotRight = 17;
constexpr size_t kSlotParent = 18;
constexpr size_t kSlotFlag = 19;
constexpr size_t kSlotKeyType = 20;
constexpr uint8_t kSlotKeyFormatValue = 0x10;
constexpr uint8_t kSlotFlagValue = 2;
constexpr size_t kMaxTagNameLength = 10;

constexpr size_t kTagRoot = 0;
constexpr size_t kTagPagesUsed = 4;
constexpr size_t kTagKeyFormat = 8;
constexpr size_t kTagKeyType = 9;
constexpr size_t kTagLanguage = 11;
constexpr size_t kTagKeyLength = 12;
constexpr size_t kTagMaxKeys = 14;
constexpr size_t kTagSecondaryType = 16;
constexpr size_t kTagItemLength = 18;
constexpr size_t kTagChangeCounter = 20;
constexpr size_t kTagUniqueFlag = 23;
constexpr size_t kTagExpression = 24;
constexpr size_t kTagExpressionSize = 220;
constexpr size_t kTagForExists = 245;
constexpr size_t kTagHasKeys = 246;
constexpr size_t kTagFirstLeaf = 248;
constexpr size_t kTagLastRoot = 252;
constexpr size_t kTagCreated = 257;
constexpr size_t kTagSingleField = 480;
constexpr size_t kTagForExpression = 762;
constexpr size_t kTagPrefixSize = 24; // bytes 0-23: what changes as the tree changes

constexpr uint8_t kFormatBase = 0x10;
constexpr uint8_t kFormatDescending = 0x08;
constexpr uint8_t kFormatDistinct = 0x20;
constexpr uint8_t kFormatUnique = 0x40;

constexpr size_t kNodeCount = 0;
constexpr size_t kNodeLink = 4;
constexpr size_t kNodeEntries = 8;
constexpr size_t kNodePointerSize = 4;
constexpr size_t kNodeOverhead = 12; // count, link and the extra pointer

constexpr uint16_t kMaxCharKeyLength = 100;
constexpr uint16_t kNumericKeyLength = 12;
constexpr uint16_t kDateKeyLength = 8;

// Item length for a key length: key + 4-byte pointer, rounded up to a multiple of 4.
constexpr uint16_t itemLengthFor(uint16_t keyLength)
{
    return uint16_t((keyLength + 4 + 3) / 4 * 4);
}
// Max keys per node as dBase computes it, which leaves room for the extra pointer.
constexpr uint16_t maxKeysFor(uint32_t blockBytes, uint16_t itemLength)
{
    return uint16_t((blockBytes - kNodeOverhead) / itemLength);
}

} // namespace engine::mdx
