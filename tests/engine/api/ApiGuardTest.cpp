// SPDX-License-Identifier: MIT
// The C interface's guard: whatever an entry point's body throws comes back as CVE_ERROR with the
// cve_error a caller can show, and nothing escapes.
#include "api/ApiGuard.h"
#include "EngineError.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using engine::api::guarded;
using engine::api::quiet;

// A row gives a body to run inside guarded and what the cve_error must hold afterwards; name
// labels a failed expectation. The first test loops over such rows, and the two after it cover a
// body that returns and the quiet variant.
struct Case
{
    const char *name;
    std::function<void()> thrower;
    uint16_t code;
    std::string words;
};

TEST(ApiGuard, TurnsEveryExceptionIntoAnError)
{
    // Three times the buffer, so the words have to be cut. Its row expects CVE_WORDS_SIZE - 1
    // characters, as the last byte is the terminating NUL.
    const std::string longWords(3 * CVE_WORDS_SIZE, 'x');
    const Case cases[] = {
        {"engine error", [] { throw engine::EngineError(engine::Msg::FileNotFound); },
         CVE_E_NOT_FOUND, "File does not exist."},
        {"engine error with context",
         [] {
             engine::EngineError e(engine::Msg::FileNotFound);
             e.with(engine::Msg::CtxTable, "A.DBF");
             throw e;
         },
         CVE_E_NOT_FOUND, "File does not exist.\nTable: A.DBF"},
        {"out of memory", [] { throw std::bad_alloc(); }, CVE_E_NO_MEMORY, "Not enough memory."},
        {"array too long", [] { throw std::bad_array_new_length(); }, CVE_E_NO_MEMORY,
         "Not enough memory."},
        {"standard exception", [] { throw std::logic_error("a broken promise"); }, CVE_E_IO,
         "a broken promise"},
        {"words cut to the buffer", [&] { throw std::runtime_error(longWords); }, CVE_E_IO,
         longWords.substr(0, CVE_WORDS_SIZE - 1)},
        {"not an exception", [] { throw 42; }, CVE_E_IO, ""},
    };
    for (const Case &c : cases) {
        cve_error err{};
        // Replaces the zero from err{}, so a code that guarded left unwritten shows as a mismatch.
        err.code = 0xFFFF;
        const cve_status status = guarded(&err, [&] {
            // Each thrower throws, so the return below is not reached and CVE_ERROR has to come
            // from guarded.
            c.thrower();
            return CVE_OK;
        });
        EXPECT_EQ(status, CVE_ERROR) << c.name;
        EXPECT_EQ(err.code, c.code) << c.name;
        EXPECT_EQ(std::string(err.words), c.words) << c.name;
    }
}

TEST(ApiGuard, PassesTheBodysStatusThrough)
{
    cve_error err{};
    EXPECT_EQ(guarded(&err, [] { return CVE_OK; }), CVE_OK);
    EXPECT_EQ(guarded(&err, [] { return CVE_NO_SUCH_TAG; }), CVE_NO_SUCH_TAG);
    // A status other than CVE_OK is no exception: err stays as it was.
    EXPECT_EQ(err.code, 0u);
}

TEST(ApiGuard, QuietDropsWhatItsBodyThrows)
{
    bool ran = false;
    quiet([&] {
        // Set before the throw, to tell a body that ran from one that was skipped.
        ran = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(ran);
    // Checked at compile time. The operand of noexcept is not evaluated, so the nullptr below is
    // never written through.
    static_assert(noexcept(quiet([] {})));
    static_assert(noexcept(guarded(nullptr, [] { return CVE_OK; })));
}

} // namespace
