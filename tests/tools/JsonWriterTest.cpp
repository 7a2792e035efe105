// SPDX-License-Identifier: MIT
// The JSON of --format json: strings escaped as RFC 8259 asks, and which field texts stand as
// JSON numbers.
#include "JsonWriter.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(JsonWriterTest, StringsEscapeQuotesBackslashesAndControlCharactersOnly)
{
    struct Case {
        // A std::string rather than a C string, so that a case can hold a NUL byte: the explicit
        // length 5 keeps the x that follows it.
        std::string text;
        const char *json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
        {"\b\f", "\"\\b\\f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"Zürich € Łódź /", "\"Zürich € Łódź /\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Starting with a bracket proves that the function appends: a call that overwrote the
        // string would lose it.
        std::string out = "[";
        appendJsonString(out, c.text);
        EXPECT_EQ(out, std::string("[") + c.json);
    }
}

TEST(JsonWriterTest, OnlyTextInJsonsNumberGrammarCountsAsANumber)
{
    struct Case {
        const char *text;
        bool number;
    };
    // Stricter than JSON in one case: 1e3 is refused although JSON allows exponents. The other
    // refusals, such as 007 and 5., follow JSON's own grammar.
    const Case cases[] = {
        {"0", true},     {"7", true},     {"-12.50", true}, {"317", true}, {"-0", true},
        {"0.5", true},   {"", false},     {"-", false},     {"007", false}, {".5", false},
        {"5.", false},   {"1e3", false},  {"+1", false},    {" 1", false}, {"1 ", false},
        {"***", false},  {"1.2.3", false}, {"--1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isJsonNumber(c.text), c.number);
    }
}

} // namespace
} // namespace tools
