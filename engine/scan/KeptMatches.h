// SPDX-License-Identifier: MIT
// Copies of a title search's matches, taken whole from the scan's blocks, so that reading the
// matches back next (in tag order, far apart in the file) costs no read of the file. The copies
// stand while the data file object serves what it served when they were taken
// (DbfFile::contentVersion): any write through it, or a dropped cache, retires them all.
#pragma once

#include "io/BulkMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class DbfFile;

namespace scan {

class KeptMatches
{
public:
    // At most this many bytes of copies are kept; matches past them are read from the file.
    static constexpr size_t kMaxBytes = size_t(32) << 20;

    // Forgets the copies and starts keeping copies of dbf's records as it serves them now. The
    // memory of the copies before stays for these to fill: a search's memory taken afresh costs a
    // page fault and a clearing per page (17 MB of copies for 50 thousand matches).
    void start(const DbfFile &dbf);
    // Keeps a copy of record recno (image: the record's bytes as the file holds them). Records
    // are kept in ascending order of their numbers, as a sequential pass meets them; a lower or
    // equal number, and any past kMaxBytes of copies, is ignored.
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
    uint8_t *find(const DbfFile &dbf, uint32_t recno);
    // The index of kept record recno among m_recnos, or SIZE_MAX.
    size_t indexOf(uint32_t recno);
    void makeBuckets();
    void fetchAhead() const noexcept;
    uint8_t *image(size_t index) const noexcept
    {
        return m_chunks[index / m_perChunk].get() + (index % m_perChunk) * m_length;
    }

    uint64_t m_version = 0; // of the data file object the copies were taken from; 0: none
    size_t m_length = 0;    // of a record
    // The kept numbers ascending; their images in chunks of kBulkBlockBytes (so keeping many
    // never moves the ones kept before).
    std::vector<uint32_t> m_recnos;
    std::vector<BulkBlock> m_chunks;
    size_t m_perChunk = 1;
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
