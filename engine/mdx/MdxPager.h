// SPDX-License-Identifier: MIT
// Block I/O of an MDX file: reads blocks through a small cache (MdxBlockCache.h), writes them
// straight to the file, holds the blocks their one writer changes in place, and hands out and
// takes back blocks (free list first, else the end of the file), keeping the header's page count
// and free-list head (bytes 32-39) right. See MdxFormat.h.
#pragma once

#include "io/File.h"
#include "mdx/MdxBlockCache.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace engine::mdx {

class MdxPager
{
public:
    // The blocks the read cache holds.
    static constexpr size_t kCacheBlocks = 128;

    // A pager for file with blocks of blockPages pages; pagesInFile and freeList as the header
    // holds them (already validated by the caller). cacheBlocks 0 reads every block from the file.
    MdxPager(File &file, uint32_t blockPages, uint32_t pagesInFile, uint32_t freeList,
             size_t cacheBlocks = kCacheBlocks);

    uint32_t blockPages() const { return m_blockPages; }
    uint32_t blockBytes() const { return m_blockBytes; }
    uint32_t pagesInFile() const { return m_pagesInFile; }
    uint32_t freeList() const { return m_freeList; }

    // True when a whole block starting at page lies inside the file and after the tag table.
    bool inRange(uint32_t page) const;
    // The pages of the tags' headers, which no node may overlap.
    void setHeaderPages(std::vector<uint32_t> pages) { m_headerPages = std::move(pages); }
    const std::vector<uint32_t> &headerPages() const { return m_headerPages; }
    // True when a node may lie at page: in range, and its block overlaps no tag header.
    bool nodePage(uint32_t page) const;

    // The block at page (the caller checked inRange). Throws EngineError (CVE_E_CORRUPT,
    // "the file is shorter than its header says") when the file ends inside the block.
    Block read(uint32_t page);
    // Writes a block (blockBytes bytes) at page. A block at the end of the file is written
    // before the header counts it, so a crash in between leaves only unused bytes at the end.
    // Returns the block as the cache now holds it.
    Block write(uint32_t page, std::vector<uint8_t> block);
    // The same, when block differs from what the file holds at page only in the given parts:
    // only those reach the file (a key added at the end of a leaf changes a few bytes of it).
    struct Part
    {
        size_t offset;
        size_t length;
    };
    Block writeParts(uint32_t page, std::vector<uint8_t> block, std::initializer_list<Part> parts);

    // Blocks changed in place by their one writer (an edge leaf taking keys at its end, see
    // MdxEdgeLeaf.h), one for each tag at most. open() takes the pager's own copy of the block
    // at page, once, and returns the stamp that names this opening; openBytes() gives the bytes
    // to be changed and writeOpen() sends the changed parts to the file. An open page is out of
    // the cache: a read of it hands the bytes to the cache and closes it, as close() does, and a
    // write of the page (whole or in parts), a failed writeOpen(), a cleared cache or a reset
    // close it too.
    uint64_t open(uint32_t page);
    // Whether the opening stamp named is still open at page.
    bool isOpen(uint32_t page, uint64_t stamp) const;
    // The open block's bytes (blockBytes of them); nullptr when page is not open.
    uint8_t *openBytes(uint32_t page);
    void writeOpen(uint32_t page, std::initializer_list<Part> parts);
    void close(uint32_t page);

    // A block for a new node: the head of the free list (the header is updated first, so a
    // crash leaves the block unused rather than both free and in use), else a block at the end
    // of the file (counted once the caller writes it). Before the first block is taken from a
    // free list this pager did not build, the whole list is checked (in range, no cycle), and
    // no block it hands out overlaps a tag header. Whether the list holds a node in use is for
    // the index to verify (freePages(), markFreeListVerified()) before a change writes anything.
    // Throws CVE_E_CORRUPT ("the list of free pages is invalid", "... holds page %s, which is in
    // use").
    uint32_t allocate();
    // The pages of the free list, head first. Each page is handed to take (when given) before
    // its link is followed; take returns false to end the walk there. Throws CVE_E_CORRUPT ("the
    // list of free pages is invalid") for a page out of range or a cycle.
    std::vector<uint32_t> freePages(const std::function<bool(uint32_t)> &take = {});
    // Whether the free list is known to hold only blocks that are in no tree: it was verified
    // since the header was last read, or this pager built it (an empty list at the start, then
    // only blocks taken out of a tree).
    bool freeListVerified() const { return m_freeListVerified; }
    void markFreeListVerified() { m_freeListVerified = m_freeListChecked = true; }
    // Puts the block at page on the free list: the block is rewritten as a free block that
    // links to the old head, then the header points at it.
    void release(uint32_t page);

    // Forgets every cached and open block (another program may have written the file).
    void clearCache();
    // Takes new header values after a reload or a rewrite of the whole file.
    void reset(uint32_t pagesInFile, uint32_t freeList);

private:
    void writeHeaderCounts(uint32_t pages);
    // Caches a block just written at page and counts it in the header when it is new.
    Block keepWritten(uint32_t page, std::vector<uint8_t> block);
    // Writes the given parts of block (the bytes of the block at page) to the file.
    void writePartsOf(uint32_t page, const uint8_t *block, std::initializer_list<Part> parts);
    // Counts the block at page in the header when it is a new one at the end of the file.
    void countWhenNew(uint32_t page);
    void checkFreeList();

    File &m_file;
    uint32_t m_blockPages;
    uint32_t m_blockBytes;
    uint32_t m_pagesInFile;
    uint32_t m_freeList;
    uint32_t m_pagesOnDisk;          // the page count the header on disk holds
    bool m_freeListChecked = false;  // in range, no cycle
    bool m_freeListVerified = false; // and no block of it in use
    std::vector<uint32_t> m_headerPages;

    // The open block at page; nullptr when page is not open.
    std::vector<uint8_t> *findOpen(uint32_t page);
    void dropOpen(uint32_t page);

    MdxBlockCache m_cache;
    struct Open
    {
        uint32_t page;
        uint64_t stamp;
        std::vector<uint8_t> bytes; // the writer's
    };
    std::vector<Open> m_open;
    uint64_t m_openings = 0;
};

} // namespace engine::mdx
