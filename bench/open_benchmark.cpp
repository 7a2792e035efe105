// SPDX-License-Identifier: MIT
// Opening the article table and reading its first screen, the first 40 rows in the order of
// tag Key, ours (the engine alone, and the table layer as the main grid reads it) beside SQLite's
// open and SELECT ... ORDER BY key LIMIT 40. Closing is timed too on both sides.
#include "BenchSession.h"
#include "Benchmarks.h"

#include <StringField.h>
#include <Table.h>

namespace bench {

namespace {

// The LIMIT 40 in sqliteFirstKeys is the same number written out; change both together, or
// runOpen's comparison fails.
constexpr int kScreenRows = 40;

// Opens a connection of its own on each call, so that opening is part of the time. select is
// declared after db and so is destroyed before the connection closes.
std::vector<std::string> sqliteFirstKeys(const Dataset &data)
{
    SqliteDb db(data.sqlite);
    SqliteStatement select =
        db.prepare("SELECT mo, year, page, title, shorttitle, key, month FROM articles "
                   "ORDER BY key LIMIT 40");
    std::vector<std::string> keys;
    while (select.step()) {
        // Adding up the sizes makes the loop fetch all seven columns, as a screen would need, and
        // DoNotOptimize keeps the compiler from dropping the work.
        size_t bytes = 0;
        for (int column = 0; column < 7; ++column)
            bytes += select.text(column).size();
        benchmark::DoNotOptimize(bytes);
        // Column 5 is key, counted from 0. The text is copied into keys because SQLite's pointer
        // lasts only until the next step.
        keys.emplace_back(select.text(5));
    }
    return keys;
}

std::vector<std::string> engineFirstKeys(const Dataset &data)
{
    std::unique_ptr<engine::Table> table = engine::Table::open(data.dbf.string(), "Key");
    // A copy, since the table may replace its own layout when it reads its header again; key
    // points into this copy.
    const engine::DbfLayout layout = table->layout();
    const engine::DbfColumn *key = layout.find("KEY");
    require(key != nullptr, "the article table has no KEY");
    std::vector<uint8_t> image(table->recordLength());
    std::vector<std::string> keys;
    // An archive with fewer than 40 rows is read to its end and no further.
    const uint64_t rows = std::min<uint64_t>(kScreenRows, table->rowCount());
    for (uint64_t pos = 0; pos < rows; ++pos) {
        // pos counts along the tag order; recnoAt turns it into the number of the record to read.
        table->readRecord(table->recnoAt(pos), image.data());
        size_t bytes = 0;
        for (const engine::DbfColumn &column : layout.columns)
            bytes += table->fieldText(image.data(), column).size();
        benchmark::DoNotOptimize(bytes);
        keys.push_back(table->fieldText(image.data(), *key));
    }
    return keys;
}

// Takes no data set: the table is opened by its bare file name, so the working directory must
// already be the archive's folder.
std::vector<std::string> layerFirstKeys()
{
    std::unique_ptr<data::Table> table = makeLayerTable(
        QStringLiteral("CorvanetTable"), QStringLiteral("RAZADADE.DBF"), QStringLiteral("Key"));
    table->setActive(true);
    const data::StringField *key = table->FieldByName(QStringLiteral("KEY"));
    std::vector<std::string> keys;
    const qint64 rows = std::min<qint64>(kScreenRows, table->rowCount());
    for (qint64 row = 0; row < rows; ++row) {
        qsizetype chars = 0;
        for (const data::StringField *field : table->Fields())
            chars += table->valueAt(row, field).size();
        benchmark::DoNotOptimize(chars);
        keys.push_back(table->valueAt(row, key).toStdString());
    }
    return keys;
}

// Checks open's keys once per case, outside the timed loop, then times whole calls. Session::of
// comes first even though open uses no session, because sessions move the working directory into
// the archive, which layerFirstKeys depends on.
template <typename Open> void runOpen(benchmark::State &state, const Case &c, Open open)
{
    guarded(state, c, [&] {
        Session &session = Session::of(c.data);
        if (session.firstRun(c.name)) {
            const std::vector<std::string> keys = open();
            const std::vector<std::string> expected = sqliteFirstKeys(c.data);
            require(keys.size() == std::min<uint64_t>(kScreenRows, c.data.rows),
                    "the first screen is not full");
            // Comparing keys alone is enough and steady: ORDER BY key leaves the order of rows
            // with equal keys open, but the list of keys comes out the same.
            require(keys == expected, "the first screen's keys differ from SQLite's");
        }
        for (auto _ : state)
            benchmark::DoNotOptimize(open());
    });
}

void BM_OpenFirstScreen_SQLite(benchmark::State &state, const Case &c)
{
    runOpen(state, c, [&] { return sqliteFirstKeys(c.data); });
}

void BM_OpenFirstScreen_Engine(benchmark::State &state, const Case &c)
{
    runOpen(state, c, [&] { return engineFirstKeys(c.data); });
}

void BM_OpenFirstScreen_Layer(benchmark::State &state, const Case &c)
{
    runOpen(state, c, [] { return layerFirstKeys(); });
}

} // namespace

// Each case carries its name and data set to the benchmark function, where c.data picks the
// archive and c.name decides whether the first-run check is due.
void registerOpenBenchmarks(const Dataset &data)
{
    registerCase({benchmarkName("OpenFirstScreen", "SQLite", data.rows), data},
                 BM_OpenFirstScreen_SQLite, benchmark::kMicrosecond);
    registerCase({benchmarkName("OpenFirstScreen", "Engine", data.rows), data},
                 BM_OpenFirstScreen_Engine, benchmark::kMicrosecond);
    registerCase({benchmarkName("OpenFirstScreen", "Layer", data.rows), data},
                 BM_OpenFirstScreen_Layer, benchmark::kMicrosecond);
}

} // namespace bench
