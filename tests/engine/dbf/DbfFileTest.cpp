// SPDX-License-Identifier: MIT
// The data file: validating headers (each damage gives the engine's words naming the table,
// allocates nothing sized by the damaged counts, and leaves the file as it was), reading records,
// scanning, and the record count with its EOF byte.
#include "EngineError.h"
#include "dbf/DbfFile.h"
#include "io/DiskFile.h"
#include "io/MemoryFile.h"
#include "support/AllocationWatch.h"
#include "support/DbfBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>

using namespace engine;
using testsupport::DbfBuilder;
using testsupport::TempDirTest;

namespace {

// Checks DbfFile against table images that DbfBuilder assembles. The damage test writes each image
// to disk and opens it through DiskFile, so that the file can be compared afterwards; the other
// tests hand DbfFile a MemoryFile, and those that write look at the result through its bytes or a
// second DbfFile. This small table of three records, the second marked deleted, is the starting
// point whose fixed offsets the damages rely on, so a change to its fields shifts those offsets.
DbfBuilder twoFieldTable()
{
    DbfBuilder b;
    b.field("NAME", 'C', 5).field("NUM", 'N', 3).record({"ab", "  1"}).record({"cd", " 22"}, true).record({"ef", "333"});
    return b;
}

using Bytes = std::vector<uint8_t>;

// Stores v low byte first, as the header holds its numbers: 5000 is 0x1388, so offset 8 gets 0x88
// and offset 9 gets 0x13. Indexing does not grow the vector, so at + 1 must lie inside it.
void put16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The same for four bytes, shifting by 0, 8, 16 and 24: a count of 4 becomes 04 00 00 00.
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using DbfDamageTest = TempDirTest;

TEST_F(DbfDamageTest, EachDamageGivesTheEnginesWordsAndLeavesTheFileAlone)
{
    // Offsets: header 0-31, descriptors at 32 (NAME) and 64 (NUM), terminator at 96, records
    // from 97, 9 bytes each.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        // Holds only the first line of the expected words; the comparison below adds the line
        // naming the table.
        const char *message;
    };
    // Within a 32-byte descriptor the type is at 11 and the width at 16, so b[64 + 16] is the
    // width of NUM. Making NUM logical leaves its width at 3, which is what gets refused. A count
    // of 4 would need 97 + 4 * 9 = 133 bytes, while the three records end at 124; cutting 5 bytes
    // takes more than an end-of-file byte, so the third record is incomplete.
    const Case cases[] = {
        {"shorter than the fixed header", [](Bytes &b) { b.resize(20); },
         "The table file is damaged: the file is shorter than its header."},
        {"header length past the end", [](Bytes &b) { put16(b, 8, 5000); },
         "The table file is damaged: the header length is past the end of the file."},
        {"header length below one descriptor", [](Bytes &b) { put16(b, 8, 20); },
         "The table file is damaged: the header length does not match the field descriptors."},
        {"no field terminator", [](Bytes &b) { b[96] = 'X'; },
         "The table file is damaged: the field descriptors have no terminator."},
        {"no fields", [](Bytes &b) { b[32] = 0x0D; },
         "The table file is damaged: the table has no fields."},
        {"zero-width field", [](Bytes &b) { b[64 + 16] = 0; }, "The table file is damaged: field NUM has width zero."},
        {"overlong character field", [](Bytes &b) { b[32 + 16] = 255; },
         "The table file is damaged: field NAME is wider than its type allows."},
        {"overlong logical field", [](Bytes &b) { b[64 + 11] = 'L'; },
         "The table file is damaged: field NUM is wider than its type allows."},
        {"unknown field type", [](Bytes &b) { b[64 + 11] = 'X'; },
         "The table file is damaged: field NUM has the unknown type X."},
        {"nameless field", [](Bytes &b) { std::fill_n(b.begin() + 32, 11, 0); },
         "The table file is damaged: a field has no name."},
        {"field name without its NUL", [](Bytes &b) { std::fill_n(b.begin() + 64, 11, 'N'); },
         "The table file is damaged: a field name is not ended within its 11 bytes."},
        {"record length not the sum of the widths", [](Bytes &b) { put16(b, 10, 10); },
         "The table file is damaged: the record length is not the sum of the field widths."},
        {"record count beyond the file", [](Bytes &b) { put32(b, 4, 4); },
         "The table file is damaged: the record count is beyond the end of the file."},
        {"last record cut short", [](Bytes &b) { b.resize(b.size() - 5); },
         "The table file is damaged: the record count is beyond the end of the file."},
        {"record count beyond dBase's limit", [](Bytes &b) { put32(b, 4, 0xFFFFFFF0u); },
         "The table file is damaged: the record count is beyond what dBase allows."},
        {"dBase 7 version byte", [](Bytes &b) { b[0] = 0x04; }, "Not a dBase III or dBase IV table (version byte 0x04)."},
        {"FoxPro version byte", [](Bytes &b) { b[0] = 0x30; }, "Not a dBase III or dBase IV table (version byte 0x30)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each case, so that damages do not add up and hide the check under
        // test.
        Bytes bytes = twoFieldTable().bytes();
        c.damage(bytes);
        const std::string path = tmp.file("T.DBF");
        testsupport::writeFile(path, bytes);
        // Set up after the image is built and written, so that the test's own preparation stays
        // out of the measurement.
        testsupport::AllocationWatch watch;
        try {
            DbfFile dbf(DiskFile::open(path, DiskFile::Mode::ReadWriteOrRead), "T.DBF");
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "opened a damaged file";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_CORRUPT);
            EXPECT_EQ(e.words(), std::string(c.message) + "\nTable: T.DBF");
        }
        // Without this, a watch that recorded nothing would let the next check pass.
        EXPECT_GT(watch.largest(), 0u) << "the watch sees the engine's allocations";
        // The 4096 leaves room for small fixed needs, yet a buffer of the false header length 5000
        // would exceed the limit: an image of about 125 bytes allows roughly 4221.
        EXPECT_LE(watch.largest(), bytes.size() + 4096) << "an allocation sized by the damaged header";
        EXPECT_EQ(testsupport::readFile(path), bytes);
    }
}

// Without the marker the file ends right after the third record, at byte 124, and the count must
// still be accepted.
TEST(DbfFileTest, AcceptsDbaseVersionsAndAMissingEndOfFileMarker)
{
    for (uint8_t version : {0x03, 0x83, 0x8B}) {
        SCOPED_TRACE(int(version));
        DbfBuilder b = twoFieldTable();
        b.version(version).endOfFileMarker(false);
        DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", b.bytes()), "T.DBF");
        EXPECT_EQ(dbf.recordCount(), 3u);
    }
}

TEST(DbfFileTest, ReadsLayoutWithOffsetsAndUpperCasedNames)
{
    DbfBuilder b;
    b.languageDriver(0x64).field("title", 'C', 100).field("Key", 'c', 10).field("n", 'N', 6, 2);
    DbfFile dbf(std::make_unique<MemoryFile>("plain3.dbf", b.bytes()), "plain3.dbf");
    const DbfLayout &l = dbf.layout();
    ASSERT_EQ(l.columns.size(), 3u);
    EXPECT_EQ(l.columns[0].name, "TITLE");
    EXPECT_EQ(l.columns[1].name, "KEY");
    EXPECT_EQ(l.columns[1].type, 'C');
    // Offsets count from the start of the record, whose byte 0 is the deletion flag: TITLE begins
    // at 1, KEY at 1 + 100 = 101 and N at 101 + 10 = 111, which makes the record 111 + 6 = 117
    // bytes long.
    EXPECT_EQ(l.columns[1].offset, 101u);
    EXPECT_EQ(l.columns[2].offset, 111u);
    EXPECT_EQ(l.columns[2].decimals, 2);
    EXPECT_EQ(l.recordLength, 117u);
    EXPECT_EQ(l.languageDriver, 0x64);
    EXPECT_EQ(l.baseName, "plain3");
    // The lower-case name finds the column stored as TITLE, and the result points into the
    // layout's own vector rather than at a copy.
    EXPECT_EQ(l.find("title"), &l.columns[0]);
}

TEST(DbfFileTest, ReadsRecordsOneByOneAndByScan)
{
    // Enough records to span several scan blocks.
    DbfBuilder b;
    b.field("N", 'C', 6);
    for (int i = 1; i <= 5000; ++i)
        b.record({std::to_string(i)}, i % 7 == 0);
    DbfFile dbf(std::make_unique<MemoryFile>("T.DBF", b.bytes()), "T.DBF");
    // One byte for the deletion flag and six for the field.
    uint8_t image[7];
    // The numbers jump back and forth so that no read can lean on the one before; 1820 = 7 * 260
    // is the deleted record among them.
    for (uint32_t recno : {1u, 4999u, 1820u, 2u, 5000u}) {
        dbf.readRecord(recno, image);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(image + 1), 6), (std::to_string(recno) + "      ").substr(0, 6));
        EXPECT_EQ(image[0], recno % 7 == 0 ? '*' : ' ');
    }
    uint32_t expected = 1;
    uint32_t deleted = 0;
    // The expected number is stepped inside the check, so a skipped or repeated record shows at
    // once, and after record 5000 it stands at 5001. Returning true keeps the scan going.
    dbf.scan(1, [&](uint32_t recno, const uint8_t *rec) {
        EXPECT_EQ(recno, expected++);
        deleted += rec[0] == '*';
        return true;
    }, 4096);
    EXPECT_EQ(expected, 5001u);
    EXPECT_EQ(deleted, 5000u / 7);
    // Record numbers run from 1 to the count, so the numbers just outside both ends must throw.
    EXPECT_THROW(dbf.readRecord(5001, image), EngineError);
    EXPECT_THROW(dbf.readRecord(0, image), EngineError);
}

TEST(DbfFileTest, SettingTheCountWritesTheEndOfFileMarkerAndTheHeader)
{
    DbfBuilder b;
    b.field("N", 'C', 2).record({"aa"}).record({"bb"});
    auto file = std::make_unique<MemoryFile>("T.DBF", b.bytes());
    // Ownership moves to the DbfFile below; this pointer is for looking at the bytes and is valid
    // only while that object lives.
    MemoryFile *raw = file.get();
    DbfFile dbf(std::move(file), "T.DBF");
    const uint8_t rec[3] = {' ', 'c', 'c'};
    // Gives the local date in the header's form: tm_year already counts from 1900, while tm_mon
    // starts at 0 and needs the 1 added.
    auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm {};
        localtime_r(&now, &tm);
        return std::vector<int>{tm.tm_year, tm.tm_mon + 1, tm.tm_mday};
    };
    const std::vector<int> before = today();
    // Record 3 is one past the current count of 2, so this is an append; it becomes part of the
    // table when the count is set afterwards.
    dbf.writeRecord(3, rec);
    dbf.setRecordCount(3);
    const std::vector<int> after = today(); // the same day unless midnight passed meanwhile
    const auto &bytes = raw->bytes();
    // 32 + 32 + 1 = 65 header bytes, records of 3 bytes.
    ASSERT_EQ(bytes.size(), 65u + 9u + 1u);
    EXPECT_EQ(bytes[65 + 9], 0x1A);
    EXPECT_EQ(bytes[4], 3);
    // The upper three bytes of the count; their OR is zero only if each of them is.
    EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
    const std::vector<int> written = {bytes[1], bytes[2], bytes[3]}; // years since 1900, month, day
    EXPECT_TRUE(written == before || written == after) << int(bytes[1]) << "-" << int(bytes[2]) << "-" << int(bytes[3]);
    // Opening the result anew runs the header checks over what was written.
    DbfFile again(std::make_unique<MemoryFile>("T.DBF", bytes), "T.DBF");
    EXPECT_EQ(again.recordCount(), 3u);
}

TEST(DbfFileTest, RereadNoticesAnotherProgramsAppendAndRefusesAChangedStructure)
{
    DbfBuilder b;
    b.field("N", 'C', 2).record({"aa"});
    // Both tables work on this one vector, so each sees the other's writes as two programs sharing
    // a file would.
    auto shared = std::make_shared<std::vector<uint8_t>>(b.bytes());
    DbfFile mine(std::make_unique<MemoryFile>("T.DBF", shared), "T.DBF");
    DbfFile theirs(std::make_unique<MemoryFile>("T.DBF", shared), "T.DBF");
    const uint8_t rec[3] = {' ', 'b', 'b'};
    theirs.writeRecord(2, rec);
    theirs.setRecordCount(2);
    EXPECT_TRUE(mine.reread());
    EXPECT_EQ(mine.recordCount(), 2u);
    // The first reread has already taken in the new count, so a second one finds nothing changed.
    EXPECT_FALSE(mine.reread());
    (*shared)[32 + 16] = 1; // the field's width changed under the open table
    (*shared)[10] = 2;
    // The width goes from 2 to 1 and the record length from 3 to 2, which still agree with each
    // other (1 + 1 = 2). The refusal therefore comes from the difference to the structure mine was
    // opened with, not from a header at odds with itself.
    EXPECT_THROW(mine.reread(), EngineError);
}

} // namespace
