// SPDX-License-Identifier: MIT
// A program killed at any moment while it changes a table loses nothing it was told was done: a
// driver process appends, re-keys, deletes and empties through the engine's C interface, as the
// program does, and is killed with SIGKILL at a random point, trial after trial on the same
// table. After each kill the table opens through the C interface with exactly the changes the
// driver acknowledged (and perhaps the one under way), no torn record, and an index that agrees.
// CORVANE_KILL_TRIALS sets the number of trials (200 by default).
#include "EngineLibrary.h"

#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace reliability;

namespace {

struct Row {
    std::string key;
    std::string title;
    bool deleted = false;
    bool operator==(const Row &) const = default;
};

// What the table holds, record by record (index recno - 1).
using Model = std::vector<Row>;

enum class Kind { Append, Edit, Delete, Empty };

struct Change {
    Kind kind;
    uint32_t recno = 0;
    std::string key;
    std::string title;
};

// The driver's changes: the same seed and the same starting table give the same changes, so the
// test can tell what the first n of them, and the one after, leave.
class Script {
public:
    explicit Script(unsigned seed) : m_random(seed) {}

    Change next(const Model &model)
    {
        ++m_count;
        std::vector<uint32_t> live;
        for (uint32_t r = 1; r <= model.size(); ++r)
            if (!model[r - 1].deleted)
                live.push_back(r);
        const unsigned roll = m_random() % 100;
        Change c;
        c.key = std::to_string(20000000 + m_random() % 9000000);
        if (live.empty() || roll < 45) {
            c.kind = Kind::Append;
            c.recno = static_cast<uint32_t>(model.size() + 1);
            c.title = "row " + std::to_string(m_count) + " key " + c.key;
        } else if (roll < 80) {
            c.kind = Kind::Edit;
            c.recno = live[m_random() % live.size()];
            c.title = "edit " + std::to_string(m_count) + " key " + c.key;
        } else if (roll < 99) {
            c.kind = Kind::Delete;
            c.recno = live[m_random() % live.size()];
        } else {
            c.kind = Kind::Empty;
        }
        return c;
    }

    static void apply(Model &model, const Change &c)
    {
        switch (c.kind) {
        case Kind::Append:
            model.push_back({c.key, c.title, false});
            break;
        case Kind::Edit:
            model[c.recno - 1].key = c.key;
            model[c.recno - 1].title = c.title;
            break;
        case Kind::Delete:
            model[c.recno - 1].deleted = true;
            break;
        case Kind::Empty:
            model.clear();
            break;
        }
    }

private:
    std::mt19937 m_random;
    unsigned m_count = 0;
};

// Makes one change through the C interface; false when the engine refused it.
bool perform(const cve_api &api, ApiTable &t, const Change &c)
{
    cve_error err{};
    std::vector<char> image = t.blank();
    switch (c.kind) {
    case Kind::Append: {
        t.setText(image, "KEY", c.key);
        t.setText(image, "TITLE", c.title);
        uint32_t recno = 0;
        uint64_t at = 0;
        int asGiven = 0;
        return api.append(t.get(), image.data(), &recno, &at, &asGiven, &err) == CVE_OK && recno == c.recno;
    }
    case Kind::Edit: {
        if (api.lock_record(t.get(), c.recno, &err) != CVE_OK || api.read_record(t.get(), c.recno, image.data(), &err) != CVE_OK)
            return false;
        t.setText(image, "KEY", c.key);
        t.setText(image, "TITLE", c.title);
        const bool ok = api.update(t.get(), c.recno, image.data(), &err) == CVE_OK;
        api.unlock_record(t.get(), c.recno);
        return ok;
    }
    case Kind::Delete:
        return api.delete_record(t.get(), c.recno, &err) == CVE_OK;
    case Kind::Empty:
        return api.empty(t.get(), &err) == CVE_OK;
    }
    return false;
}

// The live records as the C interface shows them in tag order, as a model (deleted records as
// the model has them), or a description of what is wrong with the order.
struct Observed {
    std::vector<std::pair<uint32_t, Row>> rows; // in tag order
    std::string problem;
};

Observed observe(const cve_api &api, ApiTable &t)
{
    Observed seen;
    cve_error err{};
    uint64_t count = 0;
    if (api.row_count(t.get(), &count, &err) != CVE_OK)
        return {{}, err.words};
    std::string lastKey;
    for (uint64_t pos = 0; pos < count; ++pos) {
        uint32_t recno = 0;
        std::vector<char> image = t.blank();
        if (api.read_row(t.get(), pos, &recno, image.data(), &err) != CVE_OK)
            return {{}, err.words};
        Row row{t.text(image, "KEY"), t.text(image, "TITLE"), image[0] == '*'};
        if (row.key < lastKey)
            seen.problem = "rows out of key order at position " + std::to_string(pos);
        lastKey = row.key;
        seen.rows.emplace_back(recno, row);
    }
    return seen;
}

// Whether the observed rows are exactly the live records of model.
bool matches(const Observed &seen, const Model &model)
{
    size_t live = 0;
    for (const Row &row : model)
        live += !row.deleted;
    if (seen.rows.size() != live)
        return false;
    for (const auto &[recno, row] : seen.rows)
        if (recno == 0 || recno > model.size() || model[recno - 1] != row)
            return false;
    return true;
}

unsigned trialCount()
{
    const char *text = std::getenv("CORVANE_KILL_TRIALS");
    return text && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : 200u;
}

using CrashTest = testsupport::TempDirTest;

TEST_F(CrashTest, KilledWhileChangingLosesNoAcknowledgedChangeAndLeavesAnAgreeingIndex)
{
    const std::string path = tmp.file("ARTICLES.DBF");
    const std::vector<engine::ColumnSpec> columns = {
        {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
        {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
    };
    engine::Table::create(path, columns, 0x57, {{"Key", "KEY"}, {"Title", "UPPER(SUBSTR(TITLE,1,30))"}});
    EngineLibrary engine;
    const cve_api &api = engine.api();

    Model model;
    std::mt19937 random(20240611);
    const unsigned trials = trialCount();
    unsigned survived = 0;
    unsigned acknowledgedInAll = 0;
    unsigned underWay = 0;
    unsigned journalsLeft = 0;
    for (unsigned trial = 0; trial < trials && !HasFailure(); ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t driver = ::fork();
        ASSERT_GE(driver, 0);
        if (driver == 0) {
            ::close(acks[0]);
            int status = 1;
            try {
                ApiTable t(api, path, "Key");
                Model mine = model;
                Script script(trial);
                for (uint32_t n = 1;; ++n) {
                    const Change c = script.next(mine);
                    if (!perform(api, t, c))
                        break;
                    Script::apply(mine, c);
                    if (::write(acks[1], &n, sizeof n) != sizeof n)
                        break;
                }
            } catch (...) {
            }
            ::_exit(status);
        }
        ::close(acks[1]);
        // After a random number of acknowledged changes, kill the driver wherever it then is.
        const uint32_t target = 1 + random() % 25;
        uint32_t acknowledged = 0;
        uint32_t n = 0;
        while (acknowledged < target && ::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged = n;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ::kill(driver, SIGKILL);
        int status = 0;
        ::waitpid(driver, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver stopped by itself: a change was refused";
        while (::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged = n;
        ::close(acks[0]);

        // What the acknowledged changes leave, and what the one under way would add.
        Model done = model;
        Script script(trial);
        for (uint32_t k = 0; k < acknowledged; ++k)
            Script::apply(done, script.next(done));
        Model withNext = done;
        Script::apply(withNext, script.next(withNext));

        journalsLeft += ::access((path + "-journal").c_str(), F_OK) == 0;
        {
            ApiTable t(api, path, "Key"); // finishes a change the kill cut short
            const Observed seen = observe(api, t);
            ASSERT_EQ(seen.problem, "");
            const bool old = matches(seen, done);
            ASSERT_TRUE(old || matches(seen, withNext))
                << "after " << acknowledged << " acknowledged changes the table holds neither their result nor the next";
            model = old ? done : withNext;
            underWay += !old;
        }
        auto table = engine::Table::open(path);
        ASSERT_EQ(table->recordCount(), model.size());
        ASSERT_EQ(table->check(), std::nullopt);
        ASSERT_FALSE(::access((path + "-journal").c_str(), F_OK) == 0);
        ++survived;
        acknowledgedInAll += acknowledged;
    }
    EXPECT_EQ(survived, trials);
    RecordProperty("kill_trials_survived", static_cast<int>(survived));
    RecordProperty("changes_acknowledged", static_cast<int>(acknowledgedInAll));
    RecordProperty("changes_under_way_found_done", static_cast<int>(underWay));
    RecordProperty("journals_left_by_the_kill", static_cast<int>(journalsLeft));
}

} // namespace

namespace {

// The changes of one batch: how many the trial's batch n makes (the same on both sides).
uint32_t batchSize(unsigned trial, uint32_t n)
{
    std::mt19937 random(trial * 7919u + n);
    return 1 + random() % 900;
}

} // namespace

TEST_F(CrashTest, KilledWhileWritingABatchLeavesTheTableBeforeOrAfterTheWholeBatch)
{
    // As above, with the changes made in batches (as a title search posts its results): a batch
    // acknowledged once end_batch returned must all be there, the batch under way all or nothing.
    const std::string path = tmp.file("RESULTS.DBF");
    const std::vector<engine::ColumnSpec> columns = {
        {"MO", 'C', 2}, {"YEAR", 'C', 4}, {"PAGE", 'C', 2}, {"TITLE", 'C', 254},
        {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10},
    };
    engine::Table::create(path, columns, 0x57, {{"KEY", "KEY"}});
    EngineLibrary engine;
    const cve_api &api = engine.api();

    Model model;
    std::mt19937 random(20261215);
    const unsigned trials = std::max(1u, trialCount() / 4);
    unsigned survived = 0;
    unsigned underWay = 0;
    for (unsigned trial = 0; trial < trials && !HasFailure(); ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t driver = ::fork();
        ASSERT_GE(driver, 0);
        if (driver == 0) {
            ::close(acks[0]);
            try {
                ApiTable t(api, path, "KEY");
                Model mine = model;
                Script script(trial);
                for (uint32_t n = 1;; ++n) {
                    cve_error err{};
                    if (api.begin_batch(t.get(), &err) != CVE_OK)
                        break;
                    for (uint32_t k = batchSize(trial, n); k > 0; --k) {
                        const Change c = script.next(mine);
                        if (!perform(api, t, c))
                            ::_exit(1);
                        Script::apply(mine, c);
                    }
                    if (api.end_batch(t.get(), &err) != CVE_OK || ::write(acks[1], &n, sizeof n) != sizeof n)
                        break;
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(acks[1]);
        const uint32_t target = 1 + random() % 4;
        uint32_t acknowledged = 0;
        uint32_t n = 0;
        while (acknowledged < target && ::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged = n;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        ::kill(driver, SIGKILL);
        int status = 0;
        ::waitpid(driver, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver stopped by itself: a change was refused";
        while (::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged = n;
        ::close(acks[0]);

        Model done = model;
        Script script(trial);
        for (uint32_t b = 1; b <= acknowledged; ++b)
            for (uint32_t k = batchSize(trial, b); k > 0; --k)
                Script::apply(done, script.next(done));
        Model withNext = done;
        for (uint32_t k = batchSize(trial, acknowledged + 1); k > 0; --k)
            Script::apply(withNext, script.next(withNext));
        {
            ApiTable t(api, path, "KEY");
            const Observed seen = observe(api, t);
            ASSERT_EQ(seen.problem, "");
            const bool old = matches(seen, done);
            ASSERT_TRUE(old || matches(seen, withNext))
                << "after " << acknowledged << " acknowledged batches the table holds neither their result nor the next";
            model = old ? done : withNext;
            underWay += !old;
        }
        auto table = engine::Table::open(path);
        ASSERT_EQ(table->recordCount(), model.size());
        ASSERT_EQ(table->check(), std::nullopt);
        ++survived;
    }
    EXPECT_EQ(survived, trials);
    RecordProperty("batch_kill_trials_survived", static_cast<int>(survived));
    RecordProperty("batches_under_way_found_done", static_cast<int>(underWay));
}
