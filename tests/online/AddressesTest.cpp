// SPDX-License-Identifier: MIT
// The web addresses of the online layer and the texts of the update.
#include "online/Addresses.h"
#include "online/UpdateTexts.h"

#include <gtest/gtest.h>

namespace {

// Calls the address and text builders directly and compares their whole results, so no server or
// file is involved. The first test feeds year and month pairs through a table. Letters and digits
// come out as they are, while the other bytes tried there become a percent sign and two upper-case
// hex digits. The joining underscore and the ending .pdf are added around the encoded parts, which
// is why two empty fields still give "_.pdf".
TEST(AddressesTest, IssueDocumentAddressKeepsDigitsAndEncodesEverythingElse)
{
    struct Case
    {
        const char *name;
        // A std::string can hold a zero byte: the control-character row passes a length of 4, so
        // the year is '2', '0', a zero byte and a newline, and comes out as 20%00%0A.
        std::string year;
        std::string mo;
        const char *expected;
    };
    const Case cases[] = {
        {"two-digit month", "2019", "03", "http://corvane.example.com/corvanet/pdf/2019_03.pdf"},
        {"one-digit month", "2019", "3", "http://corvane.example.com/corvanet/pdf/2019_3.pdf"},
        {"empty record", "", "", "http://corvane.example.com/corvanet/pdf/_.pdf"},
        {"blanks kept, not trimmed", "2019", "3 ",
         "http://corvane.example.com/corvanet/pdf/2019_3%20.pdf"},
        {"path climbing", "../x", "03",
         "http://corvane.example.com/corvanet/pdf/%2E%2E%2Fx_03.pdf"},
        {"query", "2019?a=b", "03", "http://corvane.example.com/corvanet/pdf/2019%3Fa%3Db_03.pdf"},
        {"fragment", "2019#", "03", "http://corvane.example.com/corvanet/pdf/2019%23_03.pdf"},
        {"blank inside", "20 19", "03", "http://corvane.example.com/corvanet/pdf/20%2019_03.pdf"},
        {"quote and semicolon", "2019\"", ";'",
         "http://corvane.example.com/corvanet/pdf/2019%22_%3B%27.pdf"},
        {"percent and backslash", "%41", "\\",
         "http://corvane.example.com/corvanet/pdf/%2541_%5C.pdf"},
        {"control characters", std::string("20\0\n", 4), "\t\x7f",
         "http://corvane.example.com/corvanet/pdf/20%00%0A_%09%7F.pdf"},
        {"Windows-1252 letters", "\xe9t\xe9", "\x80\xff",
         "http://corvane.example.com/corvanet/pdf/%E9t%E9_%80%FF.pdf"},
        {"letters kept", "MMXIX", "mar", "http://corvane.example.com/corvanet/pdf/MMXIX_mar.pdf"},
    };
    for (const Case &c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the row's name has to be attached to
        // tell which one failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(online::issueDocumentAddress(c.year, c.mo), c.expected);
    }
}

TEST(AddressesTest, TableFilesComeOverHttpsFromTheSameHost)
{
    // The scheme is part of what is pinned here: https, unlike the issue documents above.
    EXPECT_EQ(online::tableFileAddress(), "https://corvane.example.com/corvanet/RAZADADE.DBF");
    EXPECT_EQ(online::indexFileAddress(), "https://corvane.example.com/corvanet/RAZADADE.MDX");
}

TEST(AddressesTest, UpdateTextsAreExact)
{
    // EXPECT_STREQ compares the characters of two C strings, where EXPECT_EQ would compare their
    // pointers.
    EXPECT_STREQ(online::updateText(online::UpdateText::UpdateQuestion),
                 "Do you wish to Update the Corvane Archive now?  You must have Internet "
                 "Connection.");
    // The flag picks the wording, and the address follows it unchanged.
    EXPECT_EQ(online::downloadReport("https://h/a.DBF", true),
              "Download complete for https://h/a.DBF");
    EXPECT_EQ(online::downloadReport("https://h/a.DBF", false),
              "Error while downloadinghttps://h/a.DBF");
}

} // namespace
