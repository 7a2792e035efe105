// SPDX-License-Identifier: MIT
// The title search as the reader waits for it: the search window's Find it button pressed, its
// handler run to the end (notice, suspended main grid, appends posted into the results grid,
// repaint), with the main window's grid open over the article table under the offscreen platform.
// Emptying the results table before each press, and repainting the emptied grid, are left out of
// the timing.
#include "BenchSession.h"
#include "Benchmarks.h"

#include <CorvanetSearchUnit.h>
#include <DBGrid.h>
#include <DBGridModel.h>
#include <MessageBox.h>
#include <Table.h>
#include <corvanetUnit.h>

#include <QAbstractItemModel>
#include <QCoreApplication>

#include <algorithm>
#include <string>
#include <utility>

namespace bench {

namespace {

void BM_TitleSearch_Window(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        Session &session = Session::of(c.data);
        session.openWindows();
        const int64_t expected = session.expectedMatches(c.phrase);
        data::Table *results = CorvanetMain->SearchTable;
        CorvanetSearch->SearchText->setText(QString::fromUtf8(c.phrase.text));
        auto press = [&] {
            if (expected == 0)
                ui::MessageBoxSeam::answerNext(ui::mrOk); // "Your subject was not found"
            CorvanetSearch->FindButton->click();
        };
        auto checkBoxes = [&] {
            const QList<ui::MessageBoxSeam::Record> boxes = ui::MessageBoxSeam::takeRecords();
            require(boxes.size() == (expected == 0 ? 1 : 0),
                    "the search showed " + std::to_string(boxes.size()) + " message boxes");
            for (const ui::MessageBoxSeam::Record &box : boxes)
                require(!box.unexpected && box.text == QStringLiteral("Your subject was not found"),
                        "the search showed \"" + box.text.toStdString() + "\"");
        };
        // The results grid takes a search's rows in one insertion, not one per posted row.
        int insertions = 0;
        const QObject counting; // the connection ends with it, however the benchmark ends
        QObject::connect(CorvanetSearch->DBGrid1->model(), &QAbstractItemModel::rowsInserted, &counting,
                         [&insertions] { ++insertions; });
        bool check = session.firstRun(c.name);
        for (auto _ : state) {
            results->EmptyTable();
            // The emptied results grid repaints before the press: the emptying, and what it
            // shows, are left out of the timing. That takes more than one round of events (the
            // grid lays itself out again on a timer, and its scroll bar, hidden then, repaints
            // after that), so they run until none is left.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
            insertions = 0;
            const Clock::time_point start = Clock::now();
            press();
            state.SetIterationTime(secondsSince(start));
            checkBoxes();
            if (std::exchange(check, false)) {
                requireRows(*results, session.expectedRows(c.phrase),
                            "the search window's results table");
                // A grid over more rows than its model's window holds shows them a window at a
                // time.
                const ui::DBGrid *grid = CorvanetSearch->DBGrid1;
                require(grid->table()->rowCount() == expected &&
                            grid->model()->rowCount() ==
                                std::min<int64_t>(expected, grid->gridModel()->windowRows()),
                        "the results grid shows other rows");
                require(insertions == (expected > 0 ? 1 : 0),
                        "the results grid took the rows in " + std::to_string(insertions) + " insertions");
                require(!CorvanetMain->CorvanetTable->ControlsDisabled(),
                        "the main grid stayed suspended");
                require(CorvanetMain->CorvanetTable->currentRow() == 0,
                        "the article table is not on its first row");
            }
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(c.data.rows));
        state.counters["matches"] = static_cast<double>(expected);
    });
}

} // namespace

void registerSearchWindowBenchmarks(const Dataset &data, const SearchPhrase &phrase)
{
    benchmark::internal::Benchmark *b =
        registerCase({benchmarkName("TitleSearch", "Window", data.rows, phrase.name), data, phrase},
                     BM_TitleSearch_Window, benchmark::kMillisecond);
    b->UseManualTime();
}

} // namespace bench
