// SPDX-License-Identifier: MIT
// The loadable engine as the table layer sees it: loaded with dlopen, one exported symbol, codes
// and words instead of exceptions, ANSI record images.
#include "engine/api/LoadedEngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Runs the loaded library's function table against the RAZADADE table at path. Each test opens its
// own handles, takes offsets and lengths from info and field, and closes the handles at the end. A
// second handle on the same file plays the other program wherever locks, refreshes or concurrent
// deletes matter. Expected row orders come from a fixture written out from TDbf's walk, not from
// the engine under test.
class EngineApiTest : public LoadedArticlesTest {
protected:
    // Cuts the column out of a record image by the offset and width the engine reports, then drops
    // the blanks that pad it. A column of blanks gives an empty string.
    std::string field(const cve_table *t, const char *image, uint32_t index)
    {
        cve_field_info f;
        api->field(t, index, &f);
        std::string s(image + f.offset, f.width);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }

    // The record numbers of RAZADADE's tag as TDbf walks it ("live" or "all").
    static std::vector<uint32_t> tdbfOrder(const std::string &which)
    {
        // A file that does not open or lacks the heading leaves order empty; the caller's size
        // checks catch that before it indexes the result.
        std::ifstream in(testsupport::fixturesDir() + "/tdbf/expected-order.txt");
        const std::string head = "RAZADADE.MDX KEY " + which + ":";
        std::string line;
        std::vector<uint32_t> order;
        while (std::getline(in, line))
            if (line.rfind(head, 0) == 0) {
                // Only the part after the heading is parsed, and the loop ends at the first thing
                // that is not a number.
                std::istringstream numbers(line.substr(head.size()));
                for (uint32_t n; numbers >> n;)
                    order.push_back(n);
            }
        return order;
    }
};

TEST_F(EngineApiTest, OnlyTheEntryPointIsExportedAndOtherVersionsAreRefused)
{
    // Lists the dynamic symbols the library itself defines; imported ones are left out.
    FILE *nm = ::popen("nm -D --defined-only " CORVANE_BINARY_DIR "/bin/libcorvane-engine.so", "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string s(line);
        // "<address> <kind> <name>": functions and data the library defines.
        const size_t kind = s.find(' ');
        // kind is the blank after the address, so the letter is at kind + 1 and the name starts at
        // kind + 3. Shorter lines hold no name.
        if (kind == std::string::npos || kind + 3 > s.size())
            continue;
        // The length leaves out the newline. In "0000 T foo" kind is 4 and the last character is
        // at 9, so 9 - 4 - 2 = 3 characters are taken from position 7.
        if (std::strchr("TDBRWVu", s[kind + 1]))
            exported.push_back(s.substr(kind + 3, s.find_last_not_of("\n") - kind - 2));
    }
    // pclose gives the command's exit status, so a failed nm is reported as such and not as a
    // wrong symbol list.
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(exported, std::vector<std::string>{"cve_engine_api"});

    // RTLD_NOLOAD yields a handle only if the library is already loaded, so this reaches the copy
    // the fixture uses. It still adds a reference, which the dlclose below gives back.
    void *self = ::dlopen(CORVANE_BINARY_DIR "/bin/libcorvane-engine.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    auto entry = reinterpret_cast<cve_engine_api_fn>(::dlsym(self, "cve_engine_api"));
    ASSERT_NE(entry, nullptr);
    // A version the library does not offer gets a null function table, so a caller has to test the
    // result before using it.
    EXPECT_EQ(entry(CVE_API_VERSION + 1), nullptr);
    ::dlclose(self);
}

TEST_F(EngineApiTest, OpensWithATagAndReadsRowsInItsOrder)
{
    cve_table *t = nullptr;
    // Spelled "Key" here and "KEY" in other tests: the tag is found in either case.
    ASSERT_EQ(api->open(path.c_str(), "Key", &t, &err), CVE_OK) << err.words;
    cve_table_info info;
    api->info(t, &info);
    EXPECT_EQ(info.field_count, 7u);
    EXPECT_EQ(info.record_length, 333u);
    EXPECT_EQ(info.language_driver, 0x57);
    EXPECT_EQ(info.read_only, 0);
    cve_field_info f;
    api->field(t, 3, &f);
    EXPECT_STREQ(f.name, "TITLE");
    EXPECT_EQ(f.type, 'C');
    EXPECT_EQ(f.width, 254);
    // Offsets count from the start of the record, whose byte 0 is the deletion mark; the three
    // columns before TITLE take bytes 1 to 8.
    EXPECT_EQ(f.offset, 9u);

    uint64_t rows = 0;
    ASSERT_EQ(api->row_count(t, &rows, &err), CVE_OK);
    EXPECT_EQ(rows, 285u) << "291 records, 6 deleted";
    // TDbf's walk of the tag: the first live record, and a deleted record the tag holds.
    const std::vector<uint32_t> live = tdbfOrder("live");
    std::vector<uint32_t> deleted;
    for (uint32_t n : tdbfOrder("all"))
        if (std::find(live.begin(), live.end(), n) == live.end())
            deleted.push_back(n);
    // Checks the fixture before live[0] and deleted[0] are used: 285 + 6 makes the 291 records.
    ASSERT_EQ(live.size(), 285u);
    ASSERT_EQ(deleted.size(), 6u);
    std::vector<char> image(info.record_length);
    uint32_t recno = 0;
    ASSERT_EQ(api->read_row(t, 0, &recno, image.data(), &err), CVE_OK);
    EXPECT_EQ(recno, live[0]) << "the first live record in key order";
    // Preset to a wrong row, so the 0 expected below must have been written by the call.
    uint64_t pos = 99;
    ASSERT_EQ(api->position_of(t, live[0], &pos, &err), CVE_OK);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(api->position_of(t, deleted[0], &pos, &err), CVE_ERROR) << "deleted";
    EXPECT_EQ(err.code, CVE_E_NO_RECORD);
    EXPECT_EQ(std::string(err.words),
              "Record " + std::to_string(deleted[0]) + " does not exist.\nTable: RAZADADE.DBF");
    // Rows count from 0, so 285 is the first position past the end.
    EXPECT_EQ(api->read_row(t, rows, &recno, image.data(), &err), CVE_ERROR);
    api->close(t);
}

TEST_F(EngineApiTest, FailuresComeAsCodesAndWords)
{
    cve_table *t = nullptr;
    // A missing tag has a status of its own and leaves the words empty, so a caller can tell it
    // from a failure that needs showing.
    EXPECT_EQ(api->open(path.c_str(), "NOPE", &t, &err), CVE_NO_SUCH_TAG);
    EXPECT_EQ(t, nullptr);
    EXPECT_STREQ(err.words, "");
    const std::string missing = tmp.file("NONE.DBF");
    EXPECT_EQ(api->open(missing.c_str(), "KEY", &t, &err), CVE_ERROR);
    EXPECT_EQ(err.code, CVE_E_NOT_FOUND);
    EXPECT_EQ(std::string(err.words), "File does not exist.\nFile: " + missing);

    ::chmod(path.c_str(), 0444);
    // Without write permission the table still opens, and info.read_only tells the caller. Changes
    // are then refused with CVE_READ_ONLY, which does come with words.
    ASSERT_EQ(api->open(path.c_str(), "KEY", &t, &err), CVE_OK);
    cve_table_info info;
    api->info(t, &info);
    EXPECT_EQ(info.read_only, 1);
    std::vector<char> image(info.record_length, ' ');
    uint32_t recno = 0;
    uint64_t at = 0;
    int asGiven = 0;
    EXPECT_EQ(api->append(t, image.data(), &recno, &at, &asGiven, &err), CVE_READ_ONLY);
    EXPECT_STREQ(err.words, "Table is read-only.\nTable: RAZADADE.DBF");
    api->close(t);
}

TEST_F(EngineApiTest, PostsAppendsAndSearchesInAnsiText)
{
    cve_table *t = nullptr;
    // Both handles belong to one process, yet a record lock held through one must refuse the
    // other.
    cve_table *other = nullptr;
    ASSERT_EQ(api->open(path.c_str(), "KEY", &t, &err), CVE_OK) << err.words;
    ASSERT_EQ(api->open(path.c_str(), "KEY", &other, &err), CVE_OK) << err.words;
    cve_table_info info;
    api->info(t, &info);
    std::vector<char> image(info.record_length);
    uint32_t recno = 0;
    ASSERT_EQ(api->read_row(t, 0, &recno, image.data(), &err), CVE_OK);

    // Edit: the other handle is refused while the record is locked.
    ASSERT_EQ(api->lock_record(t, recno, &err), CVE_OK);
    EXPECT_EQ(api->lock_record(other, recno, &err), CVE_ERROR);
    EXPECT_EQ(err.code, CVE_E_LOCKED);
    EXPECT_STREQ(err.words, "Record locked by another user.\nTable: RAZADADE.DBF");
    cve_field_info title;
    api->field(t, 3, &title);
    // In Windows-1252 these bytes are an accented e, the euro sign and curly quotes. A hex escape
    // swallows any hex digits that follow it, so each one here is followed by a blank, a q or the
    // end.
    const char text[] = "Caf\xE9 \x80 \x93quoted\x94";
    // Blanks the whole column first, or the tail of a longer old title would remain. The copy
    // below leaves out the literal's NUL.
    std::memset(image.data() + title.offset, ' ', title.width);
    std::memcpy(image.data() + title.offset, text, sizeof text - 1);
    ASSERT_EQ(api->update(t, recno, image.data(), &err), CVE_OK) << err.words;
    api->unlock_record(t, recno);
    std::vector<char> back(info.record_length);
    // Read through the other handle, to show that the update is visible beyond the one that made
    // it.
    ASSERT_EQ(api->read_record(other, recno, back.data(), &err), CVE_OK);
    EXPECT_EQ(field(other, back.data(), 3), text);

    // Append, then find it by a case-blind search.
    uint32_t added = 0;
    uint64_t at = 9;
    int asGiven = 0;
    // 17 is the text's length without its NUL, enough to cover the 15 characters written before.
    std::memcpy(image.data() + title.offset, "ZZZ UNIQUE marker", 17);
    ASSERT_EQ(api->append(t, image.data(), &added, &at, &asGiven, &err), CVE_OK) << err.words;
    // Deleted records keep their numbers, so the new one follows 291 and not the 285 live rows.
    EXPECT_EQ(added, 292u);
    const uint64_t *positions = nullptr;
    size_t count = 0;
    ASSERT_EQ(api->find_contains(t, 3, "UNIQUE MARKER", 13, &positions, &count, &err), CVE_OK);
    ASSERT_EQ(count, 1u);
    uint64_t pos = 0;
    ASSERT_EQ(api->position_of(t, added, &pos, &err), CVE_OK);
    // The search yields row positions, not record numbers, hence the comparison with position_of.
    EXPECT_EQ(positions[0], pos);

    int changed = 0;
    // The other handle learns of the append through refresh, and its count goes from 285 to 286.
    ASSERT_EQ(api->refresh(other, &changed, &err), CVE_OK);
    EXPECT_EQ(changed, 1);
    uint64_t rows = 0;
    api->row_count(other, &rows, &err);
    EXPECT_EQ(rows, 286u);
    ASSERT_EQ(api->delete_record(other, added, &err), CVE_OK);
    ASSERT_EQ(api->empty(t, &err), CVE_OK);
    api->row_count(t, &rows, &err);
    EXPECT_EQ(rows, 0u);

    // append also says where the record went and whether it was stored as given.
    at = 9;
    asGiven = 0;
    ASSERT_EQ(api->append(t, image.data(), &added, &at, &asGiven, &err), CVE_OK) << err.words;
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(asGiven, 1);
    ASSERT_EQ(api->read_row(t, at, &recno, back.data(), &err), CVE_OK);
    EXPECT_EQ(recno, added);
    EXPECT_EQ(back, image);
    image[title.offset + 1] = '\0'; // stored as blanks from the NUL on
    ASSERT_EQ(api->append(t, image.data(), &added, &at, &asGiven, &err), CVE_OK) << err.words;
    EXPECT_EQ(asGiven, 0);
    ASSERT_EQ(api->position_of(t, added, &pos, &err), CVE_OK);
    EXPECT_EQ(at, pos);
    api->close(t);
    api->close(other);
    // Goes by path and needs no handle; both are closed by now.
    ASSERT_EQ(api->empty_file(path.c_str(), &err), CVE_OK);
}

// delete_row deletes a record only while it holds what the caller shows; a record gone already
// is no error.
TEST_F(EngineApiTest, DeleteRowDeletesTheRecordOnlyAsShown)
{
    cve_table *t = nullptr;
    cve_table *other = nullptr;
    ASSERT_EQ(api->open(path.c_str(), nullptr, &t, &err), CVE_OK) << err.words;
    ASSERT_EQ(api->open(path.c_str(), nullptr, &other, &err), CVE_OK) << err.words;
    cve_table_info info;
    api->info(t, &info);
    cve_field_info title;
    api->field(t, 3, &title);
    // How the image given to delete_row relates to the stored record at the time of the call.
    enum class Shown { AsStored, Stale, DeletedMeanwhile, BeyondTheTable };
    struct Case {
        const char *name;
        Shown shown;
        uint32_t recno;
        cve_status status;
        bool deletedAfter;
    };
    // Record 5000 lies past the table's 291, so it counts as gone already: CVE_OK with nothing
    // deleted.
    const Case cases[] = {
        {"the record as shown", Shown::AsStored, 10, CVE_OK, true},
        {"another record under the number", Shown::Stale, 11, CVE_ERROR, false},
        {"deleted by another program meanwhile", Shown::DeletedMeanwhile, 12, CVE_OK, true},
        {"beyond the table", Shown::BeyondTheTable, 5000, CVE_OK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> shown(info.record_length, ' ');
        if (c.shown != Shown::BeyondTheTable) {
            ASSERT_EQ(api->read_record(t, c.recno, shown.data(), &err), CVE_OK) << err.words;
        }
        // Flipping one bit makes the image differ from the stored record in a single byte, which
        // must be enough for a refusal.
        if (c.shown == Shown::Stale)
            shown[title.offset] ^= 1;
        // Has to come after the read above: the caller holds the image of a live record that is
        // deleted before delete_row is called.
        if (c.shown == Shown::DeletedMeanwhile) {
            ASSERT_EQ(api->delete_record(other, c.recno, &err), CVE_OK) << err.words;
        }
        // Cleared so that words left by an earlier row cannot pass for this one's.
        err = {};
        EXPECT_EQ(api->delete_row(t, c.recno, shown.data(), &err), c.status) << err.words;
        if (c.status != CVE_OK) {
            EXPECT_EQ(err.code, CVE_E_CHANGED);
            EXPECT_EQ(std::string(err.words), "Record " + std::to_string(c.recno) +
                                                  " was rewritten by another program after it was read: it was "
                                                  "not deleted.\nTable: RAZADADE.DBF");
        }
        if (c.shown != Shown::BeyondTheTable) {
            std::vector<char> now(info.record_length);
            // read_record goes by number and also returns deleted records; the mark in byte 0
            // tells them apart.
            ASSERT_EQ(api->read_record(other, c.recno, now.data(), &err), CVE_OK);
            EXPECT_EQ(now[0] == '*', c.deletedAfter);
        }
    }
    api->close(t);
    api->close(other);
}

} // namespace
