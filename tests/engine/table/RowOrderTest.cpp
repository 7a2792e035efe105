// SPDX-License-Identifier: MIT
// The row order against a plain sorted list: the walk of a tag (whole or as far as asked, with
// entries an index that disagrees with the data holds), positions, and the places adds, re-keys
// and deletes put records, over a table kept in memory.
#include "table/RowOrder.h"

#include "EngineError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace engine;

namespace {

// A table in memory: record i (1-based) has keys[i] and live[i]; the tag's walk gives the live
// and deleted records by (key, record number), with extra entries where the test asks for them.
class MemoryTable : public RowOrder::Source {
public:
    std::vector<std::string> keys{""};
    std::vector<bool> live{false};
    std::vector<uint32_t> extraEntries; // walked after the real ones
    size_t failAfter = SIZE_MAX;        // entries the walk gives before it reports damage
    int keyReads = 0;
    int flagReads = 0;
    int passes = 0;

    uint32_t addRecord(std::string key, bool isLive = true)
    {
        keys.push_back(std::move(key));
        live.push_back(isLive);
        return static_cast<uint32_t>(keys.size() - 1);
    }

    // The live records in tag order, as the order must hold them.
    std::vector<uint32_t> sorted() const
    {
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r < keys.size(); ++r)
            if (live[r])
                out.push_back(r);
        std::stable_sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        return out;
    }

    uint32_t records() override { return static_cast<uint32_t>(keys.size() - 1); }
    bool isLive(uint32_t recno) override
    {
        ++flagReads;
        return live.at(recno);
    }
    void visitRecords(FunctionRef<void(uint32_t, bool)> visit) override
    {
        ++passes;
        for (uint32_t r = 1; r < keys.size(); ++r)
            visit(r, live[r]);
    }
    std::unique_ptr<MdxTagWalker> walk(size_t, uint32_t) override
    {
        std::vector<uint32_t> entries;
        for (uint32_t r = 1; r < keys.size(); ++r)
            entries.push_back(r);
        std::stable_sort(entries.begin(), entries.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        entries.insert(entries.end(), extraEntries.begin(), extraEntries.end());
        return std::make_unique<Walker>(std::move(entries), failAfter);
    }
    std::string keyOf(size_t, uint32_t recno) override
    {
        ++keyReads;
        return keys.at(recno);
    }
    int compare(size_t, const std::string &a, uint32_t recA, const std::string &b, uint32_t recB) override
    {
        if (a != b)
            return a < b ? -1 : 1;
        if (recA == 0 || recB == 0)
            return 0;
        return recA < recB ? -1 : recA > recB ? 1 : 0;
    }

private:
    class Walker : public MdxTagWalker {
    public:
        Walker(std::vector<uint32_t> entries, size_t failAfter) : m_entries(std::move(entries)), m_failAfter(failAfter) {}
        bool next(uint32_t &recno) override
        {
            if (m_next == m_failAfter)
                throw EngineError(Msg::DamagedIndex);
            if (m_next == m_entries.size())
                return false;
            recno = m_entries[m_next++];
            return true;
        }
        const std::string &key() const override { return m_key; }

    private:
        std::vector<uint32_t> m_entries;
        size_t m_failAfter;
        size_t m_next = 0;
        std::string m_key;
    };
};

// A table of n records with keys drawn from a few letters (many equal keys), every seventh deleted.
MemoryTable tableOf(uint32_t n)
{
    MemoryTable t;
    for (uint32_t i = 0; i < n; ++i)
        t.addRecord(std::string(1, static_cast<char>('a' + (i * 7919) % 5)), i % 7 != 3);
    return t;
}

RowOrder tagOrder(MemoryTable &t, size_t blockCapacity = OrderArray::kBlockCapacity)
{
    RowOrder order(blockCapacity);
    order.setTag(0);
    order.rebuild(t);
    if (order.walkAtOnce(t))
        order.walk(t, RowOrder::kAllRows);
    return order;
}

TEST(RowOrderTest, PhysicalOrderHoldsTheLiveRecordsByNumber)
{
    MemoryTable t = tableOf(50);
    RowOrder order;
    order.rebuild(t);
    EXPECT_TRUE(order.complete());
    std::vector<uint32_t> live;
    for (uint32_t r = 1; r <= 50; ++r)
        if (t.live[r])
            live.push_back(r);
    EXPECT_EQ(order.rows().toVector(), live);
    EXPECT_EQ(order.estimatedSize(t), live.size());
    for (uint32_t r = 1; r <= 50; ++r)
        EXPECT_EQ(order.find(t, r, nullptr), t.live[r] ? std::optional<uint64_t>(std::find(live.begin(), live.end(), r) - live.begin()) : std::nullopt);
    const uint32_t added = t.addRecord("z");
    EXPECT_EQ(order.add(t, added, ""), live.size());
    EXPECT_EQ(order.rows().back(), added);
}

TEST(RowOrderTest, SmallTagsAreWalkedWholeInOnePassOverTheFlags)
{
    for (uint32_t n : {0u, 1u, 2u, 40u, RowOrder::kEagerRecords}) {
        SCOPED_TRACE(n);
        MemoryTable t = tableOf(n);
        RowOrder order = tagOrder(t);
        EXPECT_TRUE(order.complete());
        EXPECT_EQ(order.rows().toVector(), t.sorted());
        EXPECT_EQ(order.estimatedSize(t), t.sorted().size());
        EXPECT_EQ(t.passes, 1);
        EXPECT_EQ(t.flagReads, 0);
    }
}

TEST(RowOrderTest, LargeTagsAreWalkedAsFarAsAsked)
{
    MemoryTable t = tableOf(RowOrder::kEagerRecords + 1000);
    RowOrder order;
    order.setTag(0);
    order.rebuild(t);
    ASSERT_FALSE(order.walkAtOnce(t));
    const std::vector<uint32_t> sorted = t.sorted();
    order.walk(t, 10);
    EXPECT_FALSE(order.complete());
    EXPECT_EQ(order.size(), 11u);
    EXPECT_EQ(std::vector<uint32_t>(sorted.begin(), sorted.begin() + 11), order.rows().toVector());
    // Until the walk ends the count is the table's record count, an upper estimate.
    EXPECT_EQ(order.estimatedSize(t), t.records());
    EXPECT_EQ(t.passes, 0);
    EXPECT_GE(t.flagReads, 11);
    order.walk(t, 500);
    EXPECT_EQ(order.size(), 501u);
    order.walk(t, RowOrder::kAllRows);
    EXPECT_TRUE(order.complete());
    EXPECT_EQ(order.rows().toVector(), sorted);
    EXPECT_EQ(order.estimatedSize(t), sorted.size());
    EXPECT_EQ(t.passes, 1);
    // A walk asked for more than there is ends too.
    order.rebuild(t);
    order.walk(t, sorted.size() + 5);
    EXPECT_TRUE(order.complete());
    EXPECT_EQ(order.rows().toVector(), sorted);
}

TEST(RowOrderTest, EntriesTheDataDoesNotHaveShowOnceOrNotAtAll)
{
    for (uint32_t n : {30u, RowOrder::kEagerRecords + 30}) {
        for (bool whole : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (whole ? " whole" : " step by step"));
            MemoryTable t = tableOf(n);
            // Record 0, a record beyond the table, and records met a second time.
            t.extraEntries = {0, n + 1, n + 500, 1, 2, 2, n};
            RowOrder order;
            order.setTag(0);
            order.rebuild(t);
            if (whole)
                order.walk(t, RowOrder::kAllRows);
            else
                while (!order.complete())
                    order.walk(t, order.size() + 64);
            EXPECT_EQ(order.rows().toVector(), t.sorted());
        }
    }
}

TEST(RowOrderTest, TheRestOfAWalkBegunStepByStepAddsEachLiveRecordOnce)
{
    // Stops of the first part: before anything, within the first entries, past the deleted ones
    // met first, and right before the entries the data does not have.
    const uint32_t n = RowOrder::kEagerRecords + 700;
    const uint64_t lastLive = tableOf(n).sorted().size() - 1;
    for (uint64_t first : {uint64_t(0), uint64_t(1), uint64_t(300), lastLive}) {
        SCOPED_TRACE(first);
        MemoryTable t = tableOf(n);
        // Records met a second time after the first part met them, deleted ones among them.
        t.extraEntries = {1, 3, 4, 10, n, 0, n + 1};
        RowOrder order(16);
        order.setTag(0);
        order.rebuild(t);
        if (first != 0)
            order.walk(t, first);
        ASSERT_FALSE(order.complete());
        order.walk(t, RowOrder::kAllRows);
        EXPECT_TRUE(order.complete());
        EXPECT_EQ(order.rows().toVector(), t.sorted());
        EXPECT_EQ(t.passes, 1);
    }
}

TEST(RowOrderTest, ADamagedTreeEndsTheWalkAndARebuildStartsItAgain)
{
    for (uint64_t want : {uint64_t(5), RowOrder::kAllRows}) {
        SCOPED_TRACE(want);
        MemoryTable t = tableOf(RowOrder::kEagerRecords + 10);
        t.failAfter = 3;
        RowOrder order;
        order.setTag(0);
        order.rebuild(t);
        EXPECT_THROW(order.walk(t, want), EngineError);
        EXPECT_TRUE(order.complete());
        EXPECT_NO_THROW(order.walk(t, want)); // nothing left to walk until the order is made again
        t.failAfter = SIZE_MAX;
        order.rebuild(t);
        order.walk(t, RowOrder::kAllRows);
        EXPECT_EQ(order.rows().toVector(), t.sorted());
    }
}

TEST(RowOrderTest, AddsRekeysAndDeletesKeepThePlaceOfASortedList)
{
    // Random changes, keys from three letters so most keys are equal to others; after each the
    // order must be the sorted list, and every record must be found where the list has it. Blocks
    // of 4 rows make the changes split and merge blocks of the array often.
    for (size_t capacity : {OrderArray::kBlockCapacity, size_t(4)}) {
    SCOPED_TRACE(capacity);
    std::mt19937 random(21);
    MemoryTable t = tableOf(40);
    RowOrder order = tagOrder(t, capacity);
    auto letter = [&random] { return std::string(1, static_cast<char>('a' + random() % 3)); };
    auto liveRecord = [&] {
        const std::vector<uint32_t> rows = t.sorted();
        return rows[random() % rows.size()];
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const int what = static_cast<int>(random() % 3);
        if (what == 0 || t.sorted().size() < 5) {
            const std::string key = letter();
            const uint32_t recno = t.addRecord(key);
            const uint64_t at = order.add(t, recno, key);
            const std::vector<uint32_t> sorted = t.sorted();
            EXPECT_EQ(at, static_cast<uint64_t>(std::find(sorted.begin(), sorted.end(), recno) - sorted.begin()));
        } else if (what == 1) {
            const uint32_t recno = liveRecord();
            const std::string oldKey = t.keys[recno];
            const std::optional<uint64_t> oldRow = order.find(t, recno, &oldKey);
            ASSERT_TRUE(oldRow);
            order.forgetAddedKey();
            t.keys[recno] = letter() + std::to_string(step % 4);
            order.rekey(t, recno, oldRow, t.keys[recno]);
        } else {
            const uint32_t recno = liveRecord();
            const std::optional<uint64_t> row = order.find(t, recno, &t.keys[recno]);
            ASSERT_TRUE(row);
            t.live[recno] = false;
            order.erase(*row);
        }
        const std::vector<uint32_t> sorted = t.sorted();
        ASSERT_EQ(order.rows().toVector(), sorted);
        for (size_t i = 0; i < sorted.size(); i += 7)
            EXPECT_EQ(order.find(t, sorted[i], &t.keys[sorted[i]]), i);
    }
    }
}

TEST(RowOrderTest, ChangesAtTheEndsInTheMiddleAndAtBlockBoundariesKeepTheSortedList)
{
    // Twelve records, their keys with duplicates, in tag order:
    //   b4 c2 c10 d7 | f3 f6 f12 h9 | j11 k1 k8 m5
    // (in blocks of 4 as the bars show; blocks of 8 split after f12, and with blocks of 8 a block
    // below 2 rows merges with a neighbour). After each change the order must be the sorted list
    // and every live record found where the list has it.
    enum class Change { Add, Rekey, Delete };
    struct Step {
        Change change;
        uint32_t recno; // Rekey, Delete
        std::string key; // Add, Rekey
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    auto add = [](std::string key) { return Step{Change::Add, 0, std::move(key)}; };
    auto rekey = [](uint32_t recno, std::string key) { return Step{Change::Rekey, recno, std::move(key)}; };
    auto erase = [](uint32_t recno) { return Step{Change::Delete, recno, ""}; };
    const std::vector<Case> cases = {
        {"add after every key", {add("z"), add("z")}},
        {"add before every key", {add("a"), add("a"), add("a")}},
        {"add a key equal to the first", {add("b")}},
        {"add into a full block in the middle", {add("g"), add("e"), add("g")}},
        {"add a run of equal keys that crosses blocks", {add("f"), add("f"), add("f"), add("f"), add("f"), add("c")}},
        {"re-key the first row to the end", {rekey(4, "z")}},
        {"re-key the last row to the front", {rekey(5, "a")}},
        {"re-key within its block", {rekey(2, "d")}},
        {"re-key to a key others hold", {rekey(1, "f"), rekey(9, "c")}},
        {"re-key across a block boundary", {rekey(7, "g"), rekey(11, "e")}},
        {"re-key to a key that keeps the place", {rekey(9, "i")}},
        {"re-key the same row back and forth", {rekey(6, "l"), rekey(6, "f"), rekey(6, "l"), rekey(6, "f")}},
        {"re-key every row to one key", {rekey(1, "q"), rekey(2, "q"), rekey(3, "q"), rekey(4, "q"), rekey(5, "q"),
                                         rekey(6, "q"), rekey(7, "q"), rekey(8, "q"), rekey(9, "q"), rekey(10, "q"),
                                         rekey(11, "q"), rekey(12, "q")}},
        {"delete the first row", {erase(4)}},
        {"delete the last row", {erase(5)}},
        {"delete the rows of a middle block", {erase(3), erase(6), erase(12), erase(9)}},
        {"delete rows until blocks merge", {erase(2), erase(10), erase(7), erase(11), erase(1), erase(8)}},
        {"delete every row, then add", {erase(4), erase(2), erase(10), erase(7), erase(3), erase(6), erase(12),
                                        erase(9), erase(11), erase(1), erase(8), erase(5), add("e"), add("d")}},
        {"delete, add and re-key at one place", {erase(6), add("f"), rekey(3, "g"), erase(12), add("f")}},
    };
    for (size_t capacity : {size_t(4), size_t(8), OrderArray::kBlockCapacity}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(capacity));
            MemoryTable t;
            for (const char *key : {"k", "c", "f", "b", "m", "f", "d", "k", "h", "c", "j", "f"})
                t.addRecord(key);
            RowOrder order = tagOrder(t, capacity);
            ASSERT_EQ(order.rows().toVector(), (std::vector<uint32_t>{4, 2, 10, 7, 3, 6, 12, 9, 11, 1, 8, 5}));
            for (size_t s = 0; s < c.steps.size(); ++s) {
                SCOPED_TRACE("step " + std::to_string(s));
                const Step &step = c.steps[s];
                if (step.change == Change::Add) {
                    const uint32_t recno = t.addRecord(step.key);
                    const uint64_t at = order.add(t, recno, step.key);
                    const std::vector<uint32_t> sorted = t.sorted();
                    EXPECT_EQ(at, static_cast<uint64_t>(std::find(sorted.begin(), sorted.end(), recno) - sorted.begin()));
                } else if (step.change == Change::Rekey) {
                    const std::optional<uint64_t> oldRow = order.find(t, step.recno, &t.keys[step.recno]);
                    ASSERT_TRUE(oldRow);
                    order.forgetAddedKey();
                    t.keys[step.recno] = step.key;
                    order.rekey(t, step.recno, oldRow, step.key);
                } else {
                    const std::optional<uint64_t> row = order.find(t, step.recno, &t.keys[step.recno]);
                    ASSERT_TRUE(row);
                    t.live[step.recno] = false;
                    order.erase(*row);
                }
                const std::vector<uint32_t> sorted = t.sorted();
                ASSERT_EQ(order.rows().toVector(), sorted);
                for (size_t i = 0; i < sorted.size(); ++i)
                    EXPECT_EQ(order.find(t, sorted[i], &t.keys[sorted[i]]), i);
            }
        }
    }
}

TEST(RowOrderTest, ARecordThatLeftTheArrayIsPutBackWhereItsKeyGoes)
{
    MemoryTable t = tableOf(30);
    RowOrder order = tagOrder(t);
    // Record 4 is deleted: a re-key that finds no old row inserts it.
    ASSERT_FALSE(t.live[4]);
    t.live[4] = true;
    t.keys[4] = "c";
    order.rekey(t, 4, std::nullopt, "c");
    EXPECT_EQ(order.rows().toVector(), t.sorted());
}

TEST(RowOrderTest, RecordsAreFoundAlsoWhereTheIndexDisagreesWithTheData)
{
    MemoryTable t = tableOf(60);
    RowOrder order = tagOrder(t);
    const std::vector<uint32_t> rows = order.rows().toVector();
    // The fourth row's key changed behind the order's back: a search by its new key lands elsewhere,
    // and every row is looked at instead.
    const uint32_t recno = rows[3];
    t.keys[recno] = "zz";
    EXPECT_EQ(order.find(t, recno, &t.keys[recno]), 3u);
    EXPECT_EQ(order.find(t, recno, nullptr), 3u);
    // A record not in the array is not found.
    EXPECT_EQ(order.find(t, 4, &t.keys[4]), std::nullopt);
    // The last row is found without reading a key.
    t.keyReads = 0;
    EXPECT_EQ(order.find(t, rows.back(), &t.keys[rows.back()]), rows.size() - 1);
    EXPECT_EQ(t.keyReads, 0);
}

TEST(RowOrderTest, RecordsAddedInKeyOrderReadNoKeyBack)
{
    MemoryTable t;
    RowOrder order = tagOrder(t);
    for (int i = 0; i < 20; ++i) {
        const std::string key = "k" + std::to_string(10 + i);
        t.keyReads = 0;
        EXPECT_EQ(order.add(t, t.addRecord(key), key), static_cast<uint64_t>(i));
        EXPECT_EQ(t.keyReads, 0);
    }
    // Forgotten, the last row's key is read back once to place the next record after it.
    order.forgetAddedKey();
    t.keyReads = 0;
    EXPECT_EQ(order.add(t, t.addRecord("k99"), "k99"), 20u);
    EXPECT_EQ(t.keyReads, 1);
    // A record whose key goes before the last is placed by a binary search.
    EXPECT_EQ(order.add(t, t.addRecord("k105"), "k105"), 1u);
    EXPECT_EQ(order.rows().toVector(), t.sorted());
}

TEST(RowOrderTest, ARecordAmongManyEqualKeysIsFoundReadingFewKeys)
{
    // 3000 records under one key between runs of others: finding one far into the run reads a
    // logarithmic number of keys (the binary search, then one per doubling window), not one a row.
    MemoryTable t;
    for (uint32_t i = 0; i < 4000; ++i)
        t.addRecord(i < 500 ? "a" : i < 3500 ? "m" : "z");
    RowOrder order = tagOrder(t, 64);
    order.walk(t, RowOrder::kAllRows);
    const std::vector<uint32_t> sorted = t.sorted();
    for (uint32_t recno : {501u, 1000u, 2999u, 3500u}) {
        SCOPED_TRACE(recno);
        t.keyReads = 0;
        EXPECT_EQ(order.find(t, recno, &t.keys[recno]), static_cast<uint64_t>(recno - 1));
        EXPECT_LE(t.keyReads, 2 * 12 + 12);
    }
    // A record the run does not hold is looked for among every row.
    t.keys[10] = "m";
    EXPECT_EQ(order.find(t, 10, &t.keys[10]), 9u);
}

TEST(RowOrderTest, EmptyingLeavesNoRows)
{
    MemoryTable t = tableOf(25);
    RowOrder order = tagOrder(t);
    order.clear();
    EXPECT_EQ(order.size(), 0u);
    EXPECT_EQ(order.find(t, 1, &t.keys[1]), std::nullopt);
}

} // namespace
