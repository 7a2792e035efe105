// SPDX-License-Identifier: MIT
// What the benchmarks of one archive share: the engine's tables, the table layer's tables, the
// main and search windows, the SQLite connection and the mapped data file, each opened on first
// use and kept while that archive's benchmarks run, so no timed loop pays for another's setup.
// Also the record of failed checks, which makes the benchmark program end with status 1.
#pragma once

#include "ArticleData.h"
#include "SqliteDb.h"

#include <benchmark/benchmark.h>

#include <table/Table.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace data {
class Table;
}
namespace ui {
class Application;
}

namespace bench {

// A check made before a timed loop failed (a wrong result): counted, and printed at the end.
void recordFailure(const std::string &what);
int failureCount();

// One registered benchmark: its name and the archive (and phrase) it runs on.
struct Case
{
    std::string name;
    Dataset data;
    SearchPhrase phrase{};
};

// Reads the archive's files (tables, indexes, SQLite database) once from start to end, so that
// every benchmark starts with them in the page cache as it would after the program read them
// once: the kernel may drop or split cached pages of files nobody read for a while, and a
// benchmark would then measure the disk instead.
void warmFiles(const Dataset &data);

// Runs body(); an exception ends the benchmark with its message and counts as a failure.
template <typename Body> void guarded(benchmark::State &state, const Case &c, Body &&body)
{
    try {
        warmFiles(c.data);
        body();
    } catch (const std::exception &e) {
        recordFailure(c.name + ": " + e.what());
        // The benchmark library keeps the pointer it is given until it reports the run, after
        // the exception is gone: a literal, with the message printed above.
        state.SkipWithError("a check failed (see CHECK FAILED)");
    }
}

// Throws std::runtime_error(what) unless ok; for the checks before the timed loops.
void require(bool ok, const std::string &what);

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file mapped for reading.
class MappedFile
{
public:
    explicit MappedFile(const std::filesystem::path &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    const uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

// Where the titles lie in the article table's data file.
struct TitleLayout
{
    uint32_t headerLength = 0; // bytes before the first record
    uint32_t recordLength = 0;
    uint32_t recordCount = 0;
    uint32_t titleOffset = 0; // from the start of a record (byte 0 the deletion flag)
    uint32_t titleWidth = 0;
};

class Session
{
public:
    // The session of data's archive; the session of another archive is closed first. Makes the
    // archive's folder the working directory, where the windows and the table layer find their
    // table files by bare name.
    static Session &of(const Dataset &data);
    // Closes the open session, if any.
    static void closeAll();

    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const Dataset &dataset() const { return m_data; }

    // The engine itself (linked in): the article table in the order of tag Key, and the engine
    // benchmark's own results table in the order of tag KEY. Changes are durable, as the program's.
    engine::Table &articles();
    engine::Table &engineResults();
    size_t titleColumn();
    TitleLayout titleLayout();

    // The table layer (the engine library loaded as the program loads it): the article table and
    // the table-layer benchmark's results table, each with the seven string fields, open.
    data::Table &layerArticles();
    data::Table &layerResults();

    // The main window over the article table, activated (so the article table is open), and a
    // search window over it, activated (so the results table is emptied and open). CorvanetMain
    // and CorvanetSearch point at them.
    void openWindows();

    SqliteDb &sqlite();
    const MappedFile &mappedArticles();

    // SQLite's count of the articles whose title is LIKE '%text%': what every search must find.
    int64_t expectedMatches(const SearchPhrase &phrase);
    // Those articles as "KEY|TITLE" lines (UTF-8), sorted: what every results table must hold.
    const std::vector<std::string> &expectedRows(const SearchPhrase &phrase);
    // True the first time a benchmark of this name asks (its result is checked then only).
    bool firstRun(const std::string &name) { return m_checked.insert(name).second; }

private:
    explicit Session(const Dataset &data);

    Dataset m_data;
    std::unique_ptr<engine::Table> m_articles;
    std::unique_ptr<engine::Table> m_engineResults;
    std::unique_ptr<data::Table> m_layerArticles;
    std::unique_ptr<data::Table> m_layerResults;
    std::unique_ptr<ui::Application> m_application;
    std::unique_ptr<SqliteDb> m_sqlite;
    std::unique_ptr<MappedFile> m_mapped;
    std::map<std::string, int64_t> m_expected;
    std::map<std::string, std::vector<std::string>> m_expectedRows;
    std::set<std::string> m_checked;
};

// The table layer's table named name over file (by bare name) in tag's order, with the seven
// string fields of the article record, closed.
std::unique_ptr<data::Table> makeLayerTable(const QString &name, const QString &file,
                                            const QString &tag);

// Throws unless results holds exactly expected (see Session::expectedRows) and, read in the
// order of its tag, its keys ascend; what names the table in the message.
void requireRows(engine::Table &results, const std::vector<std::string> &expected,
                 const std::string &what);
void requireRows(const data::Table &results, const std::vector<std::string> &expected,
                 const std::string &what);

// Whether title (width bytes of a record) contains pattern (already upper-cased), comparing a to
// z without regard to case: the program's match rule on stored bytes.
bool containsFolded(const uint8_t *title, size_t width, std::string_view pattern);

// The benchmark's registered name: BM_<operation>_<variant>/rows:<n>[/phrase:<p>].
std::string benchmarkName(const std::string &operation, const std::string &variant, uint64_t rows,
                          const char *phrase = nullptr);

// Whether a search for phrase in data posts so many rows (2000 or more) that walking the whole
// table in tag order and posting them takes seconds a repetition.
bool manyMatches(const Dataset &data, const SearchPhrase &phrase);

// Registers c under its name, run by body(state, c), with min and max reported beside Google
// Benchmark's own statistics, in unit.
benchmark::internal::Benchmark *registerCase(const Case &c,
                                             void (*body)(benchmark::State &, const Case &),
                                             benchmark::TimeUnit unit);

} // namespace bench
