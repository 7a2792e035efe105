// SPDX-License-Identifier: MIT
// Test support for the table layer: a scratch working directory, small dBase tables written with
// the engine's own code, and the seven article fields on a table component.
#pragma once

#include "Table.h"

#include "mdx/MdxFile.h"
#include "table/Table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_data {

// A fresh temporary directory that is the working directory while the object lives; removed
// (with everything in it) afterwards.
class WorkDir
{
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

// One article in field order: MO, YEAR, PAGE, TITLE, SHORTTITLE, KEY, MONTH.
struct Article
{
    std::string mo, year, page, title, shortTitle, key, month;
};

// The columns of the article record: MO C2, YEAR C4, PAGE C2, TITLE C254, SHORTTITLE C50,
// KEY C10, MONTH C10.
std::vector<engine::ColumnSpec> articleColumns();

// The column list with column name replaced by spec (same place), or removed when spec.name is "".
std::vector<engine::ColumnSpec> withColumn(std::vector<engine::ColumnSpec> columns,
                                           const std::string &name, const engine::ColumnSpec &spec);

// Writes a table (DBF and production MDX) at path. Each row gives the text of the character
// columns in column order (other columns stay blank). ANSI code page 1252 unless driver says.
void writeTable(const std::string &path, const std::vector<engine::ColumnSpec> &columns,
                const std::vector<std::vector<std::string>> &rows,
                const std::vector<engine::MdxFile::TagSpec> &tags = {{"KEY", "KEY"}},
                uint8_t languageDriver = 0x57);
void writeArticles(const std::string &path, const std::vector<Article> &articles,
                   uint8_t languageDriver = 0x57);

// Every record of path in physical order as the engine stores it: the text of column name of each
// live record, trailing blanks dropped.
std::vector<std::string> storedColumn(const std::string &path, const std::string &name);

// The seven article fields on table, in record order, as the main window makes them.
void addArticleFields(data::Table &table);

// A table larger than the engine reads in tag order at opening: count records (KEY C10, TITLE
// C20) written in bulk in key order, keys "K0000001" on, tag KEY; then every deletedEvery-th
// record (by record number) is deleted, so the header counts more records than the order holds.
// Returns the keys of the live records in tag order.
std::vector<std::string> writeLargeTable(const std::string &path, uint32_t count, uint32_t deletedEvery);
// The KEY and TITLE fields of such a table on table.
void addLargeTableFields(data::Table &table);

} // namespace testing_data
