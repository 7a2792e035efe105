// SPDX-License-Identifier: MIT
// The rebuild's sort: entries sorted in runs written to a temporary file and merged come out in
// the order of the sort held whole in memory and of a plain stable sort, for every key type.
#include "EngineError.h"
#include "mdx/KeySort.h"
#include "mdx/MdxKey.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

namespace {

using engine::mdx::KeySort;

struct Entry
{
    std::string key;
    uint32_t recno;
    bool operator==(const Entry &) const = default;
};

// The order a tag keeps, by the plainest means: a stable sort by key, then by record number.
std::vector<Entry> plainOrder(std::vector<Entry> entries, char type, size_t length, bool descending)
{
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        int c = engine::mdx::compareKeys(type, reinterpret_cast<const uint8_t *>(a.key.data()),
                                         reinterpret_cast<const uint8_t *>(b.key.data()), length);
        if (descending)
            c = -c;
        return c != 0 ? c < 0 : a.recno < b.recno;
    });
    return entries;
}

struct Sorted
{
    std::vector<Entry> entries;
    size_t runs = 0;
};

Sorted sortWith(const std::vector<Entry> &entries, char type, size_t length, bool descending,
                const std::string &folder, size_t runBytes)
{
    KeySort sort(type, length, descending, folder, runBytes);
    for (const Entry &e : entries)
        sort.add(reinterpret_cast<const uint8_t *>(e.key.data()), e.recno);
    sort.finish();
    Sorted out;
    out.runs = sort.runsWritten();
    const uint8_t *key = nullptr;
    uint32_t recno = 0;
    while (sort.next(key, recno))
        out.entries.push_back({std::string(reinterpret_cast<const char *>(key), length), recno});
    return out;
}

// Record numbers 1..n in a shuffled order, so that neither sort may count on getting them in
// order.
std::vector<uint32_t> shuffledNumbers(size_t n, std::mt19937 &random)
{
    std::vector<uint32_t> numbers(n);
    for (size_t i = 0; i < n; ++i)
        numbers[i] = static_cast<uint32_t>(i + 1);
    std::shuffle(numbers.begin(), numbers.end(), random);
    return numbers;
}

// Character keys over a few bytes (high ones among them, which sort after ASCII) that share long
// prefixes, so that entries differ before, at and after the sort's first 16 bytes.
std::vector<Entry> characterKeys(size_t n, size_t length, std::mt19937 &random)
{
    const char alphabet[] = {' ', 'A', 'a', 'z', '\x80', '\xE9', '\xFF'};
    std::vector<uint32_t> numbers = shuffledNumbers(n, random);
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i) {
        std::string key(length, 'M');
        const size_t at = random() % length;
        key[at] = alphabet[random() % sizeof alphabet];
        if (random() % 2)
            key[random() % length] = alphabet[random() % sizeof alphabet];
        entries.push_back({key, numbers[i]});
    }
    return entries;
}

std::vector<Entry> numericKeys(size_t n, std::mt19937 &random)
{
    std::vector<uint32_t> numbers = shuffledNumbers(n, random);
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i) {
        const long double value = (static_cast<long double>(random() % 2001) - 1000) / 8;
        entries.push_back({engine::mdx::numericKey(value), numbers[i]});
    }
    return entries;
}

std::vector<Entry> dateKeys(size_t n, std::mt19937 &random)
{
    std::vector<uint32_t> numbers = shuffledNumbers(n, random);
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i)
        entries.push_back({engine::mdx::dateKey(2450000 + random() % 400, random() % 10 == 0), numbers[i]});
    return entries;
}

size_t openFilesIn(const std::string &folder)
{
    size_t count = 0;
    DIR *dir = ::opendir(folder.c_str());
    while (const dirent *entry = ::readdir(dir))
        count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    ::closedir(dir);
    return count;
}

class KeySortTest : public testsupport::TempDirTest
{
};

TEST_F(KeySortTest, RunsMergedFromTheFileGiveTheOrderOfTheSortInMemory)
{
    std::mt19937 random(20270103);
    struct Case
    {
        const char *name;
        char type;
        size_t length;
        bool descending;
        std::vector<Entry> entries;
        size_t runBytes; // for the sort in runs
        size_t runs;     // it writes at least this many
    };
    const std::vector<Entry> equal = [&] {
        std::vector<Entry> e;
        for (uint32_t r : shuffledNumbers(700, random))
            e.push_back({std::string(10, 'K'), r});
        return e;
    }();
    const Case cases[] = {
        {"many runs, keys longer than the sort's prefix", 'C', 24, false, characterKeys(3000, 24, random), 2000, 40},
        {"keys shorter than the prefix", 'C', 5, false, characterKeys(2000, 5, random), 1000, 40},
        {"one run: everything fits", 'C', 24, false, characterKeys(500, 24, random), 500 * 60, 0},
        {"runs of one key each", 'C', 10, false, characterKeys(300, 10, random), 1, 300},
        {"all keys equal", 'C', 10, false, equal, 1500, 10},
        {"descending, with duplicates", 'C', 20, true, characterKeys(2500, 20, random), 3000, 20},
        {"numeric keys", 'N', 12, false, numericKeys(2000, random), 1500, 30},
        {"numeric keys, descending", 'N', 12, true, numericKeys(2000, random), 1500, 30},
        {"date keys with blank dates", 'D', 8, false, dateKeys(2000, random), 1500, 30},
        {"no entry at all", 'C', 10, false, {}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> expected = plainOrder(c.entries, c.type, c.length, c.descending);
        const Sorted inMemory = sortWith(c.entries, c.type, c.length, c.descending, tmp.path(), size_t(1) << 30);
        const Sorted inRuns = sortWith(c.entries, c.type, c.length, c.descending, tmp.path(), c.runBytes);
        EXPECT_EQ(inMemory.runs, 0u);
        EXPECT_GE(inRuns.runs, c.runs);
        if (c.runs == 0) {
            EXPECT_EQ(inRuns.runs, 0u);
        }
        EXPECT_TRUE(inMemory.entries == expected);
        EXPECT_TRUE(inRuns.entries == expected);
        EXPECT_EQ(inRuns.entries.size(), c.entries.size());
    }
    // The runs' file had no name: nothing is left in the folder.
    EXPECT_EQ(openFilesIn(tmp.path()), 0u);
}

TEST_F(KeySortTest, ARunThatDoesNotFitOnTheDiskFailsWithTheFolderNamed)
{
    testsupport::SmallFileSystem disk(256 << 10);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    std::mt19937 random(7);
    const std::vector<Entry> entries = characterKeys(20000, 40, random); // 880 KB of runs
    try {
        sortWith(entries, 'C', 40, false, disk.path(), 4096);
        FAIL() << "the sort did not fail";
    } catch (const engine::EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_IO);
        EXPECT_EQ(e.words(), "Cannot sort the index keys in a temporary file: No space left on device.\n"
                             "Folder: " + disk.path());
    }
    EXPECT_EQ(openFilesIn(disk.path()), 0u);
    EXPECT_GT(disk.available(), 200u << 10) << "the failed sort's file was not given back";
}

} // namespace
