// SPDX-License-Identifier: MIT
// Block I/O of an MDX file through a small read cache, and its free list (MdxPager.h).
#include "mdx/MdxPager.h"

#include "EngineError.h"
#include "mdx/MdxFormat.h"

namespace engine::mdx {

namespace {

[[noreturn]] void damaged(File &file, Msg why)
{
    // The reason travels as the argument of the general DamagedIndex message, so each failure in
    // this pager reads alike and names the file.
    EngineError error(Msg::DamagedIndex, {messageText(why)});
    error.with(Msg::CtxFile, file.name());
    throw error;
}

} // namespace

// An empty free list needs no check: blocks reach it later only through release(), so both flags
// start true when freeList is 0.
MdxPager::MdxPager(File &file, uint32_t blockPages, uint32_t pagesInFile, uint32_t freeList,
                   size_t cacheBlocks)
    : m_file(file), m_blockPages(blockPages), m_blockBytes(blockPages * kPageSize),
      m_pagesInFile(pagesInFile), m_freeList(freeList), m_pagesOnDisk(pagesInFile),
      m_freeListChecked(freeList == 0), m_freeListVerified(freeList == 0), m_cache(cacheBlocks)
{
}

bool MdxPager::inRange(uint32_t page) const
{
    // The sum is taken in 64 bits, since a page number near the top of uint32_t would wrap round
    // to a small value and pass.
    return page >= kHeaderPages && uint64_t(page) + m_blockPages <= m_pagesInFile;
}

bool MdxPager::nodePage(uint32_t page) const
{
    if (!inRange(page))
        return false;
    // Two blocks of equal length overlap when each starts before the other ends. With 2-page
    // blocks and a header at page 10, pages 9, 10 and 11 are refused while 8 and 12 pass.
    for (uint32_t header : m_headerPages)
        if (page < uint64_t(header) + m_blockPages && header < uint64_t(page) + m_blockPages)
            return false;
    return true;
}

Block MdxPager::read(uint32_t page)
{
    if (std::vector<uint8_t> *open = findOpen(page)) {
        // The writer's bytes go to the cache, which serves the page from now on.
        Block handed = std::make_shared<const std::vector<uint8_t>>(std::move(*open));
        dropOpen(page);
        m_cache.put(page, handed);
        return handed;
    }
    if (Block held = m_cache.find(page))
        return held;
    auto block = std::make_shared<std::vector<uint8_t>>(m_blockBytes);
    // A short read throws before the block is cached, so a partly filled block is never served
    // later.
    if (m_file.readAt(uint64_t(page) * kPageSize, block->data(), m_blockBytes) != m_blockBytes)
        damaged(m_file, Msg::WhyIndexTruncated);
    m_cache.put(page, block);
    return block;
}

Block MdxPager::write(uint32_t page, std::vector<uint8_t> block)
{
    // block must already hold blockBytes bytes here; the resize in keepWritten() comes after this
    // write.
    m_file.writeAt(uint64_t(page) * kPageSize, block.data(), m_blockBytes);
    return keepWritten(page, std::move(block));
}

void MdxPager::writePartsOf(uint32_t page, const uint8_t *block, std::initializer_list<Part> parts)
{
    const uint64_t at = uint64_t(page) * kPageSize;
    for (const Part &part : parts)
        m_file.writeAt(at + part.offset, block + part.offset, part.length);
}

// Must run after the block's bytes are written. With 10 pages on disk, 12 in the file and 2-page
// blocks, writing page 10 raises the header's count to 12; writing it again leaves the header
// alone.
void MdxPager::countWhenNew(uint32_t page)
{
    // A new block at the end is counted only once it is on disk.
    if (page + m_blockPages > m_pagesOnDisk && page + m_blockPages <= m_pagesInFile)
        writeHeaderCounts(page + m_blockPages);
}

Block MdxPager::writeParts(uint32_t page, std::vector<uint8_t> block,
                           std::initializer_list<Part> parts)
{
    writePartsOf(page, block.data(), parts);
    return keepWritten(page, std::move(block));
}

Block MdxPager::keepWritten(uint32_t page, std::vector<uint8_t> block)
{
    dropOpen(page); // what was just written supersedes the open bytes
    block.resize(m_blockBytes);
    Block kept = std::make_shared<const std::vector<uint8_t>>(std::move(block));
    m_cache.put(page, kept);
    countWhenNew(page);
    return kept;
}

uint64_t MdxPager::open(uint32_t page)
{
    const Block block = read(page); // closes page if it was open already
    // The bytes are copied because readers may still share the cached block. Stamps start at 1 and
    // grow with each opening, so a page opened again no longer matches its earlier stamp.
    m_open.push_back({page, ++m_openings, *block});
    m_cache.erase(page);
    return m_openings;
}

bool MdxPager::isOpen(uint32_t page, uint64_t stamp) const
{
    for (const Open &open : m_open)
        if (open.page == page)
            return open.stamp == stamp;
    return false;
}

uint8_t *MdxPager::openBytes(uint32_t page)
{
    std::vector<uint8_t> *open = findOpen(page);
    return open ? open->data() : nullptr;
}

// The page must be open, as the result of findOpen() is used directly.
void MdxPager::writeOpen(uint32_t page, std::initializer_list<Part> parts)
{
    try {
        writePartsOf(page, findOpen(page)->data(), parts);
    } catch (...) {
        dropOpen(page); // its bytes are no longer what the file holds
        throw;
    }
    countWhenNew(page);
}

void MdxPager::close(uint32_t page)
{
    if (findOpen(page))
        read(page);
}

std::vector<uint8_t> *MdxPager::findOpen(uint32_t page)
{
    for (Open &open : m_open)
        if (open.page == page)
            return &open.bytes;
    return nullptr;
}

void MdxPager::dropOpen(uint32_t page)
{
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (it->page == page) {
            m_open.erase(it);
            return;
        }
}

uint32_t MdxPager::allocate()
{
    if (m_freeList != 0) {
        if (!m_freeListChecked)
            checkFreeList();
        const uint32_t page = m_freeList;
        // Range is tested before nodePage(), which also fails out of range, so that a bad link and
        // a block overlapping a tag header give different messages.
        if (!inRange(page))
            damaged(m_file, Msg::WhyFreeList);
        if (!nodePage(page)) {
            EngineError error(Msg::DamagedIndex,
                              {messageText(Msg::WhyFreePageInUse, {std::to_string(page)})});
            error.with(Msg::CtxFile, m_file.name());
            throw error;
        }
        const Block block = read(page);
        const uint32_t next = get32(block->data() + kNodeLink);
        if (next == page || (next != 0 && !inRange(next)))
            damaged(m_file, Msg::WhyFreeList);
        m_freeList = next;
        // Passes the count on disk, not m_pagesInFile, which may include blocks handed out but not
        // yet written.
        writeHeaderCounts(m_pagesOnDisk);
        return page;
    }
    // Keeps the file's length in bytes within 32 bits.
    if (uint64_t(m_pagesInFile) + m_blockPages > 0xFFFFFFFFu / kPageSize)
        damaged(m_file, Msg::WhyBlockSize);
    const uint32_t page = m_pagesInFile;
    m_pagesInFile += m_blockPages;
    return page;
}

void MdxPager::release(uint32_t page)
{
    // With 40 at the head, releasing 60 makes block 60 link to 40 and the head 60; the next
    // allocate() returns 60 and restores 40. If the block's write throws, the head still names 40.
    std::vector<uint8_t> block(m_blockBytes, 0);
    put32(block.data() + kNodeLink, m_freeList);
    write(page, std::move(block));
    m_freeList = page;
    writeHeaderCounts(m_pagesOnDisk);
}

std::vector<uint32_t> MdxPager::freePages(const std::function<bool(uint32_t)> &take)
{
    std::vector<uint32_t> pages;
    std::vector<bool> seen(m_pagesInFile, false);
    for (uint32_t page = m_freeList; page != 0;) {
        // The range test comes first because it keeps the index into seen within bounds.
        if (!inRange(page) || seen[page] || pages.size() > m_pagesInFile / m_blockPages)
            damaged(m_file, Msg::WhyFreeList);
        seen[page] = true;
        pages.push_back(page);
        if (take && !take(page))
            break;
        page = get32(read(page)->data() + kNodeLink);
    }
    return pages;
}

void MdxPager::checkFreeList()
{
    // The walk is made only for its exceptions; the flag stays false if it throws.
    freePages();
    m_freeListChecked = true;
}

void MdxPager::writeHeaderCounts(uint32_t pages)
{
    uint8_t counts[8];
    put32(counts, pages);
    put32(counts + 4, m_freeList);
    m_file.writeAt(kHeaderPagesInFile, counts, sizeof counts);
    // Set last, so a failed write leaves the remembered count unchanged.
    m_pagesOnDisk = pages;
}

void MdxPager::clearCache()
{
    m_cache.clear();
    m_open.clear(); // the file holds every change made to them
}

void MdxPager::reset(uint32_t pagesInFile, uint32_t freeList)
{
    m_pagesInFile = m_pagesOnDisk = pagesInFile;
    m_freeList = freeList;
    // A list that is not empty must be checked and verified again. The header pages and the
    // opening counter are kept.
    m_freeListChecked = m_freeListVerified = freeList == 0;
    clearCache();
}

} // namespace engine::mdx
