// SPDX-License-Identifier: MIT
// Two programs changing one table at once through the engine's C interface, as two copies of the
// program would: each edits (re-keying), appends and deletes, on a few records they both want
// and on the rest. Every refusal must be the engine's lock error; no row may be lost, torn or
// silently overwritten (each edit raises the record's version by one, so a lost update shows as
// a version below the number of edits); what one program posted is seen by the other's next
// change; and the index agrees with the data at the end. CORVANE_TWO_PROGRAM_OPS sets the
// changes each program makes (2000 by default).
#include "EngineLibrary.h"

#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace reliability;

namespace {

constexpr uint32_t kInitialRows = 100;
constexpr uint32_t kMaxRows = 8192;
constexpr uint32_t kHotRows = 12; // records both programs keep editing and deleting

// What the two programs tell each other and the test, in memory shared across fork().
struct Shared {
    std::atomic<uint32_t> lastAppend[2];       // the last record number each program appended
    std::atomic<uint32_t> version[kMaxRows + 1]; // the highest version of each record posted so far
    uint32_t edits[2][kMaxRows + 1];            // each program's own posted edits per record
    uint8_t deletedBy[2][kMaxRows + 1];
    uint8_t appendedBy[kMaxRows + 1];           // 1 or 2: the program that appended the record
    uint32_t changes[2];
    uint32_t refusals[2];
    uint32_t foundDeleted[2]; // edits of a record the other program had deleted
    char problem[2][512];
};

unsigned opsPerProgram()
{
    const char *text = std::getenv("CORVANE_TWO_PROGRAM_OPS");
    return text && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : 2000u;
}

const char kRecordLocked[] = "Record locked by another user.\nTable: ARTICLES.DBF";
const char kTableLocked[] = "Table locked by another user.\nTable: ARTICLES.DBF";

// One program's run; the empty string when nothing went wrong, else what did.
std::string runProgram(const cve_api &api, const std::string &path, int me, Shared &shared, unsigned ops)
{
    ApiTable t(api, path, "Key");
    const std::string name(1, static_cast<char>('A' + me));
    std::mt19937 random(1000u + static_cast<unsigned>(me));
    uint32_t known = kInitialRows; // record numbers this program has seen exist
    auto pick = [&] { return 1 + (random() % 2 == 0 ? random() % kHotRows : random() % known); };
    // A refusal must be the engine's lock error, in its words.
    auto refused = [&](const cve_error &err, const char *what) -> std::string {
        if (err.code == CVE_E_LOCKED && (std::strcmp(err.words, kRecordLocked) == 0 || std::strcmp(err.words, kTableLocked) == 0)) {
            ++shared.refusals[me];
            return "";
        }
        return std::string(what) + " failed: " + err.words;
    };
    for (unsigned n = 1; n <= ops; ++n) {
        cve_error err{};
        std::vector<char> image = t.blank();
        const unsigned roll = random() % 100;
        const std::string key = std::to_string(20000000 + random() % 9000000);
        if (roll < 35) {
            const uint32_t theirs = shared.lastAppend[1 - me].load();
            t.setText(image, "KEY", key);
            t.setText(image, "TITLE", name + " row " + std::to_string(n) + " v0");
            t.setText(image, "SHORTTITLE", "0");
            t.setText(image, "MONTH", name);
            uint32_t recno = 0;
            uint64_t at = 0;
            int asGiven = 0;
            if (api.append(t.get(), image.data(), &recno, &at, &asGiven, &err) != CVE_OK) {
                if (std::string p = refused(err, "append"); !p.empty())
                    return p;
                continue;
            }
            if (recno <= theirs || recno > kMaxRows)
                return "append " + std::to_string(n) + " got record " + std::to_string(recno) + " though the other program had appended record " + std::to_string(theirs);
            shared.appendedBy[recno] = static_cast<uint8_t>(me + 1);
            shared.lastAppend[me] = recno;
            known = recno;
        } else if (roll < 80) {
            const uint32_t recno = pick();
            if (api.lock_record(t.get(), recno, &err) != CVE_OK) {
                if (std::string p = refused(err, "lock"); !p.empty())
                    return p;
                continue;
            }
            const uint32_t posted = shared.version[recno].load();
            if (api.read_record(t.get(), recno, image.data(), &err) != CVE_OK)
                return std::string("read of record ") + std::to_string(recno) + " failed: " + err.words;
            if (image[0] == '*') {
                api.unlock_record(t.get(), recno);
                ++shared.foundDeleted[me];
                continue;
            }
            // Now and then the program looks at the table while it holds the record, as the
            // window does between a user's keystrokes; the other program meets the lock then.
            int changed = 0;
            if (random() % 4 == 0 && api.refresh(t.get(), &changed, &err) != CVE_OK) {
                api.unlock_record(t.get(), recno);
                if (std::string p = refused(err, "refresh"); !p.empty())
                    return p;
                continue;
            }
            const uint32_t version = static_cast<uint32_t>(std::stoul("0" + t.text(image, "SHORTTITLE")));
            if (version < posted)
                return "record " + std::to_string(recno) + " read at version " + std::to_string(version) + " after version " + std::to_string(posted) + " was posted";
            t.setText(image, "KEY", key);
            t.setText(image, "TITLE", name + " edit " + std::to_string(n) + " v" + std::to_string(version + 1));
            t.setText(image, "SHORTTITLE", std::to_string(version + 1));
            if (api.update(t.get(), recno, image.data(), &err) != CVE_OK) {
                api.unlock_record(t.get(), recno);
                if (std::string p = refused(err, "update"); !p.empty())
                    return p;
                continue;
            }
            ++shared.edits[me][recno];
            uint32_t seen = shared.version[recno].load();
            while (seen < version + 1 && !shared.version[recno].compare_exchange_weak(seen, version + 1)) {
            }
            api.unlock_record(t.get(), recno);
        } else {
            // Deletes go mostly to the other records, so the ones both programs edit stay alive.
            const uint32_t recno = random() % 8 == 0 ? pick() : 1 + kHotRows + random() % (known - kHotRows);
            if (api.delete_record(t.get(), recno, &err) != CVE_OK) {
                if (std::string p = refused(err, "delete"); !p.empty())
                    return p;
                continue;
            }
            shared.deletedBy[me][recno] = 1;
        }
        ++shared.changes[me];
    }
    return "";
}

using TwoProgramsTest = testsupport::TempDirTest;

TEST_F(TwoProgramsTest, EditingAppendingAndDeletingAtOnceLosesNothingAndOverwritesNothing)
{
    const std::string path = tmp.file("ARTICLES.DBF");
    {
        const std::vector<engine::ColumnSpec> columns = {
            {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
            {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
        };
        auto t = engine::Table::create(path, columns, 0x57, {{"Key", "KEY"}, {"Title", "UPPER(SUBSTR(TITLE,1,30))"}});
        t->setDurable(false);
        for (uint32_t r = 1; r <= kInitialRows; ++r) {
            std::vector<uint8_t> image = t->blankRecord();
            t->setFieldText(image.data(), *t->layout().find("KEY"), std::to_string(19000000 + r * 7919 % 1000000));
            t->setFieldText(image.data(), *t->layout().find("TITLE"), "- row " + std::to_string(r) + " v0");
            t->setFieldText(image.data(), *t->layout().find("SHORTTITLE"), "0");
            t->setFieldText(image.data(), *t->layout().find("MONTH"), "-");
            t->append(image.data());
        }
    }
    void *memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared &shared = *new (memory) Shared{};
    EngineLibrary engine;
    const unsigned ops = opsPerProgram();

    pid_t programs[2];
    for (int me = 0; me < 2; ++me) {
        programs[me] = ::fork();
        ASSERT_GE(programs[me], 0);
        if (programs[me] == 0) {
            std::string problem;
            try {
                problem = runProgram(engine.api(), path, me, shared, ops);
            } catch (const std::exception &e) {
                problem = e.what();
            }
            std::strncpy(shared.problem[me], problem.c_str(), sizeof shared.problem[me] - 1);
            ::_exit(problem.empty() ? 0 : 1);
        }
    }
    for (int me = 0; me < 2; ++me) {
        int status = 0;
        ::waitpid(programs[me], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "program " << me << ": " << shared.problem[me];
    }

    auto t = engine::Table::open(path, std::string("KEY"));
    EXPECT_EQ(t->check(), std::nullopt);
    uint32_t appended = 0;
    for (uint32_t r = kInitialRows + 1; r <= kMaxRows; ++r)
        appended += shared.appendedBy[r] != 0;
    ASSERT_EQ(t->recordCount(), kInitialRows + appended) << "no row lost, none made up";
    const engine::DbfColumn &versionField = *t->layout().find("SHORTTITLE");
    const engine::DbfColumn &titleField = *t->layout().find("TITLE");
    const engine::DbfColumn &ownerField = *t->layout().find("MONTH");
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        const std::vector<uint8_t> image = t->readRecord(r);
        const std::string version = t->fieldText(image.data(), versionField);
        EXPECT_EQ(version, std::to_string(shared.edits[0][r] + shared.edits[1][r])) << "every posted edit built on the last";
        const std::string title = t->fieldText(image.data(), titleField);
        EXPECT_TRUE(title.size() > version.size() && title.ends_with(" v" + version)) << "a torn record: " << title;
        const std::string owner = r <= kInitialRows ? "-" : std::string(1, static_cast<char>('A' + shared.appendedBy[r] - 1));
        EXPECT_EQ(t->fieldText(image.data(), ownerField), owner);
        EXPECT_EQ(image[0] == '*', shared.deletedBy[0][r] || shared.deletedBy[1][r]);
    }
    const uint32_t changes = shared.changes[0] + shared.changes[1];
    const uint32_t refusals = shared.refusals[0] + shared.refusals[1];
    RecordProperty("changes_made", static_cast<int>(changes));
    RecordProperty("lock_refusals", static_cast<int>(refusals));
    RecordProperty("edits_of_deleted_records", static_cast<int>(shared.foundDeleted[0] + shared.foundDeleted[1]));
    ::munmap(memory, sizeof(Shared));
}

} // namespace
