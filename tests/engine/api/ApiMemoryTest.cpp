// SPDX-License-Identifier: MIT
// The loadable engine when memory runs out: an entry point that meets std::bad_alloc returns
// CVE_ERROR with CVE_E_NO_MEMORY (and the engine's words when there is memory left for them),
// nothing escapes, and the next call works again. This program replaces the global operator new
// (the loaded library's allocations go through it too) with one that can be told to fail.
#include <corvane/engine_api.h>

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <string>

namespace {

// Allocations still to fail: 0 none, -1 every one.
std::atomic<long> g_failures{0};

void *allocate(size_t n)
{
    long left = g_failures.load();
    while (left != 0) {
        if (left < 0 || g_failures.compare_exchange_weak(left, left - 1))
            throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(size_t n)
{
    return allocate(n);
}
void *operator new[](size_t n)
{
    return allocate(n);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}

namespace {

using testsupport::TempDirTest;

class ApiMemoryTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        m_library = ::dlopen(CORVANE_BINARY_DIR "/bin/libcorvane-engine.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto entry = reinterpret_cast<cve_engine_api_fn>(::dlsym(m_library, "cve_engine_api"));
        ASSERT_NE(entry, nullptr);
        api = entry(CVE_API_VERSION);
        ASSERT_NE(api, nullptr);
        cve_error err{};
        ASSERT_EQ(api->start(&err), CVE_OK);
        const std::string dir = testsupport::fixturesDir() + "/tdbf/";
        testsupport::copyFile(dir + "RAZADADE.DBF", tmp.file("RAZADADE.DBF"));
        testsupport::copyFile(dir + "RAZADADE.MDX", tmp.file("RAZADADE.MDX"));
        path = tmp.file("RAZADADE.DBF");
    }
    void TearDown() override
    {
        g_failures = 0;
        if (m_library)
            ::dlclose(m_library);
    }

    const cve_api *api = nullptr;
    std::string path;

private:
    void *m_library = nullptr;
};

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
        cve_error err{};
        cve_table *t = reinterpret_cast<cve_table *>(&err); // to see it set to NULL
        g_failures = c.failures;
        const cve_status opened = api->open(path.c_str(), "KEY", &t, &err);
        g_failures = 0;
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
        g_failures = c.failures;
        const cve_status found = api->find_contains(t, 3, "A", 1, &positions, &count, &err);
        g_failures = 0;
        EXPECT_EQ(found, CVE_ERROR);
        EXPECT_EQ(err.code, CVE_E_NO_MEMORY);
        EXPECT_EQ(std::string(err.words), c.words);
        EXPECT_EQ(api->find_contains(t, 3, "A", 1, &positions, &count, &err), CVE_OK) << err.words;
        EXPECT_GT(count, 0u);
        api->close(t);
    }
}

} // namespace
