// SPDX-License-Identifier: MIT
// A journal that a crash of an earlier build left in the previous layout ("CVJRNL01": records one
// after another from offset 0, an 80-byte header, no runs) is replayed when the table opens: its
// whole records reach the files, a torn or damaged one and all after it do not, and the table's
// next change is journaled in today's layout. The journals are written here byte by byte from
// that layout, from the files before and after real changes.
#include "io/Coding.h"
#include "support/Fnv1a.h"
#include "support/TempDir.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace engine;
using testsupport::TempDirTest;
using Bytes = std::vector<uint8_t>;

namespace {

const std::vector<ColumnSpec> kArticle = {
    {"YEAR", 'C', 4}, {"TITLE", 'C', 254}, {"KEY", 'C', 10},
};

// The DBF's and the MDX's bytes.
struct Files {
    Bytes file[2];
};

// The previous layout's record of the change that turns `from` into `to`: every 512-byte page
// of the new files that differs from the old one, or lies past its end.
Bytes oldLayoutRecord(const Files &from, const Files &to)
{
    constexpr size_t kHeader = 80;
    constexpr size_t kPage = 512;
    Bytes record(kHeader, 0);
    std::memcpy(record.data(), "CVJRNL01", 8);
    put32(record.data() + 12, 0x5eed1e55); // the writer's tag
    uint32_t count = 0;
    for (int f = 0; f < 2; ++f) {
        const Bytes &old = from.file[f];
        const Bytes &now = to.file[f];
        const uint64_t lowWater = std::min(old.size(), now.size());
        uint8_t *sizes = record.data() + 16 + 24 * f;
        put64(sizes, old.size());
        put64(sizes + 8, now.size());
        put64(sizes + 16, lowWater);
        for (size_t offset = 0; offset < now.size(); offset += kPage) {
            const size_t length = std::min(kPage, now.size() - offset);
            if (offset + length <= old.size() && std::memcmp(old.data() + offset, now.data() + offset, length) == 0)
                continue;
            uint8_t entry[24] = {};
            entry[0] = static_cast<uint8_t>(f);
            put32(entry + 4, static_cast<uint32_t>(length));
            put64(entry + 8, offset);
            if (offset < lowWater) {
                // The old bytes the page covers (short at the old end), and their count.
                const size_t oldLength = std::min<size_t>(std::min<size_t>(length, lowWater - offset), old.size() - offset);
                put64(entry + 16, testsupport::fnv1a64(old.data() + offset, oldLength) + oldLength);
            }
            record.insert(record.end(), entry, entry + sizeof entry);
            record.insert(record.end(), now.begin() + offset, now.begin() + offset + length);
            ++count;
        }
    }
    put32(record.data() + 8, count);
    put64(record.data() + 64, testsupport::fnv1a64(record.data() + kHeader, record.size() - kHeader));
    put64(record.data() + 72, testsupport::fnv1a64(record.data(), 72));
    return record;
}

class JournalPreviousLayoutTest : public TempDirTest {
protected:
    // Three states of the table, each made by a real change of the one before: 40 articles; the
    // second one's key changed (it moves to the end of the order); one article appended.
    void SetUp() override
    {
        TempDirTest::SetUp();
        Table::create(dbf(), kArticle, 0x57, {{"Key", "KEY"}});
        {
            auto t = open();
            for (int i = 0; i < 40; ++i)
                t->append(article(*t, std::to_string(20000000 + i * 37 % 40)).data());
        }
        m_states[0] = read();
        {
            auto t = open();
            t->update(2, article(*t, "20990909").data());
        }
        m_states[1] = read();
        {
            auto t = open();
            t->append(article(*t, "19950505").data());
        }
        m_states[2] = read();
    }

    std::string dbf() { return tmp.file("ARTS.DBF"); }
    std::string mdx() { return tmp.file("ARTS.MDX"); }
    std::string journal() { return tmp.file("ARTS.DBF-journal"); }
    bool journalExists() { return ::access(journal().c_str(), F_OK) == 0; }

    std::unique_ptr<Table> open()
    {
        auto t = Table::open(dbf(), std::string("KEY"));
        t->setDurable(false);
        return t;
    }
    Files read() { return {{testsupport::readFile(dbf()), testsupport::readFile(mdx())}}; }

    Bytes article(Table &t, const std::string &key)
    {
        Bytes image = t.blankRecord();
        t.setFieldText(image.data(), *t.layout().find("KEY"), key);
        t.setFieldText(image.data(), *t.layout().find("TITLE"), "A title");
        t.setFieldText(image.data(), *t.layout().find("YEAR"), key.substr(0, 4));
        return image;
    }
    std::string key(Table &t, uint32_t recno) { return t.fieldText(t.readRecord(recno).data(), *t.layout().find("KEY")); }

    Files m_states[3];
};

TEST_F(JournalPreviousLayoutTest, WholeRecordsAreReplayedAndATornOrDamagedOneEndsTheJournal)
{
    const Bytes first = oldLayoutRecord(m_states[0], m_states[1]);
    const Bytes second = oldLayoutRecord(m_states[1], m_states[2]);
    auto join = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto cut = [](Bytes a, size_t n) {
        a.resize(n);
        return a;
    };
    // A byte of the first page's new bytes (after the header and the entry's 24 bytes), which
    // only the record's body checksum covers; and a byte of the DBF's new size in the header.
    auto flip = [](Bytes a, size_t at) {
        a[at] ^= 0x40;
        return a;
    };
    const Files &s0 = m_states[0];
    const Files &s1 = m_states[1];
    const Files &s2 = m_states[2];
    struct Case {
        const char *name;
        const Bytes dbfNow;
        const Bytes mdxNow;
        Bytes journal;
        int expected; // the state the reopened table is in
    };
    const Case cases[] = {
        {"a whole record, not applied", s0.file[0], s0.file[1], first, 1},
        {"a whole record, applied to the DBF only", s1.file[0], s0.file[1], first, 1},
        {"two records, the second applied to the DBF only", s2.file[0], s1.file[1], join(first, second), 2},
        {"two records, neither applied", s0.file[0], s0.file[1], join(first, second), 2},
        {"the last record torn in its pages", s0.file[0], s0.file[1], join(first, cut(second, second.size() / 2)), 1},
        {"the last record torn in its header", s0.file[0], s0.file[1], join(first, cut(second, 40)), 1},
        {"the last record's body checksum wrong", s0.file[0], s0.file[1], join(first, flip(second, 80 + 24 + 3)), 1},
        {"a body checksum wrong", s0.file[0], s0.file[1], flip(first, 80 + 24 + 3), 0},
        {"a header checksum wrong", s0.file[0], s0.file[1], flip(join(first, second), 16 + 8), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dbf(), c.dbfNow);
        testsupport::writeFile(mdx(), c.mdxNow);
        testsupport::writeFile(journal(), c.journal);
        {
            auto t = open();
            EXPECT_EQ(t->check(), std::nullopt);
            EXPECT_EQ(t->rowCount(), c.expected == 2 ? 41u : 40u);
            EXPECT_EQ(key(*t, 2) == "20990909", c.expected >= 1);
            EXPECT_EQ(key(*t, t->recnoAt(t->rowCount() - 1)) == "20990909", c.expected >= 1) << "the index agrees";
        }
        EXPECT_FALSE(journalExists());
        const Files now = read();
        EXPECT_TRUE(now.file[0] == m_states[c.expected].file[0]) << "the DBF is the state's byte for byte";
        EXPECT_TRUE(now.file[1] == m_states[c.expected].file[1]) << "the MDX is the state's byte for byte";

        // The next change is journaled in today's layout.
        auto t = open();
        t->setDurable(true);
        t->append(article(*t, "19700101").data());
        const Bytes written = testsupport::readFile(journal());
        ASSERT_GE(written.size(), 8u);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "CVJRNL03");
        t.reset();
        auto again = open();
        EXPECT_EQ(again->rowCount(), c.expected == 2 ? 42u : 41u);
        EXPECT_EQ(key(*again, again->recnoAt(0)), "19700101");
        EXPECT_EQ(again->check(), std::nullopt);
    }
}

TEST_F(JournalPreviousLayoutTest, ARecordOverFilesReplacedSinceIsDiscardedWithoutTouchingThem)
{
    // Files that differ from the old bytes of the record's pages, or reach past every size the
    // records give (the previous build emptied the journal before it wrote pages straight into
    // a file), were put in place after the crash: the journal is not theirs.
    // A byte the change overwrites holds neither its old value nor its new one.
    const Bytes &before = m_states[0].file[0];
    const Bytes &after = m_states[1].file[0];
    const size_t changed = static_cast<size_t>(std::mismatch(before.begin(), before.end(), after.begin()).first - before.begin());
    ASSERT_LT(changed, before.size());
    Bytes otherPage = before;
    uint8_t neither = 0;
    while (neither == before[changed] || neither == after[changed])
        ++neither;
    otherPage[changed] = neither;
    Bytes longer = m_states[1].file[0];
    longer.resize(longer.size() + 512, 0x20);
    for (const Bytes &dbfNow : {otherPage, longer}) {
        SCOPED_TRACE(dbfNow.size());
        testsupport::writeFile(dbf(), dbfNow);
        testsupport::writeFile(mdx(), m_states[0].file[1]);
        testsupport::writeFile(journal(), oldLayoutRecord(m_states[0], m_states[1]));
        open().reset();
        EXPECT_FALSE(journalExists());
        EXPECT_TRUE(testsupport::readFile(dbf()) == dbfNow);
        EXPECT_TRUE(testsupport::readFile(mdx()) == m_states[0].file[1]);
    }
}

} // namespace
