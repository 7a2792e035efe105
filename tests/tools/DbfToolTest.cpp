// SPDX-License-Identifier: MIT
// corvane-dbf end to end on small tables: the tool's main runs in-process on files in a scratch
// folder, and each test looks at what a user sees (stdout, stderr, exit status) and at the bytes
// on disk.
#include "DbfTool.h"
#include "OutputBuffer.h"
#include "io/FaultInjection.h"
#include "mdx/KeySort.h"
#include "support/SmallFileSystem.h"
#include "table/Table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tools {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Tests the command-line tool by calling DbfTool::main with string streams in place of the
// standard ones, inside a scratch folder that is the working directory, so tables go by bare
// names. Tests typically build a table with the tool's own create command, run further commands,
// and compare exit status, text and raw file bytes exactly. Some tests also reach below the tool,
// to the engine's sort buffer setting, its read counters and the output buffer. Those settings and
// the working directory belong to the process, so a test that changes them has to put them back.
constexpr const char *kArticleFields =
    "MO:C:2,YEAR:C:4,PAGE:C:2,TITLE:C:254,SHORTTITLE:C:50,KEY:C:10,MONTH:C:10";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Gives each test an empty working directory and the helpers that drive the tool. The helpers are
// static and use relative names, so they depend on SetUp having entered the folder.
class DbfToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("corvane-tools-" + std::to_string(random()));
        fs::create_directory(m_dir);
        // Must be read before the folder is entered, since TearDown goes back to it.
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it. A process whose working directory is gone cannot
        // ask for its path, so the next test's SetUp would throw.
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    // Does not judge the result, so tests of failing commands use it directly. The input text
    // becomes the tool's standard input, empty unless given.
    static ToolRun run(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = DbfTool::main(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    // Runs a command that must succeed and returns its output.
    static std::string ok(const std::vector<std::string> &args, const std::string &input = "")
    {
        const ToolRun r = run(args, input);
        // The checks are non-fatal: after a failure the output is still returned and the test goes
        // on, with the tool's own message shown beside the status.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    static void writeFile(const std::string &name, const std::string &content)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the tool opens it. Binary mode keeps CRLF and NUL bytes as they are.
        std::ofstream(name, std::ios::binary) << content;
    }
    static std::string readFile(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The record numbers (first column) of the CSV the tool printed, header left out.
    static std::vector<int> recnos(const std::string &csv)
    {
        // Splits on line ends alone, so it suits tables whose fields hold no line breaks. A line
        // "4,01,1998" gives 4; output with just a header gives an empty list; a line that does not
        // start with a number makes stoi throw.
        std::vector<int> out;
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line))
            out.push_back(std::stoi(line.substr(0, line.find(','))));
        return out;
    }
    // An article table T.DBF with tag KEY from CSV rows (header included).
    void makeArticles(const std::string &rows)
    {
        // Overwrites rows.csv and needs T.DBF not to exist yet, because create refuses an existing
        // file. Fields without a column in the rows are left blank.
        writeFile("rows.csv", rows);
        ok({"create", "T.DBF", "--fields", kArticleFields, "--tag", "Key=KEY", "--ldid", "0x57",
            "--from", "rows.csv"});
    }

    fs::path m_dir;
    fs::path m_previous;
};

TEST_F(DbfToolTest, CreateStoresTextInTheTablesCodePageAndDumpReadsItBack)
{
    struct Case {
        const char *driver;
        const char *text;
        // The bytes expected on disk, before padding. It is a std::string so that its size gives
        // the padding to add.
        std::string stored;
    };
    // The literals are split before the letter d because a hex escape takes in every hex digit
    // that follows, and d is one: written together, \xA2d would be a single escape too large for a
    // char.
    const Case cases[] = {
        {"0x57", "Café €", "Caf\xE9 \x80"},     // Windows-1252
        {"0x64", "Łódź", "\x9D\xA2" "d\xAB"},   // DOS 852
        {"0xC8", "Łódź", "\xA3\xF3" "d\x9F"},   // Windows-1250
        {"0x1B", "Café", "Caf\x82"},            // DOS 437
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        // The next create would otherwise stop at the table left by the case before.
        fs::remove("C.DBF");
        fs::remove("C.MDX");
        writeFile("rows.csv", std::string("TITLE\r\n\"") + c.text + "\"\r\n");
        ok({"create", "C.DBF", "--fields", "TITLE:C:20", "--tag", "T=TITLE", "--ldid", c.driver,
            "--from", "rows.csv"});

        // Header 32 bytes, one 32-byte field descriptor, the terminator; then the record.
        const std::string dbf = readFile("C.DBF");
        // 65 is the header (32 + 32 + 1), 21 the record (a deletion flag and 20 bytes of text) and
        // 1 the end-of-file marker. The record starts at offset 65 with its flag, so the text
        // starts at 66.
        ASSERT_EQ(dbf.size(), 65u + 21u + 1u);
        // Byte 29 of a dBase header holds the language driver, which tells a reader the code page
        // of the text.
        EXPECT_EQ(static_cast<uint8_t>(dbf[29]), std::stoul(c.driver, nullptr, 16));
        EXPECT_EQ(dbf.substr(66, 20), c.stored + std::string(20 - c.stored.size(), ' '));
        // The tag was created as T and is asked for as t, so this also checks that tag names
        // ignore case.
        EXPECT_EQ(ok({"dump", "C.DBF", "--tag", "t"}), std::string("recno,TITLE\r\n1,") + c.text + "\r\n");
    }
}

TEST_F(DbfToolTest, CreateRefusesRowsItCannotStoreAndLeavesNoFiles)
{
    struct Case {
        std::string rows;
        const char *err;
    };
    const Case cases[] = {
        {"MO,TITLE\r\n01,Fine\r\n02,\"Łódź, \"\"again\"\"\"\r\n",
         "corvane-dbf: rows.csv:3: field TITLE: character U+0141 cannot be stored in code page 1252\n"},
        {"MO,TITLE\n123,Too long a month\n",
         "corvane-dbf: rows.csv:2: field MO: 3 characters do not fit its width of 2\n"},
        {"MO,TITLE\n01,Caf\xE9\n", "corvane-dbf: rows.csv:2: field TITLE: the value is not valid UTF-8\n"},
        {"MO,COLOUR\n01,red\n", "corvane-dbf: rows.csv:1: column 'COLOUR' is not a field of the table\n"},
        {"MO,TITLE,mo\n", "corvane-dbf: rows.csv:1: column 'mo' appears twice\n"},
        {"MO,TITLE\n01\n", "corvane-dbf: rows.csv:2: 1 fields where the header has 2\n"},
        {"MO,TITLE\n01,\"open\n", "corvane-dbf: rows.csv:2: quoted field not closed\n"},
        {std::string("MO,TITLE\n01,cut\0here\n", 21),
         "corvane-dbf: rows.csv:2: field TITLE: the value holds a NUL byte, which a dBase field cannot keep\n"},
        {std::string("MO,TITLE\n01,\"\0\"\n", 16),
         "corvane-dbf: rows.csv:2: field TITLE: the value holds a NUL byte, which a dBase field cannot keep\n"},
        {"", "corvane-dbf: rows.csv: no header line\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        writeFile("rows.csv", c.rows);
        const ToolRun r = run({"create", "T.DBF", "--fields", "MO:C:2,TITLE:C:30", "--tag", "Key=MO",
                           "--from", "rows.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // The table and its index must both be gone; a leftover table would also make the next
        // case fail with "the file already exists".
        EXPECT_FALSE(fs::exists("T.DBF"));
        EXPECT_FALSE(fs::exists("T.MDX"));
    }
}

// The records fit on the disk but the sort of their keys does not: the create fails with the
// cause and takes its files back.
TEST_F(DbfToolTest, CreateWhoseSortFillsTheDiskFailsAndLeavesNoFiles)
{
    // 1 MiB is 1048576 bytes: enough for the 820000 bytes of records, but not for another 880000
    // of sort runs beside them.
    testsupport::SmallFileSystem disk(1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    std::string rows = "KEY\n";
    // 7919 shares no factor with 20000, so the remainders take every value from 0 to 19999 once,
    // in a scattered order. The 32 letters and 8 digits fill the 40-byte key exactly.
    for (int i = 0; i < 20000; ++i) // 820 KB of records, 880 KB of sort runs
        rows += std::string(32, 'k') + std::to_string(10000000 + (i * 7919) % 20000) + "\n";
    writeFile("rows.csv", rows);
    // Small runs push the key sort out of memory and into a temporary file, which is what has to
    // run out of space here.
    engine::mdx::setSortRunBytes(16 << 10);
    const ToolRun r = run({"create", disk.file("T.DBF"), "--fields", "KEY:C:40", "--tag", "Key=KEY", "--from",
                           "rows.csv"});
    // Put back before the checks, because the setting is the engine's and would otherwise carry
    // over into later tests.
    engine::mdx::setSortRunBytes(0);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::HasSubstr("Cannot sort the index keys in a temporary file: No space left on device."));
    // Counts whatever is left on the small disk, so a forgotten sort file fails the test as well
    // as a leftover table or index.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 0);
}

TEST_F(DbfToolTest, DumpListsLiveRecordsInTagOrderElsePhysicalOrder)
{
    // The rows carry a recno column although the table has no such field, so create has to accept
    // the layout that dump prints. Record 1 has a short title with a leading blank, which must
    // survive, and record 4 a title with trailing blanks, which cannot be told from the field's
    // padding and are dropped.
    makeArticles("recno,MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH\r\n"
                 "1,03,1999,14,\"Café society, in Zürich\", Café,19990314,March\r\n"
                 "2,01,1998,03,Salt marshes,,19980103,January\r\n"
                 "3,07,2001,40,To be deleted,,20010740,Jul/Aug\r\n"
                 "4,01,1998,02,\"The \"\"new\"\" museum  \",,19980102,January\r\n");
    ok({"delete", "T.DBF", "3"});

    EXPECT_EQ(ok({"dump", "T.DBF", "--tag", "Key"}),
              "recno,MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH\r\n"
              "4,01,1998,02,\"The \"\"new\"\" museum\",,19980102,January\r\n"
              "2,01,1998,03,Salt marshes,,19980103,January\r\n"
              "1,03,1999,14,\"Café society, in Zürich\", Café,19990314,March\r\n");
    // With no tag the records come in the order they were added, and deleted record 3 is left out
    // here too.
    EXPECT_EQ(recnos(ok({"dump", "T.DBF"})), (std::vector<int>{1, 2, 4}));
}

TEST_F(DbfToolTest, SearchFindsTitlesAsTheTitleSearchDoes)
{
    // The keys run against the record numbers so that the order of results shows the tag at work:
    // by KEY the records come 7, 6, 5, 2, 1, 3, 4.
    makeArticles("MO,YEAR,PAGE,TITLE,KEY\n"
                 "01,2001,01,TAXATION in the north,20010101\n"
                 "01,2000,01,The syntax of charters,20000101\n"
                 "01,2002,01,Café culture,20020101\n"
                 "01,2003,01,CAFÉ CULTURE,20030101\n"
                 "01,1999,01,Two  blanks here,19990101\n"
                 "01,1998,01,Taxis and trams,19980101\n"
                 "01,1997,01,No match at all,19970101\n");
    struct Case {
        const char *text;
        std::vector<int> found; // in KEY order
    };
    // The text is trimmed at both ends and matched anywhere in the title, so "tax" finds Taxis
    // (6), syntax (2) and TAXATION (1). Case is ignored for plain letters but not for accented
    // ones: "é" finds record 3 and not the É of record 4. Blanks inside the text count exactly,
    // and text that is empty after trimming finds nothing.
    const Case cases[] = {
        {"tax", {6, 2, 1}},
        {"  tax\t", {6, 2, 1}},
        {"TaX", {6, 2, 1}},
        {"café", {3}},
        {"CAFÉ", {4}},
        {"é", {3}},
        {"two  blanks", {5}},
        {"two blanks", {}},
        {"No match at all, and then a good deal more", {}},
        {"   ", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(recnos(ok({"search", "T.DBF", "--tag", "Key", c.text})), c.found);
    }
    EXPECT_EQ(ok({"search", "T.DBF", "--tag", "KEY", "culture"}),
              "recno,MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH\r\n"
              "3,01,2002,01,Café culture,,20020101,\r\n"
              "4,01,2003,01,CAFÉ CULTURE,,20030101,\r\n");
}

TEST_F(DbfToolTest, AppendSetAndDeleteKeepEveryTagRight)
{
    writeFile("rows.csv", "KEY,SHORTTITLE\nB,beta\nD,delta\nA,alpha\n");
    // The second tag sorts on an expression and downwards, so a change to SHORTTITLE has to move
    // its key in a tag ordered quite differently from KEY.
    ok({"create", "T.DBF", "--fields", "KEY:C:10,SHORTTITLE:C:50", "--tag", "Key=KEY", "--tag",
        "Short=UPPER(SHORTTITLE) DESCENDING", "--from", "rows.csv"});

    EXPECT_EQ(ok({"append", "T.DBF", "key=C", "SHORTTITLE=gamma"}), "4\n");
    ok({"set", "T.DBF", "1", "KEY=E", "SHORTTITLE=epsilon"});
    // By now record 1 is E/epsilon, 3 is A/alpha and 4 is C/gamma. KEY therefore gives 3, 4, 1,
    // and SHORT, descending on GAMMA, EPSILON, ALPHA, gives 4, 1, 3.
    ok({"delete", "T.DBF", "2"});

    // The count of 4 includes the deleted record, which keeps its place in the file.
    EXPECT_EQ(ok({"check", "T.DBF"}), "T.DBF: the index agrees with the data (4 records; tags KEY, SHORT)\n");
    EXPECT_EQ(recnos(ok({"dump", "T.DBF", "--tag", "KEY"})), (std::vector<int>{3, 4, 1}));
    EXPECT_EQ(recnos(ok({"dump", "T.DBF", "--tag", "SHORT"})), (std::vector<int>{4, 1, 3}));
}

TEST_F(DbfToolTest, AppendFromCsvAddsRowByRowUntilABadRow)
{
    makeArticles("KEY,TITLE\n20010507,First\n");
    // The columns are in another order and case than the fields, so they must be matched by name.
    // The Fourth row's key has 12 characters for a width of 10; the Fifth is good but comes after
    // it.
    writeFile("more.csv", "title,key\nSecond,19990101\nThird,20050101\nFourth,123456789012\nFifth,1\n");

    const ToolRun r = run({"append", "T.DBF", "--from", "more.csv"});
    EXPECT_EQ(r.status, 1);
    // Each stored row prints its record number, so the output tells a user how far the append got.
    // Rows 2 and 3 stay in the table, and Fifth is not reached.
    EXPECT_EQ(r.out, "2\n3\n");
    EXPECT_EQ(r.err, "corvane-dbf: more.csv:4: field KEY: 12 characters do not fit its width of 10\n");
    EXPECT_EQ(recnos(ok({"dump", "T.DBF", "--tag", "KEY"})), (std::vector<int>{2, 1, 3}));
    EXPECT_THAT(ok({"check", "T.DBF"}), HasSubstr("the index agrees with the data"));
}

TEST_F(DbfToolTest, CheckFindsADamagedKeyAndReindexRepairsIt)
{
    makeArticles("KEY,TITLE\n20010507,First\n19990101,Second\n20050101,Third\n");
    std::string mdx = readFile("T.MDX");
    // The key is kept as plain text in the index, so it can be found by searching the raw bytes.
    const size_t at = mdx.find("20010507");
    ASSERT_NE(at, std::string::npos);
    // 20010907 still sorts between 19990101 and 20050101, so the tag stays in order. The damage
    // shows only when the key is compared with the record it points to.
    mdx[at + 5] = '9'; // the key now says 20010907
    writeFile("T.MDX", mdx);

    const ToolRun damaged = run({"check", "T.DBF"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_THAT(damaged.err, StartsWith("corvane-dbf: T.DBF: the index disagrees with the data: "));
    EXPECT_EQ(damaged.out, "");

    // The keys are built again from the table, whose data was not touched, so the right order
    // returns.
    ok({"reindex", "T.DBF"});
    EXPECT_EQ(ok({"check", "T.DBF"}), "T.DBF: the index agrees with the data (3 records; tags KEY)\n");
    EXPECT_EQ(recnos(ok({"dump", "T.DBF", "--tag", "KEY"})), (std::vector<int>{2, 1, 3}));
}

TEST_F(DbfToolTest, NumbersDatesAndLogicalsAreStoredAsDbaseWritesThem)
{
    ok({"create", "N.DBF", "--fields", "PRICE:N:8:2,ISSUED:D,SOLD:L,COUNT:N:4"});
    EXPECT_EQ(ok({"append", "N.DBF", "PRICE=-12.5", "ISSUED=20240229", "SOLD=y", "COUNT=007"}), "1\n");
    EXPECT_EQ(ok({"append", "N.DBF"}), "2\n");
    const std::string dbf = readFile("N.DBF");
    // The header is 32 bytes, four 32-byte field descriptors and a terminator, which puts the
    // first record at offset 161. A record is 22 bytes: the flag, then 8, 8, 1 and 4.
    const size_t first = 32 + 4 * 32 + 1;
    // The three leading blanks are the deletion flag and two blanks of padding before -12.50. The
    // number gains its second decimal, 007 loses its zeros, and y is stored as Y.
    EXPECT_EQ(dbf.substr(first, 22), "   -12.5020240229Y   7");
    // A record appended without values is all blanks, its flag included; dump shows such fields as
    // empty rather than as zero or false.
    EXPECT_EQ(dbf.substr(first + 22, 22), std::string(22, ' '));
    EXPECT_EQ(ok({"dump", "N.DBF"}), "recno,PRICE,ISSUED,SOLD,COUNT\r\n1,-12.50,20240229,Y,7\r\n2,,,,\r\n");

    struct Case {
        const char *assignment;
        const char *err;
    };
    // A number is refused rather than rounded or cut: 1.234 has a decimal too many for N(8,2), and
    // 123456.7 written with two decimals needs nine characters. 20241301 has the right shape but
    // names month 13.
    const Case cases[] = {
        {"PRICE=1.234", "corvane-dbf: N.DBF: field PRICE: '1.234' is not a number that fits N(8,2)\n"},
        {"PRICE=123456.7", "corvane-dbf: N.DBF: field PRICE: '123456.7' is not a number that fits N(8,2)\n"},
        {"PRICE=1e3", "corvane-dbf: N.DBF: field PRICE: '1e3' is not a number that fits N(8,2)\n"},
        {"COUNT=1.5", "corvane-dbf: N.DBF: field COUNT: '1.5' is not a number that fits N(4,0)\n"},
        {"ISSUED=2024-02-29", "corvane-dbf: N.DBF: field ISSUED: '2024-02-29' is not a date written YYYYMMDD\n"},
        {"ISSUED=20241301", "corvane-dbf: N.DBF: field ISSUED: '20241301' is not a date written YYYYMMDD\n"},
        {"SOLD=maybe", "corvane-dbf: N.DBF: field SOLD: 'maybe' is not a logical value (T, F, Y, N or ?)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assignment);
        const ToolRun r = run({"append", "N.DBF", c.assignment});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // The whole file is compared, header included, so a refused append may not even change the
    // record count.
    EXPECT_EQ(readFile("N.DBF"), dbf);
}

TEST_F(DbfToolTest, ErrorsExitOneAndNameTheFile)
{
    // The table keeps three records, the last deleted, so the cases can tell a number past the end
    // from a deleted record. P.DBF has no tags and serves the cases that need a table without an
    // index.
    makeArticles("MO,TITLE,KEY\n01,One,1\n02,Two,2\n03,Three,3\n");
    ok({"delete", "T.DBF", "3"});
    ok({"create", "P.DBF", "--fields", "TITLE:C:10"});
    struct Case {
        std::vector<std::string> args;
        const char *err;
    };
    const Case cases[] = {
        {{"set", "T.DBF", "9", "TITLE=x"}, "corvane-dbf: T.DBF: no record 9 (the table has 3)\n"},
        {{"delete", "T.DBF", "4"}, "corvane-dbf: T.DBF: no record 4 (the table has 3)\n"},
        {{"set", "T.DBF", "3", "TITLE=x"}, "corvane-dbf: T.DBF: record 3 is deleted\n"},
        {{"append", "T.DBF", "COLOUR=red"}, "corvane-dbf: T.DBF: no field named 'COLOUR'\n"},
        {{"append", "T.DBF", "MO=123"}, "corvane-dbf: T.DBF: field MO: 3 characters do not fit its width of 2\n"},
        {{"append", "T.DBF", "TITLE=Łódź"},
         "corvane-dbf: T.DBF: field TITLE: character U+0141 cannot be stored in code page 1252\n"},
        {{"append", "T.DBF", "MO=1", "mo=2"}, "corvane-dbf: T.DBF: field MO is given twice\n"},
        {{"create", "T.DBF", "--fields", "A:C:1"}, "corvane-dbf: T.DBF: the file already exists\n"},
        {{"create", "N.DBF", "--fields", "A:C:1", "--ldid", "0x7A"},
         "corvane-dbf: N.DBF: language driver 0x7A names a code page the engine cannot write\n"},
        {{"create", "N.DBF", "--fields", "A:C:1", "--from", "missing.csv"},
         "corvane-dbf: missing.csv: cannot read the file: No such file or directory\n"},
        {{"search", "T.DBF", "--tag", "KEY", "Łódź"},
         "corvane-dbf: T.DBF: the search text holds character U+0141, which code page 1252 cannot hold\n"},
        {{"dump", "T.DBF", "--tag", "NOPE"}, "corvane-dbf: T.DBF: Index does not exist. Index: NOPE. Table: T.DBF\n"},
        {{"search", "P.DBF", "--tag", "KEY", "x"},
         "corvane-dbf: P.DBF: Index does not exist. Index: KEY. Table: P.DBF\n"},
        {{"reindex", "P.DBF"}, "corvane-dbf: P.DBF: the table has no production index\n"},
        {{"frob"}, "corvane-dbf: unknown command 'frob'; try corvane-dbf --help\n"},
        {{"dump", "T.DBF", "--format", "xml"}, "corvane-dbf: T.DBF: unknown output format 'xml' (expected csv or json)\n"},
        {{"search", "T.DBF", "--tag", "KEY", "--format", "JSON", "x"},
         "corvane-dbf: T.DBF: unknown output format 'JSON' (expected csv or json)\n"},
        {{"info", "T.DBF", "--format", "json"}, "corvane-dbf: T.DBF: unknown option '--format'\n"},
        {{"dump", "-"}, "corvane-dbf: -: a table is a file with its index beside it, not standard input or output\n"},
        {{"append", "-", "--from", "rows.csv"},
         "corvane-dbf: -: a table is a file with its index beside it, not standard input or output\n"},
    };
    // Taken after the set-up and compared once after the loop, so no refused command in the list
    // may have changed a byte of the table or its index.
    const std::string before = readFile("T.DBF") + readFile("T.MDX");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // An error must leave stdout empty, so a script reading it does not mistake part of an
        // answer for a result.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(readFile("T.DBF") + readFile("T.MDX"), before);
    // Two cases try to create N.DBF, one with an unusable language driver and one with a missing
    // CSV file; neither may leave it behind.
    EXPECT_FALSE(fs::exists("N.DBF"));

    const ToolRun missing = run({"dump", "missing.DBF"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, StartsWith("corvane-dbf: missing.DBF: "));
}

TEST_F(DbfToolTest, FromDashReadsTheRowsFromStandardInput)
{
    struct Case {
        std::vector<std::string> args;
        const char *input;
        const char *out;
        std::vector<int> recnos; // of T.DBF afterwards, in KEY order
    };
    // The order matters, because the second case appends to the table the first one creates. Keys
    // 2 and 1 become records 1 and 2, and keys 0 and 3 become records 3 and 4, so the final order
    // by KEY is 3, 2, 1, 4.
    const Case cases[] = {
        {{"create", "T.DBF", "--fields", kArticleFields, "--tag", "Key=KEY", "--from", "-"},
         "KEY,TITLE\r\n2,Second\r\n1,First\r\n", "", {2, 1}},
        {{"append", "T.DBF", "--from", "-"}, "key,title\n0,Zeroth\n3,Third\n", "3\n4\n", {3, 2, 1, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(ok(c.args, c.input), c.out);
        EXPECT_EQ(recnos(ok({"dump", "T.DBF", "--tag", "KEY"})), c.recnos);
    }
    // A file named "-" is not read: "-" always means standard input.
    writeFile("-", "KEY,TITLE\n9,From the file\n");
    // The table had four records, so 5 shows that a single row went in; the dash names the stream
    // although a file of that name exists.
    EXPECT_EQ(ok({"append", "T.DBF", "--from", "-"}, "KEY,TITLE\n8,From standard input\n"), "5\n");
    // Messages name standard input as the file.
    const ToolRun bad = run({"append", "T.DBF", "--from", "-"}, "KEY,TITLE\n7,fine\n123456789012,too long\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "6\n");
    EXPECT_EQ(bad.err, "corvane-dbf: standard input:3: field KEY: 12 characters do not fit its width of 10\n");
    // Empty input lacks even a header, which is an error and not an append of no rows.
    EXPECT_EQ(run({"append", "T.DBF", "--from", "-"}).err, "corvane-dbf: standard input: no header line\n");
}

TEST_F(DbfToolTest, JsonHoldsEveryRecordWithFieldNamesAsKeys)
{
    ok({"create", "J.DBF", "--fields", "TITLE:C:20,PRICE:N:8:2,ISSUED:D,SOLD:L", "--tag", "T=TITLE"});
    ok({"append", "J.DBF", "TITLE=Café \"Zürich\" \\ ok", "PRICE=-12.5", "ISSUED=20240229", "SOLD=T"});
    ok({"append", "J.DBF", "TITLE=tab\there", "SOLD=n"});
    // Added just to be deleted: the output must skip record 3 and still number the next one 4.
    ok({"append", "J.DBF", "TITLE=gone"});
    ok({"delete", "J.DBF", "3"});
    // A question mark is a logical value that is neither true nor false, so it comes out as null.
    ok({"append", "J.DBF", "SOLD=?"});
    // Blank text gives an empty string, while a blank number, date or logical gives null. Numbers
    // keep the decimals they are stored with, and a comma follows each record but the last.
    const std::string all =
        "[\n"
        "{\"recno\":1,\"TITLE\":\"Café \\\"Zürich\\\" \\\\ ok\",\"PRICE\":-12.50,\"ISSUED\":\"20240229\",\"SOLD\":true},\n"
        "{\"recno\":2,\"TITLE\":\"tab\\there\",\"PRICE\":null,\"ISSUED\":null,\"SOLD\":false},\n"
        "{\"recno\":4,\"TITLE\":\"\",\"PRICE\":null,\"ISSUED\":null,\"SOLD\":null}\n"
        "]\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // In tag order the blank title of record 4 sorts first. A search without matches must still
    // print a valid empty array, and both ways of writing the option, with a blank or an equals
    // sign, are tried.
    const Case cases[] = {
        {{"dump", "J.DBF", "--format", "json"}, all},
        {{"dump", "J.DBF", "--format=json", "--tag", "T"},
         "[\n"
         "{\"recno\":4,\"TITLE\":\"\",\"PRICE\":null,\"ISSUED\":null,\"SOLD\":null},\n"
         "{\"recno\":1,\"TITLE\":\"Café \\\"Zürich\\\" \\\\ ok\",\"PRICE\":-12.50,\"ISSUED\":\"20240229\",\"SOLD\":true},\n"
         "{\"recno\":2,\"TITLE\":\"tab\\there\",\"PRICE\":null,\"ISSUED\":null,\"SOLD\":false}\n"
         "]\n"},
        {{"search", "J.DBF", "--tag", "T", "--format", "json", "zürich"}, "[\n"
         "{\"recno\":1,\"TITLE\":\"Café \\\"Zürich\\\" \\\\ ok\",\"PRICE\":-12.50,\"ISSUED\":\"20240229\",\"SOLD\":true}\n"
         "]\n"},
        {{"search", "J.DBF", "--tag", "T", "--format", "json", "nowhere"}, "[]\n"},
        {{"dump", "J.DBF", "--format", "csv"}, ok({"dump", "J.DBF"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(ok(c.args), c.out);
    }
}

TEST_F(DbfToolTest, InfoDescribesTheTableItsFieldsAndItsTags)
{
    writeFile("rows.csv", "KEY,TITLE\n2,two\n1,one\n3,three\n");
    ok({"create", "I.DBF", "--fields", "KEY:C:10,TITLE:C:30,PRICE:N:8:2,ISSUED:D,SOLD:L", "--ldid", "0x64",
        "--tag", "Key=KEY", "--tag", "Up=UPPER(TITLE) DESCENDING", "--tag", "Once=KEY UNIQUE", "--from", "rows.csv"});
    ok({"delete", "I.DBF", "2"});
    ok({"create", "P.DBF", "--fields", "A:C:1"});
    // The sizes are read after the delete, so they describe the files as info will find them.
    const std::string dbfSize = std::to_string(fs::file_size("I.DBF"));
    const std::string mdxSize = std::to_string(fs::file_size("I.MDX"));
    struct Case {
        const char *table;
        std::string out;
    };
    // The record length adds the flag to the field widths: 1 + 10 + 30 + 8 + 8 + 1 = 58, and 1 + 1
    // = 2 for P.DBF. P.DBF was created without a language driver, so its 0x57 is the tool's
    // default. Tag names appear in capitals however they were typed.
    const Case cases[] = {
        {"I.DBF", "table:           I.DBF, " + dbfSize + " bytes\n"
                  "version:         0x03 (dBase III or IV, no memo file)\n"
                  "language driver: 0x64, code page 852\n"
                  "records:         3: 2 live, 1 deleted\n"
                  "record length:   58 bytes (the deletion flag included)\n"
                  "fields:          5\n"
                  "  NAME       TYPE  WIDTH  DECIMALS\n"
                  "  KEY        C        10         0\n"
                  "  TITLE      C        30         0\n"
                  "  PRICE      N         8         2\n"
                  "  ISSUED     D         8         0\n"
                  "  SOLD       L         1         0\n"
                  "index:           I.MDX, " + mdxSize + " bytes\n"
                  "tags:            3\n"
                  "  NAME       KEY  LENGTH  ORDER       UNIQUE  EXPRESSION\n"
                  "  KEY        C        10  ascending   no      KEY\n"
                  "  UP         C        30  descending  no      UPPER(TITLE)\n"
                  "  ONCE       C        10  ascending   yes     KEY\n"},
        {"P.DBF", "table:           P.DBF, " + std::to_string(fs::file_size("P.DBF")) + " bytes\n"
                  "version:         0x03 (dBase III or IV, no memo file)\n"
                  "language driver: 0x57, code page 1252\n"
                  "records:         0: 0 live, 0 deleted\n"
                  "record length:   2 bytes (the deletion flag included)\n"
                  "fields:          1\n"
                  "  NAME       TYPE  WIDTH  DECIMALS\n"
                  "  A          C         1         0\n"
                  "index:           none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(ok({"info", c.table}), c.out);
    }
}

TEST_F(DbfToolTest, ATableAndIndexRenamedTogetherAreReportedAsSuch)
{
    makeArticles("KEY,TITLE\n1,One\n");
    // Copying both files under a new name gives the same state as renaming them: an index that
    // carries the name T beside a table called ARTICLES.
    fs::copy_file("T.DBF", "ARTICLES.DBF");
    fs::copy_file("T.MDX", "ARTICLES.MDX");
    // Even the commands that only read must refuse, and in the same words.
    for (const char *command : {"dump", "check", "info"}) {
        SCOPED_TRACE(command);
        const ToolRun r = run({command, "ARTICLES.DBF"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "corvane-dbf: ARTICLES.DBF: its index ARTICLES.MDX was made for table T: a table "
                         "renamed together with its index keeps that name inside the index; give both "
                         "files the base name T again\n");
    }
}

TEST_F(DbfToolTest, AnEngineErrorIsOneLine)
{
    writeFile("rows.csv", "KEY\n1\n");
    ok({"create", "U.DBF", "--fields", "KEY:C:10", "--tag", "Once=KEY UNIQUE", "--from", "rows.csv"});
    // Key 1 is already in the unique tag, so the engine refuses the record. The whole of stderr is
    // compared, which shows that its message is put on a single line behind the tool's prefix.
    const ToolRun r = run({"append", "U.DBF", "KEY=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-dbf: U.DBF: Key violation. Index: ONCE. Table: U.DBF\n");
}

TEST_F(DbfToolTest, AWriteThatFailsIsReportedWithItsCauseAndEndsTheOutput)
{
    makeArticles("KEY,TITLE\n1,One\n2,Two\n");
    // Enough records that the output fills the buffer more than once.
    std::string many = "KEY,TITLE\n";
    for (int i = 0; i < 3000; ++i)
        many += std::to_string(i) + "," + std::string(200, 'x') + "\n";
    writeFile("many.csv", many);
    ok({"create", "M.DBF", "--fields", kArticleFields, "--tag", "Key=KEY", "--from", "many.csv"});
    // The commands range from answers of one line to a dump of 3000 records. A short answer may
    // not fail until it is flushed, a long one fails while records are still being written, and
    // both must end with the same message.
    const std::vector<std::vector<std::string>> commands = {
        {"dump", "T.DBF"},
        {"dump", "M.DBF", "--tag", "KEY", "--format", "json"},
        {"search", "M.DBF", "--tag", "KEY", "xxx"},
        {"info", "T.DBF"},
        {"check", "T.DBF"},
        {"append", "T.DBF", "KEY=3"},
        {"--help"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        // On Linux every write to /dev/full fails with ENOSPC, which imitates a full disk without
        // filling one.
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        std::istringstream in;
        std::ostringstream err;
        int status;
        {
            OutputBuffer buffer(full);
            std::ostream out(&buffer);
            status = DbfTool::main(args, in, out, err);
            // Checked before the test flushes anything itself, so the tool must have pushed its
            // output through, and seen the failure, before main returned.
            EXPECT_EQ(buffer.error(), ENOSPC);
        }
        ::close(full);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), "corvane-dbf: cannot write the output: No space left on device\n");
    }
}

// A reader that takes the first bytes of the output and then goes away, as `head` does: every
// later write fails.
class FirstBytesOnly : public std::streambuf {
public:
    explicit FirstBytesOnly(size_t room) : m_room(room) {}
    const std::string &taken() const { return m_taken; }

protected:
    // No put area is set up, so each character arrives here and the limit is exact to the byte.
    // Returning eof makes the stream bad, which is how the tool learns that its reader has gone.
    int_type overflow(int_type c) override
    {
        // A call with eof carries no character to store, so it is answered with success.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (m_taken.size() >= m_room)
            return traits_type::eof();
        m_taken += traits_type::to_char_type(c);
        return c;
    }

private:
    size_t m_room;
    std::string m_taken;
};

// A command whose answer needs a few rows reads about as much of a large table as of a small
// one: the disk reads (counted at the engine's I/O seam) of each command on a table of 70,000
// records (14 MB, past the size whose tag order is read whole at opening) and of 300,000 (60 MB,
// 46 MB more that a whole pass reads in as many blocks of 1 MiB) differ by the few pages a deeper
// index adds. dump --tag stops when its reader does; set, delete and append never list
// the live rows; none counts the order.
TEST_F(DbfToolTest, CommandsThatNeedFewRowsReadAsLittleOfALargeTableAsOfASmallOne)
{
    auto makeTable = [](const std::string &name, uint32_t records) {
        auto table = engine::Table::create(name, {{"KEY", 'C', 10}, {"TITLE", 'C', 189}}, 0x57, {{"Key", "KEY"}});
        table->setDurable(false);
        uint32_t next = 0;
        // Keys in an order unlike the records' (a stride prime to the count), so that the tag's
        // order is not the physical one.
        table->bulkAppend([&](uint8_t *image) {
            if (next == records)
                return false;
            // The stride gives every key from 1000000000 upwards once. Record 600 has next = 599,
            // and 599 * 7919 = 4743481, which modulo 300000 is 243481: its key is 1000243481, the
            // one looked for at the end.
            const std::string key = std::to_string(1000000000u + (uint64_t(next) * 7919u) % records);
            table->setFieldText(image, *table->layout().find("KEY"), key);
            table->setFieldText(image, *table->layout().find("TITLE"), "Title " + key);
            ++next;
            return true;
        });
    };
    makeTable("S.DBF", 70000);
    makeTable("B.DBF", 300000);
    // Records are 200 bytes (1 + 10 + 189), so 230000 more of them make 46 MB. This guards the
    // premise: with tables of similar size the comparison of reads would prove nothing.
    ASSERT_GT(fs::file_size("B.DBF") - fs::file_size("S.DBF"), 45000000u);

    struct Case {
        const char *name;
        std::vector<std::string> args; // after the command, the table before them
        int status;                    // 1: the reader went away
    };
    // The first case runs before the others change the tables. The new key 0999999999 sorts before
    // the existing ones, and the appended 1000000500 repeats a key already there, which a tag that
    // is not unique allows.
    const Case cases[] = {
        {"dump --tag, reader gone after 4 KiB", {"dump", "--tag", "Key"}, 1},
        {"set of the key", {"set", "500", "KEY=0999999999"}, 0},
        {"set of the title", {"set", "600", "TITLE=Another title"}, 0},
        {"delete", {"delete", "700"}, 0},
        {"append", {"append", "KEY=1000000500", "TITLE=New"}, 0},
    };
    // A pass over the extra 46 MB would take about 44 more reads of 1 MiB, so this allowance is
    // small enough to expose one.
    constexpr uint64_t kDeeperIndex = 12; // reads a taller tree and a longer journal may add
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t reads[2] = {};
        std::string firstBytes[2];
        for (int big = 0; big < 2; ++big) {
            // Puts the table's name between the command and its arguments, as in set B.DBF 500
            // KEY=0999999999.
            std::vector<std::string> args = {c.args[0], big ? "B.DBF" : "S.DBF"};
            args.insert(args.end(), c.args.begin() + 1, c.args.end());
            FirstBytesOnly reader(4096);
            std::ostream out(&reader);
            std::istringstream in;
            std::ostringstream err;
            // Clears the counters right before the command, so the building of the tables and the
            // check dumps of earlier cases are not counted.
            engine::faults::reset();
            const int status = DbfTool::main(args, in, out, err);
            reads[big] = engine::faults::count(engine::faults::Op::Read);
            EXPECT_EQ(status, c.status) << err.str();
            firstBytes[big] = reader.taken();
        }
        EXPECT_LE(reads[1], reads[0] + kDeeperIndex) << "small table " << reads[0] << ", large " << reads[1];
        if (c.status == 1) {
            // What the reader took is the start of the whole dump.
            const std::string whole = ok({"dump", "B.DBF", "--tag", "Key"});
            EXPECT_EQ(firstBytes[1], whole.substr(0, firstBytes[1].size()));
            EXPECT_EQ(firstBytes[1].size(), 4096u);
        }
    }
    engine::faults::reset();
    // The changes reached the files and every tag.
    EXPECT_EQ(ok({"check", "B.DBF"}), "B.DBF: the index agrees with the data (300001 records; tags KEY)\n");
    const std::string byKey = ok({"dump", "B.DBF", "--tag", "Key"});
    // The record whose key was changed must have moved to the very front of the tag.
    EXPECT_THAT(byKey, StartsWith("recno,KEY,TITLE\r\n500,0999999999,"));
    EXPECT_THAT(byKey, HasSubstr("\r\n600,1000243481,Another title\r\n"));
    EXPECT_THAT(byKey, Not(HasSubstr("\r\n700,")));
    EXPECT_THAT(byKey, HasSubstr("\r\n300001,1000000500,New\r\n"));
}

TEST(OutputBufferTest, TheFirstFailedWriteIsKeptAndNoWriteFollowsIt)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Without this the write to a full pipe would wait for a reader, and the test, which reads
    // later in the same thread, would hang.
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    // A full pipe that is not read: the write that does not fit fails with EAGAIN.
    const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(size, 0);
    {
        OutputBuffer buffer(ends[1]);
        std::ostream out(&buffer);
        const std::string block(1000, 'b');
        // Writes up to 200000 bytes more than the pipe can take, to allow for what the buffer
        // itself holds back, and stops as soon as the stream reports a failure.
        for (int written = 0; written <= size + 200000 && out; written += 1000)
            out << block;
        out.flush();
        EXPECT_FALSE(out);
        EXPECT_EQ(buffer.error(), EAGAIN);
        EXPECT_EQ(writeFailureCause(out), std::strerror(EAGAIN));
        // Room again: the buffer still writes nothing more, its output ended at the failure.
        std::vector<char> drain(static_cast<size_t>(size));
        // Reading a full pipe's worth shows that the pipe was filled to the end, and makes room so
        // that a new write could succeed.
        ASSERT_EQ(::read(ends[0], drain.data(), drain.size()), size);
        // Clears the stream's error flags but not the buffer's own record of the failure. The
        // failure that follows therefore comes from the buffer, not from a stream that was still
        // marked bad.
        out.clear();
        out << "more" << std::flush;
        EXPECT_FALSE(out);
    }
    char byte;
    // The pipe should now be empty. The write end is still open, so a blocking read would wait;
    // without blocking it returns -1.
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(ends[0], &byte, 1), -1) << "nothing was written after the failure";
    ::close(ends[0]);
    ::close(ends[1]);
    std::ostringstream plain;
    plain.setstate(std::ios::badbit);
    // A stream without an OutputBuffer has no stored error number, so the cause falls back to
    // general words.
    EXPECT_EQ(writeFailureCause(plain), "write error");
}

TEST_F(DbfToolTest, HelpAndVersion)
{
    EXPECT_THAT(ok({"--help"}), StartsWith("Usage: corvane-dbf COMMAND FILE.DBF [ARGUMENTS]\n"));
    // The pattern must match the whole output, so nothing may come before the name or after the
    // three-part number and its line end.
    EXPECT_THAT(ok({"--version"}), testing::MatchesRegex("corvane-dbf [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

} // namespace
} // namespace tools
