// SPDX-License-Identifier: MIT
// One tag's B-tree: its header fields that change (root, pages used, change counter), ordered
// search, insertion with splits, deletion with separator upkeep and node merging, a packed bulk
// load, an in-order walk and a structural check. Pages come from the file's MdxPager.
//
// Invariants kept by every change (MdxFormat.h has the node layout):
//  - every leaf is at the same depth; an inner node has 1 to leafLimit - 1 keys (other readers
//    take a node holding max-keys entries for a leaf), a leaf 1 to leafLimit entries (only the
//    root may be an empty leaf);
//  - each inner key equals the last key of the subtree to its left;
//  - entries are in tag order, equal keys by record number (files written by other programs may
//    hold equal keys in insertion order; searches cope with both).
//
// Write order, so that a crash between two writes leaves a tree that opens and walks, and loses
// no entry (at worst some entries appear twice, which MdxFile::check reports):
//  - split: the new right-hand node first (at the end of the file, the header's page count
//    after it), then each parent up to the one that absorbs the new separator (or the new root,
//    then the tag header), and last the split nodes themselves, cut down to their left halves,
//    from the top down;
//  - deletion: the leaf, then the separators above it; a node that empties is first unlinked
//    from its parent and only then put on the free list; merging inner nodes writes the node
//    that receives a child before the node that gives it up.
#pragma once

#include "EngineError.h"
#include "mdx/MdxEdgeLeaf.h"
#include "mdx/MdxNode.h"
#include "mdx/MdxPager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class MdxTagWalker;
}

namespace engine::mdx {

struct TagShape
{
    std::string name; // for messages
    char keyType = 'C';
    uint16_t keyLength = 0;
    uint16_t itemLength = 0;
    uint16_t maxKeys = 0;
    bool descending = false;
    bool unique = false; // 0x40: a second equal key is left out; 0x20 (distinct) likewise here
};

class MdxTree
{
public:
    // headerPrefix: the first 24 bytes of the tag header as read (root, pages used, counter ...).
    MdxTree(std::shared_ptr<MdxPager> pager, File &file, TagShape shape, uint32_t headerPage,
            const uint8_t *headerPrefix);

    const TagShape &shape() const { return m_shape; }
    uint32_t headerPage() const { return m_headerPage; }
    uint32_t root() const { return m_root; }

    // Order of two entries: negative, zero or positive (keys by the tag's direction).
    int compareEntries(const std::string &keyA, uint32_t recA, const std::string &keyB,
                       uint32_t recB) const;
    int compareKeys(const std::string &a, const std::string &b) const;

    // A walk over the tree as it is now. The walker shares the tree and its pager, so it stays
    // safe after the index reloads; after a change of the tree, start a new walk (an old one may
    // see the tree half old, half new, or report a damaged tree). An entry naming a record above
    // records is damage.
    static std::unique_ptr<MdxTagWalker> walker(std::shared_ptr<MdxTree> tree, uint32_t records);

    // True when an entry with this key is in the tree.
    bool containsKey(const std::string &key);
    // Adds (key, recno) in order; a unique tag leaves an already present key alone (false).
    bool insert(const std::string &key, uint32_t recno);
    // Removes (key, recno); false when it is not in the tree.
    bool remove(const std::string &key, uint32_t recno);
    // The searches insert and remove start with, without writing: a damaged page on the way
    // throws here, before any tag of a change is written.
    void probeInsert(const std::string &key, uint32_t recno);
    void probeRemove(const std::string &key, uint32_t recno);

    // Replaces the tree by a packed one built from entries already in tag order, which feed
    // hands out one at a time (keyLength bytes of key, valid until its next call) until it
    // returns false; nodes and the header block are written at pages from the pager, the leaves
    // as their entries come. headerBlock is the tag header to write back, with its tree fields
    // updated. Each level's list of nodes holds at most about levelBytes in memory, the rest in a
    // temporary file in spillFolder (LevelList.h).
    using EntryFeed = std::function<bool(const uint8_t *&key, uint32_t &recno)>;
    void bulkLoad(const EntryFeed &feed, std::vector<uint8_t> &headerBlock, const std::string &spillFolder,
                  size_t levelBytes);

    // Walks the whole tree in order, checking its structure, and calls visit for every entry
    // (key bytes, record number). Returns the first inner key that is not the last key of its
    // left subtree as the page that holds it. Throws CVE_E_CORRUPT on a damaged tree.
    std::optional<uint32_t> verify(const std::function<void(const uint8_t *, uint32_t)> &visit,
                                   std::vector<bool> &pagesSeen);

    // Marks in pages (one flag per page of the file) every page of every block of the tree. Only
    // the inner nodes are read: the leaves are known from their parents (at the depth of the
    // left-most leaf), so this costs a small part of a walk. Throws CVE_E_CORRUPT for a page out
    // of range or on a tag header, a block met twice or overlapping one already marked (a cycle,
    // or a block shared with another tree), or an inner node where a leaf should be.
    void markNodes(std::vector<bool> &pages);

    // Counts one change: the change counter (tag header byte 20) goes up on the next header write.
    void countChange();

    // Whether insertions at the right edge go through the edge leaf (on unless a test compares
    // the plain search with it).
    void useEdgeLeaf(bool on);

private:
    using Node = MdxNode;
    struct Step
    {
        Node node;
        size_t index = 0; // leaf: entry; inner: child
    };
    using Path = std::vector<Step>;

    friend class MdxTreeWalker;

    [[noreturn]] void damaged(Msg why, std::initializer_list<std::string_view> args) const;
    void checkPage(uint32_t page) const;
    Node load(uint32_t page);
    void writeNode(const Node &node);
    // Whether (key, recno) goes at the end of the edge leaf, which has room for it: no search and
    // no other page is needed then.
    bool fitsAtEdge(const std::string &key, uint32_t recno) const;
    void writeHeader();
    // Whether the tag header as writeHeader() would write it now is what it wrote last.
    bool headerWritten() const;
    uint32_t allocate();
    void release(uint32_t page);

    Path lowerBound(const std::string &key, uint32_t recno, bool byRecno);
    void descendLeftmost(Path &path, uint32_t page);
    bool nextLeaf(Path &path);
    bool settle(Path &path);
    uint32_t lastRecno(uint32_t page);
    bool findExact(const std::string &key, uint32_t recno, Path &path);
    void propagateLast(Path &path, size_t level, const std::string &last);
    void removeChild(Path &path, size_t level);
    void fixSingleChild(Path &path, size_t level);

    std::optional<uint32_t> verifyNode(uint32_t page, size_t depth,
                                       std::optional<size_t> &leafDepth, std::string &lastKey,
                                       const std::function<void(const uint8_t *, uint32_t)> &visit,
                                       std::vector<bool> &pagesSeen);

    std::shared_ptr<MdxPager> m_pagerOwner;
    MdxPager &m_pager;
    File &m_file;
    TagShape m_shape;
    uint16_t m_leafLimit;
    uint32_t m_headerPage;
    uint8_t m_prefix[24];
    uint32_t m_root;
    uint32_t m_pagesUsed;
    bool m_counted = false;
    bool m_rootMoved = false;
    // What writeHeader() wrote last (the tag header holds nothing else that a change alters).
    bool m_headerWritten = false;
    uint32_t m_writtenRoot = 0;
    uint32_t m_writtenPagesUsed = 0;
    size_t m_scanBudget = 0;
    // The right-most leaf as the last insertion there left it (MdxEdgeLeaf.h). Any other
    // insertion (one that searches), removal or rebuild of this tree ends it.
    MdxEdgeLeaf m_edge;
    bool m_edgeLeafOn = true;

    static constexpr size_t kMaxDepth = 40;
};

} // namespace engine::mdx
