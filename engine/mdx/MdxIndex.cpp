// SPDX-License-Identifier: MIT
// One production index file: its tags, each record's keys, and every change that keeps the tags
// right.
#include "mdx/MdxIndex.h"

#include "expr/ExprLexer.h"
#include "mdx/KeySort.h"
#include "mdx/MdxFormat.h"
#include "mdx/MdxKey.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>
#include <strings.h>

namespace engine {

using namespace mdx;

namespace {

// Changes only the bytes a to z, whatever the locale, so code-page bytes above 127 in a name pass
// through unaltered.
char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(std::string s)
{
    for (char &c : s)
        c = upperAscii(c);
    return s;
}

// A NUL-terminated text of at most size bytes.
std::string cString(const uint8_t *p, size_t size)
{
    const void *nul = std::memchr(p, 0, size);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) : size;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Writes three bytes of the local date, e.g. 5 March 2024 as 124, 3, 5. The year is a single byte,
// which reaches 255 in 2155 and wraps after that.
void putDate(uint8_t *p)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    p[0] = static_cast<uint8_t>(local.tm_year); // years since 1900, as dBase writes them
    p[1] = static_cast<uint8_t>(local.tm_mon + 1);
    p[2] = static_cast<uint8_t>(local.tm_mday);
}

// The folder of a file's name, where a rebuild's sort writes its runs.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 is the root folder itself, since substr(0, 0) would give an empty
    // path; "/data/T.MDX" gives "/data".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Expects a name already in upper case: lower-case letters are refused, so writeNew() converts
// before it asks. Digits may stand anywhere but first, and ten characters leave room for the NUL
// in the 11-byte slot field.
bool validTagName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxTagNameLength)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

} // namespace

// Does not return. The specific reason becomes the argument of the general damaged-index message
// and the file name is attached, so callers can use it as the last step of a failed test.
void MdxIndex::damaged(Msg why, std::initializer_list<std::string_view> args) const
{
    EngineError error(Msg::DamagedIndex, {messageText(why, args)});
    error.with(Msg::CtxFile, m_file->name());
    throw error;
}

// The snapshot is taken after load() because its size and the places it reads depend on the tags
// just loaded.
MdxIndex::MdxIndex(std::unique_ptr<File> file, const DbfLayout &layout)
    : m_file(std::move(file)), m_layout(layout)
{
    load();
    m_snapshot = snapshot();
}

// Works from the outside in: file header, then tag table, then each tag header, each checked
// before its numbers are used to find the next. Everything is gathered in locals, so when a reload
// throws, the object keeps the tags, pager and header it had.
void MdxIndex::load()
{
    const uint64_t size = m_file->size();
    std::vector<uint8_t> head(kTagTableEnd);
    // These 2048 bytes cover the header and the whole tag table, so the fixed header offsets used
    // below need no further length test.
    if (size < kTagTableEnd || m_file->readAt(0, head.data(), head.size()) != head.size())
        damaged(Msg::WhyShortHeader);
    // The two size fields must agree, e.g. 2 pages and 1024 bytes. The limit of 32 pages gives
    // 16384 bytes, which still fits the 16-bit field.
    const uint16_t blockPages = get16(&head[kHeaderBlockPages]);
    if (blockPages == 0 || blockPages > kMaxBlockPages ||
        get16(&head[kHeaderBlockBytes]) != blockPages * kPageSize)
        damaged(Msg::WhyBlockSize);
    // The count may be less than the file holds but not more: in a file of 5120 bytes a count of 8
    // (4096 bytes) passes and 12 (6144 bytes) is refused. The product is taken in 64 bits so that
    // a huge count cannot wrap to a small one.
    const uint32_t pagesInFile = get32(&head[kHeaderPagesInFile]);
    if (pagesInFile < kHeaderPages || uint64_t(pagesInFile) * kPageSize > size)
        damaged(Msg::WhyIndexTruncated);
    // With at most 47 tags the last slot starts at 544 + 46 x 32 = 2016 and ends at 2048, exactly
    // the end of head, so the slot pointers in the loop below stay inside it.
    const uint16_t tagCount = get16(&head[kHeaderTagsInUse]);
    if (tagCount > kMaxTags || head[kHeaderSlotLength] != kSlotLength)
        damaged(Msg::WhyTagTable);

    // The index names its table; dBase compares the first eight characters, ignoring case.
    std::string owner = cString(&head[kHeaderTableName], kHeaderTableNameSize);
    while (!owner.empty() && owner.back() == ' ')
        owner.pop_back();
    // An index that names no table is accepted. Names that differ only after the eighth character
    // match, as CUSTOMER1 and CUSTOMER2 do, while ORDER and ORDERS differ because the shorter one
    // ends inside the compared part.
    if (!owner.empty() &&
        strncasecmp(owner.c_str(), m_layout.baseName.c_str(), kComparedNameLength) != 0)
        damaged(Msg::WhyOtherTable, {owner});

    // Walkers share the pager and their tree, so both outlive a reload.
    // The free list is checked where it is used (verifyFreeList(), MdxPager::allocate()), so
    // that an index whose free list or trees are damaged still opens to be read and rebuilt.
    auto pager =
        std::make_shared<MdxPager>(*m_file, blockPages, pagesInFile, get32(&head[kHeaderFreeList]));

    std::vector<Tag> tags;
    for (size_t i = 0; i < tagCount; ++i) {
        const uint8_t *slot = &head[kFirstSlotOffset + i * kSlotLength];
        Tag tag;
        tag.info.name = cString(slot + kSlotName, kSlotNameSize);
        const std::string &name = tag.info.name;
        tag.headerPage = get32(slot + kSlotHeaderPage);
        // Tested before the read, so a wild page number is reported with the tag's name and not as
        // a truncated file.
        if (!pager->inRange(tag.headerPage))
            damaged(Msg::WhyTagHeader, {name});
        std::vector<uint8_t> header(pager->blockBytes());
        if (m_file->readAt(uint64_t(tag.headerPage) * kPageSize, header.data(), header.size()) !=
            header.size())
            damaged(Msg::WhyIndexTruncated);

        TagShape shape;
        shape.name = name;
        shape.keyType = static_cast<char>(header[kTagKeyType]);
        shape.keyLength = get16(&header[kTagKeyLength]);
        shape.maxKeys = get16(&header[kTagMaxKeys]);
        shape.itemLength = get16(&header[kTagItemLength]);
        const uint8_t format = header[kTagKeyFormat];
        shape.descending = format & kFormatDescending;
        // Either bit, 0x40 or 0x20, makes the tag unique here; the flag in byte 23 of the tag
        // header is not consulted.
        shape.unique = format & (kFormatUnique | kFormatDistinct);
        if (shape.keyType != 'C' && shape.keyType != 'N' && shape.keyType != 'D')
            damaged(Msg::WhyKeyType, {name});
        if (shape.keyLength == 0 ||
            (shape.keyType == 'N' && shape.keyLength != kNumericKeyLength) ||
            (shape.keyType == 'D' && shape.keyLength != kDateKeyLength))
            damaged(Msg::WhyKeyLength, {name});
        // The item must hold the record pointer and the key, and three items must fit beside the
        // node's 12 bytes of overhead. In a 1024-byte block the longest item is 337 bytes (12 + 3
        // x 337 = 1023), which also bounds character keys, for which the test above only excludes
        // zero.
        if (shape.itemLength < shape.keyLength + kNodePointerSize ||
            kNodeOverhead + 3u * shape.itemLength > pager->blockBytes())
            damaged(Msg::WhyItemLength, {name});
        // At least three keys a node (else no inner node could split), and all within a block.
        if (shape.maxKeys < 3 ||
            kNodeEntries + uint32_t(shape.maxKeys) * shape.itemLength > pager->blockBytes())
            damaged(Msg::WhyMaxKeys, {name});
        // The NUL has to lie within the field, otherwise cString() would take all 220 bytes and a
        // cut-off expression would pass for a whole one.
        if (!std::memchr(&header[kTagExpression], 0, kTagExpressionSize) ||
            header[kTagExpression] == 0)
            damaged(Msg::WhyExpressionText, {name});

        tag.info.expression = cString(&header[kTagExpression], kTagExpressionSize);
        tag.info.keyType = shape.keyType;
        tag.info.keyLength = shape.keyLength;
        tag.info.descending = shape.descending;
        tag.info.unique = shape.unique;

        // A tag whose key this engine cannot compute still walks; changes are refused.
        try {
            // Thrown into the catch just below, so a FOR clause, a key mismatch and a compile
            // error all end the same way, as a refusal stored with the tag.
            if (header[kTagForExists] == 1)
                throwExpressionError(tag.info.expression, Msg::ExprForClause);
            KeyExpression expression = KeyExpression::compile(tag.info.expression, m_layout);
            // Only character keys need their length compared, since the lengths of N and D keys
            // were already held to 12 and 8 above.
            if (expression.type() != shape.keyType ||
                (shape.keyType == 'C' && expression.keyLength() != shape.keyLength))
                throwExpressionError(tag.info.expression, Msg::ExprKeyMismatch);
            tag.expression.emplace(std::move(expression));
        } catch (EngineError &error) {
            error.with(Msg::CtxTag, name).with(Msg::CtxFile, m_file->name());
            // The error is kept, not passed on: makeKey(), requireWritable() and check() throw it
            // when the key is really needed. A tag thus has either an expression or a refusal.
            tag.refusal.emplace(error);
        }
        tag.info.evaluable = !tag.refusal;
        tag.tree = std::make_shared<MdxTree>(pager, *m_file, shape, tag.headerPage, header.data());
        // Each load makes new trees, so the setting last given to useEdgeLeaf() has to be handed
        // to them again.
        tag.tree->useEdgeLeaf(m_edgeLeaf);
        tags.push_back(std::move(tag));
    }
    std::vector<uint32_t> headerPages;
    for (const Tag &tag : tags)
        headerPages.push_back(tag.headerPage);
    // Can only be done after the loop, when the header page of every tag is known.
    pager->setHeaderPages(std::move(headerPages));
    // Nothing changes until the whole file has been read and checked.
    m_pager = std::move(pager);
    m_tags = std::move(tags);
    m_head = std::move(head);
}

// The layout depends only on the number of tags, e.g. two tags give 2048 + 2 x 24 + 8 = 2104
// bytes, so two snapshots of the same tags can be compared byte for byte. It costs one read for
// the header and tag table and one for each tag.
std::vector<uint8_t> MdxIndex::snapshot()
{
    // What another program's change alters: the header (page count, free list), the tag table,
    // each tag's root, page count and change counter, and the file size.
    std::vector<uint8_t> shot(kTagTableEnd + m_tags.size() * kTagPrefixSize + 8, 0);
    m_file->readAt(0, shot.data(), kTagTableEnd);
    for (size_t i = 0; i < m_tags.size(); ++i)
        m_file->readAt(uint64_t(m_tags[i].headerPage) * kPageSize,
                       &shot[kTagTableEnd + i * kTagPrefixSize], kTagPrefixSize);
    const uint64_t size = m_file->size();
    std::memcpy(&shot[shot.size() - 8], &size, sizeof size);
    return shot;
}

// Does not store the new snapshot, so the answer stays true until reload() or one of this object's
// own changes takes a fresh one.
bool MdxIndex::changedOnDisk()
{
    return snapshot() != m_snapshot;
}

// If load() throws, the old snapshot stays too, so the next refresh() still sees the change and
// tries again.
void MdxIndex::reload()
{
    load();
    m_snapshot = snapshot();
}

// The counted marks are cleared on the way in and on the way out, so each batch moves a tag's
// change counter anew.
void MdxIndex::setExclusive(bool exclusive)
{
    m_exclusive = exclusive;
    for (Tag &tag : m_tags)
        tag.counted = false;
    // Changes made during the batch took no snapshot; without this one they would look like
    // another program's work at the next refresh().
    if (!exclusive)
        m_snapshot = snapshot();
}

// Within a batch a tag's counter moves at its first change only, so a thousand inserts count once.
// Outside a batch counted is set back to false, and every change counts.
void MdxIndex::countChange(size_t tag)
{
    if (m_exclusive && m_tags[tag].counted)
        return;
    m_tags[tag].tree->countChange();
    m_tags[tag].counted = m_exclusive;
}

// Has to run before any tree is read or changed. A reload replaces m_pager and m_tags, so
// references into either must be taken after this call.
void MdxIndex::refresh()
{
    if (m_exclusive)
        return; // only this object changes the file: its cached pages are the file's
    if (changedOnDisk())
        reload();
    else
        m_pager->clearCache(); // writers that leave the counters alone still change nodes
}

// One tag that cannot be evaluated stops the change for all, because the others would move on
// while that one fell behind the table. It looks at the tags as last loaded; when a following
// refresh() brings in a refusal, the record changes meet it in makeKey(), still ahead of their
// first write.
void MdxIndex::requireWritable() const
{
    if (m_file->readOnly()) {
        EngineError error(Msg::ReadOnly);
        error.with(Msg::CtxFile, m_file->name());
        throw error;
    }
    for (const Tag &tag : m_tags)
        if (tag.refusal)
            throw *tag.refusal;
}

std::optional<size_t> MdxIndex::findTag(const std::string &name) const
{
    for (size_t i = 0; i < m_tags.size(); ++i)
        if (strcasecmp(m_tags[i].info.name.c_str(), name.c_str()) == 0)
            return i;
    return std::nullopt;
}

std::unique_ptr<MdxTagWalker> MdxIndex::walk(size_t tag, uint32_t records)
{
    return MdxTree::walker(m_tags[tag].tree, records);
}

void MdxIndex::verifyFreeList()
{
    if (m_pager->freeListVerified())
        return;
    // Every page in use first, then the list, each block checked before its link is followed
    // (a block in use holds no link to follow).
    const uint32_t blockPages = m_pager->blockPages();
    std::vector<bool> inUse(m_pager->pagesInFile(), false);
    for (const Tag &tag : m_tags)
        for (uint32_t p = tag.headerPage; p < tag.headerPage + blockPages; ++p)
            inUse[p] = true;
    for (const Tag &tag : m_tags)
        tag.tree->markNodes(inUse);
    // A block in use throws out of the walk before the list is marked as verified, so the next
    // change checks again instead of trusting it.
    m_pager->freePages([&](uint32_t page) {
        // Every page of the block is tested, not just its first, since a bad link may point
        // between blocks: with two-page blocks, a free block at page 7 overlaps one in use at page
        // 8.
        for (uint32_t p = page; p < page + blockPages; ++p)
            if (inUse[p])
                damaged(Msg::WhyFreePageInUse, {std::to_string(page)});
        return true;
    });
    // The mark belongs to the pager, and load() makes a new pager, so a reload brings the check
    // back.
    m_pager->markFreeListVerified();
}

// The refusal is tested first because a refused tag has no expression to evaluate. The result has
// the form the tree stores, so it can be compared with stored keys or passed to insert() and
// remove() directly.
std::string MdxIndex::makeKey(size_t tag, const uint8_t *record) const
{
    const Tag &t = m_tags[tag];
    if (t.refusal)
        throw *t.refusal;
    return encodeKey(t.expression->evaluate(record), t.info.keyLength);
}

int MdxIndex::compare(size_t tag, const std::string &keyA, uint32_t recA, const std::string &keyB,
                      uint32_t recB) const
{
    return m_tags[tag].tree->compareEntries(keyA, recA, keyB, recB);
}

bool MdxIndex::containsKey(size_t tag, const std::string &key)
{
    refresh();
    return m_tags[tag].tree->containsKey(key);
}

// Runs in three passes over the tags: build all keys, probe all trees, then write. Failures of the
// first two passes come before any tag has changed, so the tags stay in step. refresh() must
// precede verifyFreeList(), as it may replace the pager whose list is checked.
void MdxIndex::insertRecord(uint32_t recno, const uint8_t *record)
{
    requireWritable();
    refresh();
    verifyFreeList();
    // The keys go into a member so that takeInsertedKey() can hand them out afterwards.
    std::vector<std::string> &keys = m_keys;
    keys.resize(m_tags.size());
    for (size_t i = 0; i < m_tags.size(); ++i)
        keys[i] = makeKey(i, record);
    for (size_t i = 0; i < m_tags.size(); ++i)
        m_tags[i].tree->probeInsert(keys[i], recno);
    for (size_t i = 0; i < m_tags.size(); ++i) {
        countChange(i);
        m_tags[i].tree->insert(keys[i], recno);
    }
    // Takes this object's own writes into the snapshot; otherwise the next refresh() would take
    // them for another program's and reload.
    if (!m_exclusive)
        m_snapshot = snapshot();
}

// The key is moved out, so it can be taken once per insert. An index beyond the stored keys, as
// before the first insert, gives an empty string.
std::string MdxIndex::takeInsertedKey(size_t tag)
{
    return tag < m_keys.size() ? std::move(m_keys[tag]) : std::string();
}

// Follows the same passes as insertRecord(), but a tag whose key is the same in both images is
// neither probed, counted nor written. Both images are needed: the old key finds the entry to
// remove.
void MdxIndex::updateRecord(uint32_t recno, const uint8_t *oldRecord, const uint8_t *newRecord)
{
    requireWritable();
    refresh();
    verifyFreeList();
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < m_tags.size(); ++i)
        keys.emplace_back(makeKey(i, oldRecord), makeKey(i, newRecord));
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (keys[i].first != keys[i].second) {
            m_tags[i].tree->probeRemove(keys[i].first, recno);
            m_tags[i].tree->probeInsert(keys[i].second, recno);
        }
    }
    for (size_t i = 0; i < m_tags.size(); ++i) {
        const auto &[oldKey, newKey] = keys[i];
        if (oldKey == newKey)
            continue;
        MdxTree &tree = *m_tags[i].tree;
        countChange(i);
        // In a unique tag the record may not be the one indexed. If records 3 and 7 share a key
        // and 3 holds it, changing 7 removes nothing and 3 stays; changing 3 does remove the
        // entry, and replaceHolder() then puts 7 in its place.
        const bool removed = tree.remove(oldKey, recno);
        tree.insert(newKey, recno);
        if (removed && m_tags[i].info.unique)
            replaceHolder(i, oldKey, recno);
    }
    if (!m_exclusive)
        m_snapshot = snapshot();
}

void MdxIndex::removeRecord(uint32_t recno, const uint8_t *record)
{
    requireWritable();
    refresh();
    verifyFreeList();
    std::vector<std::string> keys;
    for (size_t i = 0; i < m_tags.size(); ++i)
        keys.push_back(makeKey(i, record));
    for (size_t i = 0; i < m_tags.size(); ++i)
        m_tags[i].tree->probeRemove(keys[i], recno);
    for (size_t i = 0; i < m_tags.size(); ++i) {
        // Counted before the removal and whether or not an entry is found, so a record that a
        // unique tag never indexed still moves the counter.
        countChange(i);
        if (m_tags[i].tree->remove(keys[i], recno) && m_tags[i].info.unique)
            replaceHolder(i, keys[i], recno);
    }
    if (!m_exclusive)
        m_snapshot = snapshot();
}

// A unique tag lost the record that held key: the lowest-numbered other record with that key
// takes its place, as a rebuild would choose.
void MdxIndex::replaceHolder(size_t tag, const std::string &key, uint32_t recno)
{
    // Reads the table from its start until a match turns up, so losing a key that no other record
    // has costs a full scan.
    if (!m_scan)
        return;
    RecordSource source = m_scan();
    uint32_t other = 0;
    const uint8_t *record = nullptr;
    while (source(other, record)) {
        // The record itself is skipped because the scan may still deliver its old image. The first
        // match is the lowest-numbered one only because the source runs in record-number order.
        if (other != recno && makeKey(tag, record) == key) {
            m_tags[tag].tree->insert(key, other);
            return;
        }
    }
}

// Gives whole header blocks, so that empty() and rebuild() can move a header to another page and
// keep the fields they do not set, such as the expression. Both call it before they overwrite any
// page.
std::vector<std::vector<uint8_t>> MdxIndex::readTagHeaders()
{
    std::vector<std::vector<uint8_t>> headers;
    for (const Tag &tag : m_tags) {
        std::vector<uint8_t> header(m_pager->blockBytes());
        if (m_file->readAt(uint64_t(tag.headerPage) * kPageSize, header.data(), header.size()) !=
            header.size())
            damaged(Msg::WhyIndexTruncated);
        headers.push_back(std::move(header));
    }
    return headers;
}

// Writes the tag table (with each tag's header page) and the file header for a file of
// pagesInFile pages with an empty free list, then cuts the file there.
void MdxIndex::writeTableAndHeader(uint32_t pagesInFile)
{
    for (size_t i = 0; i < m_tags.size(); ++i)
        put32(&m_head[kFirstSlotOffset + i * kSlotLength + kSlotHeaderPage], m_tags[i].headerPage);
    put32(&m_head[kHeaderPagesInFile], pagesInFile);
    put32(&m_head[kHeaderFreeList], 0);
    putDate(&m_head[kHeaderUpdated]);
    // The table goes first, then the header with the new page count, and the cut comes last. If
    // the cut fails, the file is longer than its count, which load() accepts; the other way round,
    // the count could exceed the file, which it refuses.
    m_file->writeAt(kTagTableOffset, &m_head[kTagTableOffset], kTagTableEnd - kTagTableOffset);
    m_file->writeAt(0, m_head.data(), kHeaderSize);
    m_file->truncate(uint64_t(pagesInFile) * kPageSize);
}

void MdxIndex::empty()
{
    requireWritable();
    refresh();
    // Read in full before the loop writes, since the new layout may put one tag's blocks on top of
    // another tag's old header.
    std::vector<std::vector<uint8_t>> headers = readTagHeaders();
    const uint32_t blockPages = m_pager->blockPages();
    uint32_t next = kHeaderPages;
    for (size_t i = 0; i < m_tags.size(); ++i) {
        std::vector<uint8_t> &header = headers[i];
        // Sets the page that writeTableAndHeader() puts into the slot. The tree object still
        // refers to the old place until the reload() at the end. With two-page blocks the first
        // tag gets header 4 and root 6, the second 8 and 10.
        m_tags[i].headerPage = next;
        put32(&header[kTagRoot], next + blockPages);
        put32(&header[kTagPagesUsed], blockPages);
        // The counter is one byte, and the cast lets it go from 255 to 0; snapshot() only needs
        // the value to differ.
        header[kTagChangeCounter] = static_cast<uint8_t>(header[kTagChangeCounter] + 1);
        header[kTagHasKeys] = 0;
        // Eight bytes clear two neighbouring page numbers, the first leaf at 248 and the last root
        // at 252, which would name pages that are gone.
        std::fill(header.begin() + kTagFirstLeaf, header.begin() + kTagFirstLeaf + 8, 0);
        m_file->writeAt(uint64_t(next) * kPageSize, header.data(), header.size());
        // A block of zeros is a valid empty leaf: no entries, and an extra pointer of 0, which
        // marks it as a leaf.
        const std::vector<uint8_t> root(m_pager->blockBytes(), 0);
        m_file->writeAt(uint64_t(next + blockPages) * kPageSize, root.data(), root.size());
        next += 2 * blockPages;
    }
    writeTableAndHeader(next);
    reload();
}

bool MdxIndex::isEmpty()
{
    refresh();
    // empty() lays the tags out one after another from the first page after the tag table:
    // each tag's header, then its root leaf; no other block and no free list.
    const uint32_t blockPages = m_pager->blockPages();
    uint32_t next = kHeaderPages;
    for (const Tag &tag : m_tags) {
        // The range test comes last in the condition but before the read below, as the page count
        // may be smaller than this layout needs.
        if (tag.headerPage != next || tag.tree->root() != next + blockPages || !m_pager->inRange(next + blockPages))
            return false;
        const mdx::Block root = m_pager->read(next + blockPages);
        if (get32(root->data() + mdx::kNodeCount) != 0)
            return false;
        next += 2 * blockPages;
    }
    return m_pager->pagesInFile() == next && m_pager->freeList() == 0 &&
           m_file->size() == uint64_t(next) * kPageSize;
}

// Remembers the setting as well as passing it on, because load() and rebuild() replace the trees.
void MdxIndex::useEdgeLeaf(bool on)
{
    m_edgeLeaf = on;
    for (Tag &tag : m_tags)
        tag.tree->useEdgeLeaf(on);
}

void MdxIndex::rebuild(const RecordSource &source)
{
    requireWritable();
    refresh();
    // Every tag's entries are gathered and their runs written before the first page of the
    // index is: a sort that fails (a full disk) leaves the index as it was.
    const size_t tagCount = m_tags.size();
    // The sort memory is shared equally, so four tags get a quarter each. The max() avoids a
    // division by zero for an index without tags.
    const size_t runBytes = sortRunBytes() / std::max<size_t>(1, tagCount);
    // The tree's levels as they are built, a small part of that room (LevelList.h).
    constexpr size_t kLevelShare = 64;
    // A sort larger than its memory writes its runs beside the index (KeySort.h).
    const std::string folder = folderOf(m_file->name());
    std::vector<std::unique_ptr<KeySort>> sorts;
    for (const Tag &tag : m_tags)
        sorts.push_back(std::make_unique<KeySort>(tag.info.keyType, tag.info.keyLength,
                                                  tag.info.descending, folder, runBytes));
    uint32_t recno = 0;
    const uint8_t *record = nullptr;
    while (source(recno, record)) {
        for (size_t i = 0; i < tagCount; ++i) {
            const std::string key = makeKey(i, record);
            sorts[i]->add(reinterpret_cast<const uint8_t *>(key.data()), recno);
        }
    }
    for (auto &sort : sorts)
        sort->finish();
    std::vector<std::vector<uint8_t>> headers = readTagHeaders();

    // Allocation starts again at page 4 with an empty free list. The old list is never followed,
    // which is why rebuild() does not call verifyFreeList() and works even when that list is
    // damaged.
    m_pager->reset(kHeaderPages, 0);
    for (size_t i = 0; i < tagCount; ++i) {
        KeySort &sort = *sorts[i];
        const MdxTagInfo &info = m_tags[i].info;
        // A unique tag keeps the first record of each key.
        std::vector<uint8_t> previous;
        // Feeds the tree in sorted order and, for a unique tag, passes over each key equal to the
        // last one given: A, A, B becomes A, B. An empty previous means nothing has been given
        // yet, which is unambiguous because load() refuses a key length of zero.
        auto feed = [&](const uint8_t *&key, uint32_t &number) {
            while (sort.next(key, number)) {
                if (info.unique && !previous.empty() &&
                    compareKeys(info.keyType, previous.data(), key, info.keyLength) == 0)
                    continue;
                if (info.unique)
                    previous.assign(key, key + info.keyLength);
                return true;
            }
            return false;
        };
        // Taken as a copy because the tree it comes from is replaced two statements further on.
        TagShape shape = m_tags[i].tree->shape();
        m_tags[i].headerPage = m_pager->allocate();
        m_tags[i].tree = std::make_shared<MdxTree>(m_pager, *m_file, shape, m_tags[i].headerPage,
                                                   headers[i].data());
        m_tags[i].tree->useEdgeLeaf(m_edgeLeaf);
        m_tags[i].tree->bulkLoad(feed, headers[i], folder, std::max<size_t>(1, runBytes / kLevelShare));
        // Releases this tag's sort before the next tree is loaded, so finished sorts do not add
        // up.
        sorts[i].reset();
    }
    writeTableAndHeader(m_pager->pagesInFile());
    reload();
}

std::optional<std::string> MdxIndex::check(const RecordSource &source)
{
    refresh();
    if (m_tags.empty())
        return messageText(Msg::CheckNoTag);
    // An unevaluable tag is thrown as an error and not returned as a disagreement, since without
    // its expression there is no expected key to compare.
    for (const Tag &tag : m_tags)
        if (tag.refusal)
            throw *tag.refusal;
    const size_t tagCount = m_tags.size();
    std::vector<uint32_t> recnos;
    // One flat array per tag: the key of the k-th record delivered starts at k x keyLength, which
    // spares a string object for each record.
    std::vector<std::vector<uint8_t>> expected(tagCount);
    uint32_t recno = 0;
    const uint8_t *record = nullptr;
    while (source(recno, record)) {
        recnos.push_back(recno);
        for (size_t i = 0; i < tagCount; ++i) {
            const std::string key = makeKey(i, record);
            expected[i].insert(expected[i].end(), key.begin(), key.end());
        }
    }
    // Records come in record-number order; a source that does not keep it is sorted here.
    std::vector<size_t> byRecno(recnos.size());
    std::iota(byRecno.begin(), byRecno.end(), size_t(0));
    if (!std::is_sorted(recnos.begin(), recnos.end()))
        std::sort(byRecno.begin(), byRecno.end(),
                  [&](size_t a, size_t b) { return recnos[a] < recnos[b]; });
    // For records delivered as 5, 2, 9, byRecno is 1, 0, 2 and sortedRecnos is 2, 5, 9; the first
    // leads from a sorted place back to the place of delivery.
    std::vector<uint32_t> sortedRecnos(recnos.size());
    for (size_t k = 0; k < byRecno.size(); ++k)
        sortedRecnos[k] = recnos[byRecno[k]];
    // The table's records come numbered 1 to n, each once: a record's place is its number less
    // one, found without a search (a binary search per entry, each step a cache miss in a large
    // table, made the check grow faster than the table).
    const bool numbered = !recnos.empty() && recnos.front() == 1 && recnos.back() == recnos.size() &&
                          std::adjacent_find(recnos.begin(), recnos.end(),
                                             [](uint32_t a, uint32_t b) { return a >= b; }) == recnos.end();
    // Gives the place of a record in recnos and expected, or nothing for a number the table lacks.
    // The short way holds because n strictly rising numbers from 1 to n leave no gap. Zero is
    // tested first, as subtracting one from it would wrap.
    auto findRecord = [&](uint32_t r) -> std::optional<size_t> {
        if (numbered) {
            if (r == 0 || r > recnos.size())
                return std::nullopt;
            return size_t(r) - 1;
        }
        auto it = std::lower_bound(sortedRecnos.begin(), sortedRecnos.end(), r);
        if (it == sortedRecnos.end() || *it != r)
            return std::nullopt;
        return byRecno[static_cast<size_t>(it - sortedRecnos.begin())];
    };

    const uint32_t pages = m_pager->pagesInFile();
    const uint32_t blockPages = m_pager->blockPages();
    // The tag (1-based) whose tree or header holds each page, and the first page of that block:
    // the free list is compared with them once every tree has been walked.
    std::vector<uint8_t> holder(pages, 0);
    std::vector<uint32_t> blockAt(pages, 0);
    std::vector<bool> header(pages, false);
    auto hold = [&](uint32_t page, size_t tag, bool isHeader) {
        for (uint32_t p = page; p < page + blockPages && p < pages; ++p) {
            // Zero means that nobody holds the page, hence the plus one; with at most 47 tags the
            // value fits a byte.
            holder[p] = static_cast<uint8_t>(tag + 1);
            blockAt[p] = page;
            header[p] = isHeader;
        }
    };
    std::vector<bool> allPages(pages, false);
    for (size_t t = 0; t < tagCount; ++t) {
        const Tag &tag = m_tags[t];
        const MdxTree &tree = *tag.tree;
        const size_t length = tag.info.keyLength;
        const std::string &name = tag.info.name;
        auto describe = [&](const std::string &key) {
            return describeKey(tag.info.keyType, key, m_layout.languageDriver);
        };
        auto expectedKey = [&](size_t index) {
            return std::string(reinterpret_cast<const char *>(&expected[t][index * length]),
                               length);
        };

        std::optional<std::string> problem;
        // Keeps the first problem of the tag and ignores the rest, so the order of the checks
        // below decides which one the caller sees.
        auto report = [&](Msg id, std::initializer_list<std::string_view> args) {
            if (!problem)
                problem = messageText(id, args);
        };
        std::vector<bool> seen(recnos.size(), false);
        std::vector<std::string> present; // keys in walk order, for unique tags
        std::string previousKey;
        uint32_t previousRecno = 0;
        std::vector<bool> tagPages(pages, false);
        auto inspect = [&](const uint8_t *bytes, uint32_t r) {
            const std::string key(reinterpret_cast<const char *>(bytes), length);
            // Zero stands for no previous entry, as record numbers start at 1. The comparison is
            // in tag order, so a descending tag needs no case of its own.
            if (previousRecno != 0) {
                const int c = tree.compareKeys(previousKey, key);
                if (c > 0)
                    report(Msg::CheckOrder,
                           {name, std::to_string(previousRecno), std::to_string(r)});
                if (c == 0 && tag.info.unique)
                    report(Msg::CheckUniqueTwice, {name, describe(key)});
            }
            previousKey = key;
            previousRecno = r;
            if (tag.info.unique)
                present.push_back(key);
            const std::optional<size_t> index = findRecord(r);
            if (!index) {
                report(Msg::CheckUnknownRecord, {name, std::to_string(r)});
                return;
            }
            if (seen[*index]) {
                report(Msg::CheckTwice, {name, std::to_string(r)});
                return;
            }
            seen[*index] = true;
            const std::string want = expectedKey(*index);
            if (tree.compareKeys(key, want) != 0)
                report(Msg::CheckWrongKey,
                       {name, std::to_string(r), describe(key), describe(want)});
        };
        // The walk meets the records in key order, far apart in the expected keys of a large
        // table: the entries are inspected in batches, in walk order, each batch's expected keys
        // asked of memory at once before the first is compared, so their cache misses overlap.
        constexpr size_t kBatch = 256;
        std::vector<uint8_t> batchKeys;
        batchKeys.reserve(kBatch * length);
        std::vector<uint32_t> batchRecnos;
        batchRecnos.reserve(kBatch);
        auto inspectBatch = [&] {
            // Only a numbered table gives the place of a key without a search, so only there is
            // fetching ahead worthwhile. The range test keeps a damaged record number from forming
            // an address outside the array; inspect() reports it later.
            if (numbered)
                for (uint32_t r : batchRecnos)
                    if (r != 0 && r <= recnos.size())
                        __builtin_prefetch(&expected[t][(size_t(r) - 1) * length]);
            for (size_t k = 0; k < batchRecnos.size(); ++k)
                inspect(&batchKeys[k * length], batchRecnos[k]);
            batchKeys.clear();
            batchRecnos.clear();
        };
        const std::optional<uint32_t> badSeparator = tag.tree->verify(
            [&](const uint8_t *bytes, uint32_t r) {
                // Copied, because the entry is inspected only when its batch is full, up to 255
                // entries later.
                batchKeys.insert(batchKeys.end(), bytes, bytes + length);
                batchRecnos.push_back(r);
                if (batchRecnos.size() == kBatch)
                    inspectBatch();
            },
            tagPages);
        // Handles the entries left in the last, partly filled batch, e.g. 88 of 600. Without it
        // their records would stay unseen and be reported as missing.
        inspectBatch();
        for (uint32_t p = 0; p < pages; ++p) {
            if (!tagPages[p])
                continue;
            // A page reached from two trees is thrown as damage and not returned as a problem,
            // since changing either tag would alter the other.
            if (allPages[p])
                damaged(Msg::WhyPageTwice, {name, std::to_string(p)});
            allPages[p] = true;
            hold(p, t, false);
        }
        if (badSeparator)
            report(Msg::CheckSeparator, {name, std::to_string(*badSeparator)});
        // Goes by record number, so the lowest missing record is the one named, and does not run
        // at all once a problem is known.
        for (size_t k = 0; k < byRecno.size() && !problem; ++k) {
            const size_t index = byRecno[k];
            if (seen[index])
                continue;
            // A unique tag rightly leaves out a record whose key another record holds. present can
            // be searched by halves because it was filled in walk order, and a walk out of order
            // has set problem, so this loop is not reached.
            if (tag.info.unique) {
                const std::string want = expectedKey(index);
                const bool held =
                    std::binary_search(present.begin(), present.end(), want,
                                       [&](const std::string &a, const std::string &b) {
                                           return tree.compareKeys(a, b) < 0;
                                       });
                if (held)
                    continue;
            }
            report(Msg::CheckMissing, {name, std::to_string(recnos[index])});
        }
        if (problem)
            return problem;
    }

    // A block of the free list that a tree or a tag header holds (its bytes are then no link to
    // follow, so the walk ends there).
    for (size_t t = 0; t < tagCount; ++t)
        hold(m_tags[t].headerPage, t, true);
    // Reached only when every tag agrees with the records. The headers were marked after the
    // trees, so a page claimed by both counts as a header here.
    std::optional<std::string> problem;
    m_pager->freePages([&](uint32_t freePage) {
        for (uint32_t p = freePage; p < freePage + blockPages; ++p) {
            if (!holder[p])
                continue;
            const std::string &name = m_tags[holder[p] - 1u].info.name;
            problem = messageText(header[p] ? Msg::CheckFreeHeader : Msg::CheckFreePage,
                                  {name, std::to_string(blockAt[p])});
            return false;
        }
        return true;
    });
    return problem;
}

// Checks every spec and compiles every expression before building the file in memory, and writes
// it at the end, so a bad spec leaves the file untouched.
void MdxIndex::writeNew(File &file, const DbfLayout &layout, const std::vector<TagSpec> &specs)
{
    if (specs.size() > kMaxTags)
        throw EngineError(Msg::ExprTooManyTags);
    std::vector<std::string> names;
    std::vector<KeyExpression> expressions;
    for (const TagSpec &spec : specs) {
        const std::string name = upperAscii(spec.name);
        if (!validTagName(name))
            throw EngineError(Msg::ExprTagName, {spec.name});
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw EngineError(Msg::ExprTagTwice, {name});
        // The field has 220 bytes including the NUL, so the longest expression accepted is 219
        // bytes, which load() then finds terminated.
        if (spec.expression.size() >= kTagExpressionSize)
            throwExpressionError(spec.expression, Msg::ExprTextTooLong);
        names.push_back(name);
        expressions.push_back(KeyExpression::compile(spec.expression, layout));
    }

    const uint32_t blockPages = kDefaultBlockPages;
    const uint32_t blockBytes = blockPages * kPageSize;
    // Each tag takes a header block and a root block, so three tags need 4 + 3 x 4 = 16 pages, or
    // 8192 bytes. The root blocks are not written to below, as the zeroed image already makes them
    // empty leaves.
    const uint32_t pagesInFile =
        kHeaderPages + static_cast<uint32_t>(specs.size()) * 2 * blockPages;
    std::vector<uint8_t> image(size_t(pagesInFile) * kPageSize, 0);
    uint8_t *head = image.data();
    head[kHeaderVersion] = kVersion;
    putDate(head + kHeaderCreated);
    // Cut to 15 characters so that the 16-byte field always ends in a NUL.
    const std::string owner = upperAscii(layout.baseName).substr(0, kHeaderTableNameSize - 1);
    std::memcpy(head + kHeaderTableName, owner.data(), owner.size());
    put16(head + kHeaderBlockPages, static_cast<uint16_t>(blockPages));
    put16(head + kHeaderBlockBytes, static_cast<uint16_t>(blockBytes));
    head[kHeaderProduction] = 1;
    head[kHeaderSlots] = kSlotCount;
    head[kHeaderSlotLength] = kSlotLength;
    put16(head + kHeaderTagsInUse, static_cast<uint16_t>(specs.size()));
    head[kHeaderLanguage] = layout.languageDriver;
    put32(head + kHeaderPagesInFile, pagesInFile);
    putDate(head + kHeaderUpdated);
    head[kSlotZeroLinkOffset] = 1;

    for (size_t i = 0; i < specs.size(); ++i) {
        const KeyExpression &expression = expressions[i];
        // The same layout as empty() produces, so isEmpty() is true of a new index.
        const uint32_t headerPage = kHeaderPages + static_cast<uint32_t>(i) * 2 * blockPages;
        const uint16_t keyLength = expression.keyLength();
        // A key of 10 bytes gives items of 16, with two bytes of padding, and (1024 - 12) / 16 =
        // 63 keys per node.
        const uint16_t itemLength = itemLengthFor(keyLength);

        uint8_t *slot = head + kFirstSlotOffset + i * kSlotLength;
        put32(slot + kSlotHeaderPage, headerPage);
        std::memcpy(slot + kSlotName, names[i].data(), names[i].size());
        slot[kSlotKeyFormat] = kSlotKeyFormatValue;
        slot[kSlotFlag] = kSlotFlagValue;
        slot[kSlotKeyType] = static_cast<uint8_t>(expression.type());
        // The tag-name search tree dBase keeps in the table: left / right / parent slot numbers.
        if (i > 0) {
            // Goes down from the first tag until it finds a free link and hangs the new slot
            // there; nothing is rebalanced. For NAME, CITY, ZIP, slot 1 gets left 2 and right 3,
            // and both have parent 1. Links count slots from 1, while at counts from 0. Equal
            // names were refused above, so left or right is always clear.
            size_t at = 0;
            for (;;) {
                uint8_t *node = head + kFirstSlotOffset + at * kSlotLength;
                const size_t link = names[i] < names[at] ? kSlotLeft : kSlotRight;
                if (node[link] == 0) {
                    node[link] = static_cast<uint8_t>(i + 1);
                    slot[kSlotParent] = static_cast<uint8_t>(at + 1);
                    break;
                }
                at = node[link] - 1u;
            }
        }

        uint8_t *tag = head + size_t(headerPage) * kPageSize;
        put32(tag + kTagRoot, headerPage + blockPages);
        put32(tag + kTagPagesUsed, blockPages);
        tag[kTagKeyFormat] =
            static_cast<uint8_t>(kFormatBase | (specs[i].descending ? kFormatDescending : 0) |
                                 (specs[i].unique ? kFormatUnique : 0));
        tag[kTagKeyType] = static_cast<uint8_t>(expression.type());
        tag[kTagLanguage] = layout.languageDriver;
        put16(tag + kTagKeyLength, keyLength);
        put16(tag + kTagMaxKeys, maxKeysFor(blockBytes, itemLength));
        put16(tag + kTagSecondaryType, expression.type() == 'D' ? 1 : 0);
        put16(tag + kTagItemLength, itemLength);
        tag[kTagChangeCounter] = 1;
        tag[kTagUniqueFlag] = specs[i].unique ? 1 : 0;
        std::memcpy(tag + kTagExpression, specs[i].expression.data(), specs[i].expression.size());
        putDate(tag + kTagCreated);
        tag[kTagSingleField] = expression.singleField() ? 1 : 0;
    }
    file.writeAt(0, image.data(), image.size());
    // Drops whatever a longer file held beyond the image, so that its size agrees with the page
    // count in the header.
    file.truncate(image.size());
}

} // namespace engine
