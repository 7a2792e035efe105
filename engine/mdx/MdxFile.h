// SPDX-License-Identifier: MIT
// The production index (.MDX) of a table: its tags, each a B-tree of (key, record number) in
// 512-byte pages. Opens and validates the file, walks a tag in order, and keeps every tag right
// as records are added, changed and emptied. Record images are in the table's own code page
// (keys are made from the stored bytes). The file format is described in MdxFormat.h.
#pragma once

#include "dbf/DbfLayout.h"
#include "io/File.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct MdxTagInfo {
    std::string name;       // as stored (upper case)
    std::string expression; // as stored
    char keyType = 'C';     // 'C', 'N' or 'D'
    uint16_t keyLength = 0;
    bool descending = false;
    bool unique = false;
    bool evaluable = true;  // false when the expression is beyond the evaluator: reads only
};

// Walks one tag from its first to its last entry, one record number at a time, reading the
// pages it needs as it goes (a stack of (page, slot) from the root, since leaves are not linked).
class MdxTagWalker {
public:
    virtual ~MdxTagWalker() = default;
    // The next record number in tag order; false at the end. Throws EngineError (CVE_E_CORRUPT)
    // on a damaged tree (page out of range, cycle, more entries than the file can hold).
    virtual bool next(uint32_t &recno) = 0;
    // Up to max next record numbers into out, the same as as many calls of next(); how many
    // were given (0 at the end). A walk of a whole tag calls this once a leaf instead of once an
    // entry. Damage throws as next() does; the numbers of that call are then lost.
    virtual size_t nextRecords(uint32_t *out, size_t max)
    {
        size_t n = 0;
        while (n < max && next(out[n]))
            ++n;
        return n;
    }
    // The key of the entry that next() (or nextRecords(), its last) returned last (keyLength
    // bytes as stored).
    virtual const std::string &key() const = 0;
};

class MdxFile {
public:
    virtual ~MdxFile() = default;

    // Opens and validates the index beside a table. Throws EngineError (CVE_E_CORRUPT, file named)
    // for a damaged header, a tag table or tag header out of range, an index naming another table
    // (first 8 characters, case-blind), or key/item lengths that do not fit a page. The trees and
    // the free list are not read here: damage there is met by a walk, a change or check(), and
    // rebuild() still makes every tag again from its header (its key expression) and the records.
    static std::unique_ptr<MdxFile> open(std::unique_ptr<File> file, const DbfLayout &layout);

    // A new production index in an empty file, one empty tag per spec, written as dBase writes
    // them (tag names upper-cased, 1024-byte blocks, the table's language driver in byte 31).
    struct TagSpec {
        std::string name;
        std::string expression;
        bool descending = false;
        bool unique = false;
    };
    static std::unique_ptr<MdxFile> create(std::unique_ptr<File> file, const DbfLayout &layout,
                                           const std::vector<TagSpec> &tags);

    virtual size_t tagCount() const = 0;
    virtual const MdxTagInfo &tag(size_t i) const = 0;
    // The tag named name without regard to case.
    virtual std::optional<size_t> findTag(const std::string &name) const = 0;

    // A walk of the tag in order. An entry naming a record above records (the table's record
    // count, when the caller knows it) is damage: the walker throws CVE_E_CORRUPT naming the file.
    virtual std::unique_ptr<MdxTagWalker> walk(size_t tag, uint32_t records) = 0;
    std::unique_ptr<MdxTagWalker> walk(size_t tag) { return walk(tag, UINT32_MAX); }

    // The key of a record image for a tag, keyLength bytes as stored in the tree.
    // Throws EngineError (CVE_E_EXPRESSION, expression named) when the tag is not evaluable.
    virtual std::string makeKey(size_t tag, const uint8_t *record) const = 0;
    // Tag order of two (key, record number) entries: negative, zero or positive. Equal keys
    // are ordered by record number; a descending tag reverses the key comparison only.
    virtual int compare(size_t tag, const std::string &keyA, uint32_t recA,
                        const std::string &keyB, uint32_t recB) const = 0;

    // Whether the tag holds an entry with this key (a deleted record's entry counts, as dBase
    // keeps it until the table is packed). Throws CVE_E_CORRUPT on a damaged tree.
    virtual bool containsKey(size_t tag, const std::string &key) = 0;

    // Keeping every tag right. Each touches O(log n) pages of each tag. A tag that cannot be
    // evaluated makes every change fail with CVE_E_EXPRESSION before anything is written; so does
    // damage met on the way (CVE_E_CORRUPT, file named): a page out of range or on a tag header,
    // and a free list that is invalid or holds a block in use (a tag header or a node). The free
    // list is verified once after each reading of the header, before the first change while it
    // is not empty: its blocks against the tag headers and every tree's blocks, found by reading
    // the inner nodes only; pages this object frees later are known to be out of every tree.
    virtual void insertRecord(uint32_t recno, const uint8_t *record) = 0;
    // The key for `tag` that the last insertRecord() built, handed over: a table that keeps its
    // rows in that tag's order places the new row by it without building it again.
    virtual std::string takeInsertedKey(size_t tag) = 0;
    virtual void updateRecord(uint32_t recno, const uint8_t *oldRecord, const uint8_t *newRecord) = 0;
    virtual void removeRecord(uint32_t recno, const uint8_t *record) = 0;
    // Every tag emptied (one empty root leaf each), the file cut back.
    virtual void empty() = 0;
    // True when the index is as empty() leaves it (apart from its dates and change counters):
    // emptying it again would change nothing that counts.
    virtual bool isEmpty() = 0;
    // Every tag rebuilt from the records that source hands out (record number, image), in
    // record-number order; deleted records are passed too and indexed as dBase does. The keys
    // are sorted in bounded memory (mdx/KeySort.h), a large table's in runs written to an unnamed
    // temporary file beside the index; a sort that cannot write them (CVE_E_IO, "Cannot sort the
    // index keys in a temporary file: ...") fails before the index is touched.
    using RecordSource = std::function<bool(uint32_t &recno, const uint8_t *&record)>;
    virtual void rebuild(const RecordSource &source) = 0;
    // The first disagreement between the tags and the records, or nothing when they agree; an
    // index that holds no tag at all is reported too.
    virtual std::optional<std::string> check(const RecordSource &source) = 0;

    // How to read every record again (a fresh RecordSource per call, record-number order). A
    // unique tag needs it when the record that holds a key changes its key or goes: another
    // record with that key (the lowest-numbered) then takes its place in the tag, as a rebuild
    // would put it. Without it such a key is left out until the next rebuild.
    virtual void setRecordScan(std::function<RecordSource()> scan) = 0;

    // While set, the caller holds the index's change lock for a run of changes (a batch), so no
    // other program changes the file: changes keep the cached pages and skip looking for other
    // programs' changes. Clearing it takes the file as it is now as the last look.
    virtual void setExclusive(bool exclusive) = 0;

    // True when another program changed the index since this object last read or wrote it.
    virtual bool changedOnDisk() = 0;
    // Forgets cached pages and re-reads the header and tags from the file.
    virtual void reload() = 0;
    virtual void sync() = 0;
    virtual File &file() = 0;
};

} // namespace engine
