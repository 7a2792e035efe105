// SPDX-License-Identifier: MIT
// Loading and starting the engine library once, undone and tried again after a failure.
#include "EngineLibrary.h"

#include "DatabaseError.h"

#include <dlfcn.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace data {

namespace {

// Finds, loads and starts the engine on demand, then hands out its function table. api() calls
// load(), which gets the file from libraryPath(), opens it, asks its entry point for the table of
// version CVE_API_VERSION and calls start. g_api is assigned only after all of that succeeded, so
// null means not started, and a throw leaves it null for the next call to retry.
const cve_api *g_api = nullptr; // set once, when the engine has started; never unloaded
std::string g_directoryOverride;

std::filesystem::path libraryPath()
{
    if (!g_directoryOverride.empty())
        return std::filesystem::path(g_directoryOverride) / EngineLibrary::kFileName;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The empty path tells load() that no location is known; it reports this as kMissingLibrary.
    if (ec)
        return {};
    return exe.parent_path() / EngineLibrary::kFileName;
}

// Closes a library that was loaded but could not be started, so the next try begins afresh.
struct LoadedLibrary
{
    void *handle = nullptr;
    ~LoadedLibrary()
    {
        if (handle)
            dlclose(handle);
    }
};

const cve_api *load()
{
    const std::filesystem::path path = libraryPath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        throw EngineError::startFailure(EngineLibrary::kMissingLibrary);

    LoadedLibrary library;
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle)
        throw EngineError::startFailure(EngineLibrary::kLoadFailure);
    auto entry = reinterpret_cast<cve_engine_api_fn>(dlsym(library.handle, "cve_engine_api"));
    const cve_api *api = entry ? entry(CVE_API_VERSION) : nullptr;
    if (!api || api->version != CVE_API_VERSION)
        throw EngineError::startFailure(EngineLibrary::kLoadFailure);

    cve_error err = noEngineError();
    if (api->start(&err) != CVE_OK)
        throw EngineError::startFailure(err.code);
    library.handle = nullptr; // the started engine stays loaded until the process ends
    return api;
}

} // namespace

const cve_api &EngineLibrary::api()
{
    if (!g_api) {
        try {
            g_api = load();
        } catch (const std::bad_alloc &) {
            // Other exceptions, such as the EngineError from load(), pass through unchanged.
            throw EngineError::startFailure(kOutOfMemory);
        }
    }
    return *g_api;
}

bool EngineLibrary::started() noexcept
{
    return g_api != nullptr;
}

void EngineLibrary::setDirectoryForTesting(const std::string &directory)
{
    g_directoryOverride = directory;
}

} // namespace data
