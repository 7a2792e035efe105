// SPDX-License-Identifier: MIT
// Opening an issue's document from the search window's results grid: the address of the results
// table's current record (also before any search, when there is none), with the hourglass shown
// during the hand-over and the cursor restored afterwards.
#include <CorvanetSearchUnit.h>
#include <MessageBox.h>
#include <Screen.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "online/RecordingUrlOpener.h"
#include "windows/GridScript.h"
#include "windows/ProgramWindowTest.h"

#include <QHeaderView>
#include <QTest>

#include <memory>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// "tax" finds three of them; in the results' tag order (by KEY): 2016/09, 2017/3, 2018/05.
const std::vector<Article> kArticles = {
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
    {"3", "2017", "04", "A syntax of cities", "Syntax", "201734", "March"},
    {"09", "2016", "01", "INCOME TAXATION", "Income", "20160901", "September"},
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
};

} // namespace

// Runs one data-driven test in which mouse actions on the search window's grid must lead to a
// single opened address. A row supplies a space-separated action string and the expected document
// name; the test writes the tables, starts the program, opens the search window and plays the
// actions in order. The recording opener stands in for the real hand-over, keeping the addresses
// and sampling the cursor while it is called. The checks at the end compare both recordings, so
// the tables and the opener have to be in place before the first click.
class TestSearchIssueOpening : public testing_windows::ProgramWindowTest
{
    Q_OBJECT

private slots:
    void doubleClickOpensTheCurrentResultsIssue_data();
    void doubleClickOpensTheCurrentResultsIssue();
};

void TestSearchIssueOpening::doubleClickOpensTheCurrentResultsIssue_data()
{
    // "find" searches for "tax", "title:<column>" double-clicks that column's title, "below" the
    // empty space under the rows; anything else is a grid script.
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QString>("document");
    // With no current record, year and month are both empty and just the separator remains: "" +
    // "_" + "" + ".pdf".
    QTest::newRow("title row before any search") << "title:0"
                                                 << "_.pdf";
    QTest::newRow("empty grid before any search") << "below"
                                                  << "_.pdf";
    // A title click selects no row, so this shows where the search leaves the current record: on
    // 2018/05, although grid row 0 is 2016/09.
    QTest::newRow("title row after a search: the last result posted") << "find title:1"
                                                                      << "2018_05.pdf";
    QTest::newRow("data row after a search") << "find dclick:0,0"
                                             << "2016_09.pdf";
    // The month goes into the name as stored, without zero padding: "2017" and "3" give
    // 2017_3.pdf.
    QTest::newRow("row of a one-digit month") << "find dclick:1,0"
                                              << "2017_3.pdf";
    // The click moves the current record to row 0, and the title double-click must leave it there.
    QTest::newRow("title row after a move") << "find click:0,0 title:3"
                                            << "2016_09.pdf";
}

void TestSearchIssueOpening::doubleClickOpensTheCurrentResultsIssue()
{
    QFETCH(QString, actions);
    QFETCH(QString, document);
    onlinetest::RecordingUrlOpener opener;
    QList<ui::Cursor> cursorsDuring;
    // Runs in the middle of the hand-over, the one moment when the hourglass can be observed.
    opener.onOpen = [&](const std::string &) {
        cursorsDuring << ui::Screen::cursor();
        return true;
    };
    testing_data::writeArticles("RAZADADE.DBF", kArticles);
    // An empty results table gives the rows without "find" their state of no current record.
    testing_data::writeArticles("Search.DBF", {});
    startMain();
    openSearch();

    ui::DBGrid *grid = CorvanetSearch->DBGrid1;
    for (const QString &action : actions.split(QLatin1Char(' '))) {
        if (action == QLatin1String("find")) {
            CorvanetSearch->SearchText->setText(QStringLiteral("tax"));
            QTest::mouseClick(CorvanetSearch->FindButton, Qt::LeftButton);
            // Matching ignores case and word boundaries, so "INCOME TAXATION" and "syntax" count
            // too; later actions rely on these rows being present.
            QCOMPARE(grid->model()->rowCount(), 3);
        } else if (action.startsWith(QLatin1String("title:"))) {
            QHeaderView *titles = grid->horizontalHeader();
            const int column = action.mid(6).toInt();
            // The middle of the title, in viewport coordinates, keeps clear of the section
            // borders, where a header handles resizing.
            const QPoint at(titles->sectionViewportPosition(column) +
                                titles->sectionSize(column) / 2,
                            titles->height() / 2);
            QTest::mouseDClick(titles->viewport(), Qt::LeftButton, {}, at);
        } else if (action == QLatin1String("below")) {
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                               QPoint(10, grid->viewport()->height() - 5));
        } else {
            grid_script::run(grid, action);
        }
    }
    QStringList opened;
    for (const std::string &address : opener.opened)
        opened << QString::fromStdString(address);
    // Comparing the whole list also fails on a second opening or on none.
    QCOMPARE(opened,
             QStringList{QStringLiteral("http://corvane.example.com/corvanet/pdf/") + document});
    QCOMPARE(cursorsDuring, (QList<ui::Cursor>{ui::crHourGlass}));
    QCOMPARE(ui::Screen::cursor(), ui::crDefault);
}

QTEST_MAIN(TestSearchIssueOpening)
#include "TestSearchIssueOpening.moc"
