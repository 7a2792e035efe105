// SPDX-License-Identifier: MIT
// Names of a table that are no regular file: a FIFO under the table's, the index's or the
// journal's name is refused at once with the file named, also where the opening would be for
// reading only (a FIFO nobody may write, whose opening would wait for a writer forever). Each
// opening runs in a child process under a watchdog, so a hang fails the test.
#include "EngineError.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace engine;
using testsupport::TempDirTest;

namespace {

using SpecialFilesTest = TempDirTest;

TEST_F(SpecialFilesTest, AFifoUnderAnyNameOfTheTableIsRefusedAtOnceNamingIt)
{
    struct Case
    {
        const char *name;
        std::string path; // the name that becomes a FIFO
        mode_t mode;
    };
    const Case cases[] = {
        {"table, nobody may write", tmp.file("T.DBF"), 0444},
        {"table", tmp.file("T.DBF"), 0644},
        {"index, nobody may write", tmp.file("T.MDX"), 0444},
        {"index", tmp.file("T.MDX"), 0644},
        {"journal, nobody may write", tmp.file("T.DBF-journal"), 0444},
        {"journal", tmp.file("T.DBF-journal"), 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto t = Table::create(tmp.file("T.DBF"), {{"KEY", 'C', 10, 0}}, 0x57, {{"Key", "KEY"}},
                                   true);
            std::vector<uint8_t> image = t->blankRecord();
            t->setFieldText(image.data(), t->layout().columns[0], "19990101");
            t->append(image.data());
        }
        ::unlink(c.path.c_str());
        ASSERT_EQ(::mkfifo(c.path.c_str(), c.mode), 0);
        const testsupport::ChildRun run = testsupport::openingInChild<EngineError>(
            [&] { Table::open(tmp.file("T.DBF"), std::string("Key")); });
        ASSERT_TRUE(run.finished) << "the opening blocked";
        EXPECT_EQ(run.out, std::to_string(CVE_E_IO) + " Not a regular file.\nFile: " + c.path);
        ::unlink(c.path.c_str());
    }
}

} // namespace
