// SPDX-License-Identifier: MIT
// corvane-bench: makes (or finds in the cache) the archives, runs every benchmark of ours beside
// its SQLite counterpart in one process, measures the main window's memory with
// corvane-bench-memory, and prints a summary of medians, ranges and ratios against the goals.
//
//   corvane-bench [--rows=10000,100000,1000000] [--data-dir=DIR | --scratch] [--summary=FILE]
//                 [--no-memory] [Google Benchmark flags]
//
// Defaults: five repetitions, aggregates only, 0.05 s minimum time per repetition; any
// --benchmark_* flag given overrides them. Exit status 1 when a result check failed.
#include "ArticleData.h"
#include "BenchSession.h"
#include "Benchmarks.h"
#include "FigureReport.h"

#include <QApplication>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace bench;

// Once parseOptions returns, rows is ascending without duplicates and dataDir is absolute. An
// empty summary path means that no file is written.
struct Options
{
    std::vector<uint64_t> rows = {10000, 100000, 1000000};
    std::filesystem::path dataDir = CORVANE_BENCH_DATA_DIR;
    std::filesystem::path summary;
    bool memory = true;
    bool scratch = false; // archives made in a temporary folder, removed at the end
};

// A temporary folder for the archives of one run, removed with everything in it at the end; the
// working directory (which the sessions move into the archives) is put back first.
class ScratchFolder
{
public:
    // The working directory is noted at construction, so the object has to exist before anything
    // changes it.
    ScratchFolder() : m_home(std::filesystem::current_path())
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable buffer, and pattern holds the real folder name afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder: " +
                                     std::string(std::strerror(errno)));
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overloads keep filesystem errors from being thrown out of the destructor;
        // a failed removal is only reported.
        std::error_code ec;
        std::filesystem::current_path(m_home, ec);
        std::filesystem::remove_all(m_path, ec);
        if (ec)
            std::cerr << "corvane-bench: cannot remove " << m_path.string() << ": " << ec.message()
                      << '\n';
    }
    // A copy would remove the same folder a second time, so the object stays with one owner.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_home;
    std::filesystem::path m_path;
};

[[noreturn]] void usage(const std::string &problem)
{
    std::cerr
        << "corvane-bench: " << problem << "\n"
        << "usage: corvane-bench [--rows=N,...] [--data-dir=DIR | --scratch] [--summary=FILE] "
           "[--no-memory] [--benchmark_...]\n";
    // Status 2 sets a bad command line apart from status 1 for failed checks. std::exit skips the
    // destructors of local objects, which is harmless here because main parses the options before
    // it makes the scratch folder.
    std::exit(2);
}

// Expects the arguments that benchmark::Initialize left over, so an argument that neither side
// knows ends in usage(). The program name at index 0 is skipped.
Options parseOptions(int argc, char **argv)
{
    Options options;
    bool dataDirGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Gives what follows the prefix, or nullopt when arg does not start with it: "--rows=5,10"
        // yields "5,10". A bare "--rows=" yields an empty string, which still counts as a match.
        auto value = [&](const char *prefix) -> std::optional<std::string> {
            const std::string p = prefix;
            if (arg.compare(0, p.size(), p) == 0)
                return arg.substr(p.size());
            return std::nullopt;
        };
        if (auto rows = value("--rows=")) {
            // The given list replaces the default sizes instead of adding to them, and a repeated
            // --rows replaces the earlier one.
            options.rows.clear();
            std::stringstream list(*rows);
            std::string item;
            while (std::getline(list, item, ',')) {
                // Checking for digits first matters because std::stoull would accept a sign and
                // wrap "-1" to a huge count. "10,,20" is refused for its empty item, while the
                // trailing comma in "10," produces no further item and passes.
                if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
                    usage("--rows takes row counts separated by commas");
                options.rows.push_back(std::stoull(item));
                if (options.rows.back() == 0 || options.rows.back() > 100000000)
                    usage("a row count must lie between 1 and 100000000");
            }
            // Reached with an empty list only for a bare "--rows=", where getline delivers no item
            // at all.
            if (options.rows.empty())
                usage("--rows takes at least one row count");
        } else if (auto dir = value("--data-dir=")) {
            options.dataDir = *dir;
            dataDirGiven = true;
        } else if (auto file = value("--summary=")) {
            options.summary = *file;
        } else if (arg == "--no-memory") {
            options.memory = false;
        } else if (arg == "--scratch") {
            options.scratch = true;
        } else {
            usage("unknown argument " + arg);
        }
    }
    // Tested after the loop so that the order of the two flags does not matter.
    if (dataDirGiven && options.scratch)
        usage("--data-dir and --scratch exclude each other");
    // unique drops only neighbouring duplicates, so the sort has to come first:
    // 1000000,10000,10000 becomes 10000,1000000. Each size is then prepared and registered once.
    std::sort(options.rows.begin(), options.rows.end());
    options.rows.erase(std::unique(options.rows.begin(), options.rows.end()), options.rows.end());
    // Relative paths are resolved now, against the directory the user started in, because the
    // sessions change the working directory later.
    options.dataDir = std::filesystem::absolute(options.dataDir);
    if (!options.summary.empty())
        options.summary = std::filesystem::absolute(options.summary);
    return options;
}

// The system's load average over the last minute; -1 when unknown.
double loadAverage()
{
    double load[1];
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

// Measures in a child process, so that memory used by the benchmarks in this one does not count.
// Problems with the probe come back as ok == false with an error text, and rows is set first so
// that the caller can name the archive.
MemoryFigure probeMemory(const Dataset &data)
{
    MemoryFigure m;
    m.rows = data.rows;
    std::error_code ec;
    m.tableBytes = std::filesystem::file_size(data.dbf, ec) +
                   std::filesystem::file_size(data.dir / "RAZADADE.MDX", ec);
    QProcess probe;
    // The probe is looked up beside this executable, not through PATH.
    probe.setProgram(QCoreApplication::applicationDirPath() +
                     QStringLiteral("/corvane-bench-memory"));
    probe.setArguments({QString::fromStdString(data.dir.string())});
    // The child's error output goes straight to ours, while its standard output stays captured for
    // the parsing below.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start();
    // Waits up to ten minutes (600000 ms). A probe that fails to start, runs too long, crashes or
    // returns a nonzero status ends here with ok still false.
    if (!probe.waitForFinished(600000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        m.error = "corvane-bench-memory ended with status " + std::to_string(probe.exitCode()) +
                  " " + probe.errorString().toStdString();
        return m;
    }
    // The output is read as name=value words separated by any white space, so "rows=10000" becomes
    // values["rows"] = "10000". Words without an equals sign are ignored.
    std::map<std::string, std::string> values;
    std::stringstream line(probe.readAllStandardOutput().toStdString());
    std::string pair;
    while (line >> pair)
        if (const size_t eq = pair.find('='); eq != std::string::npos)
            values[pair.substr(0, eq)] = pair.substr(eq + 1);
    // A missing name makes at() throw and a malformed number makes the sto* functions throw; both
    // derive from std::exception, so one handler covers them. It also resets ok, which may already
    // be true by then.
    try {
        m.ok = values.at("opened") == "1";
        m.baseHwm = std::stol(values.at("base_hwm_kb"));
        m.openHwm = std::stol(values.at("open_hwm_kb"));
        m.openRss = std::stol(values.at("open_rss_kb"));
        m.endHwm = std::stol(values.at("end_hwm_kb"));
        m.endRss = std::stol(values.at("end_rss_kb"));
        m.openMs = std::stod(values.at("open_ms"));
        m.scrollMs = std::stod(values.at("scroll_ms"));
        m.lastRow = std::stoll(values.at("last_row"));
        if (std::stoull(values.at("rows")) != data.rows) {
            m.ok = false;
            m.error = "the window shows " + values.at("rows") + " rows";
        } else if (data.rows > 0 && m.lastRow != static_cast<long long>(data.rows) - 1) {
            // Rows count from zero, so an archive of 10000 rows must end at row 9999. The empty
            // archive has no last row to reach and skips this test.
            m.ok = false;
            m.error = "Ctrl+End reached row " + values.at("last_row");
        }
    } catch (const std::exception &) {
        m.ok = false;
        m.error = "unreadable output from corvane-bench-memory";
    }
    // What remains is a probe that ran properly and showed the right counts but did not report
    // opened=1.
    if (!m.ok && m.error.empty())
        m.error = "the main window did not open the archive";
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which picks the platform plugin. The
    // memory probe inherits it, and a value set by the user is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Our defaults first, so that flags on the command line override them.
    std::vector<std::string> defaults = {"--benchmark_repetitions=5",
                                         "--benchmark_report_aggregates_only=true",
                                         "--benchmark_min_time=0.05"};
    // args points into the strings of defaults and into argv, so defaults must stay alive and
    // unchanged while args is in use.
    std::vector<char *> args = {argv[0]};
    for (std::string &d : defaults)
        args.push_back(d.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // Counted before the closing null pointer is added, which ends the array as in a regular argv
    // but is no argument.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Removes the flags it recognises from args and lowers count, leaving our own options for
    // parseOptions.
    benchmark::Initialize(&count, args.data());

    // Qt sees only the program name, so it cannot take any of our flags. QApplication keeps a
    // reference to this count, which therefore has to outlive it.
    int qtCount = 1;
    QApplication application(qtCount, argv);
    Options options = parseOptions(count, args.data());

    // Owned by main's scope, so the folder lasts through the benchmarks and the memory probes and
    // goes when main returns, also on the early return below.
    std::unique_ptr<ScratchFolder> scratch;
    std::vector<Dataset> datasets;
    try {
        if (options.scratch) {
            scratch = std::make_unique<ScratchFolder>();
            options.dataDir = scratch->path();
        }
        for (uint64_t rows : options.rows) {
            // Flushed because making an archive can take a while; the outcome is added to the same
            // line afterwards.
            std::cerr << "archive of " << rows << " rows: " << std::flush;
            datasets.push_back(prepareDataset(options.dataDir, rows));
            const Dataset &d = datasets.back();
            if (d.reused)
                std::cerr << "found in " << d.dir.string() << '\n';
            else
                std::cerr << "made in " << d.dir.string() << " (CSV " << d.csvSeconds
                          << " s, table tool " << d.toolSeconds << " s, SQLite " << d.sqliteSeconds
                          << " s)\n";
        }
    } catch (const std::exception &e) {
        // The leading newline ends the progress line that the exception left unfinished.
        std::cerr << "\ncorvane-bench: " << e.what() << '\n';
        return 1;
    }

    // These calls only register; nothing is timed until RunSpecifiedBenchmarks. datasets is
    // complete by now, so its elements no longer move.
    for (const Dataset &data : datasets) {
        for (const SearchPhrase &phrase : searchPhrases()) {
            registerTitleSearchBenchmarks(data, phrase);
            registerSearchWindowBenchmarks(data, phrase);
        }
        registerOpenBenchmarks(data);
        registerUpdateCheckBenchmarks(data);
    }
    // The edits of every size one after the other at the end: their synced writes wait on the
    // disk, whose latency drifts over minutes, so sizes are compared at the closest times.
    for (const Dataset &data : datasets)
        registerEditBenchmarks(data);

    const std::string startedAt = utcNow();
    const double loadAtStart = loadAverage();
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes before the probes open the same archives from another process, and before the scratch
    // folder is removed.
    Session::closeAll();

    std::vector<MemoryFigure> memory;
    if (options.memory) {
        try {
            // The archive with zero rows is prepared for the memory table alone: it is not added
            // to datasets, so no benchmark runs on it. If it cannot be made, the failure is
            // recorded and the other sizes are still probed.
            memory.push_back(probeMemory(prepareDataset(options.dataDir, 0)));
        } catch (const std::exception &e) {
            recordFailure(std::string("the empty archive: ") + e.what());
        }
        for (const Dataset &data : datasets)
            memory.push_back(probeMemory(data));
        for (const MemoryFigure &m : memory)
            if (!m.ok)
                recordFailure("memory probe at " + std::to_string(m.rows) + " rows: " + m.error);
    }

    std::ostringstream summary;
    // Other programs share the machine: the load of the run's ends says how quiet it was.
    char context[160];
    // The second load figure is read here, after the memory probes as well as the benchmarks.
    // Either figure prints as -1.00 when the system gives none.
    std::snprintf(context, sizeof context,
                  "\nRun of %s UTC, %ld CPUs, load average (1 minute) %.2f at the start and %.2f "
                  "at the end.\n",
                  startedAt.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), loadAtStart, loadAverage());
    summary << context;
    writeSummary(summary, reporter.figures(), datasets, memory);
    std::cout << "\n## Summary\n" << summary.str() << std::flush;
    if (!options.summary.empty()) {
        std::ofstream file(options.summary);
        file << summary.str();
        // A failed open or write leaves the stream in a failed state, so this one test after the
        // flush covers them all. The summary has already gone to standard output, and the exit
        // status does not change.
        if (!file.flush())
            std::cerr << "corvane-bench: cannot write " << options.summary.string() << '\n';
    }
    // Counts the failures recorded by the memory section above along with those from the
    // benchmarks, and the summary is written before they decide the exit status.
    if (failureCount() > 0) {
        std::cerr << "corvane-bench: " << failureCount() << " check(s) failed\n";
        return 1;
    }
    return 0;
}
