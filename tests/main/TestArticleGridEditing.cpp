// SPDX-License-Identifier: MIT
// Editing the article table in the main window's grid, as a user does with keys and the mouse:
// every column move normalises MO and PAGE, rebuilds KEY and posts; row moves store rows as
// typed. What was stored is read back from the table file with the engine.
#include <DBGridModel.h>
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "dbf/DbfFormat.h"
#include "windows/GridScript.h"
#include "windows/ProgramWindowTest.h"

#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// Two rows typed in by hand: month and page not yet normalised, keys not yet built. In the order
// of the tag (by KEY), Alpha comes first.
const std::vector<Article> kTyped = {
    {"11", "2020", "3", "Beta", "", "OLDKEY2", ""},
    {"5", "2019", "7", "Alpha", "", "OLDKEY1", "May"},
};
const QString kBetaRaw = "11|2020|3|OLDKEY2|Beta";
const QString kAlphaRaw = "5|2019|7|OLDKEY1|Alpha";

// The live records of the article table file in stored order, as "MO|YEAR|PAGE|KEY|TITLE".
QStringList storedRows()
{
    return testing_windows::storedRows("RAZADADE.DBF", {"MO", "YEAR", "PAGE", "KEY", "TITLE"});
}

} // namespace

class TestArticleGridEditing : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void columnMoveNormalises_data();
    void columnMoveNormalises();
    void keySequences_data();
    void keySequences();
    void doubleClickInAnotherColumnPostsBeforeTheHandler();
    void postRefusedByAnotherProgramsLock();
    void anEditPastTheGridsWindowIsStoredAndFollowed();

private:
    // Creates and shows the main window as the program does; returns after its activation, with
    // the grid focused on the first row's month.
    void start();

    QPointer<ui::DBGrid> m_grid;
};

void TestArticleGridEditing::start()
{
    startMainInGrid();
    m_grid = CorvanetMain->CorvanetGrid;
    QCOMPARE(m_grid->options(), ui::kDefaultGridOptions);
}

void TestArticleGridEditing::columnMoveNormalises_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("stored"); // MO|YEAR|PAGE|KEY after one column move
    QTest::newRow("5 and 7 get their 0") << "5" << "2019" << "7" << "05|2019|07|20190507";
    QTest::newRow("12 and 12 stay") << "12" << "2019" << "12" << "12|2019|12|20191212";
    QTest::newRow("empty month and page stay empty") << "" << "2019" << "" << "|2019||2019";
    // " 7" is one character without its blank: the 0 goes before the page as read, blank
    // included, and the field keeps two characters ("0 ", read back as "0").
    QTest::newRow("page with a leading blank") << "05" << "2019" << " 7" << "05|2019|0|2019050 7";
    // Only codes up to 32 are trimmed for the test: a no-break space counts.
    QTest::newRow("page with a no-break space is two characters")
        << "05" << "2019" << QStringLiteral(u"\u00a07") << QStringLiteral(u"05|2019|\u00a07|201905\u00a07");
    QTest::newRow("month with a leading blank is two characters") << " 5" << "2019" << "10" << " 5|2019|10|2019 510";
    QTest::newRow("empty year: a key of month and page") << "3" << "" << "4" << "03||04|0304";
    QTest::newRow("not tested for digits") << "A" << "2019" << "B" << "0A|2019|0B|20190A0B";
}

void TestArticleGridEditing::columnMoveNormalises()
{
    QFETCH(QString, month);
    QFETCH(QString, year);
    QFETCH(QString, page);
    QFETCH(QString, stored);
    testing_data::writeArticles("RAZADADE.DBF", {{month.toLatin1().toStdString(), year.toLatin1().toStdString(),
                                                  page.toLatin1().toStdString(), "Gamma", "", "OLD", ""}});
    start();
    grid_script::run(m_grid, "Right");
    QCOMPARE(storedRows(), QStringList{stored + "|Gamma"});
    QCOMPARE(CorvanetMain->CorvanetTable->State(), data::dsBrowse);
    QCOMPARE(m_grid->currentColumn(), 1);
}

void TestArticleGridEditing::keySequences_data()
{
    QTest::addColumn<bool>("empty"); // start from an empty article table
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("3 then Down: stored as typed, with the old key")
        << false << "'3' Down" << QStringList{kBetaRaw, "3|2019|7|OLDKEY1|Alpha"};
    QTest::newRow("3 then Tab: 03 and the new key")
        << false << "'3' Tab" << QStringList{kBetaRaw, "03|2019|07|20190307|Alpha"};
    QTest::newRow("each column move rewrites and posts the row it ends on")
        << false << "Right Down Right" << QStringList{"11|2020|03|20201103|Beta", "05|2019|07|20190507|Alpha"};
    QTest::newRow("Enter keeps the text in the row; the column move posts it")
        << false << "'4' Enter Right" << QStringList{kBetaRaw, "04|2019|07|20190407|Alpha"};
    QTest::newRow("Esc drops the text; the column move posts the stored values")
        << false << "'4' Esc Right" << QStringList{kBetaRaw, "05|2019|07|20190507|Alpha"};
    QTest::newRow("Shift+Tab from the first column runs on the row entered")
        << false << "Down Shift+Tab" << QStringList{kBetaRaw, "05|2019|07|20190507|Alpha"};
    QTest::newRow("Left on the first column runs nothing") << false << "Left Up" << QStringList{kBetaRaw, kAlphaRaw};
    // End posts Beta, whose new key puts it first; Ctrl+End goes back to the last row.
    QTest::newRow("Tab on the last cell of the last row stores an empty record")
        << false << "Ctrl+End End Ctrl+End Tab" << QStringList{"11|2020|03|20201103|Beta", kAlphaRaw, "||||"};
    QTest::newRow("Tab on the last cell of a row moves down first")
        << false << "Ctrl+End End Tab" << QStringList{"11|2020|03|20201103|Beta", "05|2019|07|20190507|Alpha"};
    QTest::newRow("Insert and a column move store an empty record")
        << false << "Ins Right" << QStringList{kBetaRaw, kAlphaRaw, "||||"};
    QTest::newRow("Insert, typing and a row move store the row as typed")
        << false << "Ins '8' Down" << QStringList{kBetaRaw, kAlphaRaw, "8||||"};
    QTest::newRow("empty table: the first column move stores an empty record")
        << true << "Right" << QStringList{"||||"};
    QTest::newRow("empty table: typing and Tab store the normalised row")
        << true << "'7' Tab" << QStringList{"07|||07|"};
}

void TestArticleGridEditing::keySequences()
{
    QFETCH(bool, empty);
    QFETCH(QString, script);
    QFETCH(QStringList, stored);
    testing_data::writeArticles("RAZADADE.DBF", empty ? std::vector<Article>{} : kTyped);
    start();
    grid_script::run(m_grid, script);
    QCOMPARE(storedRows(), stored);
}

void TestArticleGridEditing::doubleClickInAnotherColumnPostsBeforeTheHandler()
{
    testing_data::writeArticles("RAZADADE.DBF", kTyped);
    start();
    QStringList seen; // what the table file held, and the current row, when the double-click came
    connect(m_grid, &ui::DBGrid::dblClick, this, [&] {
        seen = storedRows();
        seen << CorvanetMain->CorvanetTable->FieldByName(QStringLiteral("TITLE"))->AsString();
    });
    grid_script::run(m_grid, "dclick:1,2");
    QCOMPARE(seen, (QStringList{"11|2020|03|20201103|Beta", kAlphaRaw, "Beta"}));
}

// Another program: a child process that takes the index file's change lock and keeps it until
// release() or the end of the object (also when a check fails on the way).
class IndexLockHolder {
public:
    IndexLockHolder()
    {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            char signal = 'x';
            const int fd = ::open("RAZADADE.MDX", O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = off_t(engine::dbf::kIndexLock);
            lock.l_len = 1;
            if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0)
                signal = 'L';
            (void)!::write(toParent[1], &signal, 1);
            (void)!::read(toChild[0], &signal, 1); // until the parent lets go, or ends
            _exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_release = toChild[1];
        char answer = 0;
        m_locked = m_child > 0 && ::read(toParent[0], &answer, 1) == 1 && answer == 'L';
        ::close(toParent[0]);
    }
    ~IndexLockHolder() { release(); }
    bool locked() const { return m_locked; }
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_locked = false;
};

// The index's change lock held by another program: the post at the end of the column-exit
// handler is refused (after the engine's short wait), the box shows it, the column stays and the
// row keeps its new values; once the lock is gone, the next column move posts them.
void TestArticleGridEditing::postRefusedByAnotherProgramsLock()
{
    testing_data::writeArticles("RAZADADE.DBF", kTyped);
    IndexLockHolder other;
    QVERIFY(other.locked());

    start();
    data::Table *table = CorvanetMain->CorvanetTable;
    MessageBoxSeam::answerNext(ui::mrOk);
    grid_script::run(m_grid, "'6' Tab");
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    QCOMPARE(records[0].text, QStringLiteral("Table locked by another user.\r\nTable: RAZADADE.DBF."));
    QCOMPARE(m_grid->currentColumn(), 0);
    QCOMPARE(table->State(), data::dsEdit);
    QCOMPARE(table->FieldByName(QStringLiteral("MO"))->AsString(), QStringLiteral("06"));
    QCOMPARE(table->FieldByName(QStringLiteral("KEY"))->AsString(), QStringLiteral("20190607"));
    QVERIFY(m_grid->editorMode()); // still open, showing the month the handler gave the row
    QCOMPARE(m_grid->inplaceEditor()->text(), QStringLiteral("06"));
    QCOMPARE(storedRows(), (QStringList{kBetaRaw, kAlphaRaw}));

    other.release();
    grid_script::run(m_grid, "Tab");
    QCOMPARE(storedRows(), (QStringList{kBetaRaw, "06|2019|07|20190607|Alpha"}));
    QCOMPARE(table->State(), data::dsBrowse);
    QCOMPARE(m_grid->currentColumn(), 1);
}


// The article grid holding a window of 8 rows over 40 articles: Ctrl+End shows the last article;
// a new month typed there and posted by Tab gives it a key that puts it first, and the grid
// follows it there, on the next column; the grid's own scroll bar stands for all 40 rows.
void TestArticleGridEditing::anEditPastTheGridsWindowIsStoredAndFollowed()
{
    std::vector<Article> articles;
    QStringList stored;
    for (int page = 10; page < 50; ++page) {
        const std::string p = std::to_string(page);
        articles.push_back({"05", "2019", p, "Title " + p, "", "201905" + p, "May"});
        stored << QString::fromStdString("05|2019|" + p + "|201905" + p + "|Title " + p);
    }
    testing_data::writeArticles("RAZADADE.DBF", articles);
    start();
    m_grid->gridModel()->setWindowRows(8);
    data::Table *table = CorvanetMain->CorvanetTable;
    auto shownRow = [&] { return m_grid->gridModel()->tableRow(m_grid->currentIndex().row()); };

    grid_script::run(m_grid, "Ctrl+End");
    QCOMPARE(table->currentRow(), 39);
    QVERIFY(m_grid->currentIndex().isValid());
    QCOMPARE(shownRow(), 39);
    QCOMPARE(m_grid->currentIndex().data().toString(), QStringLiteral("05"));
    QVERIFY(m_grid->model()->rowCount() <= 8);
    QScrollBar *bar = nullptr;
    for (QScrollBar *candidate : m_grid->findChildren<QScrollBar *>())
        if (candidate->orientation() == Qt::Vertical && candidate->isVisibleTo(m_grid))
            bar = candidate;
    QVERIFY(bar && bar != m_grid->verticalScrollBar());
    QCOMPARE(bar->maximum() + bar->pageStep(), 40);

    grid_script::run(m_grid, "'01' Tab");
    stored[39] = QStringLiteral("01|2019|49|20190149|Title 49");
    QCOMPARE(storedRows(), stored);
    QCOMPARE(table->currentRow(), 0);
    QCOMPARE(shownRow(), 0);
    QCOMPARE(m_grid->currentColumn(), 1);
    QCOMPARE(m_grid->model()->index(m_grid->currentIndex().row(), 0).data().toString(), QStringLiteral("01"));
    QVERIFY(m_grid->visualRect(m_grid->currentIndex()).intersects(m_grid->viewport()->rect()));
}

QTEST_MAIN(TestArticleGridEditing)
#include "TestArticleGridEditing.moc"
