// SPDX-License-Identifier: MIT
// Index files this engine writes are read by other software: Perl's XBase module (Debian
// libdbd-xbase-perl) lists every tag in the order our walk gives, after inserts with splits,
// re-keyings and removals, and reads the table's rows in tag order through the index.
#include "engine/mdx/MdxTestSupport.h"

#include "io/MemoryFile.h"
#include "support/DbfBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

using namespace mdxtest;
using engine::MdxFile;
using engine::MemoryFile;

namespace {

// Runs a Perl one-liner over args (paths from the test's own folder, quoted) and returns the
// numbers it prints, one a line.
std::vector<uint32_t> perlNumbers(const std::string &script, const std::vector<std::string> &args)
{
    // The script goes between single quotes, so the shell leaves Perl's $ variables alone; neither
    // the script nor an argument may contain a single quote. With -l, print ends its output with a
    // newline, giving one number a line.
    std::string command = "perl -MXBase -MXBase::Index -le '" + script + "'";
    for (const std::string &arg : args)
        command += " '" + arg + "'";
    // Perl's error text joins the output, so a failed run shows its reason in the message of the
    // status check below.
    command += " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; the lines
    // below therefore check pipe again.
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::vector<uint32_t> numbers;
    std::string line;
    while (std::getline(lines, line)) {
        try {
            numbers.push_back(static_cast<uint32_t>(std::stoul(line)));
        } catch (const std::exception &) {
            ADD_FAILURE() << "unexpected output: " << line;
        }
    }
    return numbers;
}

class MdxInteropTest : public testsupport::TempDirTest
{
};

} // namespace

TEST_F(MdxInteropTest, PerlXBaseReadsEveryTagInOurOrder)
{
    std::mt19937 rng(42);
    auto randomRecord = [&] {
        char key[16];
        // This gives 20 * 12 * 8 = 1920 possible keys for 2500 records, so some keys must repeat,
        // which puts the unique tag and the order of equal keys to the test.
        std::snprintf(key, sizeof key, "%04u%02u%02u", unsigned(1990 + rng() % 20),
                      unsigned(1 + rng() % 12), unsigned(1 + rng() % 8));
        return articleRecord(key, "Article " + std::to_string(rng() % 600) + " of the Corvane");
    };
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 2500; ++i)
        records.push_back(randomRecord());

    auto bytes = std::make_shared<std::vector<uint8_t>>();
    auto index = MdxFile::create(std::make_unique<MemoryFile>("ARTICLES.MDX", bytes),
                                 articleLayout("ARTICLES"),
                                 {{"Key", "KEY"},
                                  {"KeyDesc", "KEY", true},
                                  {"UKey", "KEY", false, true},
                                  {"TitleUp", "UPPER(LEFT(TITLE,100))"}});
    // Each call of the outer function gives a scan that starts at record 1. The counter is behind
    // a shared_ptr so that copies of the returned function advance together, and records is
    // captured by reference so that a scan sees the current rows.
    index->setRecordScan([&] {
        auto next = std::make_shared<uint32_t>(0);
        return MdxFile::RecordSource([&records, next](uint32_t &recno, const uint8_t *&record) {
            if (*next >= records.size())
                return false;
            recno = ++*next;
            record = records[recno - 1].data();
            return true;
        });
    });
    for (uint32_t r = 1; r <= records.size(); ++r)
        index->insertRecord(r, records[r - 1].data());
    for (int i = 0; i < 800; ++i) {
        const uint32_t r = 1 + rng() % records.size();
        std::vector<uint8_t> changed = randomRecord();
        // The index needs the old bytes to work out the old keys, so the row in records is
        // replaced after the call.
        index->updateRecord(r, records[r - 1].data(), changed.data());
        records[r - 1] = changed;
    }
    for (uint32_t r = 1; r <= records.size(); r += 5) { // removed, then put back
        index->removeRecord(r, records[r - 1].data());
        index->insertRecord(r, records[r - 1].data());
    }

    testsupport::DbfBuilder table = testsupport::DbfBuilder::articleTable(0x57);
    table.productionIndex(true);
    for (const auto &record : records) {
        std::vector<std::string> values;
        // Offset 0 is the deletion mark, so the fields begin at 1 and follow without gaps: 1 + 2 =
        // 3, 3 + 4 = 7, up to 323 + 10 = 333.
        for (const auto &[offset, width] :
             {std::pair{1, 2}, {3, 4}, {7, 2}, {9, 254}, {263, 50}, {313, 10}, {323, 10}})
            values.emplace_back(record.begin() + offset, record.begin() + offset + width);
        table.record(values);
    }
    table.write(tmp.file("ARTICLES.DBF"));
    testsupport::writeFile(tmp.file("ARTICLES.MDX"), *bytes);

    const std::string listTag =
        "$i = XBase::Index->new($ARGV[0], tag => $ARGV[1]) or die XBase::Index->errstr; "
        "$i->prepare_select; while (($k, $r) = $i->fetch) { print $r }";
    for (size_t t = 0; t < index->tagCount(); ++t) {
        SCOPED_TRACE(index->tag(t).name);
        const std::vector<uint32_t> ours = walkAll(*index, t);
        EXPECT_EQ(perlNumbers(listTag, {tmp.file("ARTICLES.MDX"), index->tag(t).name}), ours);
    }

    const std::string rowsInOrder =
        "$t = XBase->new($ARGV[0]) or die XBase->errstr; "
        "$c = $t->prepare_select_with_index([$ARGV[1], \"KEY\"], \"KEY\") or die $t->errstr; "
        "while (@row = $c->fetch) { print $c->last_fetched + 1 }";
    // last_fetched counts from 0, hence the + 1 in the script; tag 0 is KEY, the tag the script
    // names.
    EXPECT_EQ(perlNumbers(rowsInOrder, {tmp.file("ARTICLES.DBF"), tmp.file("ARTICLES.MDX")}),
              walkAll(*index, 0));
}
