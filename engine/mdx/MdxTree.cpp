// SPDX-License-Identifier: MIT
// One tag's B-tree in the MDX: search, insertion, removal, bulk load, walk and check (MdxTree.h).
#include "mdx/MdxTree.h"

#include "EngineError.h"
#include "mdx/LevelList.h"
#include "mdx/MdxFile.h"
#include "mdx/MdxFormat.h"
#include "mdx/MdxKey.h"
#include "mdx/MdxLeafRuns.h"

#include <algorithm>
#include <cstring>

namespace engine::mdx {

// Keeps the sorted tree of one index tag: leaves hold record numbers with their keys, and inner
// nodes hold child pages with the last key of each child but the right-most. Searches build a Path
// from the root to a leaf. insert() and remove() edit the nodes on that path, walk back up to mend
// separators and node sizes, and finish with writeHeader(). Code that moves between leaves with
// settle() needs m_scanBudget set first. m_edge and m_edgeBlock remember the right-most leaf, so
// that keys arriving in order skip the search.
MdxTree::MdxTree(std::shared_ptr<MdxPager> pager, File &file, TagShape shape, uint32_t headerPage,
                 const uint8_t *headerPrefix)
    : m_pagerOwner(std::move(pager)), m_pager(*m_pagerOwner), m_file(file),
      m_shape(std::move(shape)), m_headerPage(headerPage)
{
    std::memcpy(m_prefix, headerPrefix, sizeof m_prefix);
    m_root = get32(m_prefix + kTagRoot);
    m_pagesUsed = get32(m_prefix + kTagPagesUsed);
    // A leaf must keep room for the zero pointer after its last entry (files whose max-keys value
    // was computed as (block - 8) / item length leave none).
    m_leafLimit =
        std::min<uint16_t>(m_shape.maxKeys, maxKeysFor(m_pager.blockBytes(), m_shape.itemLength));
}

void MdxTree::damaged(Msg why, std::initializer_list<std::string_view> args) const
{
    EngineError error(Msg::DamagedIndex, {messageText(why, args)});
    error.with(Msg::CtxFile, m_file.name());
    throw error;
}

// A descending tag is turned round here and nowhere else, so the rest of the tree can treat
// smaller as "further left". Both strings must hold keyLength bytes.
int MdxTree::compareKeys(const std::string &a, const std::string &b) const
{
    const int c = mdx::compareKeys(m_shape.keyType, reinterpret_cast<const uint8_t *>(a.data()),
                                   reinterpret_cast<const uint8_t *>(b.data()), m_shape.keyLength);
    return m_shape.descending ? -c : c;
}

// Record numbers break ties and rise even in a descending tag: key B with record 9 comes before
// key A with record 2 there, but A with 2 comes before A with 9.
int MdxTree::compareEntries(const std::string &keyA, uint32_t recA, const std::string &keyB,
                            uint32_t recB) const
{
    const int c = compareKeys(keyA, keyB);
    if (c != 0)
        return c;
    return recA < recB ? -1 : (recA > recB ? 1 : 0);
}

void MdxTree::checkPage(uint32_t page) const
{
    if (!m_pager.nodePage(page))
        damaged(Msg::WhyPageRange, {m_shape.name, std::to_string(page)});
}

MdxTree::Node MdxTree::load(uint32_t page)
{
    checkPage(page);
    const Block block = m_pager.read(page);
    const uint8_t *b = block->data();
    const uint32_t blockBytes = m_pager.blockBytes();
    const uint32_t n = get32(b + kNodeCount);
    const uint32_t item = m_shape.itemLength;
    // The count comes from the file, so it is tested before any entry is read. The 64-bit product
    // keeps a huge count from wrapping round to a small size.
    if (n > m_shape.maxKeys || kNodeEntries + uint64_t(n) * item > blockBytes)
        damaged(Msg::WhyNodeCount, {std::to_string(page), m_shape.name});
    Node node;
    node.page = page;
    node.link = get32(b + kNodeLink);
    const size_t extraAt = kNodeEntries + size_t(n) * item;
    // The pointer behind the last entry tells the node kinds apart: an inner node keeps its extra
    // child there, a leaf has zero. A block with no room for that pointer is taken as a leaf.
    const uint32_t extra = extraAt + kNodePointerSize <= blockBytes ? get32(b + extraAt) : 0;
    node.leaf = extra == 0;
    node.ptr.reserve(n + 1);
    node.key.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *entry = b + kNodeEntries + size_t(i) * item;
        const uint32_t ptr = get32(entry);
        if (ptr == 0 && node.leaf)
            damaged(Msg::WhyRecordZero, {std::to_string(page), m_shape.name});
        if (ptr == 0)
            damaged(Msg::WhyPageRange, {m_shape.name, "0"});
        node.ptr.push_back(ptr);
        node.key.emplace_back(reinterpret_cast<const char *>(entry + kNodePointerSize),
                              m_shape.keyLength);
    }
    // From here on an inner node has one more pointer than keys: key[i] is the last key below
    // ptr[i], and the last child has no key in this node.
    if (!node.leaf)
        node.ptr.push_back(extra);
    return node;
}

void MdxTree::writeNode(const Node &node)
{
    std::vector<uint8_t> block(m_pager.blockBytes(), 0);
    const size_t n = node.keys();
    put32(block.data() + kNodeCount, static_cast<uint32_t>(n));
    put32(block.data() + kNodeLink, node.link);
    for (size_t i = 0; i < n; ++i) {
        uint8_t *entry = block.data() + kNodeEntries + i * m_shape.itemLength;
        put32(entry, node.ptr[i]);
        std::memcpy(entry + kNodePointerSize, node.key[i].data(), m_shape.keyLength);
    }
    if (!node.leaf)
        put32(block.data() + kNodeEntries + n * m_shape.itemLength, node.ptr[n]);
    m_pager.write(node.page, std::move(block));
}

bool MdxTree::fitsAtEdge(const std::string &key, uint32_t recno) const
{
    const Node *edge = m_edgeLeafOn ? m_edge.withRoom(m_pager, m_leafLimit) : nullptr;
    if (!edge)
        return false;
    const Node &leaf = *edge;
    if (leaf.keys() == 0)
        return leaf.page == m_root;
    // A unique tag takes the fast way only for a key above every key it holds.
    const int c = m_shape.unique ? compareKeys(leaf.key.back(), key)
                                 : compareEntries(leaf.key.back(), leaf.ptr.back(), key, recno);
    return c < 0;
}

void MdxTree::useEdgeLeaf(bool on)
{
    m_edgeLeafOn = on;
    m_edge.forget(m_pager);
}

// Marks a new change, so the next writeHeader() raises the change counter once. Further header
// writes leave the counter alone until this is called again.
void MdxTree::countChange()
{
    m_counted = false;
}

// True when writing the header again would change nothing: the change is counted, and root, page
// total and hints are as last written. This lets a run of appends to one leaf skip the header
// write.
bool MdxTree::headerWritten() const
{
    return m_headerWritten && m_counted && !m_rootMoved && m_writtenRoot == m_root &&
           m_writtenPagesUsed == m_pagesUsed;
}

void MdxTree::writeHeader()
{
    if (!m_counted) {
        // The counter is a single byte and goes from 255 back to 0.
        m_prefix[kTagChangeCounter] = static_cast<uint8_t>(m_prefix[kTagChangeCounter] + 1);
        m_counted = true;
    }
    put32(m_prefix + kTagRoot, m_root);
    put32(m_prefix + kTagPagesUsed, m_pagesUsed);
    const uint64_t at = uint64_t(m_headerPage) * kPageSize;
    m_file.writeAt(at, m_prefix, sizeof m_prefix);
    const uint8_t hasKeys = 1;
    m_file.writeAt(at + kTagHasKeys, &hasKeys, 1);
    if (m_rootMoved) {
        // The first-leaf and root hints some writers keep would now be stale.
        const uint8_t zeros[8] = {};
        m_file.writeAt(at + kTagFirstLeaf, zeros, sizeof zeros);
        m_rootMoved = false;
    }
    m_headerWritten = true;
    m_writtenRoot = m_root;
    m_writtenPagesUsed = m_pagesUsed;
}

uint32_t MdxTree::allocate()
{
    const uint32_t page = m_pager.allocate();
    m_pagesUsed += m_pager.blockPages();
    return page;
}

void MdxTree::release(uint32_t page)
{
    m_pager.release(page);
    // The total comes from the file and may be too low, so it stops at 0 instead of wrapping
    // round.
    m_pagesUsed = m_pagesUsed >= m_pager.blockPages() ? m_pagesUsed - m_pager.blockPages() : 0;
    // The freed page may be the one a first-leaf hint names. Setting this makes the next
    // writeHeader() clear the hints even if the root stayed where it was.
    m_rootMoved = true;
}

// The path to the first entry not below (key, recno) (or, when !byRecno, the first entry whose
// key is not below key). The leaf index may equal the leaf's count: the entry is then the first
// of a later leaf (settle() moves there).
MdxTree::Path MdxTree::lowerBound(const std::string &key, uint32_t recno, bool byRecno)
{
    Path path;
    uint32_t page = m_root;
    for (;;) {
        // Together with the check of the pages already on the path, this ends the descent in a
        // damaged file whose child pointers lead back up.
        if (path.size() >= kMaxDepth)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        for (const Step &s : path)
            if (s.node.page == page)
                damaged(Msg::WhyPageTwice, {m_shape.name, std::to_string(page)});
        Step step;
        step.node = load(page);
        const Node &node = step.node;
        if (node.leaf) {
            // Binary search for the first entry not below the target. With keys 10, 20, 30, a
            // search for 20 gives index 1 and a search for 35 gives 3, one past the end.
            size_t lo = 0, hi = node.keys();
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                const int c = byRecno ? compareEntries(node.key[mid], node.ptr[mid], key, recno)
                                      : compareKeys(node.key[mid], key);
                if (c < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            step.index = lo;
            path.push_back(std::move(step));
            return path;
        }
        // Finds the first child whose last key is not below key. With separators 10 and 20, key 15
        // leads to child 1, and key 25 passes both and leads to child 2, the right-most one
        // without a separator.
        const size_t n = node.keys();
        size_t lo = 0, hi = n;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (compareKeys(node.key[mid], key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (byRecno && lo < n && compareKeys(node.key[lo], key) == 0) {
            // Separators carry no record number: among children whose last key equals key, take
            // the first whose last entry is not below recno.
            size_t end = lo;
            while (end < n && compareKeys(node.key[end], key) == 0)
                ++end;
            // b starts at end, so the child after the run of equal separators can be chosen too,
            // as it may begin with the same key. With separators 7, 7, 9 and last records 5 and 12
            // in the first two children, key 7 with record 9 goes to child 1, and with record 20
            // to child 2.
            size_t a = lo, b = end;
            while (a < b) {
                const size_t mid = (a + b) / 2;
                if (lastRecno(node.ptr[mid]) < recno)
                    a = mid + 1;
                else
                    b = mid;
            }
            lo = a;
        }
        step.index = lo;
        page = node.ptr[lo];
        path.push_back(std::move(step));
    }
}

// The record number of the last entry below page (0 for an empty leaf).
uint32_t MdxTree::lastRecno(uint32_t page)
{
    // Follows the right-most child down. The fixed number of rounds ends the loop if damaged
    // pointers form a circle.
    for (size_t depth = 0; depth < kMaxDepth; ++depth) {
        const Node node = load(page);
        if (node.leaf)
            return node.keys() ? node.ptr.back() : 0;
        page = node.ptr.back();
    }
    damaged(Msg::WhyUnbalanced, {m_shape.name});
}

// Extends path from page down to the first leaf below it, with index 0 at each new step. The
// caller's path must already end at the parent of page.
void MdxTree::descendLeftmost(Path &path, uint32_t page)
{
    for (;;) {
        if (path.size() >= kMaxDepth)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        for (const Step &s : path)
            if (s.node.page == page)
                damaged(Msg::WhyPageTwice, {m_shape.name, std::to_string(page)});
        // Every page entered this way costs one from the budget. The check above sees only pages
        // on the current path, so the budget is what ends a scan in which a damaged file offers
        // the same subtree again and again.
        if (m_scanBudget == 0)
            damaged(Msg::WhyPageTwice, {m_shape.name, std::to_string(page)});
        --m_scanBudget;
        Step step;
        step.node = load(page);
        step.index = 0;
        // Taken before step is moved into the path, because its node must not be read afterwards.
        const bool leaf = step.node.leaf;
        page = leaf ? 0 : step.node.ptr[0];
        path.push_back(std::move(step));
        if (leaf)
            return;
    }
}

// Moves the path to the first entry of the next leaf; false after the last leaf.
bool MdxTree::nextLeaf(Path &path)
{
    path.pop_back();
    while (!path.empty()) {
        Step &s = path.back();
        // Counts pointers, not keys, so the right-most child of an inner node gets its turn as
        // well.
        if (++s.index < s.node.ptr.size()) {
            descendLeftmost(path, s.node.ptr[s.index]);
            return true;
        }
        path.pop_back();
    }
    return false;
}

bool MdxTree::settle(Path &path)
{
    // A loop, because the next leaf may itself be empty. When this returns false the path has been
    // emptied, and path.back() must not be used.
    while (path.back().index >= path.back().node.keys())
        if (!nextLeaf(path))
            return false;
    return true;
}

bool MdxTree::containsKey(const std::string &key)
{
    // Allows one visit for each block the file can hold, plus one descent: 400 pages in blocks of
    // 2 give 200 + kMaxDepth.
    m_scanBudget = m_pager.pagesInFile() / m_pager.blockPages() + kMaxDepth;
    Path path = lowerBound(key, 0, false);
    if (!settle(path))
        return false;
    const Step &s = path.back();
    return compareKeys(s.node.key[s.index], key) == 0;
}

// On true, path ends at the entry found. On false its contents mean nothing to the caller.
bool MdxTree::findExact(const std::string &key, uint32_t recno, Path &path)
{
    m_scanBudget = m_pager.pagesInFile() / m_pager.blockPages() + kMaxDepth;
    // The quick way trusts that equal keys are in order of record number. If the entry is not
    // where that order puts it, the slower scan below decides.
    path = lowerBound(key, recno, true);
    if (settle(path)) {
        const Step &s = path.back();
        if (s.node.ptr[s.index] == recno && compareKeys(s.node.key[s.index], key) == 0)
            return true;
    }
    // Equal keys written in insertion order (as some programs do): look through all of them.
    path = lowerBound(key, 0, false);
    while (settle(path)) {
        Step &s = path.back();
        if (compareKeys(s.node.key[s.index], key) != 0)
            return false;
        if (s.node.ptr[s.index] == recno)
            return true;
        // May step past the end of the leaf; settle() then moves on to the next one.
        ++s.index;
    }
    return false;
}

// Runs the searches of insert() and throws their results away. A damaged page on the way thus
// raises its error before anything has been written.
void MdxTree::probeInsert(const std::string &key, uint32_t recno)
{
    if (fitsAtEdge(key, recno))
        return;
    if (m_shape.unique)
        containsKey(key);
    lowerBound(key, recno, true);
}

// The counterpart for remove(): the search alone, for the errors it may throw. Whether the entry
// exists is not reported.
void MdxTree::probeRemove(const std::string &key, uint32_t recno)
{
    Path path;
    findExact(key, recno, path);
}

bool MdxTree::insert(const std::string &key, uint32_t recno)
{
    if (fitsAtEdge(key, recno)) {
        // What the search below would do for an entry after the last: the leaf takes it at its
        // end and no key above changes (the leaf is the last child all the way up).
        m_edge.append(m_pager, key, recno, m_shape.keyLength, m_shape.itemLength);
        // The header changes only when this change has not been counted yet.
        if (!headerWritten())
            writeHeader();
        return true;
    }
    m_edge.forget(m_pager);
    if (m_shape.unique && containsKey(key))
        return false;
    Path path = lowerBound(key, recno, true);
    // Whether the entry lands in the right-most leaf (the last child at every level).
    bool atEdge = true;
    for (size_t level = 0; level + 1 < path.size(); ++level)
        atEdge = atEdge && path[level].index == path[level].node.keys();
    {
        Step &leafStep = path.back();
        Node &leaf = leafStep.node;
        leaf.ptr.insert(leaf.ptr.begin() + static_cast<ptrdiff_t>(leafStep.index), recno);
        leaf.key.insert(leaf.key.begin() + static_cast<ptrdiff_t>(leafStep.index), key);
    }
    // Walking up: each level takes the split of the level below, and the new last key when the
    // level below got one and is its right-most child.
    bool lastChanged = path.back().index + 1 == path.back().node.keys();
    bool sequential = lastChanged; // entries arrive at the right edge: split unevenly
    std::optional<std::pair<std::string, uint32_t>> split; // (last key of left half, right page)
    std::vector<Node> shrunk;
    for (size_t level = path.size(); level-- > 0;) {
        Node &node = path[level].node;
        bool changed = level + 1 == path.size();
        if (!changed) {
            const size_t i = path[level].index;
            if (split) {
                node.key.insert(node.key.begin() + static_cast<ptrdiff_t>(i), split->first);
                node.ptr.insert(node.ptr.begin() + static_cast<ptrdiff_t>(i) + 1, split->second);
                sequential = i + 1 == node.keys();
                if (lastChanged && i + 1 < node.keys()) {
                    node.key[i + 1] = key;
                    lastChanged = false;
                }
                split.reset();
                changed = true;
            } else if (lastChanged && i < node.keys()) {
                node.key[i] = key;
                lastChanged = false;
                changed = true;
            }
        }
        if (!changed) {
            if (!lastChanged)
                break;
            continue;
        }
        const size_t limit = node.leaf ? m_leafLimit : m_leafLimit - 1u;
        if (node.keys() <= limit) {
            writeNode(node);
            if (node.leaf && atEdge)
                m_edge.keep(m_pager, node);
            if (!lastChanged)
                break;
            continue;
        }
        const size_t n = node.keys();
        Node right;
        right.leaf = node.leaf;
        right.link = node.page;
        std::string separator;
        if (node.leaf) {
            const size_t h = sequential ? n - 1 : (n + 1) / 2;
            right.ptr.assign(node.ptr.begin() + static_cast<ptrdiff_t>(h), node.ptr.end());
            right.key.assign(node.key.begin() + static_cast<ptrdiff_t>(h), node.key.end());
            node.ptr.resize(h);
            node.key.resize(h);
            separator = node.key.back();
        } else {
            const size_t h = sequential ? n - 1 : (n + 1) / 2;
            right.ptr.assign(node.ptr.begin() + static_cast<ptrdiff_t>(h), node.ptr.end());
            right.key.assign(node.key.begin() + static_cast<ptrdiff_t>(h), node.key.end());
            separator = node.key[h - 1];
            node.ptr.resize(h);
            node.key.resize(h - 1);
        }
        right.page = allocate();
        writeNode(right);
        split.emplace(std::move(separator), right.page);
        shrunk.push_back(node);
    }
    if (split) {
        Node root;
        root.leaf = false;
        root.page = allocate();
        root.link = split->second;
        root.ptr = {m_root, split->second};
        root.key = {split->first};
        writeNode(root);
        m_root = root.page;
        m_rootMoved = true;
    }
    writeHeader();
    for (auto it = shrunk.rbegin(); it != shrunk.rend(); ++it)
        writeNode(*it);
    return true;
}

bool MdxTree::remove(const std::string &key, uint32_t recno)
{
    m_edge.forget(m_pager);
    Path path;
    if (!findExact(key, recno, path))
        return false;
    Node &leaf = path.back().node;
    const size_t pos = path.back().index;
    leaf.ptr.erase(leaf.ptr.begin() + static_cast<ptrdiff_t>(pos));
    leaf.key.erase(leaf.key.begin() + static_cast<ptrdiff_t>(pos));
    if (leaf.keys() > 0 || path.size() == 1) {
        writeNode(leaf);
        if (pos == leaf.keys() && pos > 0)
            propagateLast(path, path.size() - 1, leaf.key.back());
    } else {
        const uint32_t emptied = leaf.page;
        removeChild(path, path.size() - 2);
        release(emptied);
    }
    writeHeader();
    return true;
}

// The node at level got a new last key: the nearest ancestor that holds it as a separator
// takes it.
void MdxTree::propagateLast(Path &path, size_t level, const std::string &last)
{
    // An index equal to the key count means the path used the right-most child, which has no
    // separator there, so the search goes one level up. If no level has one, the key is the last
    // of the whole tree and there is nothing to change.
    for (size_t j = level; j-- > 0;) {
        Node &parent = path[j].node;
        const size_t i = path[j].index;
        if (i < parent.keys()) {
            parent.key[i] = last;
            writeNode(parent);
            return;
        }
    }
}

// The inner node at level loses its child path[level].index (already emptied and about to be
// freed by the caller).
void MdxTree::removeChild(Path &path, size_t level)
{
    Node &node = path[level].node;
    const size_t i = path[level].index;
    if (node.keys() == 0) {
        // Its only child goes, so the node empties too.
        if (level == 0) {
            // The tree has lost its last entry: the root keeps its page and becomes an empty leaf,
            // with no pointers left.
            node.leaf = true;
            node.ptr.clear();
            writeNode(node);
            return;
        }
        const uint32_t emptied = node.page;
        // The emptying moves up level by level, and each node's page is freed after its own parent
        // has dropped it.
        removeChild(path, level - 1);
        release(emptied);
        return;
    }
    std::optional<std::string> newLast;
    // Children A, B, C with keys 5, 9 lose B by dropping pointer 1 and key 9, which leaves A, C
    // with key 5.
    if (i < node.keys()) {
        node.key.erase(node.key.begin() + static_cast<ptrdiff_t>(i));
        node.ptr.erase(node.ptr.begin() + static_cast<ptrdiff_t>(i));
    } else {
        // The right-most child had no key of its own. The separator before it now names the last
        // key of the whole node and is handed to the ancestors.
        newLast = node.key.back();
        node.key.pop_back();
        node.ptr.pop_back();
    }
    writeNode(node);
    if (newLast)
        propagateLast(path, level, *newLast);
    if (node.keys() == 0)
        fixSingleChild(path, level);
}

// The inner node at level has one child left: it joins a sibling, or takes one child from a
// full sibling; the root instead hands its place to its child.
void MdxTree::fixSingleChild(Path &path, size_t level)
{
    Node &x = path[level].node;
    const uint32_t child = x.ptr[0];
    if (level == 0) {
        const uint32_t oldRoot = x.page;
        // The header names the new root before the old one is freed. The writeHeader() at the end
        // of remove() then stores the lower page total.
        m_root = child;
        m_rootMoved = true;
        writeHeader();
        release(oldRoot);
        return;
    }
    Node &parent = path[level - 1].node;
    const size_t i = path[level - 1].index;
    const size_t limit = m_leafLimit - 1u;
    if (parent.keys() == 0)
        return; // a one-child parent from another writer: leave the chain as it is
    if (i > 0) {
        Node sibling = load(parent.ptr[i - 1]);
        // A sibling of an inner node must be an inner node too, or the leaves would lie at
        // different depths.
        if (sibling.leaf)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        // The separator between the two nodes comes down as the key of the sibling's last child. S
        // with children A, B and key 3, next to X with child C under parent keys 6, 9, becomes A,
        // B, C with keys 3, 6. The parent keeps key 9, now the last key of S.
        if (sibling.keys() + 1 <= limit) {
            sibling.key.push_back(parent.key[i - 1]);
            sibling.ptr.push_back(child);
            writeNode(sibling);
            parent.key.erase(parent.key.begin() + static_cast<ptrdiff_t>(i) - 1);
            parent.ptr.erase(parent.ptr.begin() + static_cast<ptrdiff_t>(i));
            path[level - 1].index = i - 1;
            writeNode(parent);
            release(x.page);
            // The parent has lost a child and may be down to one itself, so the repair can climb
            // as far as the root and make the tree lower.
            if (parent.keys() == 0)
                fixSingleChild(path, level - 1);
        } else {
            // The sibling is full and gives up its last child. S with A, B, C and keys 3, 6 under
            // parent key 9 keeps A, B with key 3; x gets C and its own child with key 9; the
            // parent's key becomes 6.
            const uint32_t moved = sibling.ptr.back();
            const std::string movedLast = parent.key[i - 1];
            sibling.ptr.pop_back();
            const std::string siblingLast = sibling.key.back();
            sibling.key.pop_back();
            x.ptr = {moved, child};
            x.key = {movedLast};
            // x is written before the sibling shrinks, so the moved child is for a moment listed
            // twice in the file, not missing from it.
            writeNode(x);
            writeNode(sibling);
            parent.key[i - 1] = siblingLast;
            writeNode(parent);
        }
        return;
    }
    // x is the first child, so its neighbour is on the right. The parent has at least one key at
    // this point, so ptr[1] exists.
    Node sibling = load(parent.ptr[1]);
    if (sibling.leaf)
        damaged(Msg::WhyUnbalanced, {m_shape.name});
    if (sibling.keys() + 1 <= limit) {
        // parent.key[0] is the last key below x, and so of the child that moves in at the front.
        // The sibling's own separator stays in the parent unchanged.
        sibling.key.insert(sibling.key.begin(), parent.key[0]);
        sibling.ptr.insert(sibling.ptr.begin(), child);
        writeNode(sibling);
        parent.key.erase(parent.key.begin());
        parent.ptr.erase(parent.ptr.begin());
        writeNode(parent);
        release(x.page);
        if (parent.keys() == 0)
            fixSingleChild(path, level - 1);
    } else {
        // The mirror case: with parent key 4 and a sibling D, E, F with keys 6, 8, x gets its
        // child and D with key 4, the sibling keeps E, F with key 8, and the parent's key becomes
        // 6.
        const uint32_t moved = sibling.ptr.front();
        const std::string movedLast = sibling.key.front();
        sibling.ptr.erase(sibling.ptr.begin());
        sibling.key.erase(sibling.key.begin());
        x.ptr = {child, moved};
        x.key = {parent.key[0]};
        writeNode(x);
        writeNode(sibling);
        parent.key[0] = movedLast;
        writeNode(parent);
    }
}

void MdxTree::bulkLoad(const EntryFeed &feed, std::vector<uint8_t> &headerBlock, const std::string &spillFolder,
                       size_t levelBytes)
{
    m_edge.forget(m_pager);
    m_pagesUsed = 0;
    const size_t length = m_shape.keyLength;
    auto level = std::make_unique<LevelList>(length, spillFolder, levelBytes);
    const std::string none(length, '\0'); // the last key of an empty leaf, which no level reads
    size_t count = 0;
    const uint8_t *key = nullptr;
    uint32_t recno = 0;
    bool more = feed(key, recno);
    do {
        Node leaf;
        leaf.page = allocate();
        for (size_t i = 0; i < m_leafLimit && more; ++i, ++count) {
            leaf.ptr.push_back(recno);
            leaf.key.emplace_back(reinterpret_cast<const char *>(key), length);
            more = feed(key, recno);
        }
        writeNode(leaf);
        const std::string &last = leaf.keys() ? leaf.key.back() : none;
        level->push(leaf.page, reinterpret_cast<const uint8_t *>(last.data()));
    } while (more);

    // Inner levels: leafLimit children (leafLimit - 1 keys) a node; a last node with a single
    // child borrows one from the node before it.
    while (level->size() > 1) {
        const size_t n = level->size();
        const size_t limit = m_leafLimit;
        const size_t groups = (n + limit - 1) / limit;
        const size_t rest = n - (groups - 1) * limit;
        auto children = [&](size_t g) -> size_t {
            if (groups > 1 && rest == 1 && g + 2 >= groups)
                return g + 1 == groups ? 2 : limit - 1;
            return g + 1 < groups ? limit : rest;
        };
        auto above = std::make_unique<LevelList>(length, spillFolder, levelBytes);
        for (size_t g = 0; g < groups; ++g) {
            Node node;
            node.leaf = false;
            node.page = allocate();
            const size_t size = children(g);
            const uint8_t *last = nullptr;
            for (size_t i = 0; i < size; ++i) {
                uint32_t page = 0;
                level->next(page, last);
                node.ptr.push_back(page);
                if (i + 1 < size)
                    node.key.emplace_back(reinterpret_cast<const char *>(last), length);
            }
            writeNode(node);
            above->push(node.page, last);
        }
        level = std::move(above);
    }
    const uint8_t *last = nullptr;
    level->next(m_root, last);
    m_prefix[kTagChangeCounter] = static_cast<uint8_t>(m_prefix[kTagChangeCounter] + 1);
    m_counted = true;
    put32(m_prefix + kTagRoot, m_root);
    put32(m_prefix + kTagPagesUsed, m_pagesUsed);
    std::memcpy(headerBlock.data(), m_prefix, sizeof m_prefix);
    headerBlock[kTagHasKeys] = count ? 1 : 0;
    std::fill(headerBlock.begin() + kTagFirstLeaf, headerBlock.begin() + kTagFirstLeaf + 8, 0);
    m_pager.write(m_headerPage, headerBlock);
    m_headerWritten = false; // it says no key is held when the tag is empty
}

void MdxTree::markNodes(std::vector<bool> &pages)
{
    const uint32_t blockPages = m_pager.blockPages();
    auto mark = [&](uint32_t page) {
        checkPage(page);
        for (uint32_t p = page; p < page + blockPages; ++p) {
            if (pages[p])
                damaged(Msg::WhyPageTwice, {m_shape.name, std::to_string(page)});
            pages[p] = true;
        }
    };
    size_t leafDepth = 0;
    for (uint32_t page = m_root;; ++leafDepth) {
        if (leafDepth >= kMaxDepth)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        const Node node = load(page);
        if (node.leaf)
            break;
        page = node.ptr.front();
    }
    mark(m_root);
    std::vector<std::pair<uint32_t, size_t>> inner; // (page, depth) of nodes still to read
    if (leafDepth > 0)
        inner.emplace_back(m_root, 0);
    while (!inner.empty()) {
        const auto [page, depth] = inner.back();
        inner.pop_back();
        const Node node = load(page);
        if (node.leaf)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        for (uint32_t child : node.ptr) {
            mark(child);
            if (depth + 1 < leafDepth)
                inner.emplace_back(child, depth + 1);
        }
    }
}

// Calls visit for each entry in tree order. Broken structure throws, while a separator that
// differs from its child's last key is only reported: the result is the page of the first such
// node. Pages already marked in pagesSeen count as used twice, so one vector passed for several
// tags also finds pages they share.
std::optional<uint32_t> MdxTree::verify(const std::function<void(const uint8_t *, uint32_t)> &visit,
                                        std::vector<bool> &pagesSeen)
{
    std::optional<size_t> leafDepth;
    std::string last;
    return verifyNode(m_root, 0, leafDepth, last, visit, pagesSeen);
}

std::optional<uint32_t> MdxTree::verifyNode(
    uint32_t page, size_t depth, std::optional<size_t> &leafDepth, std::string &lastKey,
    const std::function<void(const uint8_t *, uint32_t)> &visit, std::vector<bool> &pagesSeen)
{
    if (depth >= kMaxDepth)
        damaged(Msg::WhyUnbalanced, {m_shape.name});
    checkPage(page);
    if (page < pagesSeen.size()) {
        if (pagesSeen[page])
            damaged(Msg::WhyPageTwice, {m_shape.name, std::to_string(page)});
        pagesSeen[page] = true;
    }
    const Node node = load(page);
    if (node.leaf) {
        // The first leaf sets the depth that all later leaves must have.
        if (leafDepth && *leafDepth != depth)
            damaged(Msg::WhyUnbalanced, {m_shape.name});
        leafDepth = depth;
        for (size_t i = 0; i < node.keys(); ++i)
            visit(reinterpret_cast<const uint8_t *>(node.key[i].data()), node.ptr[i]);
        if (node.keys())
            lastKey = node.key.back();
        return std::nullopt;
    }
    std::optional<uint32_t> bad;
    for (size_t i = 0; i < node.ptr.size(); ++i) {
        std::string childLast;
        const std::optional<uint32_t> below =
            verifyNode(node.ptr[i], depth + 1, leafDepth, childLast, visit, pagesSeen);
        // Only the first bad page is kept, but the walk goes on, so visit still gets the remaining
        // entries.
        if (!bad && below)
            bad = below;
        // An empty childLast means that there are no entries below that child, so its separator
        // has nothing to be compared with.
        if (!bad && i < node.keys() && !childLast.empty() &&
            compareKeys(node.key[i], childLast) != 0)
            bad = page;
        if (!childLast.empty())
            lastKey = childLast;
    }
    return bad;
}

// The in-order walk: a stack of (block, next slot) from the root, every page entered at most
// once, so a damaged file costs at most one pass over its pages. Once the depth of the leaves is
// known, leaves are read in runs of blocks (MdxLeafRuns.h) instead of one by one through the
// pager's cache.
class MdxTreeWalker final : public MdxTagWalker
{
public:
    MdxTreeWalker(std::shared_ptr<MdxTree> tree, uint32_t records)
        : m_owner(std::move(tree)), m_tree(*m_owner), m_seen(m_tree.m_pager.pagesInFile(), false),
          m_runs(m_tree.m_file, m_tree.m_pager.blockBytes(), m_tree.m_pager.pagesInFile()),
          m_useRuns(MdxLeafRuns::allowed()), m_records(records)
    {
    }

    bool next(uint32_t &recno) override
    {
        if (!m_started) {
            m_started = true;
            push(m_tree.m_root);
        }
        const uint16_t item = m_tree.m_shape.itemLength;
        while (!m_stack.empty()) {
            Frame &top = m_stack.back();
            if (top.index >= top.count) {
                if (top.leaf && m_entry)
                    key(); // the key of the entry returned last outlives its leaf's block
                m_stack.pop_back();
                continue;
            }
            const uint8_t *entry = top.bytes + kNodeEntries + size_t(top.index) * item;
            ++top.index;
            if (top.leaf) {
                recno = recordOf(top, entry);
                // The key is copied only when asked for (most walks want the record numbers);
                // the leaf's frame holds its block until the next call.
                m_entry = entry;
                return true;
            }
            push(
                get32(entry)); // for an inner node the slot after the last entry is the extra child
        }
        return false;
    }

    size_t nextRecords(uint32_t *out, size_t max) override
    {
        const uint16_t item = m_tree.m_shape.itemLength;
        size_t n = 0;
        while (n < max) {
            // Standing in a leaf: as many of its entries as fit, in one go.
            if (!m_stack.empty() && m_stack.back().leaf && m_stack.back().index < m_stack.back().count) {
                Frame &top = m_stack.back();
                const size_t take = std::min<size_t>(top.count - top.index, max - n);
                const uint8_t *entry = top.bytes + kNodeEntries + size_t(top.index) * item;
                for (size_t i = 0; i < take; ++i, entry += item)
                    out[n++] = recordOf(top, entry);
                top.index += static_cast<uint32_t>(take);
                m_entry = entry - item;
                continue;
            }
            // Down to the next leaf (its first entry comes with it), or the end.
            if (!next(out[n]))
                break;
            ++n;
        }
        return n;
    }

    const std::string &key() const override
    {
        if (m_entry) {
            m_key.assign(reinterpret_cast<const char *>(m_entry + kNodePointerSize), m_tree.m_shape.keyLength);
            m_entry = nullptr;
        }
        return m_key;
    }

private:
    struct Frame
    {
        Block block;          // owns bytes
        const uint8_t *bytes; // the node's block
        uint32_t page;
        uint32_t count; // slots to visit: entries of a leaf, children of an inner node
        uint32_t index;
        bool leaf;
    };

    // The record number of a leaf's entry; 0 or one beyond the table is damage.
    uint32_t recordOf(const Frame &leaf, const uint8_t *entry) const
    {
        const uint32_t recno = get32(entry);
        if (recno == 0)
            m_tree.damaged(Msg::WhyRecordZero, {std::to_string(leaf.page), m_tree.m_shape.name});
        if (recno > m_records)
            m_tree.damaged(Msg::WhyRecordBeyond,
                           {std::to_string(leaf.page), m_tree.m_shape.name, std::to_string(recno)});
        return recno;
    }

    void push(uint32_t page)
    {
        const size_t depth = m_stack.size();
        if (depth >= MdxTree::kMaxDepth)
            m_tree.damaged(Msg::WhyUnbalanced, {m_tree.m_shape.name});
        m_tree.checkPage(page);
        if (page >= m_seen.size())
            m_seen.resize(page + 1, false);
        if (m_seen[page])
            m_tree.damaged(Msg::WhyPageTwice, {m_tree.m_shape.name, std::to_string(page)});
        m_seen[page] = true;
        Block block;
        const uint8_t *b = nullptr;
        if (m_useRuns && m_leafDepth && *m_leafDepth == depth)
            b = m_runs.block(page, block);
        if (!b) {
            block = m_tree.m_pager.read(page);
            b = block->data();
        }
        const uint32_t blockBytes = m_tree.m_pager.blockBytes();
        const uint32_t n = get32(b + kNodeCount);
        const uint16_t item = m_tree.m_shape.itemLength;
        if (n > m_tree.m_shape.maxKeys || kNodeEntries + uint64_t(n) * item > blockBytes)
            m_tree.damaged(Msg::WhyNodeCount, {std::to_string(page), m_tree.m_shape.name});
        const size_t extraAt = kNodeEntries + size_t(n) * item;
        const bool leaf = !(extraAt + kNodePointerSize <= blockBytes && get32(b + extraAt) != 0);
        if (leaf) {
            if (m_leafDepth && *m_leafDepth != depth)
                m_tree.damaged(Msg::WhyUnbalanced, {m_tree.m_shape.name});
            m_leafDepth = depth;
        }
        m_stack.push_back({std::move(block), b, page, leaf ? n : n + 1, 0, leaf});
    }

    std::shared_ptr<MdxTree> m_owner;
    MdxTree &m_tree;
    std::vector<bool> m_seen;
    std::vector<Frame> m_stack;
    MdxLeafRuns m_runs;
    bool m_useRuns;
    std::optional<size_t> m_leafDepth;
    // The entry next() returned last while its key is not copied yet.
    mutable const uint8_t *m_entry = nullptr;
    mutable std::string m_key;
    uint32_t m_records;
    bool m_started = false;
};

std::unique_ptr<MdxTagWalker> MdxTree::walker(std::shared_ptr<MdxTree> tree, uint32_t records)
{
    return std::make_unique<MdxTreeWalker>(std::move(tree), records);
}

} // namespace engine::mdx
