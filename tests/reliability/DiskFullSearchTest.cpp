// SPDX-License-Identifier: MIT
// A title search whose results do not all fit on the disk that holds the results table (a small
// tmpfs, mounted as root; skipped otherwise): the rows posted before the failing one stay in the
// results table wherever the disk lets them be written, else the table stays as it was before
// the search; either way it opens afterwards and its index agrees with it.
#include "ArticleFiles.h"
#include "DatabaseError.h"
#include "StringField.h"
#include "Table.h"
#include "TitleSearch.h"

#include "table/Table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using testing_data::Article;

constexpr int kArticles = 600;

std::string titleOf(int i)
{
    return "Tax note " + std::to_string(1000 + i);
}

// Every title holds "tax"; the keys follow the titles.
std::vector<Article> taxArticles()
{
    std::vector<Article> articles;
    for (int i = 0; i < kArticles; ++i)
        articles.push_back({"01", "2020", "01", titleOf(i), "", "2020" + std::to_string(1000 + i), "May"});
    return articles;
}

// A small tmpfs at path, unmounted when the object goes.
class SmallDisk {
public:
    SmallDisk(const std::string &path, const char *size)
    {
        std::filesystem::create_directory(path);
        if (::geteuid() != 0) {
            m_why = "not root";
            return;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = std::string("mount: ") + std::strerror(errno);
            return;
        }
        m_path = path;
    }
    ~SmallDisk()
    {
        if (!m_path.empty())
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    const std::string &why() const { return m_why; }

    // Fills the disk until about `left` bytes stay free.
    void fillLeaving(uint64_t left)
    {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(m_path.c_str(), &st), 0);
        const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
        ASSERT_GT(free, left);
        const int fd = ::open((m_path + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> zeros(4096, 'x');
        for (uint64_t written = 0; written + zeros.size() <= free - left;) {
            const ssize_t n = ::write(fd, zeros.data(), zeros.size());
            if (n <= 0)
                break;
            written += uint64_t(n);
        }
        ::close(fd);
    }

private:
    std::string m_path;
    std::string m_why;
};

class DiskFullSearchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        testing_data::writeArticles("RAZADADE.DBF", taxArticles());
        testing_data::addArticleFields(articles);
        testing_data::addArticleFields(results);
        if (!disk.why().empty())
            GTEST_SKIP() << "a small tmpfs needs root (" << disk.why() << ")";
        testing_data::writeArticles("small/Search.DBF",
                                    {{"01", "1999", "01", "Earlier result", "", "1999", "May"}});
        articles.setActive(true);
        results.setActive(true);
    }

    // The titles the results table holds, as a new opening of it shows them (tag KEY).
    std::vector<std::string> storedResults()
    {
        auto table = engine::Table::open("small/Search.DBF", std::string("KEY"));
        EXPECT_EQ(table->check(), std::nullopt) << "the index agrees with the records";
        std::vector<std::string> titles;
        const engine::DbfColumn &title = *table->layout().find("TITLE");
        for (uint64_t pos = 0; pos < table->exactRowCount(); ++pos) {
            const std::vector<uint8_t> image = table->readRecord(table->recnoAt(pos));
            titles.push_back(table->fieldText(image.data(), title));
        }
        return titles;
    }

    testing_data::WorkDir dir;
    SmallDisk disk{"small", "512k"};
    data::Table articles{"CorvanetTable", "RAZADADE.DBF", "Key"};
    data::Table results{"SearchTable", "small/Search.DBF", "KEY"};
};

TEST_F(DiskFullSearchTest, RowsPostedBeforeTheFailureStayInTheResultsTable)
{
    // Room for about a third of the 600 rows (333 bytes each) with what they need beside them.
    disk.fillLeaving(96 << 10);
    EXPECT_THAT([&] { search::appendMatches(articles, results, "TAX"); },
                testing::ThrowsMessage<data::EngineError>(testing::HasSubstr("No space left on device")));
    const std::vector<std::string> kept = storedResults();
    ASSERT_GE(kept.size(), 2u);
    EXPECT_LT(kept.size(), size_t(kArticles) + 1);
    RecordProperty("rows_kept", int(kept.size()) - 1);
    std::vector<std::string> expected = {"Earlier result"};
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        expected.push_back(titleOf(int(i)));
    EXPECT_EQ(kept, expected) << "the rows of the search up to the failing one, in order";
    // The open results table shows them.
    ASSERT_EQ(results.rowCount(), qint64(kept.size()));
    for (qint64 row = 0; row < results.rowCount(); ++row)
        EXPECT_EQ(results.valueAt(row, results.FieldByName("TITLE")).toStdString(), kept[size_t(row)]);
    EXPECT_GT(kept.size(), size_t(kArticles) / 4) << "most of what fits is kept (about 290 rows would fill the disk)";
}

TEST_F(DiskFullSearchTest, AResultsTableWithNoRoomStaysAsItWasAndOpens)
{
    disk.fillLeaving(0);
    EXPECT_THROW(search::appendMatches(articles, results, "TAX"), data::EngineError);
    EXPECT_EQ(results.rowCount(), 1);
    EXPECT_EQ(storedResults(), (std::vector<std::string>{"Earlier result"}));
}

} // namespace
