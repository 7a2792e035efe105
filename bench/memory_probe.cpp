// SPDX-License-Identifier: MIT
// corvane-bench-memory FOLDER: the program's main window started over the table files in FOLDER
// (as the program starts, on the offscreen platform unless another is set), and the process's
// resident set read from /proc/self/status before the window, once the window is open and painted,
// and after the grid was moved to the last row. Prints one line of name=value pairs: memory in
// KiB, times in milliseconds. The benchmark program runs it once over an empty archive and once
// per archive size, so the growth is what the archive costs.
#include <Application.h>
#include <corvanetUnit.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

// A line "Name:   123 kB" of /proc/self/status, in KiB; -1 when missing.
long statusKib(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ':';
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

bool settle(const std::function<bool()> &ready)
{
    QDeadlineTimer deadline(30000);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 2) {
        std::cerr << "usage: corvane-bench-memory FOLDER\n";
        return 2;
    }
    QApplication qtApplication(argc, argv);
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
        std::cerr << "corvane-bench-memory: " << argv[1] << ": " << ec.message() << '\n';
        return 1;
    }
    int status = 0;
    {
        ui::Application application;
        application.Initialize();
        application.setTitle(QStringLiteral("Corvane Archive"));
        const long baseHwm = statusKib("VmHWM");
        const long baseRss = statusKib("VmRSS");

        auto start = std::chrono::steady_clock::now();
        application.CreateForm(CorvanetMain);
        if (!CorvanetMain) {
            std::cerr << "corvane-bench-memory: the main window could not be made\n";
            return 1;
        }
        CorvanetMain->show();
        CorvanetMain->activateWindow();
        const bool opened = QTest::qWaitForWindowActive(CorvanetMain) &&
                            settle([] { return CorvanetMain->hasBeenActivated(); }) &&
                            CorvanetMain->CorvanetTable->Active();
        CorvanetMain->grab(); // the first screen painted, as a reader sees it
        const double openMs = millisecondsSince(start);
        const long openHwm = statusKib("VmHWM");
        const long openRss = statusKib("VmRSS");
        const qint64 rows = CorvanetMain->CorvanetTable->RecordCount();

        start = std::chrono::steady_clock::now();
        CorvanetMain->CorvanetGrid->setFocus();
        QTest::keyClick(CorvanetMain->CorvanetGrid, Qt::Key_End, Qt::ControlModifier);
        CorvanetMain->grab();
        const double scrollMs = millisecondsSince(start);
        const qint64 lastRow = CorvanetMain->CorvanetTable->currentRow();
        const long endHwm = statusKib("VmHWM");
        const long endRss = statusKib("VmRSS");

        std::printf(
            "opened=%d rows=%lld last_row=%lld base_hwm_kb=%ld base_rss_kb=%ld open_hwm_kb=%ld "
            "open_rss_kb=%ld end_hwm_kb=%ld end_rss_kb=%ld open_ms=%.1f scroll_ms=%.1f\n",
            opened ? 1 : 0, static_cast<long long>(rows), static_cast<long long>(lastRow), baseHwm,
            baseRss, openHwm, openRss, endHwm, endRss, openMs, scrollMs);
        std::fflush(stdout);
        status = opened ? 0 : 1;
    }
    return status;
}
