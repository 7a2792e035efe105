// SPDX-License-Identifier: MIT
// The row order: the live records of a table in the chosen order (a tag's, or physical order)
// as an array of record numbers, the lazy walk that fills it, the positions of records in it and
// the place a key goes. It reads the table only through its Source and takes no lock: the table
// holds the header lock whenever it asks the order to walk or to read keys. The order keeps no
// reference to its source (the table hands it to each call that reads), so it moves with the
// table that owns it.
//
// The array (OrderArray.h: blocks of record numbers under a tree of their sizes) holds every live
// record once the order is complete. For a tag, the walk of the tag
// fills it as far as the positions asked for (each record's deletion flag read as its entry is
// met) or, asked for everything, with one sequential pass over the deletion flags. A record met
// twice or beyond the table (an index that disagrees with the data) shows once or not at all.
// Changes of the table insert, move or erase entries at the place a binary search on (key,
// record number) finds, without walking again, each in time logarithmic in the row count.
#pragma once

#include "mdx/MdxFile.h"
#include "table/FunctionRef.h"
#include "table/OrderArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class RowOrder {
public:
    // What the order reads of its table. Each call may throw EngineError (a read failed, an
    // index is damaged, a key cannot be made).
    class Source {
    public:
        virtual ~Source() = default;
        // Physical records, deleted ones included.
        virtual uint32_t records() = 0;
        // Whether record recno (1 to records()) is live.
        virtual bool isLive(uint32_t recno) = 0;
        // Visits every record in record-number order with whether it is live, in one pass.
        virtual void visitRecords(FunctionRef<void(uint32_t recno, bool live)> visit) = 0;
        // A walk of tag; an entry naming a record above records is damage.
        virtual std::unique_ptr<MdxTagWalker> walk(size_t tag, uint32_t records) = 0;
        // The tag's key of record recno as it is now.
        virtual std::string keyOf(size_t tag, uint32_t recno) = 0;
        // Tag order of two (key, record number) entries, as MdxFile::compare.
        virtual int compare(size_t tag, const std::string &keyA, uint32_t recA, const std::string &keyB,
                            uint32_t recB) = 0;
    };

    // Orders of at most this many records are walked whole when they are made: a pass over so
    // few records costs no more than reading a screenful of rows one by one, which is what a
    // larger order reads at first whatever its size.
    static constexpr uint32_t kEagerRecords = 256;
    // walk()'s "everything".
    static constexpr uint64_t kAllRows = UINT64_MAX;

    // blockCapacity: entries per block of the array (tests give small blocks to cross their
    // boundaries with few records).
    explicit RowOrder(size_t blockCapacity = OrderArray::kBlockCapacity) : m_rows(blockCapacity) {}

    // The tag followed, or nothing for physical order. setTag() takes effect at the next
    // rebuild().
    std::optional<size_t> tag() const noexcept { return m_tag; }
    void setTag(std::optional<size_t> tag) noexcept { m_tag = tag; }

    // Starts the order again from the table as it is: physical order at once, a tag's order as
    // a new walk. walkAtOnce() then says whether the whole walk is due now (a small table).
    void rebuild(Source &source);
    bool walkAtOnce(Source &source);
    // Walks the tag on until the array holds more than want rows or the walk ends (everything
    // for kAllRows). A failed walk ends the walk (the next rebuild() starts it again) and throws.
    void walk(Source &source, uint64_t want);
    // Ends the walk where it stands, keeping the rows reached.
    void stopWalk() noexcept;
    // Whether the array holds every live record.
    bool complete() const noexcept { return m_walker == nullptr; }

    // The rows reached so far (iterated in order), and the row count as far as it is known: while
    // the walk goes on, the table's record count when that is more (an upper estimate). at() is
    // O(log rows).
    const OrderArray &rows() const noexcept { return m_rows; }
    uint64_t size() const noexcept { return m_rows.size(); }
    uint64_t estimatedSize(Source &source);
    uint32_t at(uint64_t position) const { return m_rows.at(position); }

    // Where record recno stands: by a binary search on key (the record's key in the tag), then
    // along the equal keys (O(log run) key reads); for physical order by record number; with no key, or when the index
    // disagrees with the data, by looking at every row. Nothing when it is not in the array.
    std::optional<uint64_t> find(Source &source, uint32_t recno, const std::string *key);
    // Where an entry (key, recno) goes in the tag's order, as the order would be without the row
    // at position without (a row about to move).
    uint64_t insertPosition(Source &source, uint32_t recno, const std::string &key,
                            std::optional<size_t> without = {});

    // A record added after the last one: its position (key: its key in the tag; unused in
    // physical order). Its key is remembered, so that records added in tag order find their
    // place without reading the last row back.
    uint64_t add(Source &source, uint32_t recno, std::string key);
    // A record whose key in the tag changed to key: moves its row from where it stood (oldRow,
    // nothing when it was not in the array, which then gains it) to where key goes; only the
    // rows in between shift. Returns where the row now stands.
    uint64_t rekey(Source &source, uint32_t recno, std::optional<uint64_t> oldRow, const std::string &key);
    void erase(uint64_t position);
    // The table was emptied.
    void clear() noexcept;
    // Forgets the key add() remembered (a record changed, or the order is read again).
    void forgetAddedKey() noexcept { m_addedKey.reset(); }

private:
    // Entries the whole walk takes from the walker at a time (a few leaves' worth).
    static constexpr size_t kWalkRun = 512;

    std::optional<size_t> m_tag;
    // The live records in order: all of them, or while m_walker is set, those the walk of the
    // tag has reached so far (m_seen marks the record numbers it met).
    OrderArray m_rows;
    std::unique_ptr<MdxTagWalker> m_walker;
    std::vector<bool> m_seen;
    // The tag's key of the record last added (record number, key).
    std::optional<std::pair<uint32_t, std::string>> m_addedKey;
};

} // namespace engine
