// SPDX-License-Identifier: MIT
// Damaged index files: each case changes bytes of a good file at an offset of the format table;
// opening and walking every tag then fails with the exact message and the file named, allocates
// nothing larger than the file (however large the counts it holds), and leaves the file exactly
// as it was. A damaged free list or tree is never made worse: every change is refused before it
// writes, while reads go on and a rebuild makes every tag again from the records.
#include "engine/mdx/MdxTestSupport.h"

#include "EngineError.h"
#include "io/MemoryFile.h"
#include "support/AllocationWatch.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mdxtest;
using engine::EngineError;
using engine::MdxFile;
using engine::MemoryFile;

namespace {

// A change that the index must refuse: it throws the engine's error with code and words.
void expectRefused(const std::function<void()> &change, int code, const std::string &words)
{
    // A missing error is recorded as a non-fatal failure, so a caller that loops over several
    // changes still runs the rest. An exception of another type is not caught here and ends the
    // test.
    try {
        change();
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.words(), words);
    }
}

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    // The lowest byte comes first. Only the top byte needs the cast: a byte of 0x80 or more
    // shifted by 24 would not fit a signed int, while the other three fit after promotion.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    // Writes the low byte first, the order u32 reads: 9000 (0x2328) is stored as 28 23 00 00.
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// The records of the good file.
const Table &goodRecords()
{
    // Built on the first call and shared by the tests from then on, so callers get it as const and
    // the record pointers they take from it stay valid.
    static const Table table = [] {
        Table t;
        t.layout = articleLayout("ARTICLES");
        // Both number sequences are free of repeats over 300 records, because 7919 shares no
        // factor with 1000 and 997 is prime. Record 1 gets key 19900919 and "Title 31", record 2
        // gets 19900838 and "Title 62". Distinct keys mean that each tag has exactly one correct
        // order. The keys also arrive unsorted, so inserts land all over the trees.
        for (uint32_t r = 1; r <= 300; ++r)
            t.records.push_back(articleRecord(std::to_string(19900000 + (r * 7919) % 1000),
                                              "Title " + std::to_string(r * 31 % 997)));
        return t;
    }();
    return table;
}

// A good file: tag KEY (two levels) and tag TITLEUP (100-byte keys, three levels).
const std::vector<uint8_t> &goodFile()
{
    // Made once, because 300 inserts into two tags are costly to repeat. Tests must copy the bytes
    // before patching them.
    static const std::vector<uint8_t> bytes = [] {
        auto shared = std::make_shared<std::vector<uint8_t>>();
        auto index = MdxFile::create(std::make_unique<MemoryFile>("ARTICLES.MDX", shared),
                                     articleLayout("ARTICLES"),
                                     {{"Key", "KEY"}, {"TitleUp", "UPPER(LEFT(TITLE,100))"}});
        // Record numbers start at 1 while the vector starts at 0, hence r - 1 here and in the
        // loops below.
        for (uint32_t r = 1; r <= 300; ++r)
            index->insertRecord(r, goodRecords().records[r - 1].data());
        // The copy is taken while the index is still open, so it holds what the inserts themselves
        // wrote, not what closing might add.
        return *shared;
    }();
    return bytes;
}

size_t tagHeader(const std::vector<uint8_t> &b, size_t tag)
{
    // The tag table has 32-byte entries from offset 544, each starting with the page of the tag's
    // header: tag 0 is read at 544, tag 1 at 576. Pages are 512 bytes, so the page number times
    // 512 is the byte offset.
    return size_t(u32(b, 544 + tag * 32)) * 512;
}
uint32_t rootPage(const std::vector<uint8_t> &b, size_t tag)
{
    // The root's page number is the first field of the tag header, which is why the cases below
    // damage a root by writing at tagHeader itself.
    return u32(b, tagHeader(b, tag));
}
// The child pointer at slot i of the inner node at page (entries of item bytes).
size_t childSlot(const std::vector<uint8_t> &b, size_t tag, uint32_t page, size_t i)
{
    // Reads the low byte of the two-byte entry length, which is enough for entries shorter than
    // 256 bytes, as both tags have here.
    const size_t item = b[tagHeader(b, tag) + 18];
    // A node starts with 8 bytes of its own, the entry count first, and its entries follow back to
    // back. In an inner node an entry starts with the child's page, in a leaf with the record
    // number, so the same offset serves for both. With 16-byte entries, slot 1 of page 10 is at
    // 5120 + 8 + 16 = 5144.
    return size_t(page) * 512 + 8 + i * item;
}

// Pages of the two tags' trees in file b: KEY's root and its first leaf, TITLEUP's root, its first
// inner node and that node's first leaf.
struct TreePages
{
    uint32_t keyRoot, keyLeaf, titleRoot, titleInner, titleLeaf;
};
TreePages treePages(const std::vector<uint8_t> &b)
{
    // Each step follows slot 0 of the node found before, without checking it. The file given must
    // therefore be undamaged and have trees of the expected depth; a bad page number would read
    // beyond the vector.
    TreePages pages{};
    pages.keyRoot = rootPage(b, 0);
    pages.keyLeaf = u32(b, childSlot(b, 0, pages.keyRoot, 0));
    pages.titleRoot = rootPage(b, 1);
    pages.titleInner = u32(b, childSlot(b, 1, pages.titleRoot, 0));
    pages.titleLeaf = u32(b, childSlot(b, 1, pages.titleInner, 0));
    return pages;
}

} // namespace

// Opening and walking share one try block, so a case passes whichever of the two notices the
// damage. The header cases need no walk, whereas a bad root or tree page gets past opening, as the
// rebuild test further down relies on.
TEST(MdxDamageTest, DamagedFilesFailWithTheFileNamedAndStayUntouched)
{
    using Patch = std::function<void(std::vector<uint8_t> &)>;
    struct Case
    {
        const char *name;
        Patch patch;
        // The message without its last line; the file's name is added where the words are
        // compared.
        std::string message;
    };
    const std::vector<uint8_t> &good = goodFile();
    const auto [keyRoot, keyLeaf, titleRoot, titleInner, titleLeaf] = treePages(good);
    const std::string p = "The index file is damaged: ";
    // Some cases are less direct than their names. "numeric key length" changes only the type to
    // N, and the length left from the character key is then wrong for it. Page 2 does exist, but
    // the header pages count as outside for a root. "expression unterminated" fills the whole
    // 220-byte field, leaving no zero to end it. "shared child" makes slot 1 repeat the leaf that
    // slot 0 already led to, and "unbalanced" puts a leaf where an inner node belongs, so that one
    // path is a level shorter than the others.
    const Case cases[] = {
        {"shorter than the header", [](auto &b) { b.resize(1000); },
         p + "the file is shorter than its header."},
        {"truncated last page", [](auto &b) { b.resize(b.size() - 100); },
         p + "the file is shorter than its header says."},
        {"block size", [](auto &b) { b[20] = 3; }, p + "the block size is invalid."},
        {"block bytes", [](auto &b) { put16(b, 22, 512); }, p + "the block size is invalid."},
        {"tags in use", [](auto &b) { put16(b, 28, 48); }, p + "the tag table is invalid."},
        {"other table", [](auto &b) { std::copy_n("OTHER\0\0\0", 8, b.begin() + 4); },
         p + "it belongs to table OTHER."},
        {"tag header outside", [](auto &b) { put32(b, 544, 99999); },
         p + "the header of tag KEY is outside the file."},
        {"key type", [](auto &b) { b[tagHeader(b, 0) + 9] = 'X'; },
         p + "tag KEY has an unknown key type."},
        {"key length zero", [](auto &b) { put16(b, tagHeader(b, 0) + 12, 0); },
         p + "tag KEY has an invalid key length."},
        {"numeric key length", [](auto &b) { b[tagHeader(b, 0) + 9] = 'N'; },
         p + "tag KEY has an invalid key length."},
        {"item length", [](auto &b) { put16(b, tagHeader(b, 0) + 18, 12); },
         p + "tag KEY has an invalid entry length."},
        {"max keys", [](auto &b) { put16(b, tagHeader(b, 0) + 14, 200); },
         p + "tag KEY has an invalid number of keys per page."},
        {"root outside", [](auto &b) { put32(b, tagHeader(b, 0), 9999); },
         p + "tag KEY refers to page 9999, which is outside the file."},
        {"root in the header pages", [](auto &b) { put32(b, tagHeader(b, 1), 2); },
         p + "tag TITLEUP refers to page 2, which is outside the file."},
        {"root is the tag's own header", [](auto &b) { put32(b, tagHeader(b, 0), u32(b, 544)); },
         p + "tag KEY refers to page " + std::to_string(u32(good, 544)) +
             ", which is outside the file."},
        {"expression unterminated",
         [](auto &b) { std::fill_n(b.begin() + tagHeader(b, 0) + 24, 220, 'A'); },
         p + "tag KEY has no valid key expression."},
        {"child outside", [&](auto &b) { put32(b, childSlot(b, 0, keyRoot, 1), 9000); },
         p + "tag KEY refers to page 9000, which is outside the file."},
        {"cycle", [&](auto &b) { put32(b, childSlot(b, 0, keyRoot, 1), keyRoot); },
         p + "tag KEY reaches page " + std::to_string(keyRoot) + " twice."},
        {"shared child", [&](auto &b) { put32(b, childSlot(b, 0, keyRoot, 1), keyLeaf); },
         p + "tag KEY reaches page " + std::to_string(keyLeaf) + " twice."},
        {"entry count", [&](auto &b) { put32(b, size_t(keyLeaf) * 512, 5000); },
         p + "page " + std::to_string(keyLeaf) + " of tag KEY holds more entries than fit."},
        {"record number zero", [&](auto &b) { put32(b, size_t(keyLeaf) * 512 + 8, 0); },
         p + "page " + std::to_string(keyLeaf) + " of tag KEY holds record number 0."},
        {"unbalanced", [&](auto &b) { put32(b, childSlot(b, 1, titleRoot, 0), titleLeaf); },
         p + "the tree of tag TITLEUP is not balanced."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage does not add up from one case to the next.
        std::vector<uint8_t> damaged = good;
        c.patch(damaged);
        // The index works on its own buffer, which leaves damaged as the reference for the
        // comparison at the end of the case.
        auto shared = std::make_shared<std::vector<uint8_t>>(damaged);
        // Set up after the test has made its own file-sized copies and just before the engine
        // starts work.
        testsupport::AllocationWatch watch;
        try {
            auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared),
                                       articleLayout("ARTICLES"));
            // The walk has to cover both tags, since some cases damage only TITLEUP.
            for (size_t t = 0; t < index->tagCount(); ++t)
                walkAll(*index, t);
            ADD_FAILURE() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_CORRUPT);
            EXPECT_EQ(e.words(), c.message + "\nFile: ARTICLES.MDX");
        }
        // Without this, a watch that recorded nothing would report 0 and pass the size limit below
        // without proving it.
        EXPECT_GT(watch.largest(), 0u) << "the watch sees the engine's allocations";
        EXPECT_LE(watch.largest(), good.size()) << "an allocation sized by a damaged count";
        EXPECT_EQ(*shared, damaged);
    }
}

// The insert has to go through KEY, whose tree is sound, as well as TITLEUP. An index that
// finished one tag before looking at the next would have changed KEY by the time it met page 9000,
// and the byte comparison at the end would show it.
TEST(MdxDamageTest, ChangesThroughADamagedTreeFailBeforeAnyTagIsWritten)
{
    // The second tag is damaged where the new record's key goes; the first tag must stay as it was.
    std::vector<uint8_t> damaged = goodFile();
    const uint32_t root = rootPage(damaged, 1);
    // Slot 0 leads to the lowest keys, which is the way a blank title takes.
    put32(damaged, childSlot(damaged, 1, root, 0), 9000);
    auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", damaged),
                               articleLayout("ARTICLES"));
    const std::vector<uint8_t> record = articleRecord("19990101", ""); // a blank title sorts first
    try {
        index->insertRecord(301, record.data());
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.words(), "The index file is damaged: tag TITLEUP refers to page 9000, which is "
                             "outside the file.\n"
                             "File: ARTICLES.MDX");
    }
    // No shared buffer is kept in this test, so the bytes are read back from the index's own file.
    // The cast holds because the index was opened on a MemoryFile.
    EXPECT_EQ(static_cast<const MemoryFile &>(index->file()).bytes(), damaged);
}

TEST(MdxDamageTest, FreeListWithACycleIsFoundBeforeItsFirstBlockIsReused)
{
    auto shared = std::make_shared<std::vector<uint8_t>>(goodFile());
    const engine::DbfLayout layout = articleLayout("ARTICLES");
    {
        // Removing the records empties the trees and puts their blocks on the free list. The scope
        // closes this index before the bytes are patched, so that the next one reads the patched
        // list from the file.
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared), layout);
        for (uint32_t r = 1; r <= 300; ++r)
            index->removeRecord(r, goodRecords().records[r - 1].data());
    }
    std::vector<uint8_t> &b = *shared;
    // Offset 36 of the file header holds the first free page, and a free block holds the page of
    // the next one at its byte 4. A 0 ends the list.
    const uint32_t head = u32(b, 36);
    const uint32_t second = u32(b, size_t(head) * 512 + 4);
    // The cycle needs two different blocks; with a single free block there would be no second link
    // to bend back.
    ASSERT_NE(second, 0u);
    put32(b, size_t(second) * 512 + 4, head); // head -> second -> head

    auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared), layout);
    try {
        // The first inserts fit into the pages the trees still have and must succeed. Only when a
        // node needs a new block is the list used, and that insert must throw. Until then the head
        // in the file stays the same, since taking a block would move it on. b refers to the
        // buffer the index writes to, so it shows the current header.
        for (uint32_t r = 1; r <= 300; ++r) {
            const std::vector<uint8_t> record =
                articleRecord("20000101", "Title " + std::to_string(r));
            index->insertRecord(r, record.data());
            ASSERT_EQ(u32(b, 36), head) << "a free block was taken";
        }
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(
            e.words(),
            "The index file is damaged: the list of free pages is invalid.\nFile: ARTICLES.MDX");
    }
}

TEST(MdxDamageTest, TagWithAnExpressionBeyondTheEvaluatorWalksButRefusesChanges)
{
    std::vector<uint8_t> bytes = goodFile();
    const size_t header = tagHeader(bytes, 1);
    const std::string exotic = "SOUNDEX(TITLE)";
    // The whole field is cleared first: the new text is shorter than the old expression, whose
    // tail would otherwise follow it.
    std::fill_n(bytes.begin() + header + 24, 220, 0);
    std::copy(exotic.begin(), exotic.end(), bytes.begin() + header + 24);
    auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes),
                               articleLayout("ARTICLES"));
    EXPECT_TRUE(index->tag(0).evaluable);
    EXPECT_FALSE(index->tag(1).evaluable);
    // A walk follows the stored entries and needs no key computed, so the unknown function does
    // not matter to it.
    EXPECT_EQ(walkAll(*index, 1).size(), 300u);

    const std::vector<uint8_t> record = articleRecord("20000101");
    const std::string words = "Cannot evaluate the index expression.\nUnknown function SOUNDEX.\n"
                              "Expression: SOUNDEX(TITLE)\nTag: TITLEUP\nFile: ARTICLES.MDX";
    // One tag that cannot be evaluated blocks changes to the whole index, although KEY is still
    // evaluable: updating it alone would leave the two tags disagreeing. The update is refused
    // even though its old and new records are the same. In makeKey the 1 is the tag, not a record.
    const std::vector<std::function<void()>> changes = {
        [&] { index->insertRecord(301, record.data()); },
        [&] { index->updateRecord(1, record.data(), record.data()); },
        [&] { index->removeRecord(1, record.data()); },
        [&] { index->empty(); },
        [&] { index->makeKey(1, record.data()); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        expectRefused(changes[i], CVE_E_EXPRESSION, words);
    }
    // Compared once after the five attempts; a write by any one of them would still show here.
    EXPECT_EQ(static_cast<const MemoryFile &>(index->file()).bytes(), bytes);
}

// These files open without an error, and check returns its finding as text instead of throwing. An
// empty result would mean a sound index, so comparing with the message also fails when nothing is
// found.
TEST(MdxDamageTest, CheckReportsTreesThatWalkButDisagree)
{
    using Patch = std::function<void(std::vector<uint8_t> &)>;
    const std::vector<uint8_t> &good = goodFile();
    const uint32_t root = rootPage(good, 0);
    const uint32_t leaf = u32(good, childSlot(good, 0, root, 0));
    const uint32_t secondLeaf = u32(good, childSlot(good, 0, root, 1));
    // The overlap case below frees page secondLeaf + 1. That page must belong to a tree node and
    // not to a tag header, or check would report a different conflict.
    ASSERT_GT(secondLeaf, u32(good, 576) + 2) << "a node beyond the tag headers";
    const size_t entry0 = childSlot(good, 0, leaf, 0);
    const size_t entry1 = childSlot(good, 0, leaf, 1);
    // When this leaf is made the head of the free list, its bytes at offset 4 are read as the link
    // to the next free block. The 0 there ends the list after one block, so the leaf is the only
    // conflict.
    ASSERT_EQ(u32(good, size_t(leaf) * 512 + 4), 0u); // the first leaf links to no other page
    // The two keys follow their 4-byte record numbers. If they were equal, swapping the entries
    // would not put the keys out of order.
    ASSERT_NE(std::string(good.begin() + entry0 + 4, good.begin() + entry0 + 14),
              std::string(good.begin() + entry1 + 4, good.begin() + entry1 + 14));
    // Both numbers are read before any patch. After the swap, the entry of r1 stands first, which
    // is why that message names r1 before r0.
    const std::string r0 = std::to_string(u32(good, entry0));
    const std::string r1 = std::to_string(u32(good, entry1));
    struct Case
    {
        const char *name;
        Patch patch;
        std::string message;
    };
    // The separator case overwrites the 10 key bytes after the child pointer with '0', which sorts
    // below the real keys starting with "1990". "record twice" copies only the 4-byte record
    // number, so the keys stay in order and just the number repeats. In the two overlap cases the
    // list holds the second page of a block, yet the message names the block's first page: check
    // compares whole blocks, not just their starting pages.
    const Case cases[] = {
        {"separator",
         [&](auto &b) { std::fill_n(b.begin() + childSlot(b, 0, root, 0) + 4, 10, '0'); },
         "Tag KEY: page " + std::to_string(root) +
             " holds a key that is not the last key below it"},
        {"entries swapped",
         [&](auto &b) {
             std::swap_ranges(b.begin() + entry0, b.begin() + entry0 + 16, b.begin() + entry1);
         },
         "Tag KEY: the entries of records " + r1 + " and " + r0 + " are out of order"},
        {"record twice", [&](auto &b) { std::copy_n(b.begin() + entry0, 4, b.begin() + entry1); },
         "Tag KEY: record " + r0 + " is in the index twice"},
        {"free page in use", [&](auto &b) { put32(b, 36, leaf); },
         "Tag KEY: page " + std::to_string(leaf) + " is both in the tree and on the free list"},
        {"free page overlapping a node", [&](auto &b) { put32(b, 36, secondLeaf + 1); },
         "Tag KEY: page " + std::to_string(secondLeaf) +
             " is both in the tree and on the free list"},
        {"free tag header", [&](auto &b) { put32(b, 36, u32(b, 576)); },
         "Tag TITLEUP: its header (page " + std::to_string(u32(good, 576)) +
             ") is on the free list"},
        {"free page overlapping a tag header", [&](auto &b) { put32(b, 36, u32(b, 544) + 1); },
         "Tag KEY: its header (page " + std::to_string(u32(good, 544)) + ") is on the free list"},
        {"no tag", [&](auto &b) { put16(b, 28, 0); }, "The production index holds no tag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.patch(bytes);
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes),
                                   articleLayout("ARTICLES"));
        EXPECT_EQ(index->check(sourceOf(goodRecords())), c.message);
    }
}

namespace {

// Records of the good file whose key is below this are taken out of the index, which puts the
// emptied pages of tag KEY on the free list.
const std::string kFirstKeptKey = "19900500";

// Takes a record number from 1 to the number of good records. The 8 bytes compared are digits of
// equal length, so text order is number order: record 6 (19900514) is kept, record 7 (19900433) is
// not.
bool kept(uint32_t recno)
{
    const std::vector<uint8_t> &record = goodRecords().records[recno - 1];
    const engine::DbfColumn &key = *goodRecords().layout.find("KEY");
    return std::string(record.begin() + key.offset, record.begin() + key.offset + 8) >=
           kFirstKeptKey;
}

// The kept records (extra ones after them), in record-number order.
MdxFile::RecordSource keptSource(const std::vector<std::vector<uint8_t>> &extra = {})
{
    // The position is shared by copies of the returned function and never goes back, so a source
    // serves one pass and each check or rebuild needs a new one. extra is held by reference: a
    // source made with the default argument must be used within the same expression, and a vector
    // passed in must outlive the source.
    auto next = std::make_shared<uint32_t>(1);
    return [next, &extra](uint32_t &recno, const uint8_t *&record) {
        const auto &records = goodRecords().records;
        // The size test comes first, so kept is not asked about the extra records, which it could
        // not index.
        while (*next <= records.size() && !kept(*next))
            ++*next;
        if (*next > records.size() + extra.size())
            return false;
        recno = (*next)++;
        // Extra records are numbered on from the good ones: with 300 records, number 301 is
        // extra[301 - 1 - 300], the first extra.
        record = recno <= records.size() ? records[recno - 1].data()
                                         : extra[recno - 1 - records.size()].data();
        return true;
    };
}

// The good file with the records below kFirstKeptKey taken out: a free list of several blocks.
const std::vector<uint8_t> &freedFile()
{
    static const std::vector<uint8_t> bytes = [] {
        auto shared = std::make_shared<std::vector<uint8_t>>(goodFile());
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared),
                                   articleLayout("ARTICLES"));
        // Only the unwanted records are removed, so the trees still hold entries beside the free
        // list. The tests need both, to make the list point at blocks in use.
        for (uint32_t r = 1; r <= 300; ++r)
            if (!kept(r))
                index->removeRecord(r, goodRecords().records[r - 1].data());
        return *shared;
    }();
    return bytes;
}

} // namespace

TEST(MdxDamageTest, FreeListsHoldingABlockInUseAreRefusedBeforeAnythingIsWritten)
{
    const std::vector<uint8_t> &freed = freedFile();
    {
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", freed),
                                   articleLayout("ARTICLES"));
        // Shows that the file is sound before it is patched, so the refusals below come from the
        // patch alone.
        ASSERT_EQ(index->check(keptSource()), std::nullopt);
    }
    const uint32_t head = u32(freed, 36);
    ASSERT_NE(head, 0u);
    ASSERT_NE(u32(freed, size_t(head) * 512 + 4), 0u) << "a list of at least two blocks";
    const uint32_t keyHeader = u32(freed, 544);
    const uint32_t titleHeader = u32(freed, 576);
    const auto [keyRoot, keyLeaf, titleRoot, titleInner, titleLeaf] = treePages(freed);
    // This local count hides the function of the same name, which is why the loop below has to
    // write ::kept.
    const size_t kept = walkAll(*MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", freed),
                                               articleLayout("ARTICLES")),
                                0)
                            .size();

    using Patch = std::function<void(std::vector<uint8_t> &)>;
    struct Case
    {
        const char *name;
        Patch patch;
        std::string why;
    };
    // The refusal names the page as the list holds it. For keyHeader + 1 that is the page inside
    // the block, unlike check, which names the block's first page.
    auto inUse = [](uint32_t page) {
        return "the list of free pages holds page " + std::to_string(page) + ", which is in use";
    };
    // The head is not the only thing tested: in "second block on a leaf" and in the cycle the
    // first free block is a proper one and the damage lies one or more links further on. A change
    // must therefore look along the list before it writes, not just at the block it would take.
    const Case cases[] = {
        {"head on the header of tag KEY", [&](auto &b) { put32(b, 36, keyHeader); },
         inUse(keyHeader)},
        {"head on the header of tag TITLEUP", [&](auto &b) { put32(b, 36, titleHeader); },
         inUse(titleHeader)},
        {"head overlapping a tag header", [&](auto &b) { put32(b, 36, keyHeader + 1); },
         inUse(keyHeader + 1)},
        {"head on a root", [&](auto &b) { put32(b, 36, keyRoot); }, inUse(keyRoot)},
        {"head on an inner node", [&](auto &b) { put32(b, 36, titleInner); }, inUse(titleInner)},
        {"head on a leaf", [&](auto &b) { put32(b, 36, titleLeaf); }, inUse(titleLeaf)},
        {"second block on a leaf", [&](auto &b) { put32(b, size_t(head) * 512 + 4, keyLeaf); },
         inUse(keyLeaf)},
        {"head outside the file", [](auto &b) { put32(b, 36, 99999); },
         "the list of free pages is invalid"},
        {"cycle",
         [&](auto &b) { put32(b, size_t(u32(b, size_t(head) * 512 + 4)) * 512 + 4, head); },
         "the list of free pages is invalid"},
    };
    const std::vector<uint8_t> extra = articleRecord("19990101", "Added");
    const std::vector<std::vector<uint8_t>> added = {extra};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = freed;
        c.patch(damaged);
        auto shared = std::make_shared<std::vector<uint8_t>>(damaged);
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared),
                                   articleLayout("ARTICLES"));
        // The update and the removal need a record whose entries are still in the index. Record 1,
        // with key 19900919, already qualifies.
        uint32_t keptRecno = 1;
        while (!::kept(keptRecno))
            ++keptRecno;
        const std::vector<uint8_t> &old = goodRecords().records[keptRecno - 1];
        const std::vector<std::function<void()>> changes = {
            [&] { index->insertRecord(301, extra.data()); },
            [&] { index->updateRecord(keptRecno, old.data(), extra.data()); },
            [&] { index->removeRecord(keptRecno, old.data()); },
        };
        // The three changes run on the same index, so a refusal must not leave it in a state that
        // lets the next change through. Comparing the bytes after each one shows which change
        // wrote, if one did.
        for (size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(i);
            expectRefused(changes[i], CVE_E_CORRUPT,
                          "The index file is damaged: " + c.why + ".\nFile: ARTICLES.MDX");
            EXPECT_EQ(*shared, damaged);
        }
        // Reads go on; check reports the damage; a rebuild makes the tags again, which then
        // take changes.
        EXPECT_EQ(walkAll(*index, 0).size(), kept);
        EXPECT_EQ(walkAll(*index, 1).size(), kept);
        // Depending on the damage, check either returns a message or throws. Both are accepted,
        // but reporting a sound index is not.
        try {
            EXPECT_NE(index->check(keptSource()), std::nullopt);
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_CORRUPT);
        }
        // The rebuild takes its entries from the records, not from the old trees. The insert after
        // it is the same one that was refused above, and the last check counts the added record as
        // number 301.
        index->rebuild(keptSource());
        EXPECT_EQ(index->check(keptSource()), std::nullopt);
        index->insertRecord(301, extra.data());
        EXPECT_EQ(index->check(keptSource(added)), std::nullopt);
    }
}

TEST(MdxDamageTest, RebuildMakesEveryTagAgainWhateverItsTreeAndTheFreeListHold)
{
    using Patch = std::function<void(std::vector<uint8_t> &)>;
    const std::vector<uint8_t> &good = goodFile();
    const auto [keyRoot, keyLeaf, titleRoot, titleInner, titleLeaf] = treePages(good);
    // The cases damage one tag's tree or the free list, while the rebuild has to deliver both
    // tags. "garbage tree" overwrites 1024 bytes from KEY's root on, so its entry count and child
    // pointers are nonsense together.
    const std::pair<const char *, Patch> cases[] = {
        {"root outside", [](auto &b) { put32(b, tagHeader(b, 0), 9999); }},
        {"root on the other tag's header", [](auto &b) { put32(b, tagHeader(b, 1), u32(b, 544)); }},
        {"child outside", [&](auto &b) { put32(b, childSlot(b, 0, keyRoot, 1), 9000); }},
        {"cycle", [&](auto &b) { put32(b, childSlot(b, 1, titleInner, 1), titleRoot); }},
        {"entry count", [&](auto &b) { put32(b, size_t(keyLeaf) * 512, 5000); }},
        {"record number zero", [&](auto &b) { put32(b, size_t(keyLeaf) * 512 + 8, 0); }},
        {"unbalanced", [&](auto &b) { put32(b, childSlot(b, 1, titleRoot, 0), titleLeaf); }},
        {"garbage tree", [&](auto &b) { std::fill_n(b.begin() + keyRoot * 512, 1024, 0xA5); }},
        {"free list outside", [](auto &b) { put32(b, 36, 99999); }},
        {"free list on a tag header", [](auto &b) { put32(b, 36, u32(b, 544)); }},
    };
    // The order of both tags in the undamaged file. As no two records share a key in either tag, a
    // rebuilt tree must give exactly these record numbers in this order, however its pages are
    // arranged.
    std::vector<std::vector<uint32_t>> orders;
    {
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", good),
                                   articleLayout("ARTICLES"));
        orders = {walkAll(*index, 0), walkAll(*index, 1)};
    }
    for (const auto &[name, patch] : cases) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> damaged = good;
        patch(damaged);
        // Opening is outside any try block: none of these kinds of damage may keep a file from
        // being opened, or it could not be rebuilt.
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", damaged),
                                   articleLayout("ARTICLES"));
        index->rebuild(sourceOf(goodRecords()));
        // check compares the tags with the records and looks at the free list too, so a rebuild
        // that left the old list in place would fail here.
        EXPECT_EQ(index->check(sourceOf(goodRecords())), std::nullopt);
        EXPECT_EQ(walkAll(*index, 0), orders[0]);
        EXPECT_EQ(walkAll(*index, 1), orders[1]);
    }
}

TEST(MdxDamageTest, AWalkGivenTheRecordCountRefusesAnEntryBeyondIt)
{
    std::vector<uint8_t> bytes = goodFile();
    const uint32_t leaf = u32(bytes, childSlot(bytes, 0, rootPage(bytes, 0), 0));
    // Changes only the record number of the fourth entry in KEY's first leaf. Its key stays, so
    // the tree keeps its order and its 300 entries, one of which now names record 301.
    put32(bytes, childSlot(bytes, 0, leaf, 3), 301);
    auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes),
                               articleLayout("ARTICLES"));
    auto walkWithin = [&](uint32_t records) {
        // The second argument is the highest record number the walk accepts, not a limit on how
        // many entries it returns.
        auto walker = index->walk(0, records);
        uint32_t recno = 0;
        size_t count = 0;
        while (walker->next(recno))
            ++count;
        return count;
    };
    // The limit includes its own value: with 301 the changed entry is still valid, and the walk
    // returns the 300 entries.
    EXPECT_EQ(walkWithin(301), 300u);
    try {
        // With one record fewer the same entry is refused. The number of entries, 300, would fit
        // this limit, so it is the record number that is tested.
        walkWithin(300);
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.code(), CVE_E_CORRUPT);
        EXPECT_EQ(e.words(), "The index file is damaged: page " + std::to_string(leaf) +
                                 " of tag KEY holds record 301, which is beyond the end of the "
                                 "table.\nFile: ARTICLES.MDX");
    }
}
