// SPDX-License-Identifier: MIT
// The edge leaf against the plain search: the same insertions and removals, made once with the
// edge leaf and once without, leave the same index file byte for byte, and the edge leaf writes
// less while entries arrive in ascending order.
#include "engine/mdx/MdxTestSupport.h"

#include "io/ForwardingFile.h"
#include "io/MemoryFile.h"
#include "mdx/MdxIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace mdxtest;
using engine::MdxFile;
using engine::MemoryFile;

namespace {

// A file in memory that counts the bytes written to it.
class CountingFile : public engine::ForwardingFile
{
public:
    CountingFile(std::shared_ptr<std::vector<uint8_t>> bytes, std::shared_ptr<size_t> written)
        : ForwardingFile(m_file), m_file("ARTICLES.MDX", std::move(bytes)), m_written(std::move(written))
    {
    }
    void writeAt(uint64_t offset, const void *buffer, size_t n) override
    {
        *m_written += n;
        m_file.writeAt(offset, buffer, n);
    }

private:
    MemoryFile m_file;
    std::shared_ptr<size_t> m_written;
};

const std::vector<MdxFile::TagSpec> kTags = {
    {"Key", "KEY", false, false},
    {"KeyDesc", "KEY", true, false},
    {"UKey", "KEY", false, true},
};

struct Index
{
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    std::shared_ptr<size_t> written = std::make_shared<size_t>(0);
    std::unique_ptr<MdxFile> file;
    std::vector<std::vector<uint8_t>> records;

    explicit Index(bool edgeLeaf)
    {
        file = MdxFile::create(std::make_unique<CountingFile>(bytes, written),
                               articleLayout("ARTICLES"), kTags);
        static_cast<engine::MdxIndex &>(*file).useEdgeLeaf(edgeLeaf);
        *written = 0;
    }
    void insert(int keyNumber)
    {
        char key[16];
        std::snprintf(key, sizeof key, "%010d", keyNumber);
        records.push_back(articleRecord(key, "Title " + std::to_string(keyNumber)));
        file->insertRecord(static_cast<uint32_t>(records.size()), records.back().data());
    }
    void remove(uint32_t recno) { file->removeRecord(recno, records[recno - 1].data()); }
};

// Changes made in an exclusive stretch (as a batch makes them) keep the pager's cache, and so the
// edge leaf, from one to the next; outside one each change looks at the file again, which ends
// the edge leaf.
struct Case
{
    const char *name;
    bool exclusive;
    std::function<void(Index &)> changes;
};

const Case kCases[] = {
    {"ascending keys through three levels", true,
     [](Index &x) {
         for (int i = 0; i < 700; ++i)
             x.insert(3 * i);
     }},
    {"ascending runs of equal keys", true,
     [](Index &x) {
         for (int i = 0; i < 600; ++i)
             x.insert(i / 4);
     }},
    {"ascending keys with one out of order now and then", true,
     [](Index &x) {
         for (int i = 0; i < 600; ++i)
             x.insert(i % 40 == 39 ? i / 2 : 10 * i);
     }},
    {"ascending keys with removals between them", true,
     [](Index &x) {
         for (int i = 0; i < 600; ++i) {
             x.insert(5 * i);
             if (i % 25 == 24)
                 x.remove(static_cast<uint32_t>(i - 10));
         }
     }},
    {"ascending keys, every tenth looked up and the whole tag walked now and then", true,
     [](Index &x) {
         // Each lookup reads the edge leaf's page, which the next insertion opens again.
         for (int i = 0; i < 600; ++i) {
             x.insert(6 * i);
             if (i % 10 == 9) {
                 EXPECT_TRUE(x.file->containsKey(0, x.file->makeKey(0, x.records.back().data())));
             }
             if (i % 150 == 149) {
                 EXPECT_EQ(walkAll(*x.file, 0).size(), x.records.size());
             }
         }
     }},
    {"ascending keys outside an exclusive stretch", false,
     [](Index &x) {
         for (int i = 0; i < 300; ++i)
             x.insert(7 * i);
     }},
    {"ascending keys after the file was looked at again", true,
     [](Index &x) {
         for (int i = 0; i < 300; ++i) {
             x.insert(2 * i);
             if (i % 100 == 50)
                 x.file->reload();
         }
     }},
};

TEST(MdxEdgeLeafTest, LeavesTheFileThePlainSearchLeaves)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Index edge(true);
        Index plain(false);
        for (Index *x : {&edge, &plain}) {
            x->file->setExclusive(c.exclusive);
            c.changes(*x);
            x->file->setExclusive(false);
        }
        EXPECT_EQ(*edge.bytes, *plain.bytes);
        if (c.exclusive) {
            EXPECT_LT(*edge.written, *plain.written);
        }
    }
}

} // namespace
