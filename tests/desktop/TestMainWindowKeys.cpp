// SPDX-License-Identifier: MIT
// The main window from the keyboard alone: Alt+F presses Find (the search window opens modally,
// Alt+X closes it again) and Alt+X presses Exit, which closes the article table with the window.
#include <CorvanetSearchUnit.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/ProgramWindowTest.h"

#include <QTest>
#include <QTimer>

class TestMainWindowKeys : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void accessKeysPressTheButtons();
};

void TestMainWindowKeys::accessKeysPressTheButtons()
{
    testing_data::writeArticles("RAZADADE.DBF", {{"05", "2019", "07", "A title", "Short", "20190507", "May"}});
    testing_data::writeArticles("Search.DBF", {});
    startMain();
    QTRY_VERIFY(CorvanetMain->CorvanetTable->Active());

    // The search window runs its own loop inside the Find handler: it is watched from a timer
    // and closed with its own Alt+X once it is up.
    bool searchSeen = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (CorvanetSearch && CorvanetSearch->isActiveWindow() && CorvanetSearch->hasBeenActivated()) {
            watch.stop();
            searchSeen = CorvanetSearch->isModal() && CorvanetMain->SearchTable->Active();
            QTest::keyClick(CorvanetSearch, Qt::Key_X, Qt::AltModifier);
        }
    });
    watch.start();
    QTest::keyClick(CorvanetMain, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(searchSeen);
    QTRY_VERIFY(!CorvanetSearch);
    QVERIFY(!CorvanetMain->SearchTable->Active());

    // The main window has the focus again, so its access keys work.
    QTRY_VERIFY(CorvanetMain->isActiveWindow());
    QTest::keyClick(CorvanetMain, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!CorvanetMain->isVisible());
    QVERIFY(!CorvanetMain->CorvanetTable->Active());
}

QTEST_MAIN(TestMainWindowKeys)
#include "TestMainWindowKeys.moc"
