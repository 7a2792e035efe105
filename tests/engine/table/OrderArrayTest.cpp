// SPDX-License-Identifier: MIT
// The blocked array of record numbers against a plain vector: inserts, erases and moves at the
// ends, in the middle and at block boundaries (splits, merges, emptied blocks), partition searches
// with duplicates and with an entry left out, iteration, appends of runs, and the memory an
// appended array takes.
#include "table/OrderArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

// Compares every way of reading the array with the vector.
void expectSame(const OrderArray &array, const std::vector<uint32_t> &model)
{
    ASSERT_EQ(array.size(), model.size());
    ASSERT_EQ(array.toVector(), model);
    ASSERT_EQ(std::vector<uint32_t>(array.begin(), array.end()), model);
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(array.at(i), model[i]) << "at " << i;
        ASSERT_EQ(*array.iteratorAt(i), model[i]) << "iterator at " << i;
    }
    EXPECT_TRUE(array.iteratorAt(model.size()) == array.end());
    if (!model.empty()) {
        EXPECT_EQ(array.back(), model.back());
    }
    EXPECT_EQ(array.empty(), model.empty());
    // No block beyond its capacity: at least as many blocks as that needs.
    EXPECT_GE(array.blockCount() * array.blockCapacity(), model.size());
}

enum class Op { Insert, Erase, Move };

struct Step {
    Op op;
    uint64_t a; // Insert: position; Erase: position; Move: from
    uint64_t b; // Insert: the entry; Move: to (in the array without the entry)
};

struct Case {
    const char *name;
    uint32_t initial;     // entries 1 .. initial appended first
    std::vector<Step> steps;
    size_t blocksAfter;   // the block count the steps leave (blocks of 4 entries)
};

void apply(const Step &step, OrderArray &array, std::vector<uint32_t> &model)
{
    switch (step.op) {
    case Op::Insert:
        array.insert(step.a, static_cast<uint32_t>(step.b));
        model.insert(model.begin() + static_cast<long>(step.a), static_cast<uint32_t>(step.b));
        break;
    case Op::Erase:
        array.erase(step.a);
        model.erase(model.begin() + static_cast<long>(step.a));
        break;
    case Op::Move: {
        array.move(step.a, step.b);
        const uint32_t entry = model[step.a];
        model.erase(model.begin() + static_cast<long>(step.a));
        model.insert(model.begin() + static_cast<long>(step.b), entry);
        break;
    }
    }
}

// Appends entries 1 .. count to both.
void appendNumbers(uint32_t count, OrderArray &array, std::vector<uint32_t> &model)
{
    for (uint32_t i = 1; i <= count; ++i) {
        array.push_back(i);
        model.push_back(i);
    }
}

// Applies each step to both, comparing them after each.
void applyAll(const std::vector<Step> &steps, OrderArray &array, std::vector<uint32_t> &model)
{
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        apply(steps[s], array, model);
        expectSame(array, model);
    }
}

TEST(OrderArrayTest, ChangesAtTheEndsTheMiddleAndBlockBoundariesKeepTheSequence)
{
    // Blocks of 4: a full block splits 2 + 2 as it gains an entry; a block below 1 entry (empty)
    // goes, and none below 4 / 4 = 1 merges, so merges are covered by blocks of 8 further down.
    const std::vector<Case> cases = {
        {"insert into an empty array", 0, {{Op::Insert, 0, 100}}, 1},
        {"append fills a block, then starts the next", 4, {{Op::Insert, 4, 100}}, 2},
        {"insert at the front of a full block splits it", 4, {{Op::Insert, 0, 100}}, 2},
        {"insert in the middle of a full block splits it", 4, {{Op::Insert, 2, 100}}, 2},
        {"insert before the last entry of a full block", 4, {{Op::Insert, 3, 100}}, 2},
        {"insert at a boundary between two full blocks", 8, {{Op::Insert, 4, 100}}, 3},
        {"an insert into the half a split left", 8, {{Op::Insert, 4, 100}, {Op::Insert, 5, 101}}, 3},
        {"many inserts at the front", 3,
         {{Op::Insert, 0, 100}, {Op::Insert, 0, 101}, {Op::Insert, 0, 102}, {Op::Insert, 0, 103},
          {Op::Insert, 0, 104}, {Op::Insert, 0, 105}},
         4},
        {"many inserts at one place in the middle", 8,
         {{Op::Insert, 4, 100}, {Op::Insert, 4, 101}, {Op::Insert, 4, 102}, {Op::Insert, 4, 103}}, 4},
        {"duplicate entries side by side and across blocks", 4,
         {{Op::Insert, 2, 7}, {Op::Insert, 2, 7}, {Op::Insert, 2, 7}, {Op::Insert, 5, 7}}, 3},
        {"erase the first entry", 6, {{Op::Erase, 0, 0}}, 2},
        {"erase the last entry", 6, {{Op::Erase, 5, 0}}, 2},
        {"erase the only entry of the last block removes the block", 5, {{Op::Erase, 4, 0}}, 1},
        {"erasing every entry of a middle block removes the block", 8,
         {{Op::Insert, 4, 100}, {Op::Erase, 4, 0}, {Op::Erase, 4, 0}, {Op::Erase, 4, 0}}, 2},
        {"erase everything from the front", 6,
         {{Op::Erase, 0, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0},
          {Op::Erase, 0, 0}},
         0},
        {"erase everything from the back", 5,
         {{Op::Erase, 4, 0}, {Op::Erase, 3, 0}, {Op::Erase, 2, 0}, {Op::Erase, 1, 0}, {Op::Erase, 0, 0}}, 0},
        {"move within one block", 4, {{Op::Move, 0, 3}, {Op::Move, 3, 1}}, 1},
        {"move to its own place", 6, {{Op::Move, 4, 4}}, 2},
        {"move forward across blocks", 12, {{Op::Move, 1, 10}}, 4},
        {"move backward across blocks", 12, {{Op::Move, 10, 1}}, 4},
        {"move the first entry to the end", 8, {{Op::Move, 0, 7}}, 3},
        {"move the last entry to the front", 8, {{Op::Move, 7, 0}}, 3},
        {"move to the boundary between blocks", 12, {{Op::Move, 0, 4}, {Op::Move, 11, 8}}, 4},
        {"move the only entry of a block away", 5, {{Op::Move, 4, 0}}, 2},
        {"moves back and forth between two places", 12,
         {{Op::Move, 6, 1}, {Op::Move, 1, 6}, {Op::Move, 6, 1}, {Op::Move, 1, 6}}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderArray array(4);
        std::vector<uint32_t> model;
        appendNumbers(c.initial, array, model);
        expectSame(array, model);
        applyAll(c.steps, array, model);
        EXPECT_EQ(array.blockCount(), c.blocksAfter);
    }
}

TEST(OrderArrayTest, SmallBlocksMergeWithANeighbourThatLeavesThemHalfFull)
{
    // Blocks of 8: a block below 2 entries merges when it and a neighbour hold at most 4.
    struct MergeCase {
        const char *name;
        std::vector<Step> steps; // after 8 entries appended and an insert that splits them 4 + 5
        size_t blocksAfter;
    };
    const std::vector<MergeCase> cases = {
        // [1 2 3 4][100 5 6 7 8]: erasing three of the first block leaves 1, next to 5: no merge.
        {"a small block beside a full one stays", {{Op::Erase, 0, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0}}, 2},
        // Then the second shrinks to 3 and the first to 1: together 4, one block.
        {"a small block merges into the next",
         {{Op::Erase, 4, 0}, {Op::Erase, 4, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0}}, 1},
        // The second shrinks to 1 beside the first's 3: it merges into the one before it.
        {"a small last block merges into the one before",
         {{Op::Erase, 0, 0}, {Op::Erase, 4, 0}, {Op::Erase, 4, 0}, {Op::Erase, 3, 0}, {Op::Erase, 3, 0}}, 1},
        // [3 4][100 5]: a move from the second block to the front leaves it 1 beside 3.
        {"a move out of a block merges what it leaves",
         {{Op::Erase, 8, 0}, {Op::Erase, 7, 0}, {Op::Erase, 6, 0}, {Op::Erase, 0, 0}, {Op::Erase, 0, 0},
          {Op::Move, 3, 0}},
         1},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        OrderArray array(8);
        std::vector<uint32_t> model;
        appendNumbers(8, array, model);
        apply({Op::Insert, 4, 100}, array, model);
        ASSERT_EQ(array.blockCount(), 2u);
        applyAll(c.steps, array, model);
        EXPECT_EQ(array.blockCount(), c.blocksAfter);
    }
}

TEST(OrderArrayTest, RandomChangesKeepTheSequenceOfAVector)
{
    for (size_t capacity : {size_t(4), size_t(16), OrderArray::kBlockCapacity}) {
        SCOPED_TRACE(capacity);
        std::mt19937 random(static_cast<unsigned>(capacity));
        OrderArray array(capacity);
        std::vector<uint32_t> model;
        for (int step = 0; step < 4000; ++step) {
            // Growing for the first half, then shrinking, so blocks split and then merge.
            const bool growing = step < 2000;
            const uint32_t what = random() % 10;
            const uint64_t size = model.size();
            if (model.empty() || (growing ? what < 6 : what < 2)) {
                apply({Op::Insert, random() % (size + 1), random() % 50}, array, model);
            } else if (what < (growing ? 8u : 7u)) {
                apply({Op::Erase, random() % size, 0}, array, model);
            } else {
                apply({Op::Move, random() % size, random() % size}, array, model);
            }
            ASSERT_EQ(array.toVector(), model) << "step " << step;
        }
        expectSame(array, model);
    }
}

TEST(OrderArrayTest, PartitionPointFindsTheFirstEntryNotBelowAsASortedVectorDoes)
{
    // Sorted entries with runs of duplicates, in blocks of 4 made uneven by inserts in the middle
    // (so runs cross block boundaries); each value searched for, below, at and above every run.
    OrderArray array(4);
    std::vector<uint32_t> model;
    for (uint32_t v : {2u, 2u, 2u, 4u, 4u, 6u, 8u, 8u, 8u, 8u, 8u, 10u}) {
        array.push_back(v);
        model.push_back(v);
    }
    for (auto [at, v] : {std::pair<uint64_t, uint32_t>{3, 2}, {6, 6}, {8, 8}, {0, 1}}) {
        array.insert(at, v);
        model.insert(model.begin() + static_cast<long>(at), v);
    }
    ASSERT_TRUE(std::is_sorted(model.begin(), model.end()));
    const size_t limit = 2 + static_cast<size_t>(std::ceil(std::log2(array.blockCount() + 1))) +
                         static_cast<size_t>(std::ceil(std::log2(array.blockCapacity())));
    for (uint32_t value = 0; value <= 12; ++value) {
        SCOPED_TRACE(value);
        size_t calls = 0;
        const uint64_t point = array.partitionPoint([&](uint32_t entry) {
            ++calls;
            return entry < value;
        });
        EXPECT_EQ(point, static_cast<uint64_t>(std::lower_bound(model.begin(), model.end(), value) - model.begin()));
        EXPECT_LE(calls, limit); // a binary search, not a look at every entry
        EXPECT_EQ(array.partitionPoint([&](uint32_t entry) { return entry <= value; }),
                  static_cast<uint64_t>(std::upper_bound(model.begin(), model.end(), value) - model.begin()));
    }
}

TEST(OrderArrayTest, PartitionPointLeavesOutTheEntryAboutToMove)
{
    // Sorted entries with one out of its order at each position in turn (0 and 99: smaller and
    // larger than all, 5: equal to a run); the search is over the others, as a vector without it.
    for (uint32_t stray : {0u, 5u, 99u}) {
        for (size_t strayAt = 0; strayAt <= 13; ++strayAt) {
            SCOPED_TRACE(std::to_string(stray) + " at " + std::to_string(strayAt));
            std::vector<uint32_t> others = {1, 2, 3, 5, 5, 5, 5, 6, 7, 8, 8, 9, 12};
            OrderArray array(4);
            for (uint32_t v : others)
                array.push_back(v);
            array.insert(strayAt, stray);
            for (uint32_t value = 0; value <= 13; ++value) {
                const uint64_t expected =
                    static_cast<uint64_t>(std::lower_bound(others.begin(), others.end(), value) - others.begin());
                EXPECT_EQ(array.partitionPoint([value](uint32_t entry) { return entry < value; }, strayAt), expected)
                    << "value " << value;
            }
        }
    }
    // The only entry left out: an empty search.
    OrderArray single(4);
    single.push_back(7);
    EXPECT_EQ(single.partitionPoint([](uint32_t) { return true; }, 0), 0u);
}

TEST(OrderArrayTest, FindGivesTheFirstEqualEntryOrNothing)
{
    OrderArray array(4);
    for (uint32_t v : {5u, 3u, 9u, 3u, 1u, 9u, 9u, 4u, 2u})
        array.push_back(v);
    EXPECT_EQ(array.find(5), 0u);
    EXPECT_EQ(array.find(3), 1u);
    EXPECT_EQ(array.find(9), 2u);
    EXPECT_EQ(array.find(2), 8u);
    EXPECT_EQ(array.find(7), std::nullopt);
    EXPECT_EQ(OrderArray().find(1), std::nullopt);
}

TEST(OrderArrayTest, AnAppendedArrayTakesFourBytesAnEntryAndOneBlockMore)
{
    OrderArray array;
    const uint32_t count = 100000;
    for (uint32_t i = 1; i <= count; ++i)
        array.push_back(i);
    EXPECT_LE(array.capacity(), count + OrderArray::kBlockCapacity);
    EXPECT_EQ(array.blockCount(), (count + OrderArray::kBlockCapacity - 1) / OrderArray::kBlockCapacity);
    array.clear();
    EXPECT_EQ(array.capacity(), 0u);
    expectSame(array, {});
}

TEST(OrderArrayTest, AppendingRunsBuildsWhatAppendingEachEntryBuilds)
{
    // Runs that stop short of a block, fill one exactly, cross one or several, and empty runs.
    const struct {
        size_t blockCapacity;
        std::vector<size_t> runs;
    } cases[] = {
        {4, {1}},
        {4, {4, 4, 1}},
        {4, {3, 0, 2, 9}},
        {8, {17, 1, 0, 6, 40}},
        {OrderArray::kBlockCapacity, {512, 512, 512, 511, 2, 5000, 0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.blockCapacity) + ", " + std::to_string(c.runs.size()) + " runs");
        OrderArray runs(c.blockCapacity);
        OrderArray each(c.blockCapacity);
        std::vector<uint32_t> model;
        uint32_t next = 1;
        for (const size_t n : c.runs) {
            std::vector<uint32_t> run(n);
            for (uint32_t &r : run)
                r = next++ * 3;
            runs.append(run.data(), run.size());
            for (const uint32_t r : run)
                each.push_back(r);
            model.insert(model.end(), run.begin(), run.end());
            expectSame(runs, model);
        }
        EXPECT_EQ(runs.blockCount(), each.blockCount());
        EXPECT_LE(runs.capacity(), each.capacity());
        // The tree over the block sizes holds: changes after the runs land where a vector's do.
        runs.insert(model.size() / 2, 1);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(model.size() / 2), 1);
        runs.erase(0);
        model.erase(model.begin());
        runs.append(&model.front(), 1);
        model.push_back(model.front());
        expectSame(runs, model);
    }
}

TEST(OrderArrayTest, AMovedFromArrayIsEmpty)
{
    OrderArray array(4);
    for (uint32_t i = 1; i <= 9; ++i)
        array.push_back(i);
    OrderArray taken(std::move(array));
    expectSame(taken, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    expectSame(array, {}); // NOLINT(bugprone-use-after-move): the state after a move is the point
    array.push_back(3);
    OrderArray other(4);
    other = std::move(taken);
    expectSame(other, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    expectSame(taken, {}); // NOLINT(bugprone-use-after-move)
    expectSame(array, {3});
}

} // namespace
