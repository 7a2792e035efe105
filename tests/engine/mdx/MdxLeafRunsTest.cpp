// SPDX-License-Identifier: MIT
// The walk's leaves read in runs give what the plain walk (each block through the pager) gives:
// the same entries and keys in the same order, for trees whose leaves lie scattered after random
// inserts and removals and for a rebuilt tree whose leaves lie in order, in every kind of tag,
// also when the record numbers are taken many at a time; and the same refusal of leaves
// overwritten with garbage.
#include "engine/mdx/MdxTestSupport.h"

#include "EngineError.h"
#include "io/MemoryFile.h"
#include "mdx/MdxLeafRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace mdxtest;
using engine::EngineError;
using engine::MdxFile;
using engine::MemoryFile;
using engine::mdx::MdxLeafRuns;

namespace {

struct RunsBack
{
    ~RunsBack() { MdxLeafRuns::allow(true); }
};

// Every entry of tag as (record, key), or the error the walk met, with runs allowed or not.
std::string walkText(MdxFile &index, size_t tag, bool runs)
{
    MdxLeafRuns::allow(runs);
    std::string out;
    try {
        auto walker = index.walk(tag);
        uint32_t recno = 0;
        while (walker->next(recno))
            out += std::to_string(recno) + ":" + walker->key() + "\n";
    } catch (const EngineError &e) {
        out += std::string("error: ") + e.what();
    }
    return out;
}

// The same walk with runs, taking the record numbers batch at a time (nextRecords()): each
// number as "recno:", the key only after the last of a batch, then the error the walk met.
std::string batchText(MdxFile &index, size_t tag, size_t batch)
{
    MdxLeafRuns::allow(true);
    std::string out;
    try {
        auto walker = index.walk(tag);
        std::vector<uint32_t> numbers(batch);
        while (const size_t got = walker->nextRecords(numbers.data(), batch))
            for (size_t i = 0; i < got; ++i)
                out += std::to_string(numbers[i]) + ":" + (i + 1 == got ? walker->key() : "") + "\n";
    } catch (const EngineError &e) {
        out += std::string("error: ") + e.what();
    }
    return out;
}

// walkText()'s lines as batchText() gives them for batches of batch entries (every batch full
// but the last); on damage the entries of the failing batch are lost, so only whole batches
// before it stay.
std::string asBatches(const std::string &plain, size_t batch)
{
    std::vector<std::string> lines;
    std::string error;
    for (size_t at = 0; at < plain.size();) {
        const size_t end = plain.find('\n', at);
        if (end == std::string::npos) {
            error = plain.substr(at);
            break;
        }
        lines.push_back(plain.substr(at, end - at));
        at = end + 1;
    }
    if (!error.empty())
        lines.resize(lines.size() / batch * batch);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i % batch == batch - 1 || i + 1 == lines.size();
        out += last ? lines[i] : lines[i].substr(0, lines[i].find(':') + 1);
        out += "\n";
    }
    return out + error;
}

} // namespace

TEST(MdxLeafRunsTest, AWalkInRunsGivesWhatThePlainWalkGives)
{
    const RunsBack back;
    const std::vector<MdxFile::TagSpec> tags = {
        {"Key", "KEY", false, false},
        {"KeyDesc", "KEY", true, false},
        {"UKey", "KEY", false, true},
        {"TitleUp", "UPPER(LEFT(TITLE,100))", false, false},
    };
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    std::unique_ptr<MdxFile> index =
        MdxFile::create(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes), articleLayout("ARTICLES"), tags);
    std::mt19937 rng(41);
    std::vector<std::vector<uint8_t>> records;
    std::vector<bool> indexed;
    auto randomRecord = [&] {
        char key[16];
        std::snprintf(key, sizeof key, "%04u%02u%02u", 1990 + unsigned(rng() % 30), 1 + unsigned(rng() % 12),
                      1 + unsigned(rng() % 9));
        return articleRecord(key, "Report " + std::to_string(rng() % 5000) + " of the archive");
    };
    size_t next = 0;
    const MdxFile::RecordSource source = [&](uint32_t &recno, const uint8_t *&record) {
        while (next < records.size() && !indexed[next])
            ++next;
        if (next == records.size())
            return false;
        recno = static_cast<uint32_t>(next + 1);
        record = records[next++].data();
        return true;
    };
    auto compareWalks = [&](const char *state) {
        SCOPED_TRACE(state);
        for (size_t t = 0; t < index->tagCount(); ++t) {
            SCOPED_TRACE(index->tag(t).name);
            const std::string plain = walkText(*index, t, false);
            EXPECT_EQ(walkText(*index, t, true), plain);
            EXPECT_GT(plain.size(), 1000u);
            for (size_t batch : {size_t(1), size_t(7), size_t(512), size_t(100000)})
                EXPECT_EQ(batchText(*index, t, batch), asBatches(plain, batch)) << "batches of " << batch;
        }
    };
    for (int i = 0; i < 6000; ++i) {
        records.push_back(randomRecord());
        indexed.push_back(true);
        index->insertRecord(static_cast<uint32_t>(records.size()), records.back().data());
    }
    for (size_t i = 0; i < records.size(); i += 3) {
        index->removeRecord(static_cast<uint32_t>(i + 1), records[i].data());
        indexed[i] = false;
    }
    compareWalks("after random inserts and removals");
    index->rebuild(source);
    compareWalks("rebuilt");

    // Garbage over a stretch of leaves: both walks stop with the same words.
    std::fill(bytes->begin() + ptrdiff_t(bytes->size() * 2 / 3), bytes->begin() + ptrdiff_t(bytes->size() * 2 / 3 + 3000), 0xEE);
    index = MdxFile::open(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes), articleLayout("ARTICLES"));
    int damaged = 0;
    for (size_t t = 0; t < index->tagCount(); ++t) {
        const std::string plain = walkText(*index, t, false);
        EXPECT_EQ(walkText(*index, t, true), plain);
        for (size_t batch : {size_t(1), size_t(7), size_t(512)})
            EXPECT_EQ(batchText(*index, t, batch), asBatches(plain, batch)) << "batches of " << batch;
        damaged += plain.find("error: ") != std::string::npos;
    }
    EXPECT_GE(damaged, 1);
}
