// SPDX-License-Identifier: MIT
// The loadable engine when memory runs out: an entry point that meets std::bad_alloc returns
// CVE_ERROR with CVE_E_NO_MEMORY (and the engine's words when there is memory left for them),
// nothing escapes, and the next call works again. This program replaces the global operator new
// (the loaded library's allocations go through it too) with one that can be told to fail
// (support/AllocationWatch.h).
#include "engine/api/LoadedEngineTest.h"
#include "support/AllocationWatch.h"

#include <string>

namespace {

class ApiMemoryTest : public LoadedArticlesTest {};

struct Case
{
    const char *name;
    long failures; // allocations that fail from the call on (-1: every one)
    const char *words;
};

const Case kCases[] = {
    {"the first allocation fails", 1, "Not enough memory."},
    {"every allocation fails, the words' too", -1, ""},
};

TEST_F(ApiMemoryTest, AnEntryThatRunsOutOfMemoryReportsIt)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        err = cve_error{};
        cve_table *t = reinterpret_cast<cve_table *>(&err); // to see it set to NULL
        cve_status opened;
        {
            testsupport::FailingAllocations failing(c.failures);
            opened = api->open(path.c_str(), "KEY", &t, &err);
        }
        EXPECT_EQ(opened, CVE_ERROR);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(err.code, CVE_E_NO_MEMORY);
        EXPECT_EQ(std::string(err.words), c.words);

        // With memory again, the same call opens the table, and a search that runs out of
        // memory on an open table is reported the same way.
        ASSERT_EQ(api->open(path.c_str(), "KEY", &t, &err), CVE_OK) << err.words;
        const uint64_t *positions = nullptr;
        size_t count = 0;
        err = cve_error{};
        cve_status found;
        {
            testsupport::FailingAllocations failing(c.failures);
            found = api->find_contains(t, 3, "A", 1, &positions, &count, &err);
        }
        EXPECT_EQ(found, CVE_ERROR);
        EXPECT_EQ(err.code, CVE_E_NO_MEMORY);
        EXPECT_EQ(std::string(err.words), c.words);
        EXPECT_EQ(api->find_contains(t, 3, "A", 1, &positions, &count, &err), CVE_OK) << err.words;
        EXPECT_GT(count, 0u);
        api->close(t);
    }
}

} // namespace
