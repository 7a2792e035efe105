// SPDX-License-Identifier: MIT
// The base fixtures of the C interface's tests: the loadable engine opened with dlopen from the
// build's bin folder, as the table layer loads it, its table of this version taken and started,
// in a fresh temporary folder; and the same with the article table copied there.
#pragma once

#include <corvane/engine_api.h>

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

class LoadedEngineTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        m_library = ::dlopen(CORVANE_BINARY_DIR "/bin/libcorvane-engine.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto entry = reinterpret_cast<cve_engine_api_fn>(::dlsym(m_library, "cve_engine_api"));
        ASSERT_NE(entry, nullptr);
        api = entry(CVE_API_VERSION);
        ASSERT_NE(api, nullptr);
        ASSERT_EQ(api->start(&err), CVE_OK);
    }
    void TearDown() override
    {
        if (m_library)
            ::dlclose(m_library);
    }

    const cve_api *api = nullptr;
    cve_error err{};

private:
    void *m_library = nullptr;
};

// The same with RAZADADE.DBF and .MDX as TDbf made them copied into the folder (path: the DBF).
class LoadedArticlesTest : public LoadedEngineTest {
protected:
    void SetUp() override
    {
        LoadedEngineTest::SetUp();
        const std::string dir = testsupport::fixturesDir() + "/tdbf/";
        testsupport::copyFile(dir + "RAZADADE.DBF", tmp.file("RAZADADE.DBF"));
        testsupport::copyFile(dir + "RAZADADE.MDX", tmp.file("RAZADADE.MDX"));
        path = tmp.file("RAZADADE.DBF");
    }

    std::string path;
};
