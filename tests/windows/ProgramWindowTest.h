// SPDX-License-Identifier: MIT
// The base fixture of the tests of the program's two windows: WindowTest, the main window
// started and the search window opened over it as the program does, and both gone after each
// test (the search window deleted first, as the Find handler deletes it; the main window with the
// application object, which clears CorvanetMain).
#pragma once

#include "windows/WindowTest.h"

namespace testing_windows {

class ProgramWindowTest : public WindowTest {
    Q_OBJECT

protected slots:
    void cleanup();

protected:
    // Creates the main window as the program does and shows it; returns after its activation
    // handler has run (which opens the article table) and the events it posted are handled.
    void startMain();
    // The same, then waits for the article table to open and the article grid to take the focus
    // (on the first row's month).
    void startMainInGrid();
    // Opens a search window over the main window (shown, not run modally, so the test goes on);
    // returns after its activation handler has run and the events it posted are handled.
    void openSearch();
};

} // namespace testing_windows
