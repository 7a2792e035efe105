// SPDX-License-Identifier: MIT
// The table component while another dBase program keeps the table locked (a file lock on the
// table header and append bytes, as dBase's FLOCK takes it): posting an edit, posting a new
// record and deleting fail with the engine's words instead of waiting, the component stays in its
// state with the values the user typed, nothing reaches the files, and the same post goes
// through once the other program lets go.
#include "ArticleFiles.h"
#include "DatabaseError.h"
#include "StringField.h"
#include "Table.h"

#include "io/DiskFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using data::dsBrowse;
using data::dsEdit;
using data::dsInsert;
using testing_data::Article;

const std::vector<Article> kThree = {
    {"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"},
    {"01", "2018", "03", "Harbour news", "Harbour", "20180103", "January"},
    {"11", "2020", "12", "Syntax of rules", "Syntax", "20201112", "November"},
};

// Another program that holds the table's file lock until told to let go.
class LockingProgram {
public:
    explicit LockingProgram(const std::string &path)
    {
        if (::pipe(m_toChild) != 0 || ::pipe(m_toParent) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            char go = 'x';
            try {
                auto file = engine::DiskFile::open(path, engine::DiskFile::Mode::ReadWrite);
                if (file->tryLock(0xEFFFFFFEull, 2, true))
                    go = 'L';
                (void)!::write(m_toParent[1], &go, 1);
                (void)!::read(m_toChild[0], &go, 1);
            } catch (...) {
                (void)!::write(m_toParent[1], &go, 1);
            }
            ::_exit(0);
        }
        char answer = 0;
        m_locked = ::read(m_toParent[0], &answer, 1) == 1 && answer == 'L';
    }
    ~LockingProgram()
    {
        release();
        for (int fd : {m_toChild[0], m_toChild[1], m_toParent[0], m_toParent[1]})
            ::close(fd);
    }
    bool locked() const { return m_locked; }
    void release()
    {
        if (m_pid <= 0)
            return;
        (void)!::write(m_toChild[1], "g", 1);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
    pid_t m_pid = 0;
    bool m_locked = false;
};

TEST(LockedTableTest, ChangesFailAtOnceWithTheEngineWordsAndKeepWhatTheUserTyped)
{
    struct Case {
        const char *name;
        std::function<void(data::Table &)> begin; // up to the failing call
        std::function<void(data::Table &)> finish;
        data::DataSetState stateAfterRefusal;
        std::vector<std::string> titlesAfter; // stored titles once the change went through
    };
    const Case cases[] = {
        {"post of an edit",
         [](data::Table &t) {
             t.Edit();
             t.FieldByName("TITLE")->setAsString("Tax reform, revised");
         },
         [](data::Table &t) { t.Post(); }, dsEdit,
         {"Tax reform", "Tax reform, revised", "Syntax of rules"}},
        {"post of a new record",
         [](data::Table &t) {
             t.Append();
             t.FieldByName("KEY")->setAsString("20210101");
             t.FieldByName("TITLE")->setAsString("New year");
         },
         [](data::Table &t) { t.Post(); }, dsInsert,
         {"Tax reform", "Harbour news", "Syntax of rules", "New year"}},
        {"delete", [](data::Table &) {}, [](data::Table &t) { t.Delete(); }, dsBrowse,
         {"Tax reform", "Syntax of rules"}},
    };
    const char *refusal = "Table locked by another user.\r\nTable: RAZADADE.DBF";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_data::WorkDir dir;
        testing_data::writeArticles("RAZADADE.DBF", kThree);
        const std::vector<std::string> before = testing_data::storedColumn("RAZADADE.DBF", "TITLE");
        data::Table table("CorvanetTable", "RAZADADE.DBF", "Key");
        testing_data::addArticleFields(table);
        table.setActive(true); // stands on 20180103, Harbour news

        LockingProgram other("RAZADADE.DBF");
        ASSERT_TRUE(other.locked());
        c.begin(table);
        const std::string title = table.FieldByName("TITLE")->AsString().toStdString();
        EXPECT_THAT([&] { c.finish(table); }, testing::ThrowsMessage<data::EngineError>(testing::StrEq(refusal)));
        EXPECT_EQ(table.State(), c.stateAfterRefusal);
        EXPECT_EQ(table.FieldByName("TITLE")->AsString().toStdString(), title) << "the typed value is kept";
        EXPECT_EQ(table.RecordCount(), 3);
        EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), before);

        other.release();
        c.finish(table);
        EXPECT_EQ(table.State(), dsBrowse);
        EXPECT_EQ(testing_data::storedColumn("RAZADADE.DBF", "TITLE"), c.titlesAfter);
    }
}

} // namespace
