// SPDX-License-Identifier: MIT
// Title search benchmarks: every article whose title contains the phrase (a to z without regard
// to case) copied into an emptied results table whose index is kept, ours beside SQLite's
// INSERT INTO results SELECT ... WHERE title LIKE '%phrase%' in one transaction, and beside the
// memory bound: a memchr loop over the titles of the mapped data file. Emptying the results
// table is left out of every timing (manual time).
#include "BenchSession.h"
#include "Benchmarks.h"

#include <Ansi.h>
#include <SearchPattern.h>
#include <StringField.h>
#include <Table.h>
#include <TitleSearch.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace bench {

namespace {

// Whether the title holds pattern: memchr finds each place where the first character (in both
// cases when it is a letter) stands, then the rest is compared with a to z folded.
bool titleHolds(const uint8_t *title, size_t width, std::string_view pattern)
{
    const size_t m = pattern.size();
    if (m == 0 || m > width)
        return false;
    const auto upper = static_cast<uint8_t>(pattern[0]);
    const bool letter = upper >= 'A' && upper <= 'Z';
    const uint8_t *end = title + (width - m + 1); // where a match could still begin
    for (int pass = 0; pass < (letter ? 2 : 1); ++pass) {
        const int wanted = pass == 0 ? upper : upper + 32;
        const uint8_t *p = title;
        while (p < end) {
            p = static_cast<const uint8_t *>(std::memchr(p, wanted, static_cast<size_t>(end - p)));
            if (!p)
                break;
            size_t i = 1;
            for (; i < m; ++i) {
                uint8_t c = p[i];
                if (c >= 'a' && c <= 'z')
                    c = static_cast<uint8_t>(c - 32);
                if (c != static_cast<uint8_t>(pattern[i]))
                    break;
            }
            if (i == m)
                return true;
            ++p;
        }
    }
    return false;
}

// The record numbers of the live records whose title holds pattern, records given as bytes.
void scanRecords(const uint8_t *records, uint32_t count, uint32_t firstRecno, const TitleLayout &t,
                 std::string_view pattern, std::vector<uint32_t> &hits)
{
    const uint8_t *record = records;
    for (uint32_t i = 0; i < count; ++i, record += t.recordLength)
        if (record[0] != '*' && titleHolds(record + t.titleOffset, t.titleWidth, pattern))
            hits.push_back(firstRecno + i);
}

void setCounters(benchmark::State &state, uint64_t rows, int64_t matches)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rows));
    state.counters["matches"] = static_cast<double>(matches);
}

void BM_TitleSearch_MemoryBound(benchmark::State &state, const Case &c)
{
    const Dataset &data = c.data;
    const SearchPhrase &phrase = c.phrase;
    guarded(state, c, [&] {
        Session &session = Session::of(data);
        const TitleLayout t = session.titleLayout();
        const uint8_t *records = session.mappedArticles().data() + t.headerLength;
        const std::string pattern = tools::searchPattern(phrase.text);
        const int64_t expected = session.expectedMatches(phrase);
        std::vector<uint32_t> hits;
        hits.reserve(t.recordCount / 8);
        scanRecords(records, t.recordCount, 1, t, pattern, hits);
        require(static_cast<int64_t>(hits.size()) == expected,
                "the mapped scan found " + std::to_string(hits.size()) + ", SQLite " +
                    std::to_string(expected));
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            hits.clear();
            scanRecords(records, t.recordCount, 1, t, pattern, hits);
            benchmark::DoNotOptimize(hits.data());
            state.SetIterationTime(secondsSince(start));
        }
        setCounters(state, data.rows, expected);
    });
}

// The same loop over the file read with pread in blocks of about 1 MiB of whole records.
void BM_TitleSearch_BlockReads(benchmark::State &state, const Case &c)
{
    const Dataset &data = c.data;
    const SearchPhrase &phrase = c.phrase;
    guarded(state, c, [&] {
        Session &session = Session::of(data);
        const TitleLayout t = session.titleLayout();
        const std::string pattern = tools::searchPattern(phrase.text);
        const int64_t expected = session.expectedMatches(phrase);
        const int fd = ::open(data.dbf.c_str(), O_RDONLY | O_CLOEXEC);
        require(fd >= 0, "cannot open " + data.dbf.string());
        const uint32_t perBlock = std::max<uint32_t>(1, (1u << 20) / t.recordLength);
        std::vector<uint8_t> block(static_cast<size_t>(perBlock) * t.recordLength);
        std::vector<uint32_t> hits;
        auto scan = [&] {
            hits.clear();
            for (uint32_t first = 0; first < t.recordCount; first += perBlock) {
                const uint32_t n = std::min(perBlock, t.recordCount - first);
                const size_t bytes = static_cast<size_t>(n) * t.recordLength;
                const off_t at =
                    static_cast<off_t>(t.headerLength) + static_cast<off_t>(first) * t.recordLength;
                if (::pread(fd, block.data(), bytes, at) != static_cast<ssize_t>(bytes))
                    throw std::runtime_error("short read from " + data.dbf.string());
                scanRecords(block.data(), n, first + 1, t, pattern, hits);
            }
        };
        try {
            scan();
            require(static_cast<int64_t>(hits.size()) == expected,
                    "the block scan found " + std::to_string(hits.size()) + ", SQLite " +
                        std::to_string(expected));
            for (auto _ : state) {
                const Clock::time_point start = Clock::now();
                scan();
                benchmark::DoNotOptimize(hits.data());
                state.SetIterationTime(secondsSince(start));
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        setCounters(state, data.rows, expected);
    });
}

void BM_TitleSearch_SQLite(benchmark::State &state, const Case &c)
{
    const Dataset &data = c.data;
    const SearchPhrase &phrase = c.phrase;
    guarded(state, c, [&] {
        Session &session = Session::of(data);
        SqliteDb &db = session.sqlite();
        const int64_t expected = session.expectedMatches(phrase);
        SqliteStatement insert =
            db.prepare("INSERT INTO results SELECT mo, year, page, title, shorttitle, key, month "
                       "FROM articles WHERE title LIKE ?1");
        insert.bind(1, std::string("%") + phrase.text + "%");
        auto search = [&] {
            db.exec("BEGIN");
            insert.step();
            const int64_t inserted = db.changes();
            insert.reset();
            db.exec("COMMIT");
            return inserted;
        };
        bool check = session.firstRun(c.name);
        for (auto _ : state) {
            db.exec("DELETE FROM results");
            const Clock::time_point start = Clock::now();
            const int64_t found = search();
            state.SetIterationTime(secondsSince(start));
            if (std::exchange(check, false)) {
                require(found == expected,
                        "SQLite inserted a different number of rows than it counts");
                require(db.scalar("SELECT count(*) FROM results") == expected,
                        "SQLite's results table lost rows");
            }
        }
        setCounters(state, data.rows, expected);
    });
}

enum class EngineWay {
    FindAndAppend, // the engine's one sequential pass, then the matches read and appended in tag
                   // order, all appends one batch: one change, one sync
    NoSync,        // the same, with the results table's changes not synced to disk
    FindOnly,      // the pass alone: where the time of the appends is left out
    FirstSearch,   // FindAndAppend on an article table opened afresh before each search (the
                   // opening not timed): the first search after opening, whose order is not
                   // read yet, where the others reuse the order a search before them read
    TagWalk,       // every record read in tag order and tested, as a plain loop over the cursor,
                   // the matches appended in one batch
};

// Commits the results table's batch when the scope ends without having done so (a failure part
// way), so the next benchmark finds no batch open; a failure to commit is left to its checks.
class BatchCloser
{
public:
    explicit BatchCloser(engine::Table &table) : m_table(table) {}
    ~BatchCloser()
    {
        if (m_table.inBatch()) {
            try {
                m_table.commitBatch();
            } catch (const std::exception &e) {
                recordFailure(std::string("committing the results' batch: ") + e.what());
            }
        }
    }
    BatchCloser(const BatchCloser &) = delete;
    BatchCloser &operator=(const BatchCloser &) = delete;

private:
    engine::Table &m_table;
};

void searchWithEngine(benchmark::State &state, const Case &c, EngineWay way)
{
    const Dataset &data = c.data;
    const SearchPhrase &phrase = c.phrase;
    guarded(state, c, [&] {
        Session &session = Session::of(data);
        engine::Table *articleTable = &session.articles();
        std::unique_ptr<engine::Table> fresh;
        engine::Table &results = session.engineResults();
        const size_t title = session.titleColumn();
        const engine::DbfColumn column = articleTable->layout().columns[title]; // see titleLayout()
        const std::string pattern = tools::searchPattern(phrase.text);
        const int64_t expected = session.expectedMatches(phrase);
        std::vector<uint8_t> image(articleTable->recordLength());
        results.setDurable(way != EngineWay::NoSync);

        // The program's way to post many rows: one batch, opened at the first match (a search
        // that finds nothing changes nothing) and committed at the end.
        auto appendMatch = [&](const uint8_t *record) {
            if (!results.inBatch())
                results.beginBatch();
            results.append(record);
        };
        auto search = [&]() -> int64_t {
            engine::Table &articles = *articleTable;
            const BatchCloser closer(results);
            int64_t found = 0;
            if (way == EngineWay::TagWalk) {
                const uint64_t rows = articles.rowCount();
                for (uint64_t pos = 0; pos < rows; ++pos) {
                    articles.readRecord(articles.recnoAt(pos), image.data());
                    if (containsFolded(image.data() + column.offset, column.width, pattern)) {
                        appendMatch(image.data());
                        ++found;
                    }
                }
            } else {
                const std::vector<uint64_t> positions = articles.findContains(title, pattern);
                found = static_cast<int64_t>(positions.size());
                if (way != EngineWay::FindOnly)
                    for (const uint64_t pos : positions) {
                        articles.readRecord(articles.recnoAt(pos), image.data());
                        appendMatch(image.data());
                    }
            }
            if (results.inBatch())
                results.commitBatch();
            return found;
        };

        bool check = session.firstRun(c.name);
        for (auto _ : state) {
            results.empty();
            if (way == EngineWay::FirstSearch) {
                fresh.reset();
                fresh = engine::Table::open(data.dbf.string(), "Key");
                articleTable = fresh.get();
            }
            const Clock::time_point start = Clock::now();
            const int64_t found = search();
            state.SetIterationTime(secondsSince(start));
            if (std::exchange(check, false)) {
                require(found == expected, "the engine found " + std::to_string(found) +
                                               " titles, SQLite " + std::to_string(expected));
                if (way != EngineWay::FindOnly)
                    requireRows(results, session.expectedRows(phrase),
                                "the engine's results table");
            }
        }
        results.setDurable(true);
        setCounters(state, data.rows, expected);
    });
}

// What the search window's handler does, without the window: the table layer over the engine
// library, the article table's controls suspended, each match appended and posted.
void BM_TitleSearch_Layer(benchmark::State &state, const Case &c)
{
    const Dataset &data = c.data;
    const SearchPhrase &phrase = c.phrase;
    guarded(state, c, [&] {
        Session &session = Session::of(data);
        data::Table &articles = session.layerArticles();
        data::Table &results = session.layerResults();
        const int64_t expected = session.expectedMatches(phrase);
        const QString text = QString::fromUtf8(phrase.text);
        // The handler's sequence: controls suspended, first record, the scan that appends and
        // posts each match into the results in one batch, first record, controls back.
        auto search = [&]() -> bool {
            articles.DisableControls();
            articles.First();
            const bool found =
                search::appendMatches(articles, results, search::searchPattern(text));
            articles.First();
            articles.EnableControls();
            return found;
        };
        bool check = session.firstRun(c.name);
        for (auto _ : state) {
            results.EmptyTable();
            const Clock::time_point start = Clock::now();
            const bool found = search();
            state.SetIterationTime(secondsSince(start));
            if (std::exchange(check, false)) {
                require(found == (expected > 0), std::string("the table layer reported ") +
                                                     (found ? "matches" : "no match") +
                                                     ", SQLite counts " + std::to_string(expected));
                require(!results.InBatch(), "the results' batch stayed open");
                requireRows(results, session.expectedRows(phrase),
                            "the table layer's results table");
                require(articles.currentRow() == 0, "the article table is not on its first row");
            }
        }
        setCounters(state, data.rows, expected);
    });
}

void BM_TitleSearch_Engine(benchmark::State &state, const Case &c)
{
    searchWithEngine(state, c, EngineWay::FindAndAppend);
}

void BM_TitleSearch_EngineNoSync(benchmark::State &state, const Case &c)
{
    searchWithEngine(state, c, EngineWay::NoSync);
}

void BM_TitleSearch_EngineFindOnly(benchmark::State &state, const Case &c)
{
    searchWithEngine(state, c, EngineWay::FindOnly);
}

void BM_TitleSearch_EngineFirst(benchmark::State &state, const Case &c)
{
    searchWithEngine(state, c, EngineWay::FirstSearch);
}

void BM_TitleSearch_EngineTagWalk(benchmark::State &state, const Case &c)
{
    searchWithEngine(state, c, EngineWay::TagWalk);
}

} // namespace

void registerTitleSearchBenchmarks(const Dataset &data, const SearchPhrase &phrase)
{
    const struct
    {
        const char *variant;
        void (*body)(benchmark::State &, const Case &);
    } variants[] = {
        {"MemoryBound", BM_TitleSearch_MemoryBound},
        {"BlockReads", BM_TitleSearch_BlockReads},
        {"SQLite", BM_TitleSearch_SQLite},
        {"Engine", BM_TitleSearch_Engine},
        {"EngineNoSync", BM_TitleSearch_EngineNoSync},
        {"EngineFindOnly", BM_TitleSearch_EngineFindOnly},
        {"EngineFirst", BM_TitleSearch_EngineFirst},
        {"EngineTagWalk", BM_TitleSearch_EngineTagWalk},
        {"Layer", BM_TitleSearch_Layer},
    };
    // The walk reads every record: seconds a repetition from a million rows on, whatever it finds.
    const bool slow = manyMatches(data, phrase) || data.rows >= 1000000;
    for (const auto &v : variants) {
        benchmark::internal::Benchmark *b = registerCase(
            {benchmarkName("TitleSearch", v.variant, data.rows, phrase.name), data, phrase}, v.body,
            benchmark::kMillisecond);
        b->UseManualTime();
        // The tag-order walk is there only to show how far it is from the find pass: seconds
        // a repetition, run once on a large table or when it posts many rows.
        if (slow && std::string(v.variant) == "EngineTagWalk")
            b->Repetitions(1);
    }
}

} // namespace bench
