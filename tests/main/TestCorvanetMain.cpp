// SPDX-License-Identifier: MIT
// The main window: its stored layout as a reader sees it, the last-update label after start
// (demo-like, empty and missing article table), activation once, and Exit losing an unposted edit.
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/ProgramWindowTest.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// The first record in the order of the tag is not the first one stored.
const std::vector<Article> kArticles = {
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
    {"07", "2019", "02", "Interview: a printer in Lyon", "Printer", "20190702", "July"},
};

} // namespace

class TestCorvanetMain : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void layoutIsAsStored();
    void gridColumnsAreAsStored();
    void labelAfterStart_data();
    void labelAfterStart();
    void activationRunsOnceWhenABoxCloses();
    void closingLosesAnUnpostedEdit_data();
    void closingLosesAnUnpostedEdit();

private:
    // Starts the main window, the application's main form.
    void start();
};

void TestCorvanetMain::start()
{
    startMain();
    QCOMPARE(application().MainForm(), CorvanetMain);
}

void TestCorvanetMain::layoutIsAsStored()
{
    application().CreateForm(CorvanetMain);
    TCorvanetMain *w = CorvanetMain;
    QCOMPARE(w->windowTitle(), QStringLiteral("Corvane Archive Maintenance"));
    QCOMPARE(w->size(), QSize(992, 727)); // 1000 x 754 outside, less the stored frame and caption
    QCOMPARE(w->Image1->geometry(), QRect(0, 632, 201, 89));
    QCOMPARE(w->Image2->geometry(), QRect(209, 632, 200, 89));
    QCOMPARE(w->CorvanetGrid->geometry(), QRect(0, 4, 891, 621));
    QCOMPARE(w->FindButton->geometry(), QRect(897, 5, 75, 25));
    QCOMPARE(w->Button4->geometry(), QRect(900, 80, 75, 25));
    QCOMPARE(w->UpdateButton->geometry(), QRect(899, 633, 75, 25));
    QCOMPARE(w->Label2->pos(), QPoint(517, 711));
    QCOMPARE(w->lastUpdate->pos(), QPoint(480, 640));

    QCOMPARE(w->FindButton->text(), QStringLiteral("&Find"));
    QCOMPARE(w->Button4->text(), QStringLiteral("E&xit"));
    QCOMPARE(w->UpdateButton->text(), QStringLiteral("Update"));
    QCOMPARE(w->lastUpdate->text(), QStringLiteral("Last Update was on "));
    QVERIFY(w->Label1->text().startsWith(QStringLiteral("Version 1.1  Rev. 2019 ")));
    QVERIFY(w->Label2->text().startsWith(QLatin1Char('"')) && w->Label2->text().endsWith(QLatin1Char('"')));

    QCOMPARE(w->CorvanetGrid->toolTip(),
             QStringLiteral("Double-Click on any line for which you wish to see the Corvane"));
    QCOMPARE(w->FindButton->toolTip(), QStringLiteral("Click here to view the search screen"));
    QCOMPARE(w->Button4->toolTip(), QStringLiteral("Exit this system"));
    QCOMPARE(w->UpdateButton->toolTip(),
             QStringLiteral("Click here if you wish to update the Artcile List.  You must have Internet connection."));
    for (QWidget *quiet : {static_cast<QWidget *>(w), static_cast<QWidget *>(w->Label1), static_cast<QWidget *>(w->Label2),
                           static_cast<QWidget *>(w->lastUpdate), static_cast<QWidget *>(w->Image1),
                           static_cast<QWidget *>(w->Image2)})
        QCOMPARE(quiet->toolTip(), QString());

    // Fonts: the window's Arial bold 13, Label1 Arial 11, Label2 Georgia italic 11 in maroon.
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(w->font().pixelSize(), 13);
    QVERIFY(w->font().bold());
    QCOMPARE(w->lastUpdate->font(), w->font());
    QCOMPARE(w->Button4->font(), w->font());
    QCOMPARE(w->Label1->font().pixelSize(), 11);
    QVERIFY(!w->Label1->font().bold());
    QCOMPARE(QFontInfo(w->Label2->font()).family(), QStringLiteral("Gelasio"));
    QCOMPARE(w->Label2->font().pixelSize(), 11);
    QVERIFY(w->Label2->font().italic());
    QCOMPARE(w->Label2->palette().color(QPalette::WindowText), QColor(128, 0, 0));

    // The tables are closed until the first activation, with their stored names.
    QVERIFY(!w->CorvanetTable->Active());
    QVERIFY(!w->SearchTable->Active());
    QCOMPARE(w->CorvanetTable->TableName(), QStringLiteral("RAZADADE.DBF"));
    QCOMPARE(w->CorvanetTable->IndexName(), QStringLiteral("Key"));
    QCOMPARE(w->SearchTable->TableName(), QStringLiteral("Search.DBF"));
    QCOMPARE(w->SearchTable->IndexName(), QStringLiteral("KEY"));
    QCOMPARE(w->CorvanetSource->DataSet(), w->CorvanetTable);
    QCOMPARE(w->SerachSource->DataSet(), w->SearchTable);
    QCOMPARE(w->StringField4->FieldName(), QStringLiteral("TITLE"));
    QCOMPARE(w->CorvanetTableMONTH->FieldName(), QStringLiteral("MONTH"));
    QCOMPARE(w->CorvanetTable->FieldByName(QStringLiteral("PAGE")), w->CorvanetTablePAGE);

    // Tab order: grid, Find, Exit, Update; the grid has the focus when the window shows.
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(QApplication::focusWidget(), w->CorvanetGrid);
    MessageBoxSeam::answerNext(ui::mrOk); // the missing article table
    // Tab inside the grid moves between cells; from the buttons it walks the tab order.
    w->FindButton->setFocus();
    QTest::keyClick(w->FindButton, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->CorvanetGrid);
    w->FindButton->setFocus();
    QWidget *expected[] = {w->Button4, w->UpdateButton, w->CorvanetGrid};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
}

void TestCorvanetMain::gridColumnsAreAsStored()
{
    application().CreateForm(CorvanetMain);
    ui::DBGrid *grid = CorvanetMain->CorvanetGrid;
    QStringList titles;
    for (int c = 0; c < grid->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Month", "Year", "Page", "Corvane Artilce Title", "ShortTitle", "KEY", "MONTH"}));
    // Default widths, Arial bold 13 (the digit 0 is 7 pixels wide): size x 7 + 4, at least the
    // title's width + 4.
    QList<int> widths;
    for (int c = 0; c < grid->columnCount(); ++c)
        widths << grid->horizontalHeader()->sectionSize(c);
    QCOMPARE(widths, (QList<int>{43, 32, 35, 1782, 354, 74, 74}));
    QCOMPARE(grid->fixedColor(), QColor(128, 0, 0));
    QCOMPARE(grid->titleColor(), QColor(255, 255, 255));
    QCOMPARE(grid->frameShape(), QFrame::NoFrame);
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(grid->model()->rowCount(), 0);
}

void TestCorvanetMain::labelAfterStart_data()
{
    QTest::addColumn<int>("tableKind"); // 0 three articles, 1 empty, 2 no table file
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("box");
    QTest::newRow("articles") << 0 << "Last Update was on 05/2018" << 3 << "";
    // The grid shows its empty new row, where typing lands.
    QTest::newRow("empty table") << 1 << "Last Update was on /" << 1 << "";
    QTest::newRow("missing table") << 2 << "Last Update was on " << 0 << "File does not exist.\r\nFile: RAZADADE.DBF.";
}

void TestCorvanetMain::labelAfterStart()
{
    QFETCH(int, tableKind);
    QFETCH(QString, label);
    QFETCH(int, rows);
    QFETCH(QString, box);
    if (tableKind == 0)
        testing_data::writeArticles("RAZADADE.DBF", kArticles);
    if (tableKind == 1)
        testing_data::writeArticles("RAZADADE.DBF", {});
    // Queued before start(), because the box already opens during activation.
    if (!box.isEmpty())
        MessageBoxSeam::answerNext(ui::mrOk);

    start();
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QCOMPARE(CorvanetMain->lastUpdate->text(), label);
    QCOMPARE(CorvanetMain->CorvanetGrid->model()->rowCount(), rows);
    // A box is expected exactly when the table could not be opened, so the empty box text also
    // stands for an open table.
    QCOMPARE(CorvanetMain->CorvanetTable->Active(), box.isEmpty());
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
        QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
        QCOMPARE(records[0].text, box);
    }
    // A missing table must not close the window or keep it from showing.
    QVERIFY(CorvanetMain->isVisible());
}

void TestCorvanetMain::activationRunsOnceWhenABoxCloses()
{
    testing_data::writeArticles("RAZADADE.DBF", kArticles);
    start();
    QCOMPARE(CorvanetMain->lastUpdate->text(), QStringLiteral("Last Update was on 05/2018"));
    // Away from the first record, a box opens and closes; activation must not run again (it
    // would set the label from the record the table now stands on).
    CorvanetMain->CorvanetTable->Next();
    MessageBoxSeam::pressKeyNext(Qt::Key_Return);
    // Opened from the event loop that the next wait runs, so the test goes on while the box is up.
    // The timer is tied to the window and dropped if that goes first.
    QTimer::singleShot(0, CorvanetMain, [] { ui::ShowMessage(QStringLiteral("Your subject was not found")); });
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QTRY_VERIFY(CorvanetMain->isActiveWindow());
    // That something does not happen cannot be polled for, since the check would pass at once; the
    // wait gives a second activation time to show itself.
    QTest::qWait(50);
    QCOMPARE(MessageBoxSeam::takeRecords().size(), 1);
    QCOMPARE(CorvanetMain->lastUpdate->text(), QStringLiteral("Last Update was on 05/2018"));
    QCOMPARE(CorvanetMain->CorvanetTable->FieldByName(QStringLiteral("MO"))->AsString(), QStringLiteral("07"));
}

void TestCorvanetMain::closingLosesAnUnpostedEdit_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit") << true;
    QTest::newRow("close box") << false;
}

void TestCorvanetMain::closingLosesAnUnpostedEdit()
{
    QFETCH(bool, exitButton);
    testing_data::writeArticles("RAZADADE.DBF", kArticles);
    start();
    data::Table *table = CorvanetMain->CorvanetTable;
    table->Edit();
    table->FieldValues[QStringLiteral("TITLE")] = QStringLiteral("Changed and not posted");
    if (exitButton) {
        QTest::mouseClick(CorvanetMain->Button4, Qt::LeftButton);
        QVERIFY(!table->Active()); // closed by Exit, before the window
    } else {
        CorvanetMain->close();
    }
    QVERIFY(!CorvanetMain->isVisible());
    endRun(); // the end of the run frees the window and its tables
    QCOMPARE(testing_data::storedColumn("RAZADADE.DBF", "TITLE"),
             (std::vector<std::string>{"Notes from the harbour", "Tax, taxation and small publishers",
                                       "Interview: a printer in Lyon"}));
}

// The QApplication made here lives through all tests, while init() makes a new ui::Application for
// each. The moc file is included because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestCorvanetMain)
#include "TestCorvanetMain.moc"
