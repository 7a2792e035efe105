// SPDX-License-Identifier: MIT
// The data-aware grid over a real article table: rows and titles, following the table's current
// record both ways, the column-exit event and its failure, double-clicks everywhere.
#include <Application.h>
#include <DBGrid.h>
#include <DBGridModel.h>
#include <MessageBox.h>

#include "data/ArticleFiles.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

const ui::ColumnLayout kColumns[] = {
    {"MO", "Month"}, {"YEAR", "Year"}, {"PAGE", "Page"}, {"TITLE", "Title"}, {"KEY", nullptr},
};

// Tag order is by KEY: the rows are stored out of order on purpose.
const std::vector<Article> kArticles = {
    {"03", "2019", "12", "Third", "", "20190312", "March"},
    {"01", "2019", "05", "First", "", "20190105", "January"},
    {"02", "2019", "07", "Second", "", "20190207", "February"},
    {"04", "2019", "01", "Fourth", "", "20190401", "April"},
};

} // namespace

class TestDBGrid : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsRowsInTagOrderWithTitlesAndAlignment();
    void closedTableShowsTitlesAndNoRows();
    void followsTheTableAndMovesIt();
    void columnExitRaisedOnlyWhenTheColumnChanges();
    void clickInAnotherRowAndColumnMovesTheRowFirst();
    void failingColumnExitKeepsTheColumnAndShowsTheBox();
    void columnExitIsNotReenteredByAMoveItCauses();
    void doubleClickIsReportedAnywhereInTheGrid();
    void indicatorClickMovesTheRowOnly();
    void titlesAreDraggedToResizeAndMoveColumns();

private:
    QPoint cellCentre(int row, int column) const;

    std::unique_ptr<ui::Application> m_application;
    std::unique_ptr<testing_data::WorkDir> m_dir;
    std::unique_ptr<data::Table> m_table;
    std::unique_ptr<data::DataSource> m_source;
    std::unique_ptr<ui::DBGrid> m_grid;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestDBGrid::init()
{
    m_application = std::make_unique<ui::Application>();
    m_application->setTitle(QStringLiteral("Corvane Archive"));
    MessageBoxSeam::reset();
    MessageBoxSeam::setStrict(true);
    m_dir = std::make_unique<testing_data::WorkDir>();
    testing_data::writeArticles("ART.DBF", kArticles);
    m_table = std::make_unique<data::Table>(QStringLiteral("ArticleTable"), QStringLiteral("ART.DBF"),
                                            QStringLiteral("KEY"));
    testing_data::addArticleFields(*m_table);
    m_source = std::make_unique<data::DataSource>(m_table.get());
    m_grid = std::make_unique<ui::DBGrid>();
    m_grid->setColumns(kColumns);
    m_grid->setDataSource(m_source.get());
    m_tester = std::make_unique<QAbstractItemModelTester>(m_grid->gridModel(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_grid->resize(700, 300);
    m_grid->show();
    QVERIFY(QTest::qWaitForWindowActive(m_grid.get()));
}

void TestDBGrid::cleanup()
{
    m_tester.reset();
    m_grid.reset();
    m_source.reset();
    m_table.reset();
    m_dir.reset();
    const auto records = MessageBoxSeam::takeRecords();
    for (const auto &record : records)
        QVERIFY2(!record.unexpected, qPrintable(record.text));
    MessageBoxSeam::reset();
    m_application.reset();
}

QPoint TestDBGrid::cellCentre(int row, int column) const
{
    return m_grid->visualRect(m_grid->model()->index(row, column)).center();
}

void TestDBGrid::showsRowsInTagOrderWithTitlesAndAlignment()
{
    m_table->setActive(true);
    QAbstractItemModel *model = m_grid->model();
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->columnCount(), 5);
    QStringList titles;
    for (int c = 0; c < model->columnCount(); ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Month", "Year", "Page", "Title", "KEY"}));
    QStringList keys;
    for (int r = 0; r < model->rowCount(); ++r)
        keys << model->index(r, 4).data().toString();
    QCOMPARE(keys, (QStringList{"20190105", "20190207", "20190312", "20190401"}));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("First"));
    QCOMPARE(model->index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    QCOMPARE(model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
             Qt::AlignLeft);
    // The title column's default width: 254 digits of the cell font and 4 pixels.
    const int digit = QFontMetrics(m_grid->font()).horizontalAdvance(QLatin1Char('0'));
    QCOMPARE(m_grid->horizontalHeader()->sectionSize(3), 254 * digit + 4);
    // The title is wider than two digits: the month column takes the title's width.
    QCOMPARE(m_grid->horizontalHeader()->sectionSize(0),
             QFontMetrics(m_grid->titleFont()).horizontalAdvance(QStringLiteral("Month")) + 4);
    QVERIFY(m_grid->horizontalScrollBar()->isVisible());
    QCOMPARE(m_grid->currentIndex(), model->index(0, 0));
}

void TestDBGrid::closedTableShowsTitlesAndNoRows()
{
    QCOMPARE(m_grid->model()->rowCount(), 0);
    QCOMPARE(m_grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Year"));
    m_table->setActive(true);
    QCOMPARE(m_grid->model()->rowCount(), 4);
    m_table->setActive(false);
    QCOMPARE(m_grid->model()->rowCount(), 0);
    QVERIFY(!m_grid->currentIndex().isValid());
}

void TestDBGrid::followsTheTableAndMovesIt()
{
    m_table->setActive(true);
    m_table->Next();
    m_table->Next();
    QCOMPARE(m_grid->currentIndex().row(), 2);

    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(3, 0));
    QCOMPARE(m_table->FieldByName(QStringLiteral("TITLE"))->AsString(), QStringLiteral("Fourth"));
    QTest::keyClick(m_grid.get(), Qt::Key_Up);
    QCOMPARE(m_table->FieldByName(QStringLiteral("TITLE"))->AsString(), QStringLiteral("Third"));
    QTest::keyClick(m_grid.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_table->FieldByName(QStringLiteral("TITLE"))->AsString(), QStringLiteral("First"));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
}

void TestDBGrid::columnExitRaisedOnlyWhenTheColumnChanges()
{
    m_table->setActive(true);
    QList<QPair<int, int>> raised; // (row, column) the grid stood on when the event came
    m_grid->setOnColExit([&](QObject *sender) {
        QCOMPARE(sender, m_grid.get());
        raised << qMakePair(m_grid->currentIndex().row(), m_grid->currentColumn());
    });
    QTest::keyClick(m_grid.get(), Qt::Key_Left);  // first column: no move
    QTest::keyClick(m_grid.get(), Qt::Key_Down);  // a row move
    QTest::keyClick(m_grid.get(), Qt::Key_Right); // column 0 -> 1
    QTest::keyClick(m_grid.get(), Qt::Key_Down);
    QTest::keyClick(m_grid.get(), Qt::Key_End);   // column 1 -> 4
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(0, 4)); // same column
    QCOMPARE(raised, (QList<QPair<int, int>>{{1, 0}, {2, 1}}));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 4));
}

void TestDBGrid::clickInAnotherRowAndColumnMovesTheRowFirst()
{
    m_table->setActive(true);
    QString titleSeen;
    m_grid->setOnColExit([&](QObject *) { titleSeen = m_table->FieldByName(QStringLiteral("TITLE"))->AsString(); });
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
    QCOMPARE(titleSeen, QStringLiteral("Third"));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(2, 1));
}

void TestDBGrid::failingColumnExitKeepsTheColumnAndShowsTheBox()
{
    m_table->setActive(true);
    m_grid->setOnColExit([](QObject *) { throw std::runtime_error("Record locked by another user."); });
    MessageBoxSeam::answerNext(ui::mrOk);
    MessageBoxSeam::answerNext(ui::mrOk);
    QTest::keyClick(m_grid.get(), Qt::Key_Right);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(1, 2));
    // The row move was made; the column move was not.
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(1, 0));
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].text, QStringLiteral("Record locked by another user."));
}

void TestDBGrid::columnExitIsNotReenteredByAMoveItCauses()
{
    m_table->setActive(true);
    int runs = 0;
    m_grid->setOnColExit([&](QObject *) {
        ++runs;
        m_grid->setCurrentIndex(m_grid->model()->index(0, 3));
    });
    QTest::keyClick(m_grid.get(), Qt::Key_Right);
    QCOMPARE(runs, 1);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 1));
}

void TestDBGrid::doubleClickIsReportedAnywhereInTheGrid()
{
    m_table->setActive(true);
    QSignalSpy spy(m_grid.get(), &ui::DBGrid::dblClick);
    QStringList titlesSeen;
    connect(m_grid.get(), &ui::DBGrid::dblClick, this,
            [&] { titlesSeen << m_table->FieldByName(QStringLiteral("TITLE"))->AsString(); });
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(1, 3));
    // The first press made the row current before the double-click was reported.
    QCOMPARE(titlesSeen, QStringList{QStringLiteral("Second")});
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, QPoint(10, m_grid->viewport()->height() - 5));
    QTest::mouseDClick(m_grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseDClick(m_grid->verticalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseDClick(m_grid->viewport(), Qt::RightButton, {}, cellCentre(0, 3));
    QCOMPARE(spy.count(), 4);
}

void TestDBGrid::indicatorClickMovesTheRowOnly()
{
    m_table->setActive(true);
    int raised = 0;
    m_grid->setOnColExit([&](QObject *) { ++raised; });
    QTest::keyClick(m_grid.get(), Qt::Key_End);
    QCOMPARE(raised, 1);
    const int y = m_grid->verticalHeader()->sectionViewportPosition(2) + 3;
    QTest::mouseClick(m_grid->verticalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, y));
    QCOMPARE(raised, 1);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(2, 4));
    QCOMPARE(m_table->FieldByName(QStringLiteral("TITLE"))->AsString(), QStringLiteral("Third"));
}

void TestDBGrid::titlesAreDraggedToResizeAndMoveColumns()
{
    m_table->setActive(true);
    QHeaderView *titles = m_grid->horizontalHeader();
    QWidget *area = titles->viewport();
    const int y = titles->height() / 2;
    const int width = titles->sectionSize(1);
    // Drag the border right of "Year" 30 pixels to the right.
    const int border = titles->sectionViewportPosition(1) + width - 1;
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(border, y));
    QTest::mouseMove(area, QPoint(border + 15, y));
    QTest::mouseMove(area, QPoint(border + 30, y));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(border + 30, y));
    QCOMPARE(titles->sectionSize(1), width + 30);
    // Drag "Month" onto "Page": it moves there; the current cell stays.
    const QPoint month(titles->sectionViewportPosition(0) + 10, y);
    const QPoint page(titles->sectionViewportPosition(2) + titles->sectionSize(2) - 3, y);
    QTest::mousePress(area, Qt::LeftButton, {}, month);
    QTest::mouseMove(area, month + QPoint(10, 0));
    QTest::mouseMove(area, page);
    QTest::mouseRelease(area, Qt::LeftButton, {}, page);
    QCOMPARE(titles->visualIndex(0), 2);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
}

QTEST_MAIN(TestDBGrid)
#include "TestDBGrid.moc"
