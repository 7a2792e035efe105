// SPDX-License-Identifier: MIT
// The grids and the search box as a reader drives them: real key presses and clicks sent through
// a real X server (Xvfb, started by this test; xdotool for the keyboard and the pointer), read
// back from the windows and the table files. Another program changing the table is the table
// tool, run as a process of its own.
#include <CorvanetSearchUnit.h>
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "online/RecordingUrlOpener.h"
#include "windows/ProgramWindowTest.h"
#include "windows/ReaderInput.h"
#include "windows/XServer.h"

#include <QClipboard>
#include <QHeaderView>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QTest>

#include <memory>

using testing_data::Article;
using testing_desktop::clickAt;
using testing_desktop::pressKeys;
using testing_desktop::typeText;
using ui::MessageBoxSeam;

namespace {

// n articles whose titles all hold "tax", in key order.
std::vector<Article> taxArticles(int n)
{
    std::vector<Article> articles;
    for (int i = 1; i <= n; ++i) {
        const std::string page = (i < 10 ? "0" : "") + std::to_string(i);
        articles.push_back({"05", "2019", page, "Tax notes, part " + std::to_string(i), "Tax",
                            "201905" + page, "May"});
    }
    return articles;
}

// The live records of the article table file in stored order, as "MO|YEAR|PAGE|TITLE".
QStringList storedRows()
{
    return testing_windows::storedRows("RAZADADE.DBF", {"MO", "YEAR", "PAGE", "TITLE"});
}

// What a grid shows, one "MO|YEAR|PAGE|TITLE" line per row (the first four columns).
QStringList shownRows(const ui::DBGrid *grid)
{
    QStringList rows;
    const QAbstractItemModel *model = grid->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList fields;
        for (int c = 0; c < 4; ++c)
            fields << model->index(r, c).data().toString();
        rows << fields.join(QLatin1Char('|'));
    }
    return rows;
}

// Runs the table tool (another program changing the table) with args; true when it succeeded.
bool runTool(const QStringList &args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice()); // the number of an appended record
    tool.start(QStringLiteral(CORVANE_BINARY_DIR "/bin/corvane-dbf"), args);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The column of the grid that shows field name.
int columnOf(const ui::DBGrid *grid, const char *name)
{
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (grid->columnField(c) && grid->columnField(c)->FieldName() == QLatin1String(name))
            return c;
    }
    return -1;
}

// Whether the whole of rect lies inside the grid's viewport.
bool wholeInView(const ui::DBGrid *grid, const QRect &rect)
{
    return grid->viewport()->rect().contains(rect);
}

} // namespace

class TestReaderWindows : public testing_windows::ProgramWindowTest
{
    Q_OBJECT

private slots:
    void init();

    void ctrlHomeAndEndMoveTheCaretInAnOpenEditor();
    void clickOnAResultKeepsItsTextsInView_data();
    void clickOnAResultKeepsItsTextsInView();
    void rowsChangedByAnotherProgramAreShownAsTheyAre_data();
    void rowsChangedByAnotherProgramAreShownAsTheyAre();
    void searchTextTheProgramCannotHoldFindsNothing_data();
    void searchTextTheProgramCannotHoldFindsNothing();
    void typedCharacterTheTableCannotHoldIsRefused();
    void resultsScrollByWholeRows();
    void emptyGridShowsWhereTypingLands();

private:
    // Shows the main window as the program does; returns after its activation, with the grid
    // focused on the first row's month.
    void startMain();
    // Also opens the search window over it (shown, not run modally, so the test goes on).
    void startSearch();
    // Also clicks into the first row's title (a column move, which posts the row) and waits until
    // the grid is there; returns that cell.
    QModelIndex startMainAtFirstTitle();
    // Types text into the search box and clicks Find it, as the reader does.
    void search(const QString &text);
    // The texts of the boxes shown since the last call, oldest first.
    QStringList boxTexts();

    QPointer<ui::DBGrid> m_grid;
};

void TestReaderWindows::init()
{
    if (!testing_desktop::readerInputAvailable())
        QFAIL("xdotool is not installed (package xdotool)");
    ProgramWindowTest::init();
    testing_data::writeArticles("Search.DBF", {});
}

void TestReaderWindows::startMain()
{
    startMainInGrid();
    m_grid = CorvanetMain->CorvanetGrid;
}

void TestReaderWindows::startSearch()
{
    startMain();
    openSearch();
    QTRY_VERIFY(CorvanetMain->SearchTable->Active());
    QTRY_COMPARE(QApplication::focusWidget(), CorvanetSearch->SearchText);
    m_grid = CorvanetSearch->DBGrid1;
}

QModelIndex TestReaderWindows::startMainAtFirstTitle()
{
    startMain();
    const QModelIndex alpha = m_grid->model()->index(0, columnOf(m_grid, "TITLE"));
    [&] {
        QVERIFY(clickAt(m_grid->viewport(), m_grid->visualRect(alpha).topLeft() + QPoint(20, 5)));
        QTRY_COMPARE(m_grid->currentIndex(), alpha);
    }();
    return alpha;
}

void TestReaderWindows::search(const QString &text)
{
    QVERIFY(typeText(text));
    QTRY_COMPARE(CorvanetSearch->SearchText->text(), text);
    QVERIFY(clickAt(CorvanetSearch->FindButton, CorvanetSearch->FindButton->rect().center()));
}

QStringList TestReaderWindows::boxTexts()
{
    QStringList texts;
    // A box nothing was queued for is marked, so no comparison takes it for an expected one.
    for (const auto &record : MessageBoxSeam::takeRecords())
        texts << (record.unexpected ? QStringLiteral("(unexpected) ") : QString()) + record.text;
    return texts;
}

void TestReaderWindows::ctrlHomeAndEndMoveTheCaretInAnOpenEditor()
{
    testing_data::writeArticles("RAZADADE.DBF",
                                {{"05", "2019", "07", "Alpha", "", "20190507", "May"},
                                 {"06", "2019", "08", "Beta", "", "20190608", "June"}});
    // The click is a column move, which posts the row; the typing then opens the editor.
    const QModelIndex alpha = startMainAtFirstTitle();
    if (QTest::currentTestFailed())
        return;
    const QStringList stored = storedRows();
    QVERIFY(typeText(QStringLiteral("Gamma")));
    QTRY_VERIFY(m_grid->editorMode());
    QTRY_COMPARE(m_grid->inplaceEditor()->text(), QStringLiteral("Gamma"));

    // Each key is followed by a typed letter, which lands where the caret went.
    QVERIFY(pressKeys(QStringLiteral("ctrl+Home")));
    QVERIFY(typeText(QStringLiteral("X")));
    QTRY_COMPARE(m_grid->inplaceEditor() ? m_grid->inplaceEditor()->text() : QString(),
                 QStringLiteral("XGamma"));
    QVERIFY(pressKeys(QStringLiteral("ctrl+End")));
    QVERIFY(typeText(QStringLiteral("Y")));
    QTRY_COMPARE(m_grid->inplaceEditor() ? m_grid->inplaceEditor()->text() : QString(),
                 QStringLiteral("XGammaY"));
    // Shift with them selects up to the start or the end.
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+Home")));
    QVERIFY(typeText(QStringLiteral("Z")));
    QTRY_COMPARE(m_grid->inplaceEditor() ? m_grid->inplaceEditor()->text() : QString(),
                 QStringLiteral("Z"));

    // The grid stayed on the row being typed, and nothing was posted.
    QCOMPARE(m_grid->currentIndex(), alpha);
    QCOMPARE(CorvanetMain->CorvanetTable->State(), data::dsEdit);
    QCOMPARE(storedRows(), stored);
    QVERIFY(boxTexts().isEmpty());
}

void TestReaderWindows::clickOnAResultKeepsItsTextsInView_data()
{
    QTest::addColumn<int>("clicks");
    QTest::newRow("click") << 1;
    QTest::newRow("double-click") << 2;
}

void TestReaderWindows::clickOnAResultKeepsItsTextsInView()
{
    QFETCH(int, clicks);
    testing_data::writeArticles("RAZADADE.DBF", taxArticles(3));
    onlinetest::RecordingUrlOpener opener;
    startSearch();
    search(QStringLiteral("tax"));
    QTRY_COMPARE(m_grid->model()->rowCount(), 3);
    const int title = columnOf(m_grid, "TITLE");
    QVERIFY(m_grid->columnWidth(title) > m_grid->viewport()->width()); // the wide column
    const QModelIndex clicked = m_grid->model()->index(1, title);
    const QRect at = m_grid->visualRect(clicked);
    QVERIFY(clickAt(m_grid->viewport(), QPoint(at.left() + 20, at.center().y()), clicks));
    QTRY_COMPARE(m_grid->currentIndex(), clicked);
    if (clicks == 2)
        QTRY_COMPARE(opener.opened.size(), size_t(1));

    // Every text of the clicked row, and the titles above them, are where they were.
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        const QRect cell = m_grid->visualRect(m_grid->model()->index(1, c));
        QVERIFY2(cell.left() >= 0 && cell.left() < m_grid->viewport()->width(),
                 qPrintable(QString::number(c)));
        const QHeaderView *titles = m_grid->horizontalHeader();
        QCOMPARE(titles->sectionViewportPosition(c), cell.left());
    }
    QCOMPARE(m_grid->horizontalScrollBar()->value(), 0);
    QVERIFY(boxTexts().isEmpty());
}

void TestReaderWindows::rowsChangedByAnotherProgramAreShownAsTheyAre_data()
{
    QTest::addColumn<QStringList>("change"); // the table tool's arguments after the file name
    QTest::addColumn<bool>(
        "deletes"); // the reader deletes the first row, else types into the second
    QTest::addColumn<QStringList>("boxes"); // what the reader is told, first lines
    QTest::newRow("the row being typed in deleted")
        << QStringList{"delete", "2"} << false
        << QStringList{"Record 2 was deleted by another user."};
    QTest::newRow("a row added") << QStringList{"append",  "MO=07",       "YEAR=2019",
                                                "PAGE=01", "TITLE=Delta", "KEY=20190701"}
                                 << false << QStringList{};
    QTest::newRow("another row deleted as the reader deletes one")
        << QStringList{"delete", "2"} << true << QStringList{"Delete record?"};
}

void TestReaderWindows::rowsChangedByAnotherProgramAreShownAsTheyAre()
{
    QFETCH(QStringList, change);
    QFETCH(bool, deletes);
    QFETCH(QStringList, boxes);
    testing_data::writeArticles("RAZADADE.DBF",
                                {{"05", "2019", "07", "Alpha", "", "20190507", "May"},
                                 {"06", "2019", "08", "Beta", "", "20190608", "June"},
                                 {"07", "2019", "09", "Gamma", "", "20190709", "July"}});
    startMain();
    QCOMPARE(shownRows(m_grid).size(), 3);
    QVERIFY(runTool(QStringList{change[0], QStringLiteral("RAZADADE.DBF")} + change.mid(1)));

    // The reader types a new month into the second row and moves on with Tab (the row is posted,
    // or refused), or deletes the first row.
    for (int i = 0; i < boxes.size(); ++i)
        MessageBoxSeam::answerNext(ui::mrOk);
    if (deletes) {
        QVERIFY(pressKeys(QStringLiteral("ctrl+Delete")));
    } else {
        const QModelIndex month = m_grid->model()->index(1, columnOf(m_grid, "MO"));
        QVERIFY(clickAt(m_grid->viewport(), m_grid->visualRect(month).center()));
        QTRY_COMPARE(m_grid->currentIndex(), month);
        QVERIFY(typeText(QStringLiteral("8")));
        QTRY_VERIFY(m_grid->editorMode());
        QVERIFY(pressKeys(QStringLiteral("Tab")));
    }
    // Once the reader's change is done: the box was answered, or the file shows it.
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    if (deletes)
        QTRY_COMPARE(storedRows().size(), 1);
    else if (boxes.isEmpty())
        QTRY_VERIFY(storedRows().contains(QStringLiteral("08|2019|08|Beta")));
    QStringList told;
    for (const QString &text : boxTexts())
        told << text.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(told, boxes);

    // Before the reader's next move the grid shows the rows the file holds.
    QStringList expected = storedRows();
    std::sort(expected.begin(), expected.end()); // every key begins with 2019 and the month
    QCOMPARE(shownRows(m_grid), expected);
    QVERIFY(!m_grid->editorMode());
    // Esc, then every row in turn, and back: nothing more to be told.
    QVERIFY(pressKeys(QStringLiteral("Escape")));
    for (int i = 0; i < 4; ++i)
        QVERIFY(pressKeys(QStringLiteral("Down")));
    QVERIFY(pressKeys(QStringLiteral("Escape ctrl+Home")));
    QTRY_COMPARE(m_grid->currentIndex().row(), 0);
    QTRY_COMPARE(CorvanetMain->CorvanetTable->State(), data::dsBrowse);
    QCOMPARE(shownRows(m_grid), expected);
    QCOMPARE(m_grid->model()->rowCount(), int(CorvanetMain->CorvanetTable->RecordCount()));
    QVERIFY(boxTexts().isEmpty());
}

void TestReaderWindows::searchTextTheProgramCannotHoldFindsNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("l-stroke") << QStringLiteral(u"\u0141");
    QTest::newRow("emoji") << QStringLiteral(u"\U0001F600");
    QTest::newRow("within a word") << QStringLiteral(u"Tax\u0141");
}

void TestReaderWindows::searchTextTheProgramCannotHoldFindsNothing()
{
    QFETCH(QString, text);
    // Titles holding the question mark and "Tax?" that such text used to become.
    testing_data::writeArticles("RAZADADE.DBF",
                                {{"05", "2019", "07", "Why tax?", "", "20190507", "May"},
                                 {"06", "2019", "08", "Who? What?", "", "20190608", "June"}});
    startSearch();
    // The reader pastes the text into the box.
    QGuiApplication::clipboard()->setText(text);
    QVERIFY(pressKeys(QStringLiteral("ctrl+v")));
    QTRY_COMPARE(CorvanetSearch->SearchText->text(), text);
    MessageBoxSeam::answerNext(ui::mrOk);
    QVERIFY(clickAt(CorvanetSearch->FindButton, CorvanetSearch->FindButton->rect().center()));
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Your subject was not found")});
    QCOMPARE(m_grid->model()->rowCount(), 0);
}

void TestReaderWindows::typedCharacterTheTableCannotHoldIsRefused()
{
    testing_data::writeArticles("RAZADADE.DBF",
                                {{"05", "2019", "07", "Alpha", "", "20190507", "May"}});
    const QModelIndex alpha = startMainAtFirstTitle();
    if (QTest::currentTestFailed())
        return;
    const QStringList stored = storedRows();
    QCOMPARE(stored, QStringList{QStringLiteral("05|2019|07|Alpha")});

    // The text comes from the clipboard: the X server's keyboard map has no key for the letter.
    QGuiApplication::clipboard()->setText(QStringLiteral(u"\u0141odz"));
    QVERIFY(pressKeys(QStringLiteral("F2 ctrl+v")));
    QTRY_COMPARE(m_grid->inplaceEditor() ? m_grid->inplaceEditor()->text() : QString(),
                 QStringLiteral(u"\u0141odz"));
    MessageBoxSeam::answerNext(ui::mrOk);
    QVERIFY(pressKeys(QStringLiteral("Tab")));
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QCOMPARE(boxTexts(),
             QStringList{QStringLiteral(u"CorvanetTable: Character cannot be stored in the table's "
                                        u"code page: U+0141 in field TITLE.")});
    // The move did not happen: the text is still there to be corrected, and nothing was stored.
    QCOMPARE(m_grid->currentIndex(), alpha);
    QVERIFY(m_grid->editorMode());
    QCOMPARE(m_grid->inplaceEditor()->text(), QStringLiteral(u"\u0141odz"));
    QCOMPARE(storedRows(), stored);
    // A row move, too, is refused with the same words; Esc then gives the row its values back.
    MessageBoxSeam::answerNext(ui::mrOk);
    QVERIFY(pressKeys(QStringLiteral("Down")));
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QCOMPARE(boxTexts().size(), 1);
    QCOMPARE(storedRows(), stored);
    QVERIFY(pressKeys(QStringLiteral("Escape Escape")));
    QTRY_COMPARE(CorvanetMain->CorvanetTable->State(), data::dsBrowse);
    QCOMPARE(m_grid->model()->index(0, alpha.column()).data().toString(), QStringLiteral("Alpha"));
    QCOMPARE(storedRows(), stored);
}

void TestReaderWindows::resultsScrollByWholeRows()
{
    testing_data::writeArticles("RAZADADE.DBF", taxArticles(60));
    startSearch();
    search(QStringLiteral("tax"));
    QTRY_COMPARE(m_grid->model()->rowCount(), 60);
    QVERIFY(m_grid->rowHeight(0) * 60 > m_grid->viewport()->height());
    const auto topRowWhole = [this] {
        const int top = m_grid->rowAt(0);
        return top >= 0 && m_grid->rowViewportPosition(top) == 0;
    };
    QTRY_VERIFY(m_grid->currentIndex().isValid());
    QVERIFY2(topRowWhole(),
             qPrintable(QString::number(m_grid->rowViewportPosition(m_grid->rowAt(0)))));
    QVERIFY(wholeInView(m_grid, m_grid->visualRect(m_grid->currentIndex())));

    // The reader moves through the results: the grid scrolls a whole row at a time.
    QVERIFY(clickAt(m_grid->viewport(),
                    m_grid->visualRect(m_grid->model()->index(m_grid->rowAt(0), 0)).center()));
    const struct
    {
        const char *keys;
        int row; // the current row after them
    } moves[] = {{"ctrl+End", 59},
                 {"Prior", -1},
                 {"ctrl+Home", 0},
                 {"Next Next Next", -1},
                 {"ctrl+End", 59}};
    for (const auto &move : moves) {
        const int before = m_grid->currentIndex().row();
        QVERIFY(pressKeys(QLatin1String(move.keys)));
        if (move.row >= 0)
            QTRY_COMPARE(m_grid->currentIndex().row(), move.row);
        else // the rows in view decide where these keys land
            QTRY_VERIFY(m_grid->currentIndex().row() != before);
        QVERIFY2(topRowWhole(), move.keys);
        QVERIFY2(wholeInView(m_grid, m_grid->visualRect(m_grid->currentIndex())), move.keys);
    }
    QVERIFY(boxTexts().isEmpty());
}

void TestReaderWindows::emptyGridShowsWhereTypingLands()
{
    testing_data::writeArticles("RAZADADE.DBF", {});
    startMain();
    // An empty new row with its current cell, in the current column.
    QTRY_COMPARE(m_grid->model()->rowCount(), 1);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, m_grid->currentColumn()));
    QVERIFY(wholeInView(m_grid, m_grid->visualRect(m_grid->currentIndex())));
    QCOMPARE(m_grid->currentIndex().data().toString(), QString());

    // Typing lands there; Tab posts it as a new record.
    QVERIFY(typeText(QStringLiteral("5")));
    QTRY_VERIFY(m_grid->editorMode());
    QVERIFY(m_grid->visualRect(m_grid->model()->index(0, 0))
                .contains(m_grid->inplaceEditor()->geometry().center()));
    QVERIFY(pressKeys(QStringLiteral("Tab")));
    QTRY_COMPARE(storedRows(), QStringList{QStringLiteral("05|||")});
    QTRY_COMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 1));

    // After the only row is deleted the grid shows the empty new row again, current in the column
    // the reader is in.
    MessageBoxSeam::answerNext(ui::mrOk);
    QVERIFY(pressKeys(QStringLiteral("ctrl+Delete")));
    QTRY_COMPARE(storedRows(), QStringList());
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Delete record?")});
    QTRY_COMPARE(m_grid->model()->rowCount(), 1);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 1));
    QVERIFY(typeText(QStringLiteral("2020")));
    QTRY_VERIFY(m_grid->editorMode());
    QVERIFY(m_grid->visualRect(m_grid->model()->index(0, 1))
                .contains(m_grid->inplaceEditor()->geometry().center()));
    QVERIFY(pressKeys(QStringLiteral("Tab")));
    QTRY_COMPARE(storedRows(), QStringList{QStringLiteral("|2020||")});
    QVERIFY(boxTexts().isEmpty());
}

int main(int argc, char *argv[])
{
    return testing_support::runOnXServer<TestReaderWindows>(argc, argv);
}

#include "TestReaderWindows.moc"
