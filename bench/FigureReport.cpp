// SPDX-License-Identifier: MIT
#include "FigureReport.h"

#include "BenchSession.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace bench {

namespace {

// The goals the summary judges against, each a ratio of medians unless said otherwise.
namespace goal {
// Gathers the benchmark library's results into one figure per benchmark and writes them as
// Markdown tables judged against fixed goals. FigureReporter::ReportRuns fills a map keyed by the
// full benchmark name; writeSummary passes that map to Summary, whose sections rebuild the names
// with benchmarkName and look the figures up. A name that differs from the registered one
// therefore shows up as a dash, not as an error. Missing or failed figures make a ratio NaN, which
// is printed as a dash and not judged. The archives must come in ascending size, since the first
// is taken as the smallest and the last as the largest.
constexpr double kSearchVsSqlite = 0.3;  // title search with its rows posted, against SQLite's
constexpr double kSearchVsBound = 1.5;   // the same, against the memory-bound loop
constexpr double kWindowVsEngine = 1.2;  // Find it pressed in the window, against the engine's search
constexpr double kOpenVsSqlite = 1.0;    // open + the first 40 rows by key
// Goals are upper limits: 0.5 lets our edit take at most half of SQLite's time.
constexpr double kEditVsSqlite = 0.5;    // one keyed edit
constexpr double kEditAcrossSizes = 1.2; // one keyed edit, the largest archive against the smallest
constexpr double kResidentGrowthMiB = 32; // the window's resident set over an empty archive's
} // namespace goal

// The adjusted time is per iteration in the run's own unit, and the multiplier is that unit's
// count per second. A run of 2500 microseconds gives 2500 * 1000 / 1000000 = 2.5 ms, so benchmarks
// registered in different units can be compared.
double milliseconds(const benchmark::BenchmarkReporter::Run &run)
{
    return run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// The same conversion for the process's CPU time.
double cpuMilliseconds(const benchmark::BenchmarkReporter::Run &run)
{
    return run.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// Keeps about three significant digits: 0.1234 becomes 0.123, 4.567 becomes 4.57, 45.67 becomes
// 45.7 and 456.7 becomes 457.
std::string number(double v)
{
    char buffer[32];
    // The format is chosen by magnitude, so a negative value gets as many decimals as its positive
    // twin.
    const double a = std::fabs(v);
    const char *format = a < 1 ? "%.3f" : a < 10 ? "%.2f" : a < 100 ? "%.1f" : "%.0f";
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

std::string ratioText(double v)
{
    if (std::isnan(v))
        return "–";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, v < 10 ? "%.2f" : "%.1f", v);
    return buffer;
}

// measured is looked at first, because a NaN ratio also makes met false and would otherwise read
// as a missed goal. shortOn lists the phrases that missed, as in "short (rare, blank)", and is
// empty for goals without phrases.
std::string verdict(bool measured, bool met, const std::string &shortOn)
{
    if (!measured)
        return "not measured";
    if (met)
        return "met";
    return shortOn.empty() ? "short" : "short (" + shortOn + ")";
}

// The limit in bytes, 32 * 1024 * 1024 = 33554432, to match the growth figures, which are turned
// into bytes before they are compared.
constexpr double kResidentGrowthBytes = goal::kResidentGrowthMiB * 1024 * 1024;

// Expects bytes: 33554432 gives "32.0 MiB". The resident set figures are kept in KiB, so callers
// multiply them by 1024 first.
std::string mib(double bytes)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buffer;
}

// Writes each section straight to the stream as it is called, so the order of the calls is the
// order of the report. It keeps references to the stream and the figures, and both must outlive
// it.
class Summary
{
public:
    Summary(std::ostream &out, const std::map<std::string, Figure> &figures)
        : m_out(out), m_figures(figures)
    {
    }

    // Treats a failed benchmark like a missing one, so that no ratio is formed from its leftover
    // times. cell goes back to the map to tell the two apart.
    std::optional<Figure> figure(const std::string &name) const
    {
        auto found = m_figures.find(name);
        if (found == m_figures.end() || found->second.failed)
            return std::nullopt;
        return found->second;
    }

    // Gives "12.3 (11.9–13.0)" for a repeated benchmark, the bare number for a single run,
    // "failed" after a failed check and a dash when nothing was reported.
    std::string cell(const std::string &name) const
    {
        const std::optional<Figure> f = figure(name);
        if (!f)
            return m_figures.count(name) ? "failed" : "–";
        // With a single run, minimum and maximum equal the median and would add nothing.
        if (f->repetitions <= 1)
            return number(f->median);
        return number(f->median) + " (" + number(f->min) + "–" + number(f->max) + ")";
    }

    // The ratio of the medians; NaN when either is missing.
    double ratio(const std::string &ours, const std::string &theirs) const
    {
        const std::optional<Figure> a = figure(ours);
        const std::optional<Figure> b = figure(theirs);
        // A median of zero or less below the line also gives NaN, so no infinite ratio reaches the
        // tables or the verdicts.
        if (!a || !b || b->median <= 0)
            return std::nan("");
        return a->median / b->median;
    }

    // The ratio of the CPU-time medians; NaN when either is missing.
    double cpuRatio(const std::string &ours, const std::string &theirs) const
    {
        const std::optional<Figure> a = figure(ours);
        const std::optional<Figure> b = figure(theirs);
        // Guards the division as ratio does.
        if (!a || !b || b->cpuMedian <= 0)
            return std::nan("");
        return a->cpuMedian / b->cpuMedian;
    }

    // Shows a dash for a failed benchmark too; the table of elapsed times has the word "failed"
    // for it.
    std::string cpuCell(const std::string &name) const
    {
        const std::optional<Figure> f = figure(name);
        return f ? number(f->cpuMedian) : std::string("–");
    }

    // Writes three tables for one archive: elapsed times, CPU times and ratios with their goals.
    // All of them take their phrase columns from searchPhrases in the same order, so header,
    // separator and rows have to loop over the same list.
    void titleSearch(const Dataset &data)
    {
        const std::vector<SearchPhrase> &phrases = searchPhrases();
        auto name = [&](const char *variant, const SearchPhrase &p) {
            return benchmarkName("TitleSearch", variant, data.rows, p.name);
        };
        m_out << "\n### Title search, " << data.rows << " rows (ms: median (min–max))\n\n| |";
        for (const SearchPhrase &p : phrases) {
            // The match count in the column's heading is the one SQLite's benchmark reported. It
            // is left out when that benchmark is missing, has failed or gave a negative count.
            const std::optional<Figure> sqlite = figure(name("SQLite", p));
            m_out << ' ' << p.name << ": \"" << p.text << "\"";
            if (sqlite && sqlite->matches >= 0)
                m_out << " (matches: " << static_cast<long long>(sqlite->matches) << ")";
            m_out << " |";
        }
        m_out << "\n|---|";
        // Markdown needs one separator cell for each column: the label's, written above, and one
        // for each phrase.
        for (size_t i = 0; i < phrases.size(); ++i)
            m_out << "---|";
        m_out << '\n';
        // The first string is the variant part of the registered name and must match it exactly;
        // the second is free text for the reader.
        const std::pair<const char *, const char *> rows[] = {
            {"MemoryBound", "memory bound: memchr loop over the mapped file's titles"},
            {"BlockReads", "the same loop over 1 MiB pread blocks"},
            {"SQLite", "SQLite: INSERT INTO results SELECT … LIKE, one transaction"},
            {"Engine", "ours, engine: find pass + matches appended in one batch (synced)"},
            {"EngineNoSync", "ours, engine: the same, not synced"},
            {"EngineFindOnly", "ours, engine: the find pass alone"},
            {"EngineFirst", "ours, engine: the first search after opening (synced)"},
            {"EngineTagWalk", "ours, engine: every record read in tag order + matches appended"},
            {"Layer", "ours, table layer: the handler's calls without the window"},
            {"Window", "ours, search window: Find it pressed"},
        };
        for (const auto &[variant, label] : rows) {
            m_out << "| " << label << " |";
            for (const SearchPhrase &p : phrases)
                m_out << ' ' << cell(name(variant, p)) << " |";
            m_out << '\n';
        }

        // Synced appends wait on the disk, whose latency other programs change from minute to
        // minute; the process's CPU time of the same runs shows the work without those waits.
        m_out << "\nCPU time of the same runs (ms, median):\n\n| |";
        for (const SearchPhrase &p : phrases)
            m_out << ' ' << p.name << " |";
        m_out << "\n|---|";
        for (size_t i = 0; i < phrases.size(); ++i)
            m_out << "---|";
        m_out << '\n';
        // A shorter list than the one above: these are the variants whose CPU time is shown.
        for (const char *variant : {"SQLite", "Engine", "EngineNoSync", "EngineFirst", "Layer", "Window"}) {
            m_out << "| " << variant << " |";
            for (const SearchPhrase &p : phrases)
                m_out << ' ' << cpuCell(name(variant, p)) << " |";
            m_out << '\n';
        }

        m_out << "\n| ratio of medians | goal |";
        for (const SearchPhrase &p : phrases)
            m_out << ' ' << p.name << " |";
        m_out << " verdict |\n|---|---|";
        for (size_t i = 0; i < phrases.size(); ++i)
            m_out << "---|";
        m_out << "---|\n";
        // The goal also selects how a row is treated: above 0 it is judged, 0 shows the ratio of
        // elapsed times without a verdict, and -1 shows the ratio of CPU times without one.
        const struct
        {
            const char *ours, *theirs, *label;
            double goal; // 0: no goal, shown for the analysis; -1: the same, of CPU times
        } ratios[] = {
            {"Engine", "SQLite", "engine / SQLite", goal::kSearchVsSqlite},
            {"Engine", "MemoryBound", "engine / memory bound", goal::kSearchVsBound},
            {"EngineFirst", "SQLite", "first search after opening / SQLite", goal::kSearchVsSqlite},
            {"EngineFirst", "MemoryBound", "first search after opening / memory bound",
             goal::kSearchVsBound},
            {"Window", "Engine", "search window / engine", goal::kWindowVsEngine},
            {"Window", "Engine", "search window / engine, CPU time", -1},
            {"Window", "SQLite", "search window / SQLite", 0},
            {"Layer", "SQLite", "table layer / SQLite", 0},
            {"EngineNoSync", "SQLite", "engine, not synced / SQLite", 0},
            {"EngineFindOnly", "MemoryBound", "find pass / memory bound", 0},
            {"EngineTagWalk", "MemoryBound", "tag-order walk / memory bound", 0},
            {"BlockReads", "MemoryBound", "block reads / mapped", 0},
        };
        for (const auto &r : ratios) {
            m_out << "| " << r.label << " | "
                  << (r.goal > 0 ? "≤ " + ratioText(r.goal) : std::string("–")) << " |";
            // One phrase over the goal is enough to miss it, while phrases without a figure do not
            // count. With a goal of 0.3 and the ratios 0.25, 0.41, a dash and 0.28, the second
            // phrase alone is named in "short (...)".
            bool met = true;
            bool measured = false;
            std::string shortOn;
            for (const SearchPhrase &p : phrases) {
                // A negative goal switches this row to the CPU-time medians.
                const double v = r.goal < 0 ? cpuRatio(name(r.ours, p), name(r.theirs, p))
                                            : ratio(name(r.ours, p), name(r.theirs, p));
                m_out << ' ' << ratioText(v) << " |";
                if (!std::isnan(v)) {
                    measured = true;
                    if (r.goal > 0 && v > r.goal) {
                        met = false;
                        shortOn += std::string(shortOn.empty() ? "" : ", ") + p.name;
                    }
                }
            }
            // The verdict stays blank for a row without a goal and for one with no ratio at all;
            // the goals table says "not measured" in the second case.
            m_out << ' '
                  << (r.goal <= 0 || !measured ? ""
                      : met                    ? "met"
                                               : "short (" + shortOn + ")")
                  << " |\n";
        }
    }

    // One table for both jobs, each row set against the SQLite benchmark of the same operation and
    // archive.
    void openAndEdit(const Dataset &data)
    {
        const std::string sqliteOpen = benchmarkName("OpenFirstScreen", "SQLite", data.rows);
        m_out << "\n### First screen and keyed edit, " << data.rows
              << " rows (ms: median (min–max))\n\n"
              << "| job | time | CPU time | ratio to SQLite | goal | verdict "
                 "|\n|---|---|---|---|---|---|\n";
        // Rows with goal 0 are shown without a verdict: the two SQLite baselines and the edit that
        // is not synced.
        const struct
        {
            const char *operation, *variant, *label;
            double goal;
        } rows[] = {
            {"OpenFirstScreen", "SQLite", "open + first 40 rows by key: SQLite", 0},
            {"OpenFirstScreen", "Layer", "open + first 40 rows by key: ours, table layer", goal::kOpenVsSqlite},
            {"OpenFirstScreen", "Engine", "open + first 40 rows by key: ours, engine", goal::kOpenVsSqlite},
            {"KeyEdit", "SQLite", "one keyed edit: SQLite UPDATE, autocommit", 0},
            {"KeyEdit", "Layer", "one keyed edit: ours, table layer Edit/Post", goal::kEditVsSqlite},
            {"KeyEdit", "Engine", "one keyed edit: ours, engine update (synced)", goal::kEditVsSqlite},
            {"KeyEdit", "EngineNoSync", "one keyed edit: ours, engine, not synced", 0},
        };
        for (const auto &r : rows) {
            const std::string name = benchmarkName(r.operation, r.variant, data.rows);
            const std::string theirs = benchmarkName(r.operation, "SQLite", data.rows);
            // The SQLite rows would be divided by themselves; NaN gives them a dash instead of a
            // meaningless 1.00.
            const double v = name == theirs ? std::nan("") : ratio(name, theirs);
            // The verdict cell is filled only when the row has a goal and its ratio could be
            // formed.
            m_out << "| " << r.label << " | " << cell(name) << " | " << cpuCell(name) << " | "
                  << ratioText(v) << " | "
                  << (r.goal > 0 ? "≤ " + ratioText(r.goal) : std::string("–")) << " | "
                  << (r.goal > 0 && !std::isnan(v) ? (v <= r.goal ? "met" : "short") : "")
                  << " |\n";
        }
    }

    // Compares each variant with itself at two sizes, to show how the cost of an edit grows with
    // the archive.
    void editAcrossSizes(const std::vector<Dataset> &datasets)
    {
        // One archive has nothing to be compared with, so the section is left out, heading
        // included.
        if (datasets.size() < 2)
            return;
        // The first and last entries stand for the smallest and largest archive; nothing here
        // sorts them.
        const Dataset &small = datasets.front();
        const Dataset &large = datasets.back();
        m_out << "\n### Keyed edit at " << large.rows << " rows against " << small.rows
              << " rows\n\n"
              << "| job | ratio of medians | ratio of CPU-time medians | goal | verdict "
                 "|\n|---|---|---|---|---|\n";
        for (const char *variant : {"Layer", "Engine", "EngineNoSync", "SQLite"}) {
            const std::string a = benchmarkName("KeyEdit", variant, large.rows);
            const std::string b = benchmarkName("KeyEdit", variant, small.rows);
            // Large over small, so 1 means no growth. An edit of 0.50 ms in the small archive and
            // 0.58 ms in the large one gives 1.16, within the goal of 1.2.
            const double v = ratio(a, b);
            // Only these two variants are judged; the other two are there for comparison. The
            // conversion to std::string makes this a comparison of text, not of pointers.
            const bool judged = std::string(variant) == "Layer" || std::string(variant) == "Engine";
            m_out << "| " << variant << " | " << ratioText(v) << " | " << ratioText(cpuRatio(a, b))
                  << " | " << (judged ? "≤ " + ratioText(goal::kEditAcrossSizes) : std::string("–"))
                  << " | "
                  << (judged && !std::isnan(v) ? (v <= goal::kEditAcrossSizes ? "met" : "short") : "")
                  << " |\n";
        }
    }

    // Each row is one run of the program, and growth is measured against the run over the empty
    // archive, which takes out what the program needs without any articles.
    void memory(const std::vector<MemoryFigure> &figures)
    {
        if (figures.empty())
            return;
        // Stays null when the run over the empty archive is missing or failed; the growth cells
        // then show a dash, and the other cells are still written.
        const MemoryFigure *empty = nullptr;
        for (const MemoryFigure &m : figures)
            if (m.rows == 0 && m.ok)
                empty = &m;
        m_out << "\n### Memory: the program's main window open over the archive (VmHWM, peak "
                 "resident set)\n\n"
              << "| rows | RAZADADE.DBF + .MDX | before the window | window open | growth over the "
                 "empty archive "
                 "(goal ≤ " << number(goal::kResidentGrowthMiB) << " MiB) | after Ctrl+End | growth | window open to first paint | "
                 "Ctrl+End |\n"
              << "|---|---|---|---|---|---|---|---|---|\n";
        for (const MemoryFigure &m : figures) {
            if (!m.ok) {
                // The failure text takes the second cell, and the seven blanks after it fill the
                // row up to the table's nine columns.
                m_out << "| " << m.rows << " | failed: " << m.error << " | | | | | | | |\n";
                continue;
            }
            // The HWM figures are in KiB and are multiplied up to bytes for mib; tableBytes is in
            // bytes already.
            m_out << "| " << m.rows << " | " << mib(static_cast<double>(m.tableBytes)) << " | "
                  << mib(m.baseHwm * 1024.0) << " | " << mib(m.openHwm * 1024.0) << " | ";
            // The pointer comparison keeps the empty archive's row from being measured against
            // itself.
            if (empty && &m != empty) {
                // For example, 150000 KiB against 120000 KiB is a growth of 30000 KiB, shown as
                // 29.3 MiB and within the goal of 32. A negative growth counts as met.
                const double growth = (m.openHwm - empty->openHwm) * 1024.0;
                m_out << mib(growth) << (growth <= kResidentGrowthBytes ? " (met)" : " (short)");
            } else {
                m_out << "–";
            }
            // The growth after Ctrl+End is shown without a verdict; the goal applies to the
            // freshly opened window.
            m_out << " | " << mib(m.endHwm * 1024.0) << " | "
                  << (empty && &m != empty ? mib((m.endHwm - empty->endHwm) * 1024.0)
                                           : std::string("–"))
                  << " | " << number(m.openMs) << " ms | " << number(m.scrollMs) << " ms |\n";
        }
    }

    // The goals, each with its figure at the largest archive (the keyed edit also against the
    // smallest), in one table.
    void goals(const std::vector<Dataset> &datasets, const std::vector<MemoryFigure> &memory)
    {
        if (datasets.empty())
            return;
        const Dataset &small = datasets.front();
        const Dataset &large = datasets.back();
        const uint64_t n = large.rows;
        m_out << "\n### The goals at " << n << " rows (ratios of medians)\n\n"
              << "| goal | figure | verdict |\n|---|---|---|\n";
        // Writes one row for a goal that must hold for every measured phrase. Inside the lambda,
        // goal is the limit passed in, not the namespace of the constants.
        auto searchGoal = [&](const char *label, const char *ours, const char *theirs,
                              double goal) {
            std::string figures;
            std::string shortOn;
            bool measured = false;
            for (const SearchPhrase &p : searchPhrases()) {
                const double v = ratio(benchmarkName("TitleSearch", ours, n, p.name),
                                       benchmarkName("TitleSearch", theirs, n, p.name));
                // Every phrase is listed, with a dash where there is no ratio, as in "common 0.21,
                // rare 0.18, blank –, never 0.17".
                figures += std::string(figures.empty() ? "" : ", ") + p.name + " " + ratioText(v);
                // A phrase without a ratio is passed over here, so it neither misses the goal nor
                // makes the row count as measured.
                if (std::isnan(v))
                    continue;
                measured = true;
                if (v > goal)
                    shortOn += std::string(shortOn.empty() ? "" : ", ") + p.name;
            }
            // An empty shortOn means that no measured phrase went over the limit, so it serves as
            // the met flag as well.
            m_out << "| " << label << " ≤ " << ratioText(goal) << " | " << figures << " | "
                  << verdict(measured, shortOn.empty(), shortOn) << " |\n";
        };
        searchGoal("title search, engine / SQLite", "Engine", "SQLite", goal::kSearchVsSqlite);
        searchGoal("title search, engine / memory bound", "Engine", "MemoryBound", goal::kSearchVsBound);
        searchGoal("first search after opening, engine / SQLite", "EngineFirst", "SQLite",
                   goal::kSearchVsSqlite);
        searchGoal("first search after opening, engine / memory bound", "EngineFirst", "MemoryBound",
                   goal::kSearchVsBound);
        searchGoal("title search, search window / engine", "Window", "Engine", goal::kWindowVsEngine);

        // Writes one row for a goal that rests on a single pair of benchmarks, with both times
        // beside the ratio so that a reader can see what it was made from.
        auto pairGoal = [&](const std::string &label, const std::string &ours,
                            const std::string &theirs, double goal) {
            const double v = ratio(ours, theirs);
            m_out << "| " << label << " ≤ " << ratioText(goal) << " | " << ratioText(v) << " ("
                  << cell(ours) << " ms against " << cell(theirs) << " ms) | "
                  << verdict(!std::isnan(v), v <= goal, {}) << " |\n";
        };
        for (const char *variant : {"Layer", "Engine"}) {
            const std::string who = std::string(variant) == "Layer" ? "table layer" : "engine";
            pairGoal("open + first 40 rows, " + who + " / SQLite",
                     benchmarkName("OpenFirstScreen", variant, n),
                     benchmarkName("OpenFirstScreen", "SQLite", n), goal::kOpenVsSqlite);
        }
        for (const char *variant : {"Layer", "Engine"}) {
            const std::string who = std::string(variant) == "Layer" ? "table layer" : "engine";
            pairGoal("one keyed edit, " + who + " / SQLite", benchmarkName("KeyEdit", variant, n),
                     benchmarkName("KeyEdit", "SQLite", n), goal::kEditVsSqlite);
        }
        // With one archive, small and large are the same entry and the ratio would be 1 whatever
        // the edit costs, so these rows are left out.
        if (small.rows != large.rows)
            for (const char *variant : {"Layer", "Engine"}) {
                const std::string who = std::string(variant) == "Layer" ? "table layer" : "engine";
                pairGoal("one keyed edit, " + who + ", " + std::to_string(n) + " / " +
                             std::to_string(small.rows) + " rows",
                         benchmarkName("KeyEdit", variant, n),
                         benchmarkName("KeyEdit", variant, small.rows), goal::kEditAcrossSizes);
            }

        // The goal needs two successful runs: one over the empty archive and one over an archive
        // of exactly n rows. If several runs qualify, the last one is used.
        const MemoryFigure *empty = nullptr;
        const MemoryFigure *full = nullptr;
        for (const MemoryFigure &m : memory) {
            if (m.rows == 0 && m.ok)
                empty = &m;
            if (m.rows == n && m.ok)
                full = &m;
        }
        if (empty && full) {
            // Taken from the peak with the window open, in KiB, and turned into bytes to be
            // compared with kResidentGrowthBytes.
            const double growth = (full->openHwm - empty->openHwm) * 1024.0;
            m_out << "| resident set with the archive open − the empty program's ≤ "
                  << number(goal::kResidentGrowthMiB) << " MiB | "
                  << mib(growth) << " (" << mib(full->openHwm * 1024.0) << " against "
                  << mib(empty->openHwm * 1024.0) << "; table files "
                  << mib(static_cast<double>(full->tableBytes)) << ") | "
                  << (growth <= kResidentGrowthBytes ? "met" : "short") << " |\n";
        } else {
            // Keeps the goal in the table when either run is missing or failed, so that its
            // absence is not taken for success.
            m_out << "| resident set with the archive open − the empty program's ≤ "
                  << number(goal::kResidentGrowthMiB) << " MiB | not measured | |\n";
        }
    }

    // The times were recorded in each Dataset when it was prepared, while the file sizes are read
    // from the disk as the summary is written.
    void making(const std::vector<Dataset> &datasets)
    {
        m_out << "\n### The archives\n\n| rows | CSV | table tool create --from CSV | SQLite (one "
                 "transaction + "
                 "index) | RAZADADE.DBF + .MDX | articles.sqlite |\n|---|---|---|---|---|---|\n";
        for (const Dataset &d : datasets) {
            std::error_code ec;
            const double tableBytes =
                static_cast<double>(std::filesystem::file_size(d.dbf, ec)) +
                static_cast<double>(std::filesystem::file_size(d.dir / "RAZADADE.MDX", ec));
            const double sqliteBytes =
                static_cast<double>(std::filesystem::file_size(d.sqlite, ec));
            m_out << "| " << d.rows << " | " << number(d.csvSeconds) << " s | "
                  << number(d.toolSeconds) << " s | " << number(d.sqliteSeconds) << " s | "
                  << mib(tableBytes) << " | " << mib(sqliteBytes) << " |\n";
        }
    }

private:
    // Both are references to the caller's objects; the figures are read and not changed.
    std::ostream &m_out;
    const std::map<std::string, Figure> &m_figures;
};

} // namespace

// The library hands over the single repetitions and the aggregates of a benchmark as separate
// runs. All of them carry the same function_name and so meet in one Figure, each filling in its
// part.
void FigureReporter::ReportRuns(const std::vector<Run> &runs)
{
    // Keeps the usual console output; the figures are collected in addition to it.
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // The first run of a benchmark creates its entry, even if that run failed, and this lets
        // cell print "failed" instead of a dash.
        Figure &f = m_figures[run.run_name.function_name];
        // The flag is not cleared again: one failed repetition keeps the whole benchmark out of
        // the ratios, even if others succeeded.
        if (run.error_occurred) {
            f.failed = true;
            continue;
        }
        // A later run that carries the counter replaces the value of an earlier one.
        if (auto matches = run.counters.find("matches"); matches != run.counters.end())
            f.matches = matches->second.value;
        if (run.run_type == Run::RT_Iteration) {
            // A benchmark run once gets no aggregates, so its single run supplies the median,
            // minimum, maximum and mean. With more repetitions the single runs are skipped and the
            // aggregates below are used.
            if (run.repetitions <= 1) {
                f.median = f.min = f.max = f.mean = milliseconds(run);
                f.cpuMedian = cpuMilliseconds(run);
                f.repetitions = 1;
            }
            continue;
        }
        f.repetitions = run.repetitions;
        const double ms = milliseconds(run);
        // The median and mean are the library's own statistics; min and max exist because
        // registerCase adds them. Other aggregates, such as the standard deviation, match no
        // branch and leave the times unchanged. CPU time is kept for the median alone.
        if (run.aggregate_name == "median") {
            f.median = ms;
            f.cpuMedian = cpuMilliseconds(run);
        } else if (run.aggregate_name == "min")
            f.min = ms;
        else if (run.aggregate_name == "max")
            f.max = ms;
        else if (run.aggregate_name == "mean")
            f.mean = ms;
    }
}

// Writes the sections for each archive first, then those that compare or list all of them. The
// goals come after the detailed tables and draw on the same figures, so the two cannot disagree
// about a ratio.
void writeSummary(std::ostream &out, const std::map<std::string, Figure> &figures,
                  const std::vector<Dataset> &datasets, const std::vector<MemoryFigure> &memory)
{
    Summary summary(out, figures);
    for (const Dataset &data : datasets) {
        summary.titleSearch(data);
        summary.openAndEdit(data);
    }
    summary.editAcrossSizes(datasets);
    summary.memory(memory);
    summary.goals(datasets, memory);
    summary.making(datasets);
}

} // namespace bench
