// SPDX-License-Identifier: MIT
// Turns the exception being handled into a cve_error for the C interface (ApiGuard.h).
#include "api/ApiGuard.h"

#include "EngineError.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace engine::api {

void setError(cve_error *err, uint16_t code, const std::string &words) noexcept
{
    if (!err)
        return;
    err->code = code;
    const size_t n = std::min(words.size(), sizeof err->words - 1);
    std::memcpy(err->words, words.data(), n);
    err->words[n] = '\0';
}

namespace {

// The words are built in a std::string, which may itself fail to allocate: the code is kept
// then, with no words.
void setErrorOrCode(cve_error *err, uint16_t code, const char *words) noexcept
{
    try {
        setError(err, code, words);
    } catch (...) {
        setError(err, code, std::string());
    }
}

} // namespace

cve_status currentError(cve_error *err) noexcept
{
    try {
        throw;
    } catch (const EngineError &e) {
        try {
            setError(err, e.code(), e.words());
        } catch (...) {
            setError(err, e.code(), std::string());
        }
    } catch (const std::bad_alloc &) {
        try {
            setError(err, CVE_E_NO_MEMORY, messageText(Msg::NoMemory));
        } catch (...) {
            setError(err, CVE_E_NO_MEMORY, std::string());
        }
    } catch (const std::exception &e) {
        setErrorOrCode(err, CVE_E_IO, e.what());
    } catch (...) {
        setError(err, CVE_E_IO, std::string());
    }
    return CVE_ERROR;
}

} // namespace engine::api
