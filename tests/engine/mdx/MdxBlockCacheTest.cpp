// SPDX-License-Identifier: MIT
// The MDX pager's read cache: which blocks it keeps, and a pager reading through it against one
// that reads every block from the file (a cache of no blocks), under the same mix of reads,
// writes, partial writes, changes to open blocks in place (partial writes for the plain pager),
// allocations, releases and another program's writes.
#include "mdx/MdxBlockCache.h"
#include "io/MemoryFile.h"
#include "mdx/MdxFormat.h"
#include "mdx/MdxPager.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using engine::MemoryFile;
using engine::mdx::Block;
using engine::mdx::MdxBlockCache;
using engine::mdx::MdxPager;

namespace {

Block blockOf(uint8_t fill)
{
    return std::make_shared<const std::vector<uint8_t>>(4, fill);
}

TEST(MdxBlockCacheTest, KeepsTheMostRecentlyUsedBlocks)
{
    MdxBlockCache cache(2);
    const Block a = blockOf(1), b = blockOf(2), c = blockOf(3), d = blockOf(4);
    cache.put(10, a);
    cache.put(20, b);
    EXPECT_EQ(cache.find(10), a); // 10 is now the most recent
    cache.put(30, c);             // pushes out 20
    EXPECT_EQ(cache.find(20), nullptr);
    EXPECT_EQ(cache.find(10), a);
    EXPECT_EQ(cache.find(30), c);
    cache.put(10, d); // a new block for a page held already
    EXPECT_EQ(cache.find(10), d);
    cache.erase(10);
    EXPECT_EQ(cache.find(10), nullptr);
    cache.clear();
    EXPECT_EQ(cache.find(30), nullptr);

    MdxBlockCache none(0);
    none.put(10, a);
    EXPECT_EQ(none.find(10), nullptr);
}

constexpr uint32_t kBlockPages = engine::mdx::kDefaultBlockPages;
constexpr uint32_t kBlocks = 12;
constexpr uint32_t kPages = engine::mdx::kHeaderPages + kBlocks * kBlockPages;

struct Pager
{
    std::shared_ptr<std::vector<uint8_t>> bytes;
    MemoryFile file;
    MdxPager pager;

    explicit Pager(size_t cacheBlocks)
        : bytes(std::make_shared<std::vector<uint8_t>>(size_t(kPages) * engine::mdx::kPageSize)),
          file("A.MDX", bytes), pager(file, kBlockPages, kPages, 0, cacheBlocks)
    {
    }
    std::vector<uint8_t> onFile(uint32_t page) const
    {
        const auto at = bytes->begin() + ptrdiff_t(page) * engine::mdx::kPageSize;
        return {at, at + pager.blockBytes()};
    }
};

TEST(MdxBlockCacheTest, APagerReadsThroughItWhatThePlainPagerReadsFromTheFile)
{
    // Few cache blocks, so that blocks are also pushed out.
    Pager cached(4);
    Pager plain(0);
    std::mt19937 rng(2027);
    std::vector<uint32_t> pages;
    for (uint32_t b = 0; b < kBlocks / 2; ++b)
        pages.push_back(engine::mdx::kHeaderPages + b * kBlockPages);
    auto anyPage = [&] { return pages[rng() % pages.size()]; };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const unsigned what = rng() % 10;
        if (what < 4) {
            const uint32_t page = anyPage();
            const std::vector<uint8_t> read = *cached.pager.read(page);
            EXPECT_EQ(read, *plain.pager.read(page));
            EXPECT_EQ(read, plain.onFile(page));
        } else if (what < 6) {
            const uint32_t page = anyPage();
            std::vector<uint8_t> block(cached.pager.blockBytes(), uint8_t(rng()));
            cached.pager.write(page, block);
            plain.pager.write(page, block);
        } else if (what < 7) {
            // A few bytes of a block as read changed; only they reach the file.
            const uint32_t page = anyPage();
            std::vector<uint8_t> block = *cached.pager.read(page);
            const size_t at = rng() % (block.size() - 8);
            block[at] ^= 0x5A;
            block[at + 7] ^= 0xA5;
            cached.pager.writeParts(page, block, {{at, 8}});
            plain.pager.writeParts(page, block, {{at, 8}});
        } else if (what < 8) {
            // The same change made in place in an open block, which stays open until the page
            // is read or written: its bytes must be the page's current ones all the while.
            const uint32_t page = anyPage();
            if (!cached.pager.openBytes(page))
                cached.pager.open(page);
            uint8_t *open = cached.pager.openBytes(page);
            ASSERT_NE(open, nullptr);
            std::vector<uint8_t> block = *plain.pager.read(page);
            ASSERT_EQ(std::vector<uint8_t>(open, open + block.size()), block);
            const size_t at = rng() % (block.size() - 8);
            for (size_t i = 0; i < 8; ++i)
                block[at + i] = open[at + i] ^= uint8_t(0x11 * (i + 1));
            cached.pager.writeOpen(page, {{at, 8}});
            plain.pager.writeParts(page, block, {{at, 8}});
        } else if (what < 9) {
            // Another program writes a block; each pager is told to look at the file again.
            const uint32_t page = anyPage();
            std::vector<uint8_t> block(cached.pager.blockBytes(), uint8_t(rng()));
            const uint64_t at = uint64_t(page) * engine::mdx::kPageSize;
            cached.file.writeAt(at, block.data(), block.size());
            plain.file.writeAt(at, block.data(), block.size());
            cached.pager.clearCache();
            plain.pager.clearCache();
        } else if (pages.size() > 2 && rng() % 2) {
            const uint32_t page = pages.back();
            pages.pop_back();
            cached.pager.release(page);
            plain.pager.release(page);
        } else {
            const uint32_t page = cached.pager.allocate();
            ASSERT_EQ(plain.pager.allocate(), page);
            std::vector<uint8_t> block(cached.pager.blockBytes(), uint8_t(rng()));
            cached.pager.write(page, block);
            plain.pager.write(page, block);
            pages.push_back(page);
        }
        ASSERT_EQ(*cached.bytes, *plain.bytes);
    }
}

TEST(MdxBlockCacheTest, AnOpenBlockEndsWhenItsPageIsReadOrWrittenOrTheCacheCleared)
{
    Pager x(4);
    const uint32_t page = engine::mdx::kHeaderPages;
    const uint32_t other = page + kBlockPages;
    const std::vector<uint8_t> zeros(x.pager.blockBytes(), 0);

    uint64_t stamp = x.pager.open(page);
    const uint64_t otherStamp = x.pager.open(other); // several pages are open at once
    x.pager.openBytes(page)[100] = 7;
    x.pager.writeOpen(page, {{100, 1}});
    EXPECT_EQ(x.onFile(page)[100], 7);
    EXPECT_TRUE(x.pager.isOpen(page, stamp));
    const Block read = x.pager.read(page); // hands the bytes to the cache
    EXPECT_EQ((*read)[100], 7);
    EXPECT_FALSE(x.pager.isOpen(page, stamp));
    EXPECT_EQ(x.pager.openBytes(page), nullptr);
    EXPECT_TRUE(x.pager.isOpen(other, otherStamp));

    // Opened again, the page is another opening: the old stamp does not name it.
    stamp = x.pager.open(page);
    EXPECT_FALSE(x.pager.isOpen(page, stamp - 2));
    x.pager.write(page, zeros);
    EXPECT_FALSE(x.pager.isOpen(page, stamp));
    EXPECT_EQ(*x.pager.read(page), zeros);

    stamp = x.pager.open(page);
    x.pager.close(page);
    EXPECT_FALSE(x.pager.isOpen(page, stamp));
    stamp = x.pager.open(page);
    x.pager.clearCache();
    EXPECT_FALSE(x.pager.isOpen(page, stamp));
    EXPECT_FALSE(x.pager.isOpen(other, otherStamp));
}

} // namespace
