// SPDX-License-Identifier: MIT
#include "CsvReader.h"
#include "CsvWriter.h"
#include "ToolError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tools {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records readAll(const std::string &text, std::vector<size_t> *lines = nullptr)
{
    std::istringstream in(text);
    CsvReader reader(in, "rows.csv");
    Records records;
    std::vector<std::string> fields;
    while (reader.next(fields)) {
        records.push_back(fields);
        if (lines)
            lines->push_back(reader.line());
    }
    return records;
}

TEST(CsvReaderTest, ReadsRfc4180Records)
{
    struct Case {
        const char *name;
        std::string input;
        Records expected;
    };
    // The literal after the byte order mark is split in two because a and b are hexadecimal digits
    // and would otherwise be read as part of the \xBF escape. A line with nothing on it gives no
    // record, while a line holding only "" or commas does.
    const Case cases[] = {
        {"CRLF records", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"LF records, no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"quoted comma, quote and line break", "\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n",
         {{"x,y", "say \"hi\"", "two\r\nlines"}}},
        {"empty fields", ",,\r\n\"\",a\r\n", {{"", "", ""}, {"", "a"}}},
        {"blanks are part of the field", " a , b \n", {{" a ", " b "}}},
        {"byte order mark skipped", "\xEF\xBB\xBF" "a,b\n", {{"a", "b"}}},
        {"empty lines skipped", "a\n\n\r\nb\n\n", {{"a"}, {"b"}}},
        {"UTF-8 passes unchanged", "Zürich,€ 10\n", {{"Zürich", "€ 10"}}},
        {"nothing at all", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.input), c.expected);
    }
}

TEST(CsvReaderTest, ReportsTheLineOnWhichARecordBegins)
{
    std::vector<size_t> lines;
    readAll("h\n\"a\nb\nc\"\nd\n\ne\n", &lines);
    EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 5, 7}));
}

TEST(CsvReaderTest, MalformedInputThrowsWithFileAndLine)
{
    struct Case {
        const char *input;
        const char *message;
    };
    const Case cases[] = {
        {"a\n\"abc\n", "rows.csv:2: quoted field not closed"},
        {"a\nb\"c\n", "rows.csv:2: quote inside an unquoted field"},
        {"\"a\"b,c\n", "rows.csv:1: text after a closing quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_THAT([&] { readAll(c.input); },
                    testing::ThrowsMessage<ToolError>(testing::StrEq(c.message)));
    }
}

TEST(CsvWriterTest, QuotesOnlyWhatRfc4180Requires)
{
    struct Case {
        std::vector<std::string> fields;
        const char *expected;
    };
    // A comma, a quote, or either line end character alone makes the writer add quotes, and inner
    // quotes are doubled. Blanks at the ends and non-ASCII text do not. Records end in CRLF.
    const Case cases[] = {
        {{"1", "Café", ""}, "1,Café,\r\n"},
        {{"a,b"}, "\"a,b\"\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\r\n"},
        {{" padded "}, " padded \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        std::ostringstream out;
        CsvWriter(out).writeRecord(c.fields);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(CsvWriterTest, WhatItWritesReadsBackUnchanged)
{
    const Records records{{"recno", "TITLE"},
                          {"1", "\"Quoted\", with commas, and\r\nline breaks"},
                          {"2", ""},
                          {"3", "  leading and trailing  "}};
    std::ostringstream out;
    CsvWriter writer(out);
    for (const auto &record : records)
        writer.writeRecord(record);
    EXPECT_EQ(readAll(out.str()), records);
}

} // namespace
} // namespace tools
