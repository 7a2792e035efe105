// SPDX-License-Identifier: MIT
// The leaves of a walk read in runs: a walk of a whole tag meets its leaves one after another,
// and a tree built in order (a rebuilt index) holds them in consecutive blocks, so one read of a
// run of blocks serves many leaves instead of one read of a block each. The run's length follows
// how many of its blocks the walk used (down to one block for leaves scattered over the file).
// Runs of one block are the plain version, which a test compares the runs with.
#pragma once

#include "io/File.h"
#include "mdx/MdxBlockCache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine::mdx {

class MdxLeafRuns
{
public:
    // Blocks of a run at most; the walk's first run is kFirstRunBlocks long.
    static constexpr uint32_t kMaxRunBlocks = 256;
    static constexpr uint32_t kFirstRunBlocks = 16;

    // Whether walks read their leaves in runs (on by default); tests turn it off to compare.
    static void allow(bool on) noexcept;
    static bool allowed() noexcept;

    // file: the index; blockBytes the size of a block; pagesInFile the file's length in pages.
    MdxLeafRuns(File &file, uint32_t blockBytes, uint32_t pagesInFile)
        : m_file(file), m_blockBytes(blockBytes), m_pagesInFile(pagesInFile)
    {
    }

    // The bytes of the block at page, from the run held or a new run read from page on; owner
    // keeps them alive. nullptr when the block does not lie whole in the file: the caller reads it
    // through the pager, which reports the damage.
    const uint8_t *block(uint32_t page, Block &owner);

private:
    File &m_file;
    uint32_t m_blockBytes;
    uint32_t m_pagesInFile;
    std::shared_ptr<std::vector<uint8_t>> m_run;
    uint32_t m_first = 0;       // the run's first page
    size_t m_bytes = 0;         // bytes of the run read
    uint32_t m_runBlocks = kFirstRunBlocks; // the next run's length in blocks
    uint32_t m_used = 0;        // blocks of the run held that the walk took
};

} // namespace engine::mdx
