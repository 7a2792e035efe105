// SPDX-License-Identifier: MIT
// The data-aware grid over a real article table: rows and titles, following the table's current
// record both ways, the column-exit event and its failure, double-clicks everywhere, and editing
// in place driven by keys and the mouse, with what reaches the table file; a batch's rows taken as
// one insertion, and a large table's rows ending at its last real record; rows that bring the
// scroll bar painted in one pass; the lean painter of plain cells showing the style's pixels.
#include <DBGrid.h>
#include <DBGridModel.h>
#include <GridDelegate.h>
#include <PlainCellPainter.h>
#include <MessageBox.h>

#include "data/ArticleFiles.h"
#include "windows/GridScript.h"
#include "windows/PaintCount.h"
#include "windows/WindowTest.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// The position in this list is the logical column number the tests use: 0 is the month, 3 the
// title, 4 the key. The KEY entry has no title of its own, and the grid then shows the field's
// name, which showsRowsInTagOrderWithTitlesAndAlignment checks as "KEY".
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

// The options of a grid without editing (the results grid).
constexpr ui::GridOptions kBrowseOnly =
    ui::kDefaultGridOptions & ~(ui::dgEditing | ui::dgConfirmDelete);

// The titles of the live records of the table file, in the order they are stored.
QStringList storedTitles()
{
    // The titles come from the table file and not from m_table, so a change that is typed or
    // stored in the record but not yet posted does not show here. Tests use the difference between
    // this list and currentTitle() to tell a pending change from a posted one.
    QStringList titles;
    for (const std::string &title : testing_data::storedColumn("ART.DBF", "TITLE"))
        titles << QString::fromStdString(title);
    return titles;
}

// Stored order, to be kept in step with kArticles by hand. In tag order the same rows read First,
// Second, Third, Fourth, so row 0 of the grid is element 1 here: changing or deleting the grid's
// first row touches the second entry of the list.
const QStringList kStoredTitles = {"Third", "First", "Second", "Fourth"};

} // namespace

// Runs each case against a freshly written ART.DBF and a new grid. init() leaves the table closed,
// so a test can set options or handlers first and then open it with setActive(true); from there it
// drives the grid with keys and the mouse, or the table directly, and compares the grid, the
// table's current record and the file.
class TestDBGrid : public testing_windows::WindowTest {
    Q_OBJECT

private slots:
    // QTest calls init() and cleanup() around each test function and around each data row of one,
    // so no row sees the records, options or handlers of the row before it.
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

    void editorOpens_data();
    void editorOpens();
    void keySequences_data();
    void keySequences();
    void columnExitSeesTheTypedTextAndTheEditorCloses();
    void ctrlDelete_data();
    void ctrlDelete();
    void focusLeavingTheGrid_data();
    void focusLeavingTheGrid();
    void postByTheTableTakesThePendingText();
    void indicatorMarksBrowseEditAndInsert();
    void wheelAndScrollBarMoveTheCurrentRow();
    void optionsWithoutTitlesIndicatorAndLines();

    void batchRowsArriveAsOneInsertion();
    void batchEndedAfterAFailureLeavesTheGridWithTheTable();
    void largeTableRowsEndAtTheLastRealRecord();
    void windowOverALargerTableMovesAsTheWholeTable_data();
    void windowOverALargerTableMovesAsTheWholeTable();
    void refreshAfterAPassRepaintsRowsOnlyWhenTheyChanged();
    void rowsThatBringTheScrollBarArePaintedOnce();
    void indicatorRepaintsOnlyWhenItsMarkChanges();
    void plainCellPainterShowsTheStylesPixels_data();
    void plainCellPainterShowsTheStylesPixels();

private:
    // The result is in viewport coordinates, so clicks made with it have to be sent to the grid's
    // viewport and not to the grid. Row and column are the model's, also after columns were moved
    // on the screen.
    QPoint cellCentre(int row, int column) const;
    QString currentTitle() const { return m_table->FieldByName(QStringLiteral("TITLE"))->AsString(); }
    // The table without records (the file is emptied and the table reopened).
    void emptyTheTable();

    // The order of these members matters: the source is built on the table's raw pointer and the
    // grid uses the source, so the later ones have to go first. cleanup() keeps to that order, and
    // the members' own destruction, which runs from the last to the first, agrees with it.
    std::unique_ptr<data::Table> m_table;
    std::unique_ptr<data::DataSource> m_source;
    std::unique_ptr<QWidget> m_window; // the grid and another control to take the focus
    // Both raw pointers are children of m_window, which deletes them.
    ui::DBGrid *m_grid = nullptr;
    QLineEdit *m_other = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestDBGrid::init()
{
    // The table file is written before any test opens the table on it; the table object made here
    // stays closed.
    WindowTest::init();
    testing_data::writeArticles("ART.DBF", kArticles);
    m_table = std::make_unique<data::Table>(QStringLiteral("ArticleTable"), QStringLiteral("ART.DBF"),
                                            QStringLiteral("KEY"));
    testing_data::addArticleFields(*m_table);
    m_source = std::make_unique<data::DataSource>(m_table.get());
    m_window = std::make_unique<QWidget>();
    m_grid = new ui::DBGrid(m_window.get());
    // Columns and source are set while the table is closed. The grid therefore has its titles
    // before it has rows, a state closedTableShowsTitlesAndNoRows looks at before it opens the
    // table.
    m_grid->setColumns(kColumns);
    m_grid->setDataSource(m_source.get());
    m_grid->setGeometry(0, 0, 700, 300);
    m_other = new QLineEdit(m_window.get());
    // Placed under the grid, which ends at 300, so that neither covers the other.
    m_other->setGeometry(0, 310, 200, 24);
    // Watches the model during the whole test and checks its answers and change signals against
    // each other as rows come and go. In QtTest mode an inconsistency is reported as a failure of
    // the running test, even when the test's own comparisons hold.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_grid->gridModel(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_window->resize(700, 340);
    m_window->show();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks and the in-place editor tests depend on this wait. The grid gets the focus
    // after it, as the starting point of the key scripts.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_grid->setFocus();
}

void TestDBGrid::cleanup()
{
    // The tester refers to the grid's model, so it goes before the window that owns the grid. The
    // window goes before the source, and the source before the table it was built on. m_grid is
    // just cleared, because the window has deleted the grid by then.
    m_tester.reset();
    m_window.reset();
    m_grid = nullptr;
    m_source.reset();
    m_table.reset();
    WindowTest::cleanup();
}

QPoint TestDBGrid::cellCentre(int row, int column) const
{
    return m_grid->visualRect(m_grid->model()->index(row, column)).center();
}

void TestDBGrid::emptyTheTable()
{
    // The table is closed while its file is replaced, so that opening it again reads the empty
    // file. A failing comparison in this helper returns from the helper and not from the test that
    // called it.
    m_table->setActive(false);
    testing_data::writeArticles("ART.DBF", {});
    m_table->setActive(true);
    // With editing allowed the grid shows one empty new row, where typing lands.
    QCOMPARE(m_grid->model()->rowCount(), (m_grid->options() & ui::dgEditing) ? 1 : 0);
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
    // Stored order is 0312, 0105, 0207, 0401 by month and day; the rows come as 0105, 0207, 0312,
    // 0401, which shows that the tag and not the record number sets the order.
    QCOMPARE(keys, (QStringList{"20190105", "20190207", "20190312", "20190401"}));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("First"));
    // The role's value may also carry a vertical flag, so the mask leaves the horizontal part for
    // the comparison: the month is centred, the title is at the left.
    QCOMPARE(model->index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    QCOMPARE(model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
             Qt::AlignLeft);
    // The title column's default width: 254 digits of the cell font and 4 pixels.
    const int digit = QFontMetrics(m_grid->font()).horizontalAdvance(QLatin1Char('0'));
    // With a digit 7 pixels wide, for example, this is 254 * 7 + 4 = 1782 pixels. That is far more
    // than the 700 pixels of the grid, which is why the horizontal scroll bar is expected below.
    QCOMPARE(m_grid->horizontalHeader()->sectionSize(3), 254 * digit + 4);
    // The title is wider than two digits: the month column takes the title's width.
    QCOMPARE(m_grid->horizontalHeader()->sectionSize(0),
             QFontMetrics(m_grid->titleFont()).horizontalAdvance(QStringLiteral("Month")) + 4);
    QVERIFY(m_grid->horizontalScrollBar()->isVisible());
    // Opening the table is enough to give the grid a current cell; nothing was clicked or pressed
    // before this.
    QCOMPARE(m_grid->currentIndex(), model->index(0, 0));
    QVERIFY(model->flags(model->index(0, 3)) & Qt::ItemIsEditable);
}

void TestDBGrid::closedTableShowsTitlesAndNoRows()
{
    QCOMPARE(m_grid->model()->rowCount(), 0);
    QCOMPARE(m_grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Year"));
    int raised = 0;
    m_grid->setOnColExit([&](QObject *) { ++raised; });
    // Nothing to move on a closed table; Tab stays in the grid.
    grid_script::run(m_grid, "Right Tab 'X' Down Ins");
    QCOMPARE(raised, 0);
    QCOMPARE(QApplication::focusWidget(), m_grid);
    // The same grid follows the table through opening and closing again, without the source being
    // set anew. After the close no current cell may remain, since there is no row it could stand
    // on.
    m_table->setActive(true);
    QCOMPARE(m_grid->model()->rowCount(), 4);
    m_table->setActive(false);
    QCOMPARE(m_grid->model()->rowCount(), 0);
    QVERIFY(!m_grid->currentIndex().isValid());
}

void TestDBGrid::followsTheTableAndMovesIt()
{
    m_table->setActive(true);
    // The first half goes from the table to the grid: two steps from row 0 put the grid on row 2.
    // The second half goes the other way, where a click on row 3, Up and Ctrl+Home each have to
    // move the table's record too.
    m_table->Next();
    m_table->Next();
    QCOMPARE(m_grid->currentIndex().row(), 2);

    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(3, 0));
    QCOMPARE(currentTitle(), QStringLiteral("Fourth"));
    QTest::keyClick(m_grid, Qt::Key_Up);
    QCOMPARE(currentTitle(), QStringLiteral("Third"));
    QTest::keyClick(m_grid, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(currentTitle(), QStringLiteral("First"));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
}

void TestDBGrid::columnExitRaisedOnlyWhenTheColumnChanges()
{
    m_table->setActive(true);
    // The pair is read inside the handler, so it shows where the grid stands while the event runs:
    // on the column being left, with a row move of the same action already made.
    QList<QPair<int, int>> raised; // (row, column) the grid stood on when the event came
    m_grid->setOnColExit([&](QObject *sender) {
        QCOMPARE(sender, m_grid);
        raised << qMakePair(m_grid->currentIndex().row(), m_grid->currentColumn());
    });
    QTest::keyClick(m_grid, Qt::Key_Left);  // first column: no move
    QTest::keyClick(m_grid, Qt::Key_Down);  // a row move
    QTest::keyClick(m_grid, Qt::Key_Right); // column 0 -> 1
    QTest::keyClick(m_grid, Qt::Key_Down);
    QTest::keyClick(m_grid, Qt::Key_End);   // column 1 -> 4
    QTest::keyClick(m_grid, Qt::Key_Right); // last column: no move
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(0, 4)); // same column
    QTest::mouseClick(m_grid->viewport(), Qt::RightButton, {}, cellCentre(0, 2)); // any button
    QTest::keyClick(m_grid, Qt::Key_Left, Qt::ControlModifier); // column 2 -> 0
    // Traced: Down goes to row 1, Right leaves column 0 there: {1,0}. Down goes to row 2, End
    // leaves column 1: {2,1}. The click in column 4 changes just the row, to 0. The right click
    // leaves column 4: {0,4}. Ctrl+Left leaves column 2: {0,2}. The key presses that cannot move
    // the column add no pair.
    QCOMPARE(raised, (QList<QPair<int, int>>{{1, 0}, {2, 1}, {0, 4}, {0, 2}}));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
}

void TestDBGrid::clickInAnotherRowAndColumnMovesTheRowFirst()
{
    m_table->setActive(true);
    QString titleSeen;
    // The grid starts on (0,0), so a handler that ran before the row move would see "First".
    // Seeing "Third" proves that the table already stands on the clicked row when the column exit
    // is raised.
    m_grid->setOnColExit([&](QObject *) { titleSeen = currentTitle(); });
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
    QCOMPARE(titleSeen, QStringLiteral("Third"));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(2, 1));
    QVERIFY(!m_grid->editorMode());
}

void TestDBGrid::failingColumnExitKeepsTheColumnAndShowsTheBox()
{
    m_table->setActive(true);
    // The exception must not get out of the grid's event handling: it is turned into a message box
    // and the column move is given up. Two failing moves follow, one by key and one by mouse, so
    // two answers are queued before either is made.
    m_grid->setOnColExit([](QObject *) { throw std::runtime_error("Record locked by another user."); });
    MessageBoxSeam::answerNext(ui::mrOk);
    MessageBoxSeam::answerNext(ui::mrOk);
    QTest::keyClick(m_grid, Qt::Key_Right);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(1, 2));
    // The row move was made; the column move was not.
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(1, 0));
    // One record for each failing move. The texts of the first are compared, to show that the
    // exception's message reaches the user unchanged.
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].text, QStringLiteral("Record locked by another user."));
}

void TestDBGrid::columnExitIsNotReenteredByAMoveItCauses()
{
    m_table->setActive(true);
    int runs = 0;
    // Both calls in the handler change the column and would raise the event again. The count of 1
    // shows that moves made during a column exit raise none.
    m_grid->setOnColExit([&](QObject *) {
        ++runs;
        m_grid->setCurrentIndex(m_grid->model()->index(0, 3));
        QTest::keyClick(m_grid, Qt::Key_Tab);
    });
    QTest::keyClick(m_grid, Qt::Key_Right);
    QCOMPARE(runs, 1);
    // The Right key that caused the event still has its way: the grid ends on its target, column
    // 1, and not on column 3, where the handler had put it, nor on the column after that.
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 1));
}

void TestDBGrid::doubleClickIsReportedAnywhereInTheGrid()
{
    m_table->setActive(true);
    QSignalSpy spy(m_grid, &ui::DBGrid::dblClick);
    QStringList titlesSeen;
    // The current title is noted at the moment of the report, so the list tells which record a
    // handler would work on, while the spy just counts.
    connect(m_grid, &ui::DBGrid::dblClick, this, [&] { titlesSeen << currentTitle(); });
    // A double-click as software makes it (no first press): the press is made first.
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(1, 3));
    // As the platform delivers one: the first press made the row current before the report.
    grid_script::run(m_grid, "dclick:2,3");
    QCOMPARE(titlesSeen, (QStringList{"Second", "Third"}));
    // Two reports have come so far. Four more places and ways are tried: the area near the bottom
    // of the viewport, the titles, the indicator and the right button. Three of the four add a
    // report, which gives 5.
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, QPoint(10, m_grid->viewport()->height() - 5));
    QTest::mouseDClick(m_grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseDClick(m_grid->verticalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    // This press falls in row 0, column 3. The last part of the test needs that cell to be the
    // current one, because a first press on another cell moves there and opens no editor.
    QTest::mouseDClick(m_grid->viewport(), Qt::RightButton, {}, cellCentre(0, 3));
    QCOMPARE(spy.count(), 5);
    // The first press on the current cell opens the editor; the second press lands in it.
    grid_script::run(m_grid, "dclick:0,3");
    QVERIFY(m_grid->editorMode());
    QCOMPARE(spy.count(), 6);
}

void TestDBGrid::indicatorClickMovesTheRowOnly()
{
    m_table->setActive(true);
    int raised = 0;
    m_grid->setOnColExit([&](QObject *) { ++raised; });
    QTest::keyClick(m_grid, Qt::Key_End);
    QCOMPARE(raised, 1);
    // A point 3 pixels below the top of row 2, in the coordinates of the indicator's viewport.
    const int y = m_grid->verticalHeader()->sectionViewportPosition(2) + 3;
    QTest::mouseClick(m_grid->verticalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, y));
    QCOMPARE(raised, 1);
    // End had put the grid in column 4 and raised the one exit counted. The click on the indicator
    // changes the row to 2 and leaves the column, so the count stays at 1.
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(2, 4));
    QCOMPARE(currentTitle(), QStringLiteral("Third"));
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
    // The press is on the last pixel of the "Year" title, close enough to the border for the
    // header to take it as a resize; further inside the title the same drag would move the column.
    // The width grows by the distance from press to release, 30 pixels.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(border, y));
    QTest::mouseMove(area, QPoint(border + 15, y));
    QTest::mouseMove(area, QPoint(border + 30, y));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(border + 30, y));
    QCOMPARE(titles->sectionSize(1), width + 30);
    // Drag "Month" onto "Page": it moves there; the current cell stays.
    const QPoint month(titles->sectionViewportPosition(0) + 10, y);
    // Three pixels before the right end of "Page", well past its middle, so the dragged title
    // lands behind it: the order 0, 1, 2 becomes 1, 2, 0.
    const QPoint page(titles->sectionViewportPosition(2) + titles->sectionSize(2) - 3, y);
    QTest::mousePress(area, Qt::LeftButton, {}, month);
    // A short first step starts the drag; the second carries the title to its target.
    QTest::mouseMove(area, month + QPoint(10, 0));
    QTest::mouseMove(area, page);
    QTest::mouseRelease(area, Qt::LeftButton, {}, page);
    QCOMPARE(titles->visualIndex(0), 2);
    // Model indexes use logical columns, so the current cell is still (0,0) although its column is
    // now the third on the screen.
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
    // Moves between columns follow the order on the screen: Year, Page, Month, Title, KEY.
    QList<int> columns;
    m_grid->setOnColExit([&](QObject *) { columns << m_grid->currentColumn(); });
    grid_script::run(m_grid, "Home Right Tab");
    // Home goes to the first column on the screen, logical 1, and leaves 0. Right leaves 1 for 2,
    // and Tab leaves 2 for the third on the screen, logical 0, where the grid ends.
    QCOMPARE(columns, (QList<int>{0, 1, 2}));
    QCOMPARE(m_grid->currentColumn(), 0);
}

void TestDBGrid::editorOpens_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");     // in the editor
    QTest::addColumn<QString>("selected"); // the editor's selected text
    QTest::addColumn<int>("state");
    // The title cell of the first row holds "First".
    QTest::newRow("typed character replaces the text") << false << "End Left 'Q'" << "Q" << "" << int(data::dsEdit);
    QTest::newRow("Backspace empties it") << false << "End Left BkSp" << "" << "" << int(data::dsEdit);
    // Opening the editor does not begin a change: after Enter, F2 or a second click the text is
    // selected and the table is still in browse state. The rows above, where a character or
    // Backspace was typed, expect the edit state.
    QTest::newRow("Enter") << false << "End Left Enter" << "First" << "First" << int(data::dsBrowse);
    QTest::newRow("F2") << false << "End Left F2" << "First" << "First" << int(data::dsBrowse);
    QTest::newRow("second click") << false << "click:0,3 click:0,3" << "First" << "First" << int(data::dsBrowse);
    // End leads to the KEY column. Of the 14 letters typed the first 10 are kept, the size of that
    // field.
    QTest::newRow("at most the field's size") << false << "End 'ABCDEFGHIJKLMN'" << "ABCDEFGHIJ" << ""
                                              << int(data::dsEdit);
    // The empty table shows one blank row with the cursor in column 0. The digit starts a new
    // record, so the state is insert and not edit.
    QTest::newRow("typing into an empty table inserts") << true << "'7'" << "7" << "" << int(data::dsInsert);
}

void TestDBGrid::editorOpens()
{
    QFETCH(bool, empty);
    QFETCH(QString, script);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, state);
    m_table->setActive(true);
    // The table is opened first and emptied after, because emptyTheTable() closes it, replaces the
    // file and opens it again.
    if (empty)
        emptyTheTable();
    grid_script::run(m_grid, script);
    QVERIFY(m_grid->editorMode());
    QLineEdit *editor = m_grid->inplaceEditor();
    QCOMPARE(QApplication::focusWidget(), editor);
    QCOMPARE(editor->text(), text);
    QCOMPARE(editor->selectedText(), selected);
    // The limit comes from the field of the current column, so an editor that is used for several
    // columns has to take a new limit each time it opens.
    QCOMPARE(editor->maxLength(), m_grid->columnField(m_grid->currentColumn())->Size());
    QCOMPARE(int(m_table->State()), state);
    // A first click on another cell opens none.
    m_table->Cancel();
    // The scripts end in column 0, 3 or 4, so cell (0,1) is a different one in each row of data
    // and the click just moves there.
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    QVERIFY(!m_grid->editorMode());
}

// Each row names a key script and the full state expected after it: file, table state, number of
// rows, current cell, record, column exits and editor. The grid starts on row 0, column 0, so the
// number of exits counts the column changes of the script from there.
void TestDBGrid::keySequences_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("stored"); // titles in the table file, in stored order
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("rows");           // rows the grid shows
    QTest::addColumn<int>("row");            // the current row and column
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");      // the current record's title
    QTest::addColumn<int>("exits");          // column-exit events raised
    QTest::addColumn<bool>("editor");        // an editor open at the end

    const QStringList same = kStoredTitles;
    const int browse = data::dsBrowse;
    const int edit = data::dsEdit;
    const int insert = data::dsInsert;
    // Three times Right gives 3 exits and column 3. 'X' replaces "First", and Down posts it: the
    // file has "X" as its second stored record, and the grid stands on row 1, "Second".
    QTest::newRow("typed text is posted by Down")
        << true << "Right Right Right 'X' Down" << QStringList{"Third", "X", "Second", "Fourth"} << browse << 4 << 1
        << 3 << "Second" << 3 << false;
    // Enter moves the text from the editor to the record, so the current title is "X" and the
    // state is edit, while the file still has "First".
    QTest::newRow("Enter stores the text without posting")
        << true << "Right Right Right 'X' Enter" << same << edit << 4 << 0 << 3 << "X" << 3 << false;
    QTest::newRow("Esc drops the typed text first")
        << true << "Right Right Right 'X' Enter 'Y' Esc" << same << edit << 4 << 0 << 3 << "X" << 3 << false;
    // The two levels of undo: the first Esc drops the 'Y' still in the editor and keeps the "X" in
    // the record, the second cancels the record's change and brings "First" back.
    QTest::newRow("a second Esc drops the row's change")
        << true << "Right Right Right 'X' Enter 'Y' Esc Esc" << same << browse << 4 << 0 << 3 << "First" << 3
        << false;
    // Ctrl+End goes to row 3; Down adds a blank row 4, which makes 5 rows. The file keeps its 4
    // records, as nothing is posted.
    QTest::newRow("Down on the last row appends")
        << true << "Ctrl+End Down" << same << insert << 5 << 4 << 0 << "" << 0 << false;
    // An appended row without any input is not posted and is not followed by another: a second
    // Down leaves the same 5 rows and the same current row.
    QTest::newRow("Down on an untouched appended row does nothing")
        << true << "Ctrl+End Down Down" << same << insert << 5 << 4 << 0 << "" << 0 << false;
    QTest::newRow("Up drops an untouched appended row")
        << true << "Ctrl+End Down Up" << same << browse << 4 << 3 << 0 << "Fourth" << 0 << false;
    // Down goes to row 1 and Ins opens a blank row there. The next Down removes the blank row, so
    // "Second" is at row 1 again and is the current record, not the one after it.
    QTest::newRow("Insert then Down drops the new row")
        << true << "Down Ins Down" << same << browse << 4 << 1 << 0 << "Second" << 0 << false;
    QTest::newRow("Insert then Up drops the new row and moves up")
        << true << "Down Ins Up" << same << browse << 4 << 0 << 0 << "First" << 0 << false;
    QTest::newRow("Esc drops an untouched new row")
        << true << "Down Ins Esc" << same << browse << 4 << 1 << 0 << "Second" << 0 << false;
    // 'Z' is typed in the month column, so the posted record has an empty title, the fifth entry
    // of the list. With that record and the new blank one the grid shows 4 + 1 + 1 = 6 rows and
    // stands on row 5.
    QTest::newRow("a typed appended row is posted by Down, which appends again")
        << true << "Ctrl+End Down 'Z' Down" << QStringList{"Third", "First", "Second", "Fourth", ""} << insert << 6
        << 5 << 0 << "" << 0 << false;
    // Four Tabs reach column 4 and the fifth wraps to column 0 of row 1. The wrap changes the
    // column too, so it counts as the fifth exit.
    QTest::newRow("Tab wraps to the next row")
        << true << "Tab Tab Tab Tab Tab" << same << browse << 4 << 1 << 0 << "Second" << 5 << false;
    QTest::newRow("Shift+Tab wraps to the previous row")
        << true << "Down Shift+Tab" << same << browse << 4 << 0 << 4 << "First" << 1 << false;
    // End leaves column 0 and Tab leaves column 4: 2 exits. There is no next row to wrap to, so
    // one is appended, as Down would do.
    QTest::newRow("Tab on the last cell of the last row appends")
        << true << "Ctrl+End End Tab" << same << insert << 5 << 4 << 0 << "" << 2 << false;
    // End and Left give the 2 exits before F2. The keys after it belong to the open editor, so
    // neither the count nor the cell changes.
    QTest::newRow("arrows move the caret in an open editor")
        << true << "End Left F2 Left Home Right End Ctrl+Left Ctrl+Right" << same << browse << 4 << 0 << 3 << "First"
        << 2 << true;
    QTest::newRow("page and Ctrl keys move rows only")
        << true << "Right Ctrl+End Ctrl+Home PgDn Ctrl+Up" << same << browse << 4 << 0 << 1 << "First" << 1 << false;
    QTest::newRow("without editing: typing, Enter, F2 and Insert do nothing")
        << false << "End Left 'X' Enter F2 Ins BkSp" << same << browse << 4 << 0 << 3 << "First" << 2 << false;
    QTest::newRow("without editing: Down on the last row appends nothing")
        << false << "Ctrl+End Down" << same << browse << 4 << 3 << 0 << "Fourth" << 0 << false;
    // The counterpart of the case above that appends: the column wraps from 4 to 0 with the same 2
    // exits, but the row stays 3.
    QTest::newRow("without editing: Tab on the last cell wraps on the same row")
        << false << "Ctrl+End End Tab" << same << browse << 4 << 3 << 0 << "Fourth" << 2 << false;
}

void TestDBGrid::keySequences()
{
    QFETCH(bool, editing);
    QFETCH(QString, script);
    QFETCH(QStringList, stored);
    QFETCH(int, state);
    QFETCH(int, rows);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(int, exits);
    QFETCH(bool, editor);
    if (!editing)
        m_grid->setOptions(kBrowseOnly);
    m_table->setActive(true);
    int raised = 0;
    m_grid->setOnColExit([&](QObject *) { ++raised; });
    grid_script::run(m_grid, script);
    // The file is compared first and by itself, so a test tells apart what was posted and what is
    // just held in the table or the editor, which the state and the title below show.
    QCOMPARE(storedTitles(), stored);
    QCOMPARE(int(m_table->State()), state);
    QCOMPARE(m_grid->model()->rowCount(), rows);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(row, column));
    // The row is compared on both sides, the grid's current cell above and the table's record
    // here, since a key has to move the two together.
    QCOMPARE(int(m_table->currentRow()), row);
    QCOMPARE(currentTitle(), title);
    QCOMPARE(raised, exits);
    QCOMPARE(m_grid->editorMode(), editor);
    // Whatever the script did, the focus must be in the grid or in its editor, or the next key
    // would go elsewhere.
    QCOMPARE(QApplication::focusWidget() == m_grid || QApplication::focusWidget() == m_grid->inplaceEditor(), true);
}

void TestDBGrid::columnExitSeesTheTypedTextAndTheEditorCloses()
{
    m_table->setActive(true);
    QStringList seen;
    // The handler notes what code in a column exit would read from the record, with the table
    // state behind it. If an editor exists at that time, its text must have been handed over
    // already, so that storing it again later cannot overwrite what the handler sets.
    m_grid->setOnColExit([&](QObject *) {
        seen << currentTitle() + QLatin1Char('/') + QString::number(m_table->State());
        if (const QLineEdit *editor = m_grid->inplaceEditor())
            QVERIFY(!editor->isModified()); // the text is no longer pending
    });
    grid_script::run(m_grid, "End Left 'Yet' Left Left 'another' Tab");
    const QString browse = QString::number(data::dsBrowse);
    // End and Left exit without any typing: "First" in browse state, twice. 'Yet' then replaces
    // the title, two Lefts put the caret behind the 'Y', and 'another' goes in there:
    // "Yanotheret". Tab stores that in the record before it raises the third exit, now in edit
    // state.
    QCOMPARE(seen, (QStringList{"First/" + browse, "First/" + browse, "Yanotheret/" + QString::number(data::dsEdit)}));
    QVERIFY(!m_grid->editorMode());
    QCOMPARE(m_grid->currentColumn(), 4);
    QCOMPARE(QApplication::focusWidget(), m_grid);
    // The handler posted nothing: the change is still pending in the row.
    QCOMPARE(storedTitles(), kStoredTitles);
}

void TestDBGrid::ctrlDelete_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("key"); // pressed in the question box; 0: no box
    QTest::addColumn<QStringList>("stored");
    // Typed text pending in the open editor goes with the row.
    QTest::newRow("OK deletes") << true << false << "End Left 'Gone' Ctrl+Del" << int(Qt::Key_Return)
                                << QStringList{"Third", "Second", "Fourth"};
    // Esc in the question keeps the record and the file as they were. The checks of the row taking
    // the deleted one's place are skipped for this case, since the file still has all its titles.
    QTest::newRow("Cancel keeps the row") << true << false << "End Left 'Gone' Ctrl+Del" << int(Qt::Key_Escape)
                                          << kStoredTitles;
    // Nothing to delete, so no question is asked; a box here would show up as a record where none
    // is expected.
    QTest::newRow("empty table: no question") << true << true << "Ctrl+Del" << 0 << QStringList{};
    QTest::newRow("without confirmation: at once") << false << false << "End Left Ctrl+Del" << 0
                                                   << QStringList{"Third", "Second", "Fourth"};
}

void TestDBGrid::ctrlDelete()
{
    QFETCH(bool, confirm);
    QFETCH(bool, empty);
    QFETCH(QString, script);
    QFETCH(int, key);
    QFETCH(QStringList, stored);
    // kBrowseOnly clears dgConfirmDelete together with dgEditing, so this case also shows that
    // Ctrl+Del works in a grid without editing.
    if (!confirm)
        m_grid->setOptions(kBrowseOnly);
    m_table->setActive(true);
    if (empty)
        emptyTheTable();
    // Queued before the script runs, because the question comes up while the script's Ctrl+Del is
    // being handled and needs its answer then.
    if (key)
        MessageBoxSeam::pressKeyNext(key);
    grid_script::run(m_grid, script);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), key ? 1 : 0);
    if (key) {
        QCOMPARE(records[0].caption, QStringLiteral("Confirm"));
        QCOMPARE(records[0].text, QStringLiteral("Delete record?"));
        QCOMPARE(records[0].icon, ui::MessageIcon::Question);
        QCOMPARE(records[0].buttons, (QStringList{"OK", "Cancel"}));
        QCOMPARE(records[0].defaultButton, QStringLiteral("OK"));
        QCOMPARE(records[0].escapeButton, QStringLiteral("Cancel"));
        QVERIFY(records[0].shown);
    }
    QCOMPARE(storedTitles(), stored);
    // An empty table shows the empty new row where editing is allowed.
    const bool emptyRow = stored.isEmpty() && (m_grid->options() & ui::dgEditing);
    // The count of rows follows from the file, with one exception: an empty table in a grid with
    // editing shows a blank row that no record stands behind.
    QCOMPARE(m_grid->model()->rowCount(), emptyRow ? 1 : int(stored.size()));
    // True when a record was really deleted, 3 titles left of 4. The deleted row was row 0,
    // "First", so "Second" moves up into its place and becomes the current record.
    if (!stored.isEmpty() && stored.size() < kStoredTitles.size()) {
        QVERIFY(!m_grid->editorMode());
        QCOMPARE(int(m_table->State()), int(data::dsBrowse));
        QCOMPARE(currentTitle(), QStringLiteral("Second")); // the row now in its place
    }
}

void TestDBGrid::focusLeavingTheGrid_data()
{
    QTest::addColumn<bool>("cancelOnExit");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("month"); // the current record's MO
    // The blank row goes when the focus does, so the table is back to 4 rows in browse state and
    // stands on "First", whose month is "01".
    QTest::newRow("an untouched new row is dropped") << true << "Ins" << int(data::dsBrowse) << 4 << "01";
    // A single typed character makes the new row worth keeping: "9" moves from the editor to the
    // record, but the record stays unposted, so 5 rows show and the file has 4.
    QTest::newRow("typed text is stored, not posted") << true << "Ins '9'" << int(data::dsInsert) << 5 << "9";
    QTest::newRow("without the option the new row stays") << false << "Ins" << int(data::dsInsert) << 5 << "";
}

void TestDBGrid::focusLeavingTheGrid()
{
    QFETCH(bool, cancelOnExit);
    QFETCH(QString, script);
    QFETCH(int, state);
    QFETCH(int, rows);
    QFETCH(QString, month);
    // Options are changed before the table is opened. Just dgCancelOnExit is taken out, so the
    // rest of the grid behaves as in the other cases.
    if (!cancelOnExit)
        m_grid->setOptions(ui::kDefaultGridOptions & ~ui::dgCancelOnExit);
    m_table->setActive(true);
    grid_script::run(m_grid, script);
    m_other->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), m_other);
    QCOMPARE(int(m_table->State()), state);
    QCOMPARE(m_grid->model()->rowCount(), rows);
    QCOMPARE(m_table->FieldByName(QStringLiteral("MO"))->AsString(), month);
    QCOMPARE(storedTitles(), kStoredTitles);
    // A box taking the focus is not the focus leaving the grid.
    m_grid->setFocus();
    grid_script::run(m_grid, "Ins");
    MessageBoxSeam::pressKeyNext(Qt::Key_Return);
    ui::ShowMessage(QStringLiteral("A box"));
    // The focus comes back through the event loop after the box has closed, so the check is
    // repeated until it holds.
    QTRY_COMPARE(QApplication::focusWidget(), m_grid);
    QCOMPARE(int(m_table->State()), int(data::dsInsert));
}

void TestDBGrid::postByTheTableTakesThePendingText()
{
    m_table->setActive(true);
    grid_script::run(m_grid, "End Left 'Pending'");
    QVERIFY(m_grid->inplaceEditor()->isModified());
    // Posted from outside the grid, without any key to close the editor. The text is still just in
    // the editor, so the table's Post has to fetch it through the grid before it writes, or
    // "First" would stay in the file.
    m_table->Post();
    QCOMPARE(storedTitles(), (QStringList{"Third", "Pending", "Second", "Fourth"}));
    QCOMPARE(int(m_table->State()), int(data::dsBrowse));
}

void TestDBGrid::indicatorMarksBrowseEditAndInsert()
{
    m_table->setActive(true);
    QWidget *indicator = m_grid->verticalHeader()->viewport();
    const int rowHeight = m_grid->verticalHeader()->sectionSize(0);
    // Takes a picture of the indicator beside row 0. The current row stays 0 through the whole
    // script, so the pictures can differ by the state's mark alone.
    auto mark = [&] { return indicator->grab(QRect(0, 0, indicator->width(), rowHeight)).toImage(); };
    const QImage browse = mark();
    grid_script::run(m_grid, "End Left 'X'");
    const QImage edit = mark();
    // The first Esc drops the typed 'X', the second any change of the record; after them Ins opens
    // a new row at the same place.
    grid_script::run(m_grid, "Esc Esc Ins");
    const QImage insert = mark();
    QVERIFY(browse != edit);
    QVERIFY(edit != insert);
    QVERIFY(insert != browse);
    grid_script::run(m_grid, "Esc");
    // Back in browse state the picture equals the first one, which shows that the differences
    // above come from the state and not from painting the mark twice.
    QCOMPARE(mark(), browse);
}

void TestDBGrid::wheelAndScrollBarMoveTheCurrentRow()
{
    // Height for the titles, the horizontal scroll bar and two rows. With four records the rows do
    // not fit, which gives the vertical bar the range the second half needs.
    m_grid->resize(700, m_grid->horizontalHeader()->height() + m_grid->horizontalScrollBar()->sizeHint().height() +
                            2 * m_grid->verticalHeader()->defaultSectionSize());
    m_table->setActive(true);
    int raised = 0;
    m_grid->setOnColExit([&](QObject *) { ++raised; });
    // A delta of 120 is one notch of a wheel; negative values turn it down, towards later rows.
    auto wheel = [&](int delta) {
        const QPointF at = cellCentre(0, 1);
        QWheelEvent event(at, m_grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_grid->viewport(), &event);
    };
    grid_script::run(m_grid, "End Left 'Wheeled'");
    wheel(-120); // a notch down leaves the row, which is posted
    QCOMPARE(m_table->currentRow(), 1);
    QCOMPARE(storedTitles(), (QStringList{"Third", "Wheeled", "Second", "Fourth"}));
    // Half a notch moves nothing but is remembered: the second half completes a notch and takes
    // the grid from row 1 to row 2. The 240 after that is two notches up, back to row 0.
    wheel(-60);
    QCOMPARE(m_table->currentRow(), 1);
    wheel(-60);
    QCOMPARE(m_table->currentRow(), 2);
    wheel(240);
    QCOMPARE(m_table->currentRow(), 0);

    QScrollBar *bar = m_grid->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The scroll bar moves the current record and not just the view. That move may come after the
    // action has returned, so the comparisons after each action wait for it.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QTRY_COMPARE(m_table->currentRow(), 1);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QTRY_COMPARE(m_table->currentRow(), 3);
    QVERIFY(m_grid->visualRect(m_grid->currentIndex()).intersects(m_grid->viewport()->rect()));
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QTRY_VERIFY(m_table->currentRow() < 3);
    // Neither the wheel nor the bar changed the column, so the count is still the 2 of the key
    // script and the column is still 3.
    QCOMPARE(raised, 2); // End and Left only
    QCOMPARE(m_grid->currentColumn(), 3);
}

void TestDBGrid::optionsWithoutTitlesIndicatorAndLines()
{
    // These two options replace the whole set, so titles, indicator, column lines, column resizing
    // and Tab handling are off together. Row lines alone do not turn on the table view's own grid,
    // which would draw lines both ways.
    m_grid->setOptions(ui::dgEditing | ui::dgRowLines);
    m_table->setActive(true);
    QVERIFY(m_grid->horizontalHeader()->isHidden());
    QVERIFY(m_grid->verticalHeader()->isHidden());
    QVERIFY(!m_grid->showGrid());
    QCOMPARE(m_grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QVERIFY(!m_grid->horizontalHeader()->sectionsMovable());
    // Without dgTabs, Tab leaves the grid.
    QTest::keyClick(m_grid, Qt::Key_Tab);
    // Tab is then the ordinary change of focus, and the line edit is the next control in the
    // window.
    QCOMPARE(QApplication::focusWidget(), m_other);
    // Setting the defaults again on the open grid brings the hidden parts back, so the options are
    // not fixed at creation.
    m_grid->setOptions(ui::kDefaultGridOptions);
    QVERIFY(m_grid->horizontalHeader()->isVisibleTo(m_window.get()));
    QVERIFY(m_grid->showGrid());
}

void TestDBGrid::batchRowsArriveAsOneInsertion()
{
    m_table->setActive(true);
    QAbstractItemModel *model = m_grid->model();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    m_table->beginBatch();
    // The three keys sort behind 20190401, so the new rows stand together at the end and can be
    // told to the view as one range.
    for (const char *key : {"20200101", "20200202", "20200303"}) {
        m_table->Append();
        m_table->FieldValues["KEY"] = key;
        m_table->FieldValues["TITLE"] = QStringLiteral("Batch %1").arg(QLatin1String(key));
        m_table->Post();
    }
    // During the batch the model is silent and still answers with the 4 rows it had, although
    // three records have been posted. The views therefore see a model that agrees with its signals
    // until the batch ends.
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model->rowCount(), 4);
    m_table->endBatch();
    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row: 4 to 6, behind the old
    // rows 0 to 3, which makes 7.
    QCOMPARE(inserted.at(0).at(1).toInt(), 4);
    QCOMPARE(inserted.at(0).at(2).toInt(), 6);
    QCOMPARE(model->rowCount(), 7);
    QCOMPARE(model->index(6, 3).data().toString(), QStringLiteral("Batch 20200303"));
    QCOMPARE(model->index(4, 4).data().toString(), QStringLiteral("20200101"));
    // The current record during the batch was the last one posted, so that is where grid and table
    // meet afterwards, with the row scrolled into view.
    QCOMPARE(m_grid->currentIndex().row(), 6);
    QCOMPARE(m_table->currentRow(), 6);
    QVERIFY(m_grid->visualRect(m_grid->currentIndex()).intersects(m_grid->viewport()->rect()));
}

void TestDBGrid::batchEndedAfterAFailureLeavesTheGridWithTheTable()
{
    std::vector<std::vector<std::string>> rows;
    for (const Article &a : kArticles)
        rows.push_back({a.mo, a.year, a.page, a.title, a.shortTitle, a.key, a.month});
    // The same articles are written again, this time with a KEY tag that refuses a key it already
    // has. The table is still closed here, so it opens on the new file.
    testing_data::writeTable("ART.DBF", testing_data::articleColumns(), rows, {{"KEY", "KEY", false, true}});
    m_table->setActive(true);
    QAbstractItemModel *model = m_grid->model();
    m_table->beginBatch();
    m_table->Append();
    m_table->FieldValues["KEY"] = "20200101";
    m_table->Post();
    m_table->Append();
    m_table->FieldValues["KEY"] = "20190105"; // the unique tag holds it already
    bool refused = false;
    // The refused Post throws and leaves the record pending. Only the start of the message is
    // compared; the rest may carry details of the record.
    try {
        m_table->Post();
    } catch (const std::exception &error) {
        refused = QString::fromUtf8(error.what()).startsWith(QStringLiteral("Key violation."));
    }
    QVERIFY(refused);
    // Even with one record posted and one refused, the model still shows the 4 rows from before
    // the batch.
    QCOMPARE(model->rowCount(), 4);
    m_table->endBatch();
    QCOMPARE(m_table->State(), data::dsInsert);
    // 4 old rows, 1 posted and 1 still pending make 6; the pending one is current, at row 5.
    // endBatch() does not drop it: that takes the Cancel below, which leaves 5 rows, the grid on
    // row 4 and 5 records in the file.
    QCOMPARE(model->rowCount(), 6);
    QCOMPARE(m_grid->currentIndex().row(), 5);
    QCOMPARE(model->index(4, 4).data().toString(), QStringLiteral("20200101"));
    m_table->Cancel();
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(m_grid->currentIndex().row(), 4);
    QCOMPARE(storedTitles().size(), 5);
}

void TestDBGrid::largeTableRowsEndAtTheLastRealRecord()
{
    constexpr int kRecords = 70000; // above the engine's eager limit of 65,536
    // The returned keys are those of the live records, so their number is the real count of rows
    // and the last of them is the last row's key.
    const std::vector<std::string> keys = testing_data::writeLargeTable("BIG.DBF", kRecords, 50);
    const int live = int(keys.size());
    data::Table big(QStringLiteral("BigTable"), QStringLiteral("BIG.DBF"), QStringLiteral("KEY"));
    testing_data::addLargeTableFields(big);
    data::DataSource source(&big);
    // The model holds every row the table counts (windowOverALargerTable... covers a window).
    m_grid->gridModel()->setWindowRows(2 * kRecords);
    // From here the grid uses a table and a source that are local to this test.
    m_grid->setDataSource(&source);
    QAbstractItemModel *model = m_grid->model();

    // Ctrl+End: the move past the real end stops at the last record, and the rows end there.
    big.setActive(true);
    // On opening, the model takes the table's count of 70,000, which includes deleted records. It
    // comes down to the live count once the end has been reached.
    QCOMPARE(model->rowCount(), kRecords);
    grid_script::run(m_grid, "Ctrl+End");
    QCOMPARE(model->rowCount(), live);
    QCOMPARE(m_grid->currentIndex().row(), live - 1);
    QCOMPARE(model->index(live - 1, 4).data().toString(), QString::fromStdString(keys.back()));
    QCOMPARE(big.currentRow(), qint64(live - 1));

    // Painting the end of the rows reads past the real end: the rows are corrected right after.
    big.setActive(false);
    // Opening the table again brings the first estimate back, so the correction can be watched a
    // second time, now caused by painting and not by a move.
    big.setActive(true);
    QCOMPARE(model->rowCount(), kRecords);
    // This scrolls the view without moving the current record. The repaint happens at once and
    // reads rows that do not exist; the row count may not change in the middle of it, so the
    // correction follows later and is waited for.
    m_grid->scrollToBottom();
    m_grid->viewport()->repaint();
    QTRY_COMPARE(model->rowCount(), live);
    // The correction must not take the current record along: nobody moved it, so both sides still
    // stand on row 0.
    QCOMPARE(big.currentRow(), 0);
    QCOMPARE(m_grid->currentIndex().row(), 0);
    // The local table and source end with this function while the grid lives on until cleanup(),
    // so the grid is first given back its own source.
    m_grid->setDataSource(m_source.get());
}

// A grid whose model holds a window of 16 rows over a table of 300 records (every 7th deleted,
// so the count is an estimate until the walk reaches the end) moves as a grid holding every row:
// after each step of a case both tables stand on the same row and both grids show its cell as
// the current one; the window never grows past its size, and the grid's own scroll bar stands
// for the whole table in place of the item view's.
void TestDBGrid::windowOverALargerTableMovesAsTheWholeTable_data()
{
    // A step may hold several keys. The two grids are compared after each step and not after each
    // key, so a case that needs a check in between puts its keys in separate steps.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("Ctrl+End, then back") << QStringList{"Ctrl+End", "Up", "Up", "Ctrl+Home", "Ctrl+End"};
    QTest::newRow("down across the window's end")
        << QStringList{"PgDn", "PgDn", "Down Down Down Down", "PgDn PgDn PgDn PgDn", "Up", "PgUp PgUp PgUp"};
    // What follows "bar:" is read by run() below: max, min, page+ and half are named there, and
    // line- is what remains, a single step up.
    QTest::newRow("the scroll bar")
        << QStringList{"bar:max", "bar:min", "bar:page+", "bar:page+", "bar:half", "bar:line-", "bar:max"};
    // A click names a row counted from the top row in view and a column, taken modulo 2 as there
    // are two: "1,3" is the second row in view, column 1. "wheel:-3" is three notches down.
    QTest::newRow("clicks and the wheel")
        << QStringList{"bar:half", "click:1,3", "wheel:-3", "wheel:2", "Ctrl+PgDn", "Ctrl+PgUp"};
}

void TestDBGrid::windowOverALargerTableMovesAsTheWholeTable()
{
    QFETCH(QStringList, steps);
    testing_data::writeLargeTable("WIN.DBF", 300, 7);
    // Holds one complete grid with its own table on the shared file. The members are destroyed
    // from the last to the first, so the window with the grid goes before the source and the table
    // it uses.
    struct Shown
    {
        std::unique_ptr<data::Table> table;
        std::unique_ptr<data::DataSource> source;
        std::unique_ptr<QWidget> window;
        ui::DBGrid *grid = nullptr;
    };
    const ui::ColumnLayout columns[] = {{"KEY", "Key"}, {"TITLE", "Title"}};
    // Builds both sides in the same way, so the size of the model's window is the one difference
    // between them. The size is set before the source, and the table is opened last, when the grid
    // has its final size on the screen.
    auto make = [&](int windowRows) {
        Shown shown;
        shown.table = std::make_unique<data::Table>(QStringLiteral("WinTable"), QStringLiteral("WIN.DBF"),
                                                    QStringLiteral("KEY"));
        testing_data::addLargeTableFields(*shown.table);
        shown.source = std::make_unique<data::DataSource>(shown.table.get());
        shown.window = std::make_unique<QWidget>();
        shown.grid = new ui::DBGrid(shown.window.get());
        shown.grid->setOptions(kBrowseOnly);
        shown.grid->setColumns(columns);
        shown.grid->gridModel()->setWindowRows(windowRows);
        shown.grid->setDataSource(shown.source.get());
        shown.grid->setGeometry(0, 0, 400, 200);
        shown.window->resize(400, 200);
        shown.window->show();
        shown.table->setActive(true);
        return shown;
    };
    // The default window size serves as the grid that holds the whole table; 16 rows are fewer
    // than the 300 records, so the second grid has to move its window.
    Shown whole = make(ui::DBGridModel::kWindowRows);
    Shown windowed = make(16);
    QTest::qWait(0);
    // A grid contains more than one vertical scroll bar, and which one shows depends on whether
    // the model holds the whole table. The visible one is what a user would drag, so the steps and
    // checks use that.
    auto rowBar = [](ui::DBGrid *grid) {
        for (QScrollBar *bar : grid->findChildren<QScrollBar *>())
            if (bar->orientation() == Qt::Vertical && bar->isVisibleTo(grid))
                return bar;
        return static_cast<QScrollBar *>(nullptr);
    };
    auto run = [&](Shown &shown, const QString &step) {
        // Looked up anew at each step, as a change of the row count may change which bar shows. A
        // failing check in here leaves just this lambda.
        QScrollBar *bar = rowBar(shown.grid);
        QVERIFY(bar);
        if (step.startsWith(QLatin1String("bar:"))) {
            const QString what = step.mid(4);
            if (what == QLatin1String("half")) {
                // Setting the position and then sending SliderMove follows what a drag of the
                // slider does, which a plain setValue() would not.
                bar->setSliderPosition(bar->maximum() / 2);
                bar->triggerAction(QAbstractSlider::SliderMove);
            } else {
                bar->triggerAction(what == QLatin1String("max")     ? QAbstractSlider::SliderToMaximum
                                   : what == QLatin1String("min")   ? QAbstractSlider::SliderToMinimum
                                   : what == QLatin1String("page+") ? QAbstractSlider::SliderPageStepAdd
                                                                    : QAbstractSlider::SliderSingleStepSub);
            }
            // Gives moves that the bar has put off until the event loop runs the chance to happen
            // before the grids are compared.
            QTest::qWait(0);
            QCoreApplication::processEvents();
        } else if (step.startsWith(QLatin1String("wheel:"))) {
            const QPointF at = shown.grid->viewport()->rect().center();
            QWheelEvent event(at, shown.grid->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, 120 * step.mid(6).toInt()), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(shown.grid->viewport(), &event);
        } else if (step.startsWith(QLatin1String("click:"))) {
            // A row in view, counted from the top row in view.
            const QStringList cell = step.mid(6).split(QLatin1Char(','));
            // The windowed grid has other model rows than the whole one for the same record, so a
            // click at a fixed model row would hit different records. Counting from the top row in
            // view hits the same one as long as both show the same part.
            const int row = shown.grid->rowAt(0) + cell[0].toInt();
            const QRect rect = shown.grid->visualRect(shown.grid->model()->index(row, cell[1].toInt() % 2));
            QTest::mouseClick(shown.grid->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            // There are two windows and one keyboard focus, so the window whose turn it is has to
            // become active before the keys are sent.
            shown.window->activateWindow();
            shown.grid->setFocus();
            QVERIFY(QTest::qWaitForWindowActive(shown.window.get()));
            grid_script::run(shown.grid, step);
        }
    };
    for (const QString &step : steps) {
        run(whole, step);
        run(windowed, step);
        const QString where = QStringLiteral("after ") + step;
        QVERIFY2(whole.table->currentRow() >= 0, qPrintable(where));
        QCOMPARE(windowed.table->currentRow(), whole.table->currentRow());
        QCOMPARE(windowed.table->rowCount(), whole.table->rowCount());
        QVERIFY2(windowed.grid->model()->rowCount() <= 16, qPrintable(where));
        const QModelIndex current = windowed.grid->currentIndex();
        QVERIFY2(current.isValid(), qPrintable(where));
        // Three rows have to agree: the current row in the model's window, turned into a row of
        // the table by tableRow(), the windowed table's record, and through the comparison above
        // the whole table's record.
        QCOMPARE(windowed.grid->gridModel()->tableRow(current.row()), windowed.table->currentRow());
        QCOMPARE(current.data().toString(), whole.grid->currentIndex().data().toString());
        QVERIFY2(windowed.grid->visualRect(current).intersects(windowed.grid->viewport()->rect()), qPrintable(where));
        QScrollBar *bar = rowBar(windowed.grid);
        QVERIFY2(bar && bar != windowed.grid->verticalScrollBar(), qPrintable(where));
        // A scroll bar covers maximum plus page step. With 250 rows and 8 in view, for example,
        // the maximum is 242. The sum equals the rows of the table, not the 16 of the window, so
        // the slider's size and place show the real position.
        QCOMPARE(bar->maximum() + bar->pageStep(), int(windowed.table->rowCount()));
        // The value is the table row at the top of the view, again counted over the whole table.
        QCOMPARE(bar->value(), int(windowed.grid->gridModel()->tableRow(windowed.grid->rowAt(0))));
    }
}

// The refresh that ends a pass over the table (DisableControls ... EnableControls) puts the grid
// on the table's current row; the rows are repainted only when what they show may have changed:
// a record posted meanwhile, or another program's change that First found in the files.
void TestDBGrid::refreshAfterAPassRepaintsRowsOnlyWhenTheyChanged()
{
    // The cases run in this order on one open table, and each leaves its title in the file for the
    // next: row 1 reads "Second", then "Posted", then "Elsewhere".
    struct Case
    {
        const char *name;
        std::function<void()> meanwhile;
        bool repainted;
        QString secondTitle;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, false, QStringLiteral("Second")},
        {"a record posted",
         [this] {
             m_table->moveTo(1);
             m_table->Edit();
             m_table->FieldValues["TITLE"] = QStringLiteral("Posted");
             m_table->Post();
         },
         true, QStringLiteral("Posted")},
        {"another program's change",
         [] {
             // A second table object on the same file stands for the other program. It posts and
             // is gone before the pass starts, so m_table has to find the change in the files, not
             // through a notice.
             data::Table other(QStringLiteral("OtherTable"), QStringLiteral("ART.DBF"), QStringLiteral("KEY"));
             testing_data::addArticleFields(other);
             other.setActive(true);
             other.moveTo(1);
             other.Edit();
             other.FieldValues["TITLE"] = QStringLiteral("Elsewhere");
             other.Post();
         },
         true, QStringLiteral("Elsewhere")},
    };
    m_table->setActive(true);
    QAbstractItemModel *model = m_grid->model();
    for (const Case &c : cases) {
        // Starts on row 2, so the refresh has a move to make in each case, including the one where
        // no row may be repainted. The spy is made after this move and counts just what the pass
        // causes.
        m_table->moveTo(2);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        m_table->DisableControls();
        c.meanwhile();
        m_table->First();
        m_table->Next();
        m_table->First();
        m_table->EnableControls();
        // An empty spy means no row was reported as changed, so it has to be empty exactly when no
        // repaint is expected; the two values must therefore differ.
        QVERIFY2(changed.isEmpty() != c.repainted, c.name);
        QCOMPARE(m_grid->currentIndex().row(), 0);
        QCOMPARE(model->index(1, 3).data().toString(), c.secondTitle);
    }
}

void TestDBGrid::rowsThatBringTheScrollBarArePaintedOnce()
{
    // Thirty rows posted in one batch, keyed after the rows there.
    const auto appendBatch = [this](const QString &year) {
        m_table->beginBatch();
        for (int i = 0; i < 30; ++i) {
            m_table->Append();
            // The year and four digits make an eight-character key: year 2020 and i = 7 give
            // "20200007". These sort behind the 2019 articles, and the 2021 batch behind the 2020
            // one.
            m_table->FieldValues["KEY"] = year + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            m_table->Post();
        }
        m_table->endBatch();
    };
    // The second case builds on the first: the table goes from 4 to 34 rows, which brings the
    // scroll bar up, and then to 64 with the bar already there.
    const struct
    {
        const char *name;
        QString year;
    } cases[] = {
        {"the rows no longer fit: the scroll bar appears", QStringLiteral("2020")},
        {"more rows under the scroll bar shown", QStringLiteral("2021")},
    };
    m_table->setActive(true);
    // Paints still waiting from opening the window and the table are worked off first, or they
    // would be counted with those of the batch.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    QVERIFY(!m_grid->verticalScrollBar()->isVisible());
    for (const auto &c : cases) {
        // A new counter for each case, set up before the batch, so that paints made while the rows
        // arrive count as well as those made later in the event loop.
        testing_windows::PaintCount count;
        count.watch(m_grid->viewport());
        count.watch(m_grid->verticalScrollBar());
        appendBatch(c.year);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        QVERIFY2(m_grid->verticalScrollBar()->isVisible(), c.name);
        // When the bar appears, the viewport gets narrower. Painting the rows once at the old
        // width and again at the new one would give 2 here, so the layout has to be settled before
        // the first paint.
        QVERIFY2(count.of(m_grid->viewport()) == 1, c.name);
        QVERIFY2(count.of(m_grid->verticalScrollBar()) == 1, c.name);
    }
}

// The indicator column is repainted when its mark moves or shows another state, not at each
// notice of the table: a pass over the table that ends on the row it began on changes neither.
void TestDBGrid::indicatorRepaintsOnlyWhenItsMarkChanges()
{
    // The cases depend on each other: the first starts and ends on row 0, the second ends on row
    // 1, where the third begins a change and the fourth cancels it, and the last moves on to row
    // 2.
    const struct
    {
        const char *name;
        std::function<void()> step;
        int paints;
    } cases[] = {
        {"a pass that ends on the row it began on",
         [this] {
             m_table->DisableControls();
             m_table->Next();
             m_table->Next();
             m_table->First();
             m_table->EnableControls();
         },
         0},
        {"a pass that ends on another row",
         [this] {
             m_table->DisableControls();
             m_table->Next();
             m_table->EnableControls();
         },
         1},
        {"the row's change begun", [this] { m_table->Edit(); }, 1},
        {"the change cancelled", [this] { m_table->Cancel(); }, 1},
        {"a move to the next row", [this] { m_table->Next(); }, 1},
    };
    m_table->setActive(true);
    QWidget *indicator = m_grid->verticalHeader()->viewport();
    // Works off the first paints, so that the counts start from a window at rest. The first case
    // also needs the table on row 0, since its pass ends with First.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    QCOMPARE(m_table->currentRow(), 0);
    for (const auto &c : cases) {
        testing_windows::PaintCount count(indicator);
        c.step();
        // Several update requests for one widget are merged into one paint, so the count is taken
        // after the event loop has run: 1 for a changed mark, 0 where no update was asked for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        QVERIFY2(count.of(indicator) == c.paints,
                 qPrintable(QStringLiteral("%1: %2 paints").arg(QLatin1String(c.name)).arg(count.of(indicator))));
    }
}

// Supplies the program's main(), which makes the application object and runs the private slots.
// The moc file is included here because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestDBGrid)
#include "TestDBGrid.moc"

void TestDBGrid::plainCellPainterShowsTheStylesPixels_data()
{
    // How the grid is set up before its cells are painted both ways.
    QTest::addColumn<std::function<void(TestDBGrid &)>>("setUp");
    // The functions get the test object when the row is run, after init() has built a new grid; a
    // pointer to the grid taken here could not be used then. Being written inside a member
    // function, they may use the private members.
    QTest::newRow("plain, the focus elsewhere") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        t.m_other->setFocus();
    });
    // The current cell is the one painted with selection and focus, which the lean painter
    // declines, so this picture mixes cells from both ways of painting.
    QTest::newRow("current cell highlighted with the focus") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        t.m_grid->setCurrentIndex(t.m_grid->model()->index(2, 3));
        t.m_grid->setFocus();
    });
    // 17 and 9 pixels are too narrow for the titles and the years, so both painters have to
    // shorten the text at the same place and in the same way.
    QTest::newRow("text cut at narrow columns") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        t.m_grid->setColumnWidth(3, 17);
        t.m_grid->setColumnWidth(1, 9);
        t.m_other->setFocus();
    });
    QTest::newRow("disabled") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        t.m_grid->setEnabled(false);
    });
    // The new window takes the activation from the grid's window, and the viewport is painted in
    // that state. It has no parent; WA_DeleteOnClose makes close() delete it.
    QTest::newRow("inactive window") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        auto *other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));
        t.m_grid->viewport()->update();
        QCoreApplication::processEvents();
        other->close();
    });
    // Editing is on, so the emptied table leaves one blank row to paint. The test skips its check
    // for visible text in this case.
    QTest::newRow("rows without text") << std::function<void(TestDBGrid &)>([](TestDBGrid &t) {
        t.m_grid->setOptions(t.m_grid->options() | ui::dgEditing);
        t.emptyTheTable();
    });
}

void TestDBGrid::plainCellPainterShowsTheStylesPixels()
{
    QFETCH(std::function<void(TestDBGrid &)>, setUp);
    // Opened before the setup function runs, since the setups choose cells in existing rows or
    // empty the open table.
    m_table->setActive(true);
    setUp(*this);
    QCoreApplication::processEvents();
    auto *delegate = dynamic_cast<ui::GridDelegate *>(m_grid->itemDelegate());
    QVERIFY(delegate);
    // The switch is in the delegate, and grab() paints the viewport anew at each call, so both
    // pictures show the same grid in the same state with just the painter changed.
    auto paintCells = [&](bool lean) {
        delegate->setPlainCellPainter(lean);
        return m_grid->viewport()->grab().toImage();
    };
    // The grid's style is one the lean painter paints for, so the comparison below is between
    // the two painters.
    QStyleOptionViewItem plain;
    // initFrom() takes palette, font metrics and state from the viewport, including the focus if
    // it has it. The focus flag is removed below, as this option has to describe a plain cell
    // whatever the setup did.
    plain.initFrom(m_grid->viewport());
    plain.widget = m_grid;
    plain.text = QStringLiteral("First");
    plain.rect = QRect(0, 0, 60, 20);
    QImage scratch(60, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter scratchPainter(&scratch);
    plain.state &= ~QStyle::State_HasFocus;
    // True means that the cell was painted. The same cell with the selected flag is refused, which
    // leaves such cells to the style. Without the first check the comparison could pass with the
    // style painting both pictures.
    QVERIFY(ui::paintPlainCell(&scratchPainter, plain));
    plain.state |= QStyle::State_Selected;
    QVERIFY(!ui::paintPlainCell(&scratchPainter, plain));
    const QImage styled = paintCells(false);
    const QImage lean = paintCells(true);
    QCOMPARE(lean.size(), styled.size());
    // The cells show text (the comparison is not between two blank images), except without rows.
    if (m_table->RecordCount() > 0) {
        const QImage rgb = styled.convertToFormat(QImage::Format_RGB32);
        // The top left pixel serves as the background; a single pixel of another colour anywhere
        // ends the search.
        const QRgb first = rgb.pixel(0, 0);
        bool text = false;
        for (int y = 0; y < rgb.height() && !text; ++y)
            for (int x = 0; x < rgb.width() && !text; ++x)
                text = rgb.pixel(x, y) != first;
        QVERIFY(text);
    }
    QVERIFY2(lean == styled, "the lean cell painter and the style's item painting show other pixels");
}
