// SPDX-License-Identifier: MIT
// The run's figures and the closing summary: a console reporter that also keeps each benchmark's
// median, min, max and mean, and the summary that sets each job of ours beside its SQLite
// counterpart and the memory bound, with the ratios and whether each goal is met.
#pragma once

#include "ArticleData.h"

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// One benchmark's times in milliseconds over its repetitions.
struct Figure
{
    double median = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double cpuMedian = 0; // the process's CPU time: what the disk's waits leave out
    int64_t repetitions = 0;
    double matches = -1; // the "matches" counter, when the benchmark sets one
    bool failed = false;
};

class FigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    // By registered name (BM_<operation>_<variant>/rows:<n>[/phrase:<p>]).
    const std::map<std::string, Figure> &figures() const { return m_figures; }

private:
    std::map<std::string, Figure> m_figures;
};

// What corvane-bench-memory saw for one archive (KiB and milliseconds).
struct MemoryFigure
{
    uint64_t rows = 0;
    bool ok = false;
    std::string error;
    uint64_t tableBytes = 0; // RAZADADE.DBF + RAZADADE.MDX
    long baseHwm = 0;        // before the main window was made
    long openHwm = 0;        // the window open and painted
    long openRss = 0;
    long endHwm = 0; // after Ctrl+End moved the grid to the last row
    long endRss = 0;
    double openMs = 0;   // making, showing and activating the window up to its first paint
    double scrollMs = 0; // Ctrl+End and the repaint
    long long lastRow = -1;
};

// Writes the summary as Markdown tables: per archive the title search, the first screen and the
// keyed edit with their ratios, then the keyed edit across archive sizes, the memory figures, the
// goals at the largest archive in one table, and what making the archives cost.
void writeSummary(std::ostream &out, const std::map<std::string, Figure> &figures,
                  const std::vector<Dataset> &datasets, const std::vector<MemoryFigure> &memory);

} // namespace bench
