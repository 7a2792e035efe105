// SPDX-License-Identifier: MIT
// A stand-in for libcorvane-engine.so that cannot be started: built once whose start reports
// FAKE_START_CODE, and once (FAKE_WRONG_VERSION) that speaks no version the table layer asks for.
#include <corvane/engine_api.h>

#include <cstring>

namespace {

cve_status fakeStart(cve_error *err)
{
    err->code = FAKE_START_CODE;
    std::strcpy(err->words, "The engine is not configured.");
    return CVE_ERROR;
}

// Only start is set: it always fails, so the table layer calls nothing else of the table.
[[maybe_unused]] const cve_api kApi = [] {
    cve_api api{};
    api.version = CVE_API_VERSION;
    api.start = fakeStart;
    return api;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) const cve_api *cve_engine_api(uint32_t version)
{
#ifdef FAKE_WRONG_VERSION
    (void)version;
    return nullptr;
#else
    return version == CVE_API_VERSION ? &kApi : nullptr;
#endif
}
