// SPDX-License-Identifier: MIT
// The base fixture of the tests of the program's two windows (see ProgramWindowTest.h).
#include "windows/ProgramWindowTest.h"

#include <CorvanetSearchUnit.h>
#include <corvanetUnit.h>

#include <QApplication>
#include <QTest>

namespace testing_windows {

void ProgramWindowTest::cleanup()
{
    // A test that opened no search window deletes null, which does nothing. Clearing the pointer
    // keeps the next cleanup from deleting the same window again.
    delete CorvanetSearch;
    CorvanetSearch = nullptr;
    WindowTest::cleanup();
    QVERIFY(!CorvanetMain);
}

void ProgramWindowTest::startMain()
{
    application().CreateForm(CorvanetMain);
    QVERIFY(CorvanetMain);
    CorvanetMain->show();
    CorvanetMain->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(CorvanetMain));
    QTRY_VERIFY(CorvanetMain->hasBeenActivated());
    QTest::qWait(0);
}

void ProgramWindowTest::startMainInGrid()
{
    startMain();
    // A failed QVERIFY returns only from startMain, so without this check the lines below could
    // dereference a null CorvanetMain.
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(CorvanetMain->CorvanetTable->Active());
    QTRY_COMPARE(QApplication::focusWidget(), CorvanetMain->CorvanetGrid);
}

void ProgramWindowTest::openSearch()
{
    // Kept in the global from the start, so cleanup deletes the window even when a check below
    // fails and returns early.
    CorvanetSearch = new TCorvanetSearch(CorvanetMain);
    CorvanetSearch->show();
    CorvanetSearch->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(CorvanetSearch));
    QTRY_VERIFY(CorvanetSearch->hasBeenActivated());
    QTest::qWait(0);
}

} // namespace testing_windows
