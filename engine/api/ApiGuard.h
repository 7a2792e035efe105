// SPDX-License-Identifier: MIT
// The one place where the C interface turns exceptions into a cve_error: every entry point of
// EngineLibrary.cpp runs its body through guarded() (or quiet() when it has no cve_error), so no
// exception ever leaves the library.
#pragma once

#include <corvane/engine_api.h>

#include <string>

namespace engine::api {

// Copies code and words (cut to the buffer) into err; nothing when err is null.
void setError(cve_error *err, uint16_t code, const std::string &words) noexcept;

// The status of the exception being handled (call only inside a catch block): an EngineError
// becomes its code and words, running out of memory CVE_E_NO_MEMORY, any other exception
// CVE_E_IO with its what() (or no words).
cve_status currentError(cve_error *err) noexcept;

// body's status, or CVE_ERROR with err filled from whatever body throws.
template <typename F> cve_status guarded(cve_error *err, F &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return currentError(err);
    }
}

// body run for an entry with no way to report a failure (close, info, unlock_record): whatever
// it throws is dropped.
template <typename F> void quiet(F &&body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace engine::api
