// SPDX-License-Identifier: MIT
// Fuzz target: a production index (.MDX) from any bytes, for the table of FuzzTable.h (named as
// the index names its table, so files made for other tables are read too). Opens it, walks every
// tag in order, compares it with the records (check), then keeps it up to date through a few
// inserts, re-keys and removals and walks again. Only the engine's own errors may come out.
#include "EngineError.h"
#include "FuzzTable.h"
#include "io/MemoryFile.h"
#include "mdx/MdxFile.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

engine::MdxFile::RecordSource recordsFrom(uint32_t first)
{
    auto next = std::make_shared<uint32_t>(first);
    return [next](uint32_t &recno, const uint8_t *&record) {
        const auto &all = fuzztable::records();
        if (*next > all.size())
            return false;
        recno = *next;
        record = all[*next - 1].data();
        ++*next;
        return true;
    };
}

void walkEveryTag(engine::MdxFile &index)
{
    for (size_t t = 0; t < index.tagCount(); ++t) {
        std::unique_ptr<engine::MdxTagWalker> walker = index.walk(t);
        uint32_t recno = 0;
        while (walker->next(recno)) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The index names its table in bytes 4-19 (NUL-terminated).
    std::string owner;
    for (size_t i = 4; i < 20 && i < size && data[i] != 0; ++i)
        owner += static_cast<char>(data[i]);
    const engine::DbfLayout layout = fuzztable::layout(owner);
    try {
        auto index = engine::MdxFile::open(
            std::make_unique<engine::MemoryFile>("FUZZ.MDX", std::vector<uint8_t>(data, data + size)), layout);
        index->setRecordScan([] { return recordsFrom(1); });
        walkEveryTag(*index);
        index->check(recordsFrom(1));

        const auto &records = fuzztable::records();
        for (uint32_t k = 0; k < 6; ++k) {
            const uint32_t recno = 41 + k;
            index->insertRecord(recno, records[k * 5].data());
            index->updateRecord(recno, records[k * 5].data(), records[k * 5 + 3].data());
            if (k % 2)
                index->removeRecord(recno, records[k * 5 + 3].data());
        }
        walkEveryTag(*index);
    } catch (const engine::EngineError &) {
    }
    return 0;
}
