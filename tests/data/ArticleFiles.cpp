// SPDX-License-Identifier: MIT
// The table layer's test support (ArticleFiles.h): the scratch working folder, tables written with
// the engine's own code, a column read back, and the article fields put on a table component.
#include "ArticleFiles.h"

#include "StringField.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_data {

WorkDir::WorkDir() : m_previous(std::filesystem::current_path())
{
    // mkdtemp overwrites the six X's in place, so the string must be writable and holds the real
    // directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-data-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch directory");
    m_path = pattern;
    // m_previous was read in the initializer list, before this change, so the destructor can go
    // back to it.
    std::filesystem::current_path(m_path);
}

WorkDir::~WorkDir()
{
    // The overloads taking an error code do not report failures by throwing, which would end the
    // program from a destructor. The working directory is left before it is removed.
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<engine::ColumnSpec> articleColumns()
{
    return {{"MO", 'C', 2},          {"YEAR", 'C', 4}, {"PAGE", 'C', 2},  {"TITLE", 'C', 254},
            {"SHORTTITLE", 'C', 50}, {"KEY", 'C', 10}, {"MONTH", 'C', 10}};
}

std::vector<engine::ColumnSpec> withColumn(std::vector<engine::ColumnSpec> columns,
                                           const std::string &name, const engine::ColumnSpec &spec)
{
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        // The name must match exactly, case included. Without a match the list comes back
        // unchanged.
        if (it->name == name) {
            if (spec.name.empty())
                columns.erase(it);
            else
                *it = spec;
            // Stopping here is required after erase, which invalidates the iterator.
            break;
        }
    }
    return columns;
}

void writeTable(const std::string &path, const std::vector<engine::ColumnSpec> &columns,
                const std::vector<std::vector<std::string>> &rows,
                const std::vector<engine::MdxFile::TagSpec> &tags, uint8_t languageDriver)
{
    auto table = engine::Table::create(path, columns, languageDriver, tags, true);
    table->setDurable(false);
    const engine::DbfLayout &layout = table->layout();
    for (const std::vector<std::string> &row : rows) {
        std::vector<uint8_t> image = table->blankRecord();
        // Values are matched to columns by position. A short row leaves its remaining columns
        // blank, surplus values are ignored, and a column of another type still uses up its value.
        for (size_t i = 0; i < row.size() && i < layout.columns.size(); ++i) {
            if (layout.columns[i].type == 'C')
                table->setFieldText(image.data(), layout.columns[i], row[i]);
        }
        table->append(image.data());
    }
}

void writeArticles(const std::string &path, const std::vector<Article> &articles,
                   uint8_t languageDriver)
{
    std::vector<std::vector<std::string>> rows;
    // The order must be that of articleColumns, since writeTable goes by position and not by name.
    for (const Article &a : articles)
        rows.push_back({a.mo, a.year, a.page, a.title, a.shortTitle, a.key, a.month});
    writeTable(path, articleColumns(), rows, {{"KEY", "KEY"}}, languageDriver);
}

std::vector<std::string> storedColumn(const std::string &path, const std::string &name)
{
    auto table = engine::Table::open(path);
    const engine::DbfColumn *column = table->layout().find(name);
    // A misspelt column fails here instead of looking like a table without records.
    if (!column)
        throw std::runtime_error("no column " + name);
    std::vector<std::string> values;
    // Record numbers start at 1, and the count includes deleted records, hence the test in the
    // loop.
    for (uint32_t recno = 1; recno <= table->recordCount(); ++recno) {
        if (table->isDeleted(recno))
            continue;
        const std::vector<uint8_t> image = table->readRecord(recno, true);
        values.push_back(table->fieldText(image.data(), *column));
    }
    return values;
}

void addArticleFields(data::Table &table)
{
    new data::StringField(&table, "MO", 2, data::taCenter);
    new data::StringField(&table, "YEAR", 4, data::taCenter);
    new data::StringField(&table, "PAGE", 2, data::taCenter);
    new data::StringField(&table, "TITLE", 254);
    new data::StringField(&table, "SHORTTITLE", 50);
    new data::StringField(&table, "KEY", 10);
    new data::StringField(&table, "MONTH", 10);
}

std::vector<std::string> writeLargeTable(const std::string &path, uint32_t count, uint32_t deletedEvery)
{
    auto table = engine::Table::create(path, {{"KEY", 'C', 10}, {"TITLE", 'C', 20}}, 0x57, {{"KEY", "KEY"}}, true);
    table->setDurable(false);
    const engine::DbfColumn &key = table->layout().columns[0];
    const engine::DbfColumn &title = table->layout().columns[1];
    // Padding to seven digits makes text order equal number order up to 9999999: 2 gives
    // "K0000002", which sorts before "K0000010".
    auto keyOf = [](uint32_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "K%07u", n);
        return std::string(text);
    };
    uint32_t next = 1;
    // Returning false ends the bulk write, so a count of 0 writes no record.
    table->bulkAppend([&](uint8_t *image) {
        if (next > count)
            return false;
        table->setFieldText(image, key, keyOf(next));
        table->setFieldText(image, title, "Title " + std::to_string(next));
        ++next;
        return true;
    });
    std::vector<std::string> live;
    table->beginBatch();
    for (uint32_t recno = 1; recno <= count; ++recno) {
        // Record number and key number agree because the records were written in sequence. With
        // count 10 and deletedEvery 3, records 3, 6 and 9 go and seven keys are returned.
        // deletedEvery must not be 0, as it is a divisor.
        if (recno % deletedEvery == 0)
            table->deleteRecord(recno);
        else
            live.push_back(keyOf(recno));
    }
    table->commitBatch();
    return live;
}

void addLargeTableFields(data::Table &table)
{
    new data::StringField(&table, "KEY", 10);
    new data::StringField(&table, "TITLE", 20);
}

} // namespace testing_data
