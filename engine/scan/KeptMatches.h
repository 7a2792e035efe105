// SPDX-License-Identifier: MIT
// Copies of a title search's matches, taken whole from the scan's blocks, so that reading the
// matches back next (in tag order, far apart in the file) costs no read of the file. The first
// copies are kept in memory, those past it in a scratch file (SpillFile.h) that the pass writes
// in order and readers reach through a mapping: no match is read again from the table. The
// copies stand while the data file object serves what it served when they were taken
// (DbfFile::contentVersion): any write through it, or a dropped cache, retires them all.
#pragma once

#include "io/BulkMemory.h"
#include "scan/SpillFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class DbfFile;

namespace scan {

class KeptMatches
{
public:
    // At most this many bytes of copies are kept in memory, and at most kMaxSpillBytes more in
    // the scratch file; matches past both are read from the table.
    static constexpr size_t kMaxBytes = size_t(32) << 20;
    static constexpr size_t kMaxSpillBytes = size_t(1) << 30;

    // Sets the bytes kept in memory (tests make it small to reach the scratch file with a few
    // records); takes effect at the next start().
    void setMemoryBytes(size_t bytes) noexcept { m_memoryBytes = bytes; }
    // How many of the copies lie in the scratch file.
    size_t spilled() const noexcept { return m_recnos.size() - m_inMemory; }

    // Forgets the copies and starts keeping copies of dbf's records as it serves them now. The
    // memory of the copies before stays for these to fill: a search's memory taken afresh costs a
    // page fault and a clearing per page (17 MB of copies for 50 thousand matches).
    void start(const DbfFile &dbf);
    // Keeps a copy of record recno (image: the record's bytes as the file holds them). Records
    // are kept in ascending order of their numbers, as a sequential pass meets them; a lower or
    // equal number, and any past both limits (or when the scratch file fails), is ignored.
    void keep(uint32_t recno, const uint8_t *image);
    // Forgets the copies and releases their memory.
    void forget() noexcept;
    // How many copies are kept (stale ones included).
    size_t size() const noexcept { return m_recnos.size(); }

    // The order in which the copies will be read (a search's matches in tag order): reads in
    // that order find each copy without a lookup and fetch the next ones' bytes ahead (measured
    // at a million rows: the engine's common-word search 45 ms, 52 ms without). Numbers not kept are passed
    // over; reads in any other order are served as well (through the buckets).
    void expectReads(const std::vector<uint32_t> &recnos);

    // Copies record recno of dbf into image (the record length) when a copy of it stands, and
    // says whether it did.
    bool read(const DbfFile &dbf, uint32_t recno, uint8_t *image);
    // After a fresh read of record recno from the file: its copy, if one stands, takes the bytes.
    void refresh(const DbfFile &dbf, uint32_t recno, const uint8_t *image);

private:
    // The image of the copy of record recno, or nullptr when none stands.
    const uint8_t *find(const DbfFile &dbf, uint32_t recno);
    // The index of kept record recno among m_recnos, or SIZE_MAX.
    size_t indexOf(uint32_t recno);
    void makeBuckets();
    void fetchAhead() const noexcept;
    // Maps the scratch file for reading when copies lie in it; false when that fails (the
    // copies there are dropped then, and read from the table).
    bool mapSpill();
    const uint8_t *image(size_t index) const noexcept
    {
        if (index >= m_inMemory)
            return m_spillBytes + (index - m_inMemory) * m_length;
        return m_chunks[index / m_perChunk].get() + (index % m_perChunk) * m_length;
    }

    uint64_t m_version = 0; // of the data file object the copies were taken from; 0: none
    size_t m_length = 0;    // of a record
    // The kept numbers ascending; their images in chunks of kBulkBlockBytes (so keeping many
    // never moves the ones kept before).
    std::vector<uint32_t> m_recnos;
    std::vector<BulkBlock> m_chunks;
    size_t m_perChunk = 1;
    size_t m_memoryBytes = kMaxBytes;
    size_t m_memoryLimit = kMaxBytes; // m_memoryBytes as start() took it
    // The first m_inMemory copies lie in m_chunks, the rest in m_spill (mapped at m_spillBytes
    // once reads begin).
    size_t m_inMemory = 0;
    SpillFile m_spill;
    const uint8_t *m_spillBytes = nullptr;
    // Where to start looking for a number among the kept ones: entry b is the index of the first
    // kept number at or above b << m_shift (about one kept record per bucket, so a lookup costs
    // a step or two, not a binary search). Made at the first lookup after keeping; empty while
    // stale.
    std::vector<uint32_t> m_buckets;
    unsigned m_shift = 0;
    // The copies in the order expectReads() was given (number and index among m_recnos), where
    // each index stands in that order, and the place of the read expected next. Empty when
    // nothing is expected.
    struct ExpectedRead
    {
        uint32_t recno;
        uint32_t index;
    };
    std::vector<ExpectedRead> m_order;
    std::vector<uint32_t> m_place;
    size_t m_next = 0;
};

} // namespace scan
} // namespace engine
