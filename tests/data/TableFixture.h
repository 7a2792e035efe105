// SPDX-License-Identifier: MIT
// The fixture of the table component's operation tests (TableNavigationTest.cpp,
// TableEditingTest.cpp, TableNoticesTest.cpp, TableSharingTest.cpp): a scratch folder, the article
// table component over RAZADADE.DBF with its tag Key, and three articles to write into it.
#pragma once

#include "ArticleFiles.h"
#include "Table.h"
#include "StringField.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace table_test {

using testing_data::Article;

// Physical order differs from the order of the tag KEY: 20180103, 20190507, 20201112.
inline const std::vector<Article> kThree = {
    {"05", "2019", "07", "Tax reform", "Tax", "20190507", "May"},
    {"01", "2018", "03", "Harbour news", "Harbour", "20180103", "January"},
    {"11", "2020", "12", "Syntax of rules", "Syntax", "20201112", "November"},
};

class TableTest : public testing::Test
{
protected:
    TableTest() { testing_data::addArticleFields(table); }

    void write(const std::vector<Article> &articles, uint8_t driver = 0x57)
    {
        testing_data::writeArticles("RAZADADE.DBF", articles, driver);
    }
    QString value(const char *field) const { return table.FieldByName(field)->AsString(); }
    // The keys from the current record to the last, walking with Next.
    std::vector<QString> walkKeys()
    {
        std::vector<QString> keys;
        while (!table.Eof()) {
            keys.push_back(value("KEY"));
            table.Next();
        }
        return keys;
    }
    std::vector<std::string> stored(const char *column) const
    {
        return testing_data::storedColumn("RAZADADE.DBF", column);
    }

    testing_data::WorkDir dir;
    data::Table table{"CorvanetTable", "RAZADADE.DBF", "Key"};
};

} // namespace table_test
