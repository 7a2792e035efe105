// SPDX-License-Identifier: MIT
// The dBase engine as the table layer reaches it: libcorvane-engine.so, loaded with dlopen from
// the directory of the running executable at the first table opening and started once. A load
// or start that fails is undone and tried again, from the beginning, at the next call.
#pragma once

#include <corvane/engine_api.h>

#include <string>

namespace data {

class EngineLibrary
{
public:
    static constexpr const char *kFileName = "libcorvane-engine.so";
    // Start codes of the table layer itself (the engine's own start reports its own code).
    static constexpr uint16_t kMissingLibrary = 0x2108; // no library file where it is looked for
    static constexpr uint16_t kLoadFailure = 0x2109;    // the file is there but does not load
    static constexpr uint16_t kOutOfMemory = 0x2501;

    // The started engine's function table. Loads and starts it on the first call; throws
    // EngineError "An error occurred while attempting to initialize the Borland Database Engine
    // (error $XXXX)" with kMissingLibrary, kLoadFailure, kOutOfMemory or the engine's start code.
    static const cve_api &api();

    // True once a call of api() succeeded; stays true for the rest of the process.
    static bool started() noexcept;

    // Test seam: look for the library in directory instead of the executable's own directory
    // (an empty string goes back to that). Has no effect once the engine is started.
    static void setDirectoryForTesting(const std::string &directory);
};

// The error record for one call of the engine: code 0 and no words. The engine fills both when
// the call fails and leaves the rest of the words alone; clearing all 2 KiB of them, as
// `cve_error err{}` does, would cost more than the call in a walk that reads, appends and counts
// row by row (a search posting its rows).
inline cve_error noEngineError() noexcept
{
    cve_error err;
    err.code = 0;
    err.words[0] = '\0';
    return err;
}

} // namespace data
