// SPDX-License-Identifier: MIT
// Creating an index and keeping it right: the bytes of a new file, and random sequences of
// inserts, re-keyings and removals checked against a model (enough keys for three levels,
// duplicates, a descending and a unique tag), emptying, rebuilding, and noticing another
// program's changes.
#include "engine/mdx/MdxTestSupport.h"

#include "EngineError.h"
#include "io/MemoryFile.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace mdxtest;
using engine::EngineError;
using engine::MdxFile;
using engine::MemoryFile;

namespace {

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    // The low byte comes first. The top byte is widened to uint32_t before the shift, since as an
    // int a value of 0x80 or more would run into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// The two flags are descending and unique. The first three tags share one expression, so they
// differ only in order and in how duplicates are treated; the last has 100-byte keys, which leave
// room for few entries in a node and make deep trees.
const std::vector<MdxFile::TagSpec> kTags = {
    {"Key", "KEY", false, false},
    {"KeyDesc", "KEY", true, false},
    {"UKey", "KEY", false, true},
    {"TitleUp", "UPPER(LEFT(TITLE,100))", false, false},
};

// Number of node levels of a tag, read from the file's bytes (root to leftmost leaf).
int depthOf(const std::vector<uint8_t> &bytes, size_t tag)
{
    // The tag's 32-byte slot starts with the page number of its header, and the header starts with
    // the page number of the root. Pages are 512 bytes.
    const uint32_t header = u32(bytes, 544 + tag * 32);
    const uint16_t item = u16(bytes, header * 512 + 18);
    uint32_t page = u32(bytes, header * 512);
    for (int depth = 1;; ++depth) {
        const size_t at = size_t(page) * 512;
        const uint32_t n = u32(bytes, at);
        // Items start at byte 8 of a node. An inner node has one more child than it has keys, and
        // that child's page number stands after the last item; in a leaf the word is 0. With 3
        // items of 16 bytes it is at byte 8 + 48 = 56.
        const uint32_t extra = u32(bytes, at + 8 + n * item);
        if (extra == 0)
            return depth;
        // The first item begins with its child's page number. In an inner node without keys this
        // is the same word as extra, so an only child is followed as well.
        page = u32(bytes, at + 8);
    }
}

// The table as the test keeps it, and what each tag should hold.
class Model
{
public:
    explicit Model(MdxFile &index) : m_index(index) {}

    // Record numbers start at 1, so the new number is the size after the push. emplace leaves an
    // existing entry alone: the record that already holds a unique key keeps it.
    uint32_t append(std::vector<uint8_t> record)
    {
        m_records.push_back(std::move(record));
        m_indexed.push_back(true);
        const uint32_t recno = static_cast<uint32_t>(m_records.size());
        for (size_t t = 0; t < m_index.tagCount(); ++t)
            if (m_index.tag(t).unique)
                m_holders[t].emplace(key(t, recno), recno);
        return recno;
    }

    void update(uint32_t recno, std::vector<uint8_t> record)
    {
        // The old keys must be taken before the record is overwritten, since keys are computed
        // from the stored bytes.
        std::vector<std::string> old = keys(recno);
        m_records[recno - 1] = std::move(record);
        for (size_t t = 0; t < m_index.tagCount(); ++t) {
            if (!m_index.tag(t).unique || old[t] == key(t, recno))
                continue;
            // The old key passes to another record that has it, if there is one. The new key goes
            // to this record only if no other record holds it.
            dropHolder(t, old[t], recno);
            m_holders[t].emplace(key(t, recno), recno);
        }
    }

    // The bytes stay and only the flag is cleared. Later record numbers do not shift, and record()
    // can still supply the old contents for removeRecord afterwards.
    void remove(uint32_t recno)
    {
        std::vector<std::string> old = keys(recno);
        m_indexed[recno - 1] = false;
        for (size_t t = 0; t < m_index.tagCount(); ++t)
            if (m_index.tag(t).unique)
                dropHolder(t, old[t], recno);
    }

    // After a rebuild a unique tag holds the lowest-numbered record of each key.
    void rebuilt()
    {
        m_holders.clear();
        for (uint32_t r = 1; r <= m_records.size(); ++r)
            if (m_indexed[r - 1])
                for (size_t t = 0; t < m_index.tagCount(); ++t)
                    if (m_index.tag(t).unique)
                        m_holders[t].emplace(key(t, r), r);
    }

    std::vector<uint32_t> expectedOrder(size_t tag) const
    {
        std::vector<uint32_t> order;
        if (m_index.tag(tag).unique) {
            // A unique tag has no map until its first key arrives, and at() would throw then, so
            // an empty map stands in for it.
            for (const auto &[k, r] :
                 m_holders.count(tag) ? m_holders.at(tag) : std::map<std::string, uint32_t>())
                order.push_back(r);
        } else {
            for (uint32_t r = 1; r <= m_records.size(); ++r)
                if (m_indexed[r - 1])
                    order.push_back(r);
        }
        // Indexed by record number, with slot 0 unused. Computing the keys once keeps the sort
        // from evaluating the expression at each comparison.
        std::vector<std::string> keys(m_records.size() + 1);
        for (uint32_t r : order)
            keys[r] = key(tag, r);
        // The order comes wholly from the index's own compare, which is given the tag, so nothing
        // is reversed here for a descending one.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return m_index.compare(tag, keys[a], a, keys[b], b) < 0;
        });
        return order;
    }

    // Each call starts a new pass at record 1, and a pass can be used once. It reads the model's
    // live records, so the model must outlive it, and an append can invalidate the pointers it has
    // handed out.
    MdxFile::RecordSource source() const
    {
        // The position is shared between copies of the lambda, so a copy goes on where the last
        // one stopped.
        auto next = std::make_shared<uint32_t>(0);
        return [this, next](uint32_t &recno, const uint8_t *&record) {
            while (*next < m_records.size() && !m_indexed[*next])
                ++*next;
            if (*next >= m_records.size())
                return false;
            recno = *next + 1;
            record = m_records[(*next)++].data();
            return true;
        };
    }

    const std::vector<uint8_t> &record(uint32_t recno) const { return m_records[recno - 1]; }
    bool indexed(uint32_t recno) const { return m_indexed[recno - 1]; }
    uint32_t count() const { return static_cast<uint32_t>(m_records.size()); }

private:
    std::string key(size_t tag, uint32_t recno) const
    {
        return m_index.makeKey(tag, m_records[recno - 1].data());
    }
    std::vector<std::string> keys(uint32_t recno) const
    {
        std::vector<std::string> k;
        for (size_t t = 0; t < m_index.tagCount(); ++t)
            k.push_back(key(t, recno));
        return k;
    }
    // Does nothing when another record holds the key. Otherwise the entry goes, and the
    // lowest-numbered indexed record with the same key takes it over; if none has it, the key is
    // left without a holder.
    void dropHolder(size_t tag, const std::string &k, uint32_t recno)
    {
        auto it = m_holders[tag].find(k);
        if (it == m_holders[tag].end() || it->second != recno)
            return;
        m_holders[tag].erase(it);
        for (uint32_t r = 1; r <= m_records.size(); ++r)
            if (r != recno && m_indexed[r - 1] && key(tag, r) == k) {
                m_holders[tag].emplace(k, r);
                return;
            }
    }

    // Supplies key values, tag flags and the comparison, but never the contents of a tree, so the
    // expected order does not depend on what the index has stored. The index must outlive the
    // model.
    MdxFile &m_index;
    std::vector<std::vector<uint8_t>> m_records;
    // Parallel to m_records: the entry for record r is at r - 1, and false means removed.
    std::vector<bool> m_indexed;
    // For each unique tag, the record that holds each key. Tags that are not unique have no entry
    // here.
    std::map<size_t, std::map<std::string, uint32_t>> m_holders;
};

std::vector<uint8_t> randomArticle(std::mt19937 &rng)
{
    // There are only 16 * 12 * 6 = 1152 possible keys and 401 titles, so a few thousand records
    // bring many duplicates in every tag.
    std::uniform_int_distribution<int> year(1990, 2005), month(1, 12), page(1, 6), title(0, 400);
    char key[16];
    std::snprintf(key, sizeof key, "%04d%02d%02d", year(rng), month(rng), page(rng));
    return articleRecord(key, "Report number " + std::to_string(title(rng)) + " from the archive");
}

struct Fixture
{
    // Shared with the MemoryFile inside the index, so a test can look at the raw bytes while the
    // index is open.
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    std::unique_ptr<MdxFile> index;

    explicit Fixture(const std::vector<MdxFile::TagSpec> &tags = kTags)
    {
        index = MdxFile::create(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes),
                                articleLayout("ARTICLES"), tags);
    }
};

// Compares the two in both ways: check reads the model's records against the index, and the walk
// of each tag must give the record numbers in exactly the expected order. Failures are recorded
// without stopping, so loops test HasFailure after the call.
void expectAgrees(MdxFile &index, const Model &model)
{
    EXPECT_EQ(index.check(model.source()), std::nullopt);
    for (size_t t = 0; t < index.tagCount(); ++t) {
        SCOPED_TRACE(index.tag(t).name);
        EXPECT_EQ(walkAll(index, t), model.expectedOrder(t));
    }
}

} // namespace

TEST(MdxChangeTest, CreateWritesHeaderTagTableTagHeadersAndEmptyRoots)
{
    Fixture f;
    const std::vector<uint8_t> &b = *f.bytes;
    // Four pages come before the first tag header. Each tag then has four: two up to its root, and
    // the two pages of the root node. That is 20 pages, or 10240 bytes.
    ASSERT_EQ(b.size(), (4u + 4u * 4u) * 512u);
    EXPECT_EQ(b[0], 2); // version
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[4])), "ARTICLES");
    EXPECT_EQ(u16(b, 20), 2);    // pages per block
    EXPECT_EQ(u16(b, 22), 1024); // bytes per block
    EXPECT_EQ(b[24], 1);         // production index
    EXPECT_EQ(b[25], 48);        // tag-table slots
    EXPECT_EQ(b[26], 32);        // slot length
    EXPECT_EQ(u16(b, 28), 4);    // tags in use
    EXPECT_EQ(b[31], 0x57);      // the table's language driver
    EXPECT_EQ(u32(b, 32), 20u);  // pages in file
    EXPECT_EQ(u32(b, 36), 0u);   // free list
    EXPECT_EQ(b[529], 1);        // slot 0, byte 17

    struct Row
    {
        const char *name;
        // Descending adds 0x08 to the 0x10 of a plain tag, and unique adds 0x40.
        uint8_t format;
        // An item is a 4-byte page number and the key, rounded up to a multiple of 4: 4 + 10 gives
        // 16, and 4 + 100 gives 104. A 1024-byte node has 1016 bytes after its first 8, which is
        // room for 63 items of 16 or 9 of 104.
        uint16_t keyLength, maxKeys, itemLength;
        // The links are slot numbers counted from 1, with 0 for none. TITLEUP sorts after KEY and
        // KEYDESC but before UKEY, so it hangs to the left of slot 3.
        uint8_t unique, left, right, parent;
    };
    // Tag-name tree: KEY at the root, KEYDESC right of it, UKEY right of KEYDESC, TITLEUP left of
    // UKEY.
    const Row rows[] = {
        {"KEY", 0x10, 10, 63, 16, 0, 0, 2, 0},
        {"KEYDESC", 0x18, 10, 63, 16, 0, 0, 3, 1},
        {"UKEY", 0x50, 10, 63, 16, 1, 4, 0, 2},
        {"TITLEUP", 0x10, 100, 9, 104, 0, 0, 0, 3},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        const size_t slot = 544 + i * 32;
        // The tag headers are at pages 4, 8, 12 and 16.
        const uint32_t header = 4 + 4 * static_cast<uint32_t>(i);
        EXPECT_EQ(u32(b, slot), header);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[slot + 4])), rows[i].name);
        EXPECT_EQ(b[slot + 15], 0x10);
        EXPECT_EQ(b[slot + 16], rows[i].left);
        EXPECT_EQ(b[slot + 17], rows[i].right);
        EXPECT_EQ(b[slot + 18], rows[i].parent);
        EXPECT_EQ(b[slot + 19], 2);
        EXPECT_EQ(b[slot + 20], 'C');
        const size_t h = header * 512;
        EXPECT_EQ(u32(b, h), header + 2); // root
        EXPECT_EQ(u32(b, h + 4), 2u);     // pages used
        EXPECT_EQ(b[h + 8], rows[i].format);
        EXPECT_EQ(b[h + 9], 'C');
        EXPECT_EQ(b[h + 11], 0x57);
        EXPECT_EQ(u16(b, h + 12), rows[i].keyLength);
        EXPECT_EQ(u16(b, h + 14), rows[i].maxKeys);
        EXPECT_EQ(u16(b, h + 16), 0);
        EXPECT_EQ(u16(b, h + 18), rows[i].itemLength);
        EXPECT_EQ(b[h + 23], rows[i].unique);
        EXPECT_EQ(b[h + 245], 0); // no FOR clause
        // An all-zero node has no keys and no child after them, so it reads as an empty leaf and
        // the tree has one level.
        const size_t root = (header + 2) * 512;
        EXPECT_TRUE(std::all_of(b.begin() + root, b.begin() + root + 1024,
                                [](uint8_t c) { return c == 0; }));
    }
    // The expression is stored in the tag header from byte 24 as zero-terminated text. Page 8 is
    // the header of KEYDESC and page 16 that of TITLEUP.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[8 * 512 + 24])), "KEY");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[16 * 512 + 24])),
              "UPPER(LEFT(TITLE,100))");
}

TEST(MdxChangeTest, CreateRefusesBadTagSpecs)
{
    struct Case
    {
        const char *name;
        std::vector<MdxFile::TagSpec> tags;
        const char *words;
    };
    // Names are compared without regard to case, so Key and KEY clash. The long name has 11
    // characters, one more than fits with its terminator in bytes 4 to 14 of a slot. The whole
    // TITLE field exceeds the 100 bytes that LEFT(TITLE,100) in kTags just reaches.
    const Case cases[] = {
        {"bad name", {{"1KEY", "KEY"}}, "Invalid index tag name 1KEY."},
        {"long name", {{"ABCDEFGHIJK", "KEY"}}, "Invalid index tag name ABCDEFGHIJK."},
        {"twice", {{"Key", "KEY"}, {"KEY", "TITLE"}}, "Index tag KEY is given twice."},
        {"unknown field",
         {{"K", "KEYS"}},
         "Cannot evaluate the index expression.\nUnknown field KEYS.\nExpression: KEYS"},
        {"too long",
         {{"T", "TITLE"}},
         "Cannot evaluate the index expression.\nThe key is longer than 100 bytes.\nExpression: "
         "TITLE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        try {
            MdxFile::create(std::make_unique<MemoryFile>("A.MDX", bytes), articleLayout("A"),
                            c.tags);
            ADD_FAILURE() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_EXPRESSION);
            EXPECT_EQ(e.words(), c.words);
        }
        // The specs are checked before anything is written, so a refused create leaves no partial
        // file.
        EXPECT_TRUE(bytes->empty());
    }
}

TEST(MdxChangeTest, RandomChangesKeepEveryTagInOrderThroughThreeLevels)
{
    Fixture f;
    Model model(*f.index);
    f.index->setRecordScan([&model] { return model.source(); });
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int batch = 0; batch < 20; ++batch) {
        for (int op = 0; op < 400; ++op) {
            const int what = pick(rng);
            // Of 100 draws, 60 insert, 25 re-key and 15 remove, so the table keeps growing. Until
            // 20 records exist every step inserts, which gives the picks below something to choose
            // from.
            if (what < 60 || model.count() < 20) {
                std::vector<uint8_t> record = randomArticle(rng);
                const uint32_t recno = model.append(record);
                f.index->insertRecord(recno, record.data());
                continue;
            }
            uint32_t recno = std::uniform_int_distribution<uint32_t>(1, model.count())(rng);
            // Moves on to the next indexed record, wrapping from the last number to 1: with 50
            // records, 50 % 50 + 1 = 1. At least one record must be indexed for the loop to end.
            while (!model.indexed(recno))
                recno = recno % model.count() + 1;
            if (what < 85) {
                // This must be a copy, because model.update overwrites the record that the
                // reference points to, and updateRecord needs the old bytes to find the old keys.
                const std::vector<uint8_t> old = model.record(recno);
                std::vector<uint8_t> record = randomArticle(rng);
                model.update(recno, record);
                f.index->updateRecord(recno, old.data(), record.data());
            } else {
                const std::vector<uint8_t> old = model.record(recno);
                model.remove(recno);
                f.index->removeRecord(recno, old.data());
            }
        }
        SCOPED_TRACE("batch " + std::to_string(batch));
        expectAgrees(*f.index, model);
        if (testing::Test::HasFailure())
            return;
    }
    EXPECT_EQ(depthOf(*f.bytes, 0), 3);
    // A node of 9 keys has at most 10 children, so three levels hold no more than 10 * 10 * 9 =
    // 900 entries. This tag may therefore go deeper than the first.
    EXPECT_GE(depthOf(*f.bytes, 3), 3);
    // The page count in the header follows the file.
    EXPECT_EQ(u32(*f.bytes, 32) * 512u, f.bytes->size());

    // Reopened from its bytes, the file reads the same.
    auto reopened = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", *f.bytes),
                                  articleLayout("ARTICLES"));
    expectAgrees(*reopened, model);
}

TEST(MdxChangeTest, TinyNodesGoThroughEverySplitMergeAndBorrow)
{
    // Nodes of three or four keys make deep trees in which inner nodes often run down to one
    // child and their neighbours are often full.
    for (uint16_t maxKeys : {3, 4}) {
        SCOPED_TRACE("max keys " + std::to_string(maxKeys));
        Fixture made({{"Key", "KEY", false, false}, {"KeyDesc", "KEY", true, false}});
        std::vector<uint8_t> bytes = *made.bytes;
        for (size_t tag = 0; tag < 2; ++tag) {
            const size_t header = size_t(u32(bytes, 544 + tag * 32)) * 512;
            // Lowers the limit in the tag header before the file is opened again, since create
            // works it out from the key length. The value it replaces is 63, so the high byte is
            // already 0.
            bytes[header + 14] = static_cast<uint8_t>(maxKeys);
        }
        auto shared = std::make_shared<std::vector<uint8_t>>(bytes);
        auto index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", shared),
                                   articleLayout("ARTICLES"));
        Model model(*index);
        std::mt19937 rng(maxKeys);
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 150; ++i) {
                std::vector<uint8_t> record = randomArticle(rng);
                index->insertRecord(model.append(record), record.data());
            }
            // Remove a run of neighbouring keys, then scattered ones, then re-key some.
            std::vector<uint32_t> live;
            for (uint32_t r = 1; r <= model.count(); ++r)
                if (model.indexed(r))
                    live.push_back(r);
            // In key order, a stretch of this list is a run of neighbouring entries in the tree,
            // and removing it empties adjacent nodes.
            std::sort(live.begin(), live.end(), [&](uint32_t a, uint32_t b) {
                return index->compare(0, index->makeKey(0, model.record(a).data()), a,
                                      index->makeKey(0, model.record(b).data()), b) < 0;
            });
            // The start is in the first half and a quarter of the list is removed, so the run
            // stays inside it. With 150 records it starts at 74 at the latest and ends at 110.
            const size_t from = rng() % (live.size() / 2);
            for (size_t k = from; k < from + live.size() / 4; ++k) {
                model.remove(live[k]);
                index->removeRecord(live[k], model.record(live[k]).data());
            }
            for (size_t k = 0; k < live.size(); k += 3) {
                if (!model.indexed(live[k]))
                    continue;
                // k goes up in threes, so 3, 9 and 15 are removed while 0, 6 and 12 are re-keyed.
                if (k % 2) {
                    model.remove(live[k]);
                    index->removeRecord(live[k], model.record(live[k]).data());
                } else {
                    const std::vector<uint8_t> old = model.record(live[k]);
                    std::vector<uint8_t> record = randomArticle(rng);
                    model.update(live[k], record);
                    index->updateRecord(live[k], old.data(), record.data());
                }
            }
            SCOPED_TRACE("round " + std::to_string(round));
            expectAgrees(*index, model);
            if (testing::Test::HasFailure())
                return;
        }
        EXPECT_GE(depthOf(*shared, 0), 5);
        // The model needs no rebuilt() here, since neither tag is unique and no key changes its
        // holder.
        index->rebuild(model.source());
        expectAgrees(*index, model);
    }
}

TEST(MdxChangeTest, RemovingEveryEntryShrinksTheTreesAndNewEntriesReuseFreedPages)
{
    Fixture f({{"Key", "KEY", false, false}, {"TitleUp", "UPPER(LEFT(TITLE,100))", false, false}});
    Model model(*f.index);
    std::mt19937 rng(7);
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> record = randomArticle(rng);
        f.index->insertRecord(model.append(record), record.data());
    }
    const size_t grown = f.bytes->size();
    std::vector<uint32_t> order(model.count());
    for (uint32_t r = 1; r <= model.count(); ++r)
        order[r - 1] = r;
    // Removing in random order thins out nodes all over the tree instead of clearing it from one
    // end.
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < order.size(); ++i) {
        model.remove(order[i]);
        f.index->removeRecord(order[i], model.record(order[i]).data());
        if (i % 250 == 0)
            expectAgrees(*f.index, model);
    }
    expectAgrees(*f.index, model);
    // Once all entries are gone, the root of each tag is a leaf again.
    EXPECT_EQ(depthOf(*f.bytes, 0), 1);
    EXPECT_EQ(depthOf(*f.bytes, 1), 1);
    EXPECT_NE(u32(*f.bytes, 36), 0u); // freed nodes are on the free list

    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> record = randomArticle(rng);
        f.index->insertRecord(model.append(record), record.data());
    }
    expectAgrees(*f.index, model);
    EXPECT_LE(f.bytes->size(), grown); // fewer entries than before fit in the freed nodes
}

TEST(MdxChangeTest, UniqueTagIndexesOneRecordPerKeyAndHandsAKeyOnWhenItsHolderChanges)
{
    Fixture f({{"UKey", "KEY", false, true}});
    Model model(*f.index);
    const std::vector<uint8_t> a = articleRecord("19990101"), b = articleRecord("19990202");
    // Records 1 to 3 share a key and record 4 has the other, so the unique tag holds 1 and 4.
    for (const auto *r : {&a, &a, &a, &b})
        f.index->insertRecord(model.append(*r), r->data());
    EXPECT_EQ(walkAll(*f.index, 0), (std::vector<uint32_t>{1, 4}));

    // Without a way to read the other records, the key goes until the next rebuild.
    f.index->updateRecord(1, a.data(), b.data());
    // The model hands the old key on to record 2, which the index could not do. The two differ
    // until both are rebuilt, so the walks are compared with written-out lists.
    model.update(1, b);
    EXPECT_EQ(walkAll(*f.index, 0), (std::vector<uint32_t>{4}));
    // Record 1 is not reported, because its new key is already held by record 4. The old key has
    // no holder at all, and record 2 is the first to have it.
    EXPECT_EQ(f.index->check(model.source()), "Tag UKEY: record 2 is missing from the index");

    f.index->rebuild(model.source());
    // A rebuild can change holders even when no key has changed: record 1 now has the key that
    // record 4 held, and takes it as the lower number.
    model.rebuilt();
    EXPECT_EQ(walkAll(*f.index, 0), (std::vector<uint32_t>{2, 1}));

    // With it, the lowest-numbered record with the key takes the holder's place.
    f.index->setRecordScan([&model] { return model.source(); });
    // The scan still shows record 2 with its old key here, as the model is updated afterwards. The
    // index has to pass over the record being changed to arrive at record 3.
    f.index->updateRecord(2, a.data(), b.data());
    model.update(2, b);
    EXPECT_EQ(walkAll(*f.index, 0), (std::vector<uint32_t>{3, 1}));
    f.index->removeRecord(3, a.data());
    model.remove(3);
    // No record has the first key any more, so it leaves the tag. Record 1 still holds the second.
    EXPECT_EQ(walkAll(*f.index, 0), (std::vector<uint32_t>{1}));
    expectAgrees(*f.index, model);
}

TEST(MdxChangeTest, EmptyLeavesEveryTagWithAnEmptyRootAndCutsTheFile)
{
    Fixture f;
    Model model(*f.index);
    std::mt19937 rng(3);
    for (int i = 0; i < 800; ++i) {
        std::vector<uint8_t> record = randomArticle(rng);
        f.index->insertRecord(model.append(record), record.data());
    }
    // Byte 20 of the first tag's header, which is at page 4. It has to differ after emptying,
    // although the file is then as long as a new one.
    const uint8_t counter = (*f.bytes)[4 * 512 + 20];
    f.index->empty();
    EXPECT_EQ(f.bytes->size(), 20u * 512u);
    EXPECT_EQ(u32(*f.bytes, 32), 20u);
    EXPECT_EQ(u32(*f.bytes, 36), 0u);
    EXPECT_NE((*f.bytes)[4 * 512 + 20], counter);
    for (size_t t = 0; t < f.index->tagCount(); ++t)
        EXPECT_TRUE(walkAll(*f.index, t).empty());

    // The old model still lists 800 records, so the emptied index needs a new one whose numbers
    // start again at 1.
    Model fresh(*f.index);
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> record = randomArticle(rng);
        f.index->insertRecord(fresh.append(record), record.data());
    }
    expectAgrees(*f.index, fresh);
}

TEST(MdxChangeTest, AnExclusiveStretchCountsOneChangePerTagAndLeavesEveryHeaderRight)
{
    // Entries arriving in key order (a batch copying rows in tag order) go to the right edge,
    // where the tag header is written only when the tree's root or size changes.
    Fixture f;
    Model model(*f.index);
    // Reads the byte afresh from the file at each call. For tag 2 the header is page 12, so the
    // counter is at 12 * 512 + 20 = 6164.
    auto counter = [&](size_t tag) { return (*f.bytes)[(4 + 4 * tag) * 512 + 20]; };
    auto record = [](int i) {
        char key[16];
        // Padding with zeros makes text order the same as number order, so the keys rise with i.
        // The titles jump about (919 for 1, 838 for 2), which sends the entries of the title tag
        // to scattered places.
        std::snprintf(key, sizeof key, "%010d", 3 * i);
        return articleRecord(key, "Title " + std::to_string((i * 7919) % 1000));
    };
    f.index->insertRecord(model.append(record(0)), record(0).data());
    uint8_t before[4];
    for (size_t t = 0; t < 4; ++t)
        before[t] = counter(t);

    f.index->setExclusive(true);
    for (int i = 1; i <= 700; ++i) // splits up to three levels: the roots move
        f.index->insertRecord(model.append(record(i)), record(i).data());
    f.index->setExclusive(false);
    // All 700 insertions count as one change. The counter is a single byte that wraps from 255 to
    // 0, so the expected sum is cut to a byte too.
    for (size_t t = 0; t < 4; ++t)
        EXPECT_EQ(counter(t), static_cast<uint8_t>(before[t] + 1)) << t;
    // Another opening reads the roots and sizes from the headers alone.
    auto reopened = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", f.bytes),
                                  articleLayout("ARTICLES"));
    expectAgrees(*reopened, model);

    // Outside the stretch each change counts again.
    f.index->insertRecord(model.append(record(701)), record(701).data());
    f.index->insertRecord(model.append(record(702)), record(702).data());
    // One for the whole stretch and one for each of the two insertions after it.
    for (size_t t = 0; t < 4; ++t)
        EXPECT_EQ(counter(t), static_cast<uint8_t>(before[t] + 3)) << t;
    // This opening shares the bytes with the first but read the headers before the last two
    // insertions, so it must load them again.
    reopened->reload();
    expectAgrees(*reopened, model);
    expectAgrees(*f.index, model);
}

TEST(MdxChangeTest, RebuildPacksEveryTagFromTheRecords)
{
    Fixture f;
    Model model(*f.index);
    f.index->setRecordScan([&model] { return model.source(); });
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> record = randomArticle(rng);
        f.index->insertRecord(model.append(record), record.data());
    }
    // Removes records 1, 4, 7 and so on, a third of the table, which leaves part-empty nodes for
    // the rebuild to pack.
    for (uint32_t r = 1; r <= model.count(); r += 3) {
        model.remove(r);
        f.index->removeRecord(r, model.record(r).data());
    }
    const size_t before = f.bytes->size();
    f.index->rebuild(model.source());
    model.rebuilt();
    expectAgrees(*f.index, model);
    EXPECT_LT(f.bytes->size(), before);
    EXPECT_EQ(u32(*f.bytes, 32) * 512u, f.bytes->size());
}

TEST(MdxChangeTest, CheckNamesTheFirstDisagreement)
{
    Fixture f({{"Key", "KEY", false, false}});
    Model model(*f.index);
    for (const char *key : {"19990101", "19990202", "19990303"}) {
        std::vector<uint8_t> record = articleRecord(key);
        f.index->insertRecord(model.append(record), record.data());
    }
    struct Case
    {
        const char *name;
        std::vector<std::string> keys; // the records as check sees them
        const char *message;
    };
    // The index keeps its three entries throughout and only the table handed to check differs: one
    // key changed, one record more, or one record fewer.
    const Case cases[] = {
        {"changed key",
         {"19990101", "20000202", "19990303"},
         "Tag KEY: record 2 is indexed under \"19990202\" but its key is \"20000202\""},
        {"record not indexed",
         {"19990101", "19990202", "19990303", "19990404"},
         "Tag KEY: record 4 is missing from the index"},
        {"record gone",
         {"19990101", "19990202"},
         "Tag KEY: the index holds record 3, which the table does not have"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Table table;
        for (const std::string &key : c.keys)
            table.records.push_back(articleRecord(key));
        EXPECT_EQ(f.index->check(sourceOf(table)), c.message);
    }
}

TEST(MdxChangeTest, ChangesOfAnotherProgramAreNoticedAndBuiltUpon)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const engine::DbfLayout layout = articleLayout("ARTICLES");
    auto first = MdxFile::create(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes), layout,
                                 {{"Key", "KEY"}});
    auto second = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes), layout);
    Model model(*first);
    EXPECT_FALSE(second->changedOnDisk());

    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        // Nobody calls reload between turns, so insertRecord itself has to pick up the other's
        // roots and sizes. An entry written over a stale root would be missing from the comparison
        // at the end.
        MdxFile &writer = i % 2 ? *first : *second; // each builds on what the other wrote
        std::vector<uint8_t> record = randomArticle(rng);
        writer.insertRecord(model.append(record), record.data());
        MdxFile &other = i % 2 ? *second : *first;
        EXPECT_TRUE(other.changedOnDisk());
    }
    // The last turn, i = 199, was written by first, so only second is behind.
    second->reload();
    EXPECT_FALSE(second->changedOnDisk());
    expectAgrees(*second, model);
    expectAgrees(*first, model);
}

TEST(MdxChangeTest, ChangesToAnIndexMadeByAnotherProgramKeepItRight)
{
    // LARGE.MDX: 39,000 entries in three levels, grown by TDbf's own insertions.
    const Table table = readTable(testsupport::fixturesDir() + "/tdbf/LARGE.DBF");
    auto index = openCopy(testsupport::fixturesDir() + "/tdbf/LARGE.MDX", table.layout);
    // Holds the records as they are after each change, while table keeps the original ones.
    Table changed = table;
    std::mt19937 rng(17);
    std::uniform_int_distribution<uint32_t> any(1, static_cast<uint32_t>(table.records.size()));
    for (int i = 0; i < 1500; ++i) {
        const uint32_t recno = any(rng);
        std::vector<uint8_t> record = changed.records[recno - 1];
        char key[16];
        std::snprintf(key, sizeof key, "%04u%02u%02u", unsigned(1950 + rng() % 75),
                      unsigned(1 + rng() % 12), unsigned(1 + rng() % 40));
        // Overwrites eight bytes of the record and leaves out the terminating zero, so the rest of
        // the record is unchanged.
        std::copy(key, key + 8, record.begin() + 313);
        // The old bytes come from changed and not from table: a record can be drawn more than
        // once, and its entry is then under the key of its last change.
        index->updateRecord(recno, changed.records[recno - 1].data(), record.data());
        changed.records[recno - 1] = record;
    }
    EXPECT_EQ(index->check(sourceOf(changed)), std::nullopt);
    const std::vector<uint32_t> order = walkAll(*index, 0);
    // Re-keying takes one entry out and puts one in, so the number of entries must be the same as
    // before.
    EXPECT_EQ(order.size(), table.records.size());
}
