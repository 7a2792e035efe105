// SPDX-License-Identifier: MIT
#include "CommandLine.h"
#include "ToolError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tools {
namespace {

// Feeds argument lists to parseCommandLine and checks the Command it returns or the ToolError it
// throws. The function takes the arguments without the program name and touches no table, so these
// cases need no files. The first two tests follow good command lines into the fields of Command;
// the last is a table of mistakes with the exact message for each. Once a table name has been read
// the message begins with it, and before that it begins with the command or stands alone.
TEST(CommandLineTest, CreateTakesFieldsTagsDriverAndRows)
{
    // The input mixes spellings that must come out alike: field names in either case, a blank
    // after a comma, --tag with its value as the next argument or after an equals sign, and blanks
    // around the equals sign inside the definition. The commas inside SUBSTR(TITLE,1,100) must not
    // split the tag, although commas do split --fields.
    const Command command = parseCommandLine(
        {"create", "T.DBF", "--fields", "mo:c:2, TITLE:C:254,PRICE:N:8:2,ISSUED:D,SOLD:L", "--tag",
         "Key=KEY", "--tag=TitleUp = UPPER(SUBSTR(TITLE,1,100)) descending UNIQUE", "--ldid",
         "0x64", "--from", "rows.csv"});
    EXPECT_EQ(command.kind, CommandKind::Create);
    EXPECT_EQ(command.table, "T.DBF");
    ASSERT_EQ(command.fields.size(), 5u);
    // ISSUED and SOLD are given without a width. The type fixes it: a D field comes out 8 wide and
    // an L field 1 wide.
    const struct {
        const char *name;
        char type;
        unsigned width, decimals;
    } fields[] = {{"MO", 'C', 2, 0}, {"TITLE", 'C', 254, 0}, {"PRICE", 'N', 8, 2},
                  {"ISSUED", 'D', 8, 0}, {"SOLD", 'L', 1, 0}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(command.fields[i].name, fields[i].name);
        EXPECT_EQ(command.fields[i].type, fields[i].type);
        EXPECT_EQ(command.fields[i].width, fields[i].width);
        EXPECT_EQ(command.fields[i].decimals, fields[i].decimals);
    }
    ASSERT_EQ(command.tags.size(), 2u);
    EXPECT_EQ(command.tags[0].name, "KEY");
    EXPECT_EQ(command.tags[0].expression, "KEY");
    EXPECT_FALSE(command.tags[0].descending || command.tags[0].unique);
    EXPECT_EQ(command.tags[1].name, "TITLEUP");
    EXPECT_EQ(command.tags[1].expression, "UPPER(SUBSTR(TITLE,1,100))");
    EXPECT_TRUE(command.tags[1].descending && command.tags[1].unique);
    EXPECT_EQ(command.languageDriver, 0x64);
    EXPECT_EQ(command.fromCsv, "rows.csv");
}

TEST(CommandLineTest, PositionalArgumentsOfEachCommand)
{
    // The "--" ends the options, so "--tax " is taken as the search text rather than as an unknown
    // option, and its trailing blank is kept.
    const Command search = parseCommandLine({"search", "--tag", "Key", "A.DBF", "--", "--tax "});
    EXPECT_EQ(search.table, "A.DBF");
    EXPECT_EQ(search.tag, "Key");
    EXPECT_EQ(search.text, "--tax ");

    // An assignment is split at its first equals sign, so "title=a=b" gives the value "a=b", and
    // "MO=" gives an empty value rather than an error. The name keeps the case it was typed in,
    // unlike field and tag names in create.
    const Command set = parseCommandLine({"set", "A.DBF", "12", "title=a=b", "MO="});
    EXPECT_EQ(set.recno, 12u);
    ASSERT_EQ(set.assignments.size(), 2u);
    EXPECT_EQ(set.assignments[0].name, "title");
    EXPECT_EQ(set.assignments[0].value, "a=b");
    EXPECT_EQ(set.assignments[1].value, "");

    EXPECT_EQ(parseCommandLine({"--version"}).kind, CommandKind::Version);
    // --help wins even after a complete command, so the kind is Help and not Dump.
    EXPECT_EQ(parseCommandLine({"dump", "A.DBF", "--help"}).kind, CommandKind::Help);
}

TEST(CommandLineTest, MistakesThrowNamingTheTable)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Several cases sit just outside a limit: a C width of 0 or 255 where 254 is accepted above,
    // the 11 letters of ELEVENCHARS, and a language driver of 0x100, one more than a byte holds.
    // N:N:4:3 fails because a digit, the point and three decimals need 5 characters. The pair MO
    // and mo shows that duplicates are found without regard to case.
    const Case cases[] = {
        {{}, "no command given; try corvane-dbf --help"},
        {{"frob", "T.DBF"}, "unknown command 'frob'; try corvane-dbf --help"},
        {{"dump"}, "dump: no table file given"},
        {{"dump", "--fields", "MO:C:2", "T.DBF"}, "T.DBF: unknown option '--fields'"},
        {{"dump", "T.DBF", "--tag"}, "T.DBF: option --tag needs a value"},
        {{"dump", "T.DBF", "extra"}, "T.DBF: unexpected argument 'extra'"},
        {{"check", "T.DBF", "--tag", "KEY"}, "T.DBF: unknown option '--tag'"},
        {{"search", "T.DBF", "tax"}, "T.DBF: missing --tag NAME"},
        {{"search", "T.DBF", "--tag", "KEY"}, "T.DBF: missing the search text"},
        {{"delete", "T.DBF"}, "T.DBF: missing the record number"},
        {{"delete", "T.DBF", "0"}, "T.DBF: bad record number '0'"},
        {{"set", "T.DBF", "2x", "A=1"}, "T.DBF: bad record number '2x'"},
        {{"set", "T.DBF", "2"}, "T.DBF: missing NAME=VALUE"},
        {{"append", "T.DBF", "TITLE"}, "T.DBF: bad assignment 'TITLE' (expected NAME=VALUE)"},
        {{"append", "T.DBF", "--from", "rows.csv", "TITLE=x"}, "T.DBF: unexpected argument 'TITLE=x'"},
        {{"dump", "T.DBF", "--from", "rows.csv"}, "T.DBF: unknown option '--from'"},
        {{"create", "T.DBF"}, "T.DBF: missing --fields"},
        {{"create", "T.DBF", "--fields", "MO:C:0"},
         "T.DBF: bad field definition 'MO:C:0' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "MO:C:255"},
         "T.DBF: bad field definition 'MO:C:255' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "MO:X:2"},
         "T.DBF: bad field definition 'MO:X:2' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "1MO:C:2"},
         "T.DBF: bad field definition '1MO:C:2' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "ELEVENCHARS:C:2"},
         "T.DBF: bad field definition 'ELEVENCHARS:C:2' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "N:N:4:3"},
         "T.DBF: bad field definition 'N:N:4:3' (expected NAME:C:WIDTH)"},
        {{"create", "T.DBF", "--fields", "MO:C:2,mo:C:3"}, "T.DBF: field MO is given twice"},
        {{"create", "T.DBF", "--fields", "MO:C:2", "--tag", "KEY"},
         "T.DBF: bad tag definition 'KEY' (expected NAME=EXPRESSION)"},
        {{"create", "T.DBF", "--fields", "MO:C:2", "--tag", "KEY= "},
         "T.DBF: bad tag definition 'KEY= ' (expected NAME=EXPRESSION)"},
        {{"create", "T.DBF", "--fields", "MO:C:2", "--ldid", "0x100"},
         "T.DBF: bad language driver '0x100' (expected a byte such as 0x57)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT([&] { parseCommandLine(c.args); },
                    testing::ThrowsMessage<ToolError>(testing::StrEq(c.message)));
    }
}

} // namespace
} // namespace tools
