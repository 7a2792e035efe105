// SPDX-License-Identifier: MIT
// The search window over real article and results tables: its stored layout and keys, the title
// search (matching, results, the notice and the article table around a scan), results across
// searches and openings, deleting a result, a results table that fails, and the window's image
// drawn on a paint device as the printer gets it.
#include <CorvanetSearchUnit.h>
#include <FormPrinter.h>
#include <MessageBox.h>
#include <UiError.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/PaintCount.h"
#include "windows/ProgramWindowTest.h"

#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// Stored out of tag order; titles in Windows-1252 (\xE9 e acute, \xC9 E acute).
const std::vector<Article> kArticles = {
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
    {"03", "2017", "04", "A syntax of cities", "Syntax", "20170304", "March"},
    {"07", "2019", "02", "Le Caf\xE9 de Paris", "Cafe", "20190702", "July"},
    {"08", "2019", "06", "CAF\xC9 NOIR", "Noir", "20190806", "August"},
    {"01", "2020", "10", "Two  blanks in a row", "Two", "20200110", "January"},
    {"02", "2020", "11", "Two blanks once", "Once", "20200211", "February"},
    {"09", "2016", "01", "INCOME TAXATION", "Income", "20160901", "September"},
    {"04", "2015", "05", "Old tax notes", "Old", "20150405", "April"}, // stored as "Old\0tax notes"
};

const char *const kTax = "Tax, taxation and small publishers";
const char *const kSyntax = "A syntax of cities";
const char *const kIncome = "INCOME TAXATION";

// What a test saw while a box was up.
struct DuringBox {
    bool noticeVisible = false;
    bool articlesSuspended = false;
};

} // namespace

class TestCorvanetSearch : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void layoutIsAsStored();
    void keysOfTheWindow();
    void titleSearch_data();
    void titleSearch();
    void resultsAccumulateAcrossSearches();
    void refusedResultStopsTheSearchAndRestoresTheDisplay();
    void eachOpeningStartsEmptyAndClosingDiffers();
    void ctrlDeleteRemovesAResultAtOnce();
    void failedActivationLeavesTheResultsTableClosed();
    void windowImageIsDrawnAtPrinterScale();
    void printingWithoutADefaultPrinterIsReported();

private:
    // Writes the tables, creates the main window as the program does and shows it.
    void startMain(const std::vector<Article> &articles = kArticles);
    // Types text into the text box and presses Find it; boxes are answered as queued.
    void search(const QString &text);
    QStringList resultTitles() const;
    // The box queued for the next search's "Your subject was not found", noting what it sees.
    void expectNotFoundBox(DuringBox *seen);
};

void TestCorvanetSearch::startMain(const std::vector<Article> &articles)
{
    testing_data::writeArticles("RAZADADE.DBF", articles);
    // Files written by other programs may hold a NUL inside a title, which ends the title as
    // read: the text after it is not searched.
    QFile file(QStringLiteral("RAZADADE.DBF"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype old = bytes.indexOf("Old tax notes");
    if (old >= 0) {
        bytes[old + 3] = '\0';
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    }
    file.close();
    if (!QFile::exists(QStringLiteral("Search.DBF")))
        testing_data::writeArticles("Search.DBF", {kArticles[1], kArticles[3]}); // left by an earlier run
    ProgramWindowTest::startMain();
    QVERIFY(CorvanetMain->CorvanetTable->Active());
}

void TestCorvanetSearch::search(const QString &text)
{
    CorvanetSearch->SearchText->setText(text);
    QTest::mouseClick(CorvanetSearch->FindButton, Qt::LeftButton);
}

QStringList TestCorvanetSearch::resultTitles() const
{
    const QAbstractItemModel *model = CorvanetSearch->DBGrid1->model();
    QStringList titles;
    for (int row = 0; row < model->rowCount(); ++row)
        titles << model->data(model->index(row, 3)).toString();
    return titles;
}

void TestCorvanetSearch::expectNotFoundBox(DuringBox *seen)
{
    MessageBoxSeam::pressKeyNext(Qt::Key_Return, [seen](QDialog *) {
        seen->noticeVisible = CorvanetSearch->SearchingText->isVisible();
        seen->articlesSuspended = CorvanetMain->CorvanetTable->ControlsDisabled();
    });
}

void TestCorvanetSearch::layoutIsAsStored()
{
    startMain();
    auto *w = new TCorvanetSearch(CorvanetMain);
    CorvanetSearch = w;
    QCOMPARE(w->parentWidget(), CorvanetMain);
    QCOMPARE(w->windowTitle(), QStringLiteral("Corvane Archive Search"));
    QCOMPARE(w->size(), QSize(928, 567)); // 936 x 594 outside, less the stored frame and caption
    QCOMPARE(w->SearchText->geometry(), QRect(16, 48, 809, 24));
    QCOMPARE(w->FindButton->geometry(), QRect(830, 48, 75, 25));
    QCOMPARE(w->ExitButton->geometry(), QRect(830, 88, 75, 25));
    QCOMPARE(w->DBGrid1->geometry(), QRect(16, 112, 809, 445));
    QCOMPARE(w->Button1->geometry(), QRect(832, 488, 75, 25));
    QCOMPARE(w->Label1->pos(), QPoint(17, 27));
    QCOMPARE(w->Label2->pos(), QPoint(18, 93));
    QCOMPARE(w->Label3->pos(), QPoint(136, 93));
    QCOMPARE(w->SearchingText->pos(), QPoint(693, 77));

    QCOMPARE(w->Label1->text(), QStringLiteral("Search the database of Corvane title for the following"));
    QCOMPARE(w->Label2->text(), QStringLiteral("Search Results "));
    QCOMPARE(w->Label3->text(), QStringLiteral("(Double click on desired topic to view/print Corvane)"));
    QCOMPARE(w->SearchingText->text(), QStringLiteral("Searching"));
    QCOMPARE(w->SearchText->text(), QString());
    QCOMPARE(w->FindButton->text(), QStringLiteral("&Find it"));
    QCOMPARE(w->ExitButton->text(), QStringLiteral("E&xit"));
    QCOMPARE(w->Button1->text(), QStringLiteral("Print Screen"));

    QCOMPARE(w->SearchText->toolTip(),
             QStringLiteral("Enter the text that you wish to serach for in the Corvane Article List.  "
                            "Then Click on the Find it burron."));
    QCOMPARE(w->FindButton->toolTip(),
             QStringLiteral("Click here to find any artcile that contaiins the text you have entered."));
    QCOMPARE(w->ExitButton->toolTip(), QStringLiteral("Exit this system"));
    QCOMPARE(w->DBGrid1->toolTip(),
             QStringLiteral("Double-click on the desired article to View/Print the Corvane.  "
                            "You must have internet connection."));
    QCOMPARE(w->Button1->toolTip(), QStringLiteral("Print the screen on your default printer"));
    for (QWidget *quiet : std::initializer_list<QWidget *>{w, w->Label1, w->Label2, w->Label3, w->SearchingText})
        QCOMPARE(quiet->toolTip(), QString());

    // Fonts: the window's Arial bold 13; Label3 italic, not bold; the notice Georgia bold italic
    // 24 in maroon; Print Screen Arial bold 11.
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(w->font().pixelSize(), 13);
    QVERIFY(w->font().bold());
    QCOMPARE(w->Label1->font(), w->font());
    QCOMPARE(w->SearchText->font(), w->font());
    QCOMPARE(w->Label3->font().pixelSize(), 13);
    QVERIFY(w->Label3->font().italic() && !w->Label3->font().bold());
    QCOMPARE(QFontInfo(w->SearchingText->font()).family(), QStringLiteral("Gelasio"));
    QCOMPARE(w->SearchingText->font().pixelSize(), 24);
    QVERIFY(w->SearchingText->font().italic() && w->SearchingText->font().bold());
    QCOMPARE(w->SearchingText->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    QCOMPARE(w->Button1->font().pixelSize(), 11);
    QVERIFY(w->Button1->font().bold());

    // The results grid: the main window's results source, four titled columns, maroon titles.
    ui::DBGrid *grid = w->DBGrid1;
    QCOMPARE(grid->dataSource(), CorvanetMain->SerachSource);
    QStringList titles;
    for (int c = 0; c < grid->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Month", "Year", "Page", "Article Title"}));
    QCOMPARE(grid->fixedColor(), QColor(128, 0, 0));
    QCOMPARE(grid->titleColor(), QColor(255, 255, 255));
    QVERIFY(grid->frameShape() != QFrame::NoFrame);

    // The notice is visible as stored until the activation hides it.
    QVERIFY(w->SearchingText->isVisibleTo(w));
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_VERIFY(!w->SearchingText->isVisible());
    // Centred over the main window (1000 x 754 outside), each coordinate at least 0.
    QCOMPARE(w->pos(), QPoint(qMax(0, CorvanetMain->pos().x() + (1000 - 936) / 2),
                              qMax(0, CorvanetMain->pos().y() + (754 - 594) / 2)));
    QVERIFY(CorvanetMain->SearchTable->Active());
    QCOMPARE(grid->model()->rowCount(), 0);

    // Tab order: text box, Find it, Exit, grid, Print Screen; the focus starts in the text box.
    QTRY_COMPARE(QApplication::focusWidget(), w->SearchText);
    for (QWidget *next : {static_cast<QWidget *>(w->FindButton), static_cast<QWidget *>(w->ExitButton),
                          static_cast<QWidget *>(grid)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    w->Button1->setFocus();
    QTest::keyClick(w->Button1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->SearchText);
    QTest::keyClick(w->SearchText, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->Button1);
}

void TestCorvanetSearch::keysOfTheWindow()
{
    startMain();
    openSearch();
    TCorvanetSearch *w = CorvanetSearch;
    // Enter in the text box starts no search, Escape does not close (strict boxes: none shown).
    QTest::keyClicks(w->SearchText, QStringLiteral("tax"));
    QTest::keyClick(w->SearchText, Qt::Key_Return);
    QTest::keyClick(w->SearchText, Qt::Key_Enter);
    QTest::keyClick(w->SearchText, Qt::Key_Escape);
    QTest::qWait(20);
    QVERIFY(w->isVisible());
    QCOMPARE(resultTitles(), QStringList());

    // Alt+F presses Find it (a shortcut shows the press before it clicks).
    QTest::keyClick(w, Qt::Key_F, Qt::AltModifier);
    QTRY_COMPARE(resultTitles(), (QStringList{kIncome, kSyntax, kTax}));

    // Alt+X presses Exit: the results table is closed with the window.
    QTest::keyClick(w, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(!CorvanetMain->SearchTable->Active());
}

void TestCorvanetSearch::titleSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emptyArticles");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("box");

    const QString notFound = QStringLiteral("Your subject was not found");
    QTest::newRow("tax in a word") << "tax" << false << QStringList{kIncome, kSyntax, kTax} << "";
    QTest::newRow("case blind for a to z") << "tAX" << false << QStringList{kIncome, kSyntax, kTax} << "";
    QTest::newRow("blanks and tabs around") << " \t tax  " << false << QStringList{kIncome, kSyntax, kTax} << "";
    QTest::newRow("punctuation kept") << "x, t" << false << QStringList{kTax} << "";
    QTest::newRow("e acute lower matches itself") << QString::fromUtf8("caf\u00e9") << false
                                                  << QStringList{QString::fromUtf8("Le Caf\u00e9 de Paris")} << "";
    QTest::newRow("E acute upper matches itself") << QString::fromUtf8("Caf\u00c9") << false
                                                  << QStringList{QString::fromUtf8("CAF\u00c9 NOIR")} << "";
    QTest::newRow("plain e matches no accent") << "cafe" << false << QStringList{} << notFound;
    QTest::newRow("two inner blanks") << "two  blanks" << false << QStringList{"Two  blanks in a row"} << "";
    QTest::newRow("one inner blank") << "two blanks" << false << QStringList{"Two blanks once"} << "";
    QTest::newRow("longer than any title") << "Tax, taxation and small publishers of the north" << false
                                           << QStringList{} << notFound;
    QTest::newRow("longer than the column") << QString(300, QLatin1Char('a')) << false << QStringList{} << notFound;
    QTest::newRow("blanks only") << "   " << false << QStringList{} << notFound;
    QTest::newRow("empty text") << "" << false << QStringList{} << "Please enter a subject to search for";
    QTest::newRow("empty article table") << "tax" << true << QStringList{} << notFound;
}

void TestCorvanetSearch::titleSearch()
{
    QFETCH(QString, text);
    QFETCH(bool, emptyArticles);
    QFETCH(QStringList, titles);
    QFETCH(QString, box);
    startMain(emptyArticles ? std::vector<Article>{} : kArticles);
    data::Table *articles = CorvanetMain->CorvanetTable;
    // The main grid stands elsewhere than on the first record when the window opens.
    articles->Next();
    articles->Next();
    const qint64 rowBefore = articles->currentRow();
    openSearch();

    DuringBox seen;
    if (box == QLatin1String("Your subject was not found"))
        expectNotFoundBox(&seen);
    else if (!box.isEmpty())
        MessageBoxSeam::answerNext(ui::mrOk);
    CorvanetSearch->FindButton->setFocus();
    testing_windows::PaintCount notice(CorvanetSearch->SearchingText);
    search(text);

    QCOMPARE(resultTitles(), titles);
    // Shown and painted before the scan: it is hidden again by the end, and no box ran a loop
    // of its own that could have painted it.
    if (!text.isEmpty() && box.isEmpty())
        QVERIFY(notice.of(CorvanetSearch->SearchingText) > 0);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        QCOMPARE(records[0].text, box);
        QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
        QCOMPARE(records[0].icon, ui::MessageIcon::None);
    }
    QVERIFY(!CorvanetSearch->SearchingText->isVisible());
    QVERIFY(!articles->ControlsDisabled());
    if (text.isEmpty()) {
        // Nothing ran: the article table stays where it was, the focus is back in the text box.
        QCOMPARE(articles->currentRow(), rowBefore);
        QCOMPARE(QApplication::focusWidget(), CorvanetSearch->SearchText);
    } else {
        // The article table is back on its first record, and the main grid shows it there.
        QCOMPARE(articles->currentRow(), emptyArticles ? -1 : 0);
        if (!emptyArticles) {
            QCOMPARE(articles->FieldByName(QStringLiteral("KEY"))->AsString(), QStringLiteral("20150405"));
            QCOMPARE(CorvanetMain->CorvanetGrid->currentIndex().row(), 0);
        }
    }
    if (box == QLatin1String("Your subject was not found")) {
        QVERIFY(seen.noticeVisible);
        QVERIFY(seen.articlesSuspended);
    }
}

void TestCorvanetSearch::resultsAccumulateAcrossSearches()
{
    startMain();
    openSearch();
    search(QStringLiteral("syntax"));
    DuringBox seen;
    expectNotFoundBox(&seen);
    search(QStringLiteral("zzz"));
    QCOMPARE(resultTitles(), QStringList{kSyntax});
    search(QStringLiteral("tax"));
    QCOMPARE(MessageBoxSeam::takeRecords().size(), 1);
    // An article found by two searches is there twice; the grid shows the results in KEY order.
    QCOMPARE(resultTitles(), (QStringList{kIncome, kSyntax, kSyntax, kTax}));

    // Each result holds all seven fields of its article.
    data::Table *results = CorvanetMain->SearchTable;
    const std::vector<const Article *> expected = {&kArticles[7], &kArticles[2], &kArticles[2], &kArticles[0]};
    QCOMPARE(results->RecordCount(), 4);
    for (qint64 row = 0; row < 4; ++row) {
        const Article &a = *expected[size_t(row)];
        const auto value = [&](const char *field) {
            return results->valueAt(row, results->FieldByName(QString::fromLatin1(field))).toStdString();
        };
        QCOMPARE(value("MO"), a.mo);
        QCOMPARE(value("YEAR"), a.year);
        QCOMPARE(value("PAGE"), a.page);
        QCOMPARE(value("TITLE"), a.title);
        QCOMPARE(value("SHORTTITLE"), a.shortTitle);
        QCOMPARE(value("KEY"), a.key);
        QCOMPARE(value("MONTH"), a.month);
    }
}

void TestCorvanetSearch::refusedResultStopsTheSearchAndRestoresTheDisplay()
{
    // A results table whose tag refuses a second row with the same key.
    testing_data::writeTable("Search.DBF", testing_data::articleColumns(), {}, {{"KEY", "KEY", false, true}});
    startMain();
    openSearch();
    search(QStringLiteral("syntax"));
    QCOMPARE(resultTitles(), QStringList{kSyntax});

    // "tax" finds INCOME TAXATION (added), then the syntax article again, which the results
    // table refuses: the search stops there, before the third match.
    MessageBoxSeam::answerNext(ui::mrOk);
    search(QStringLiteral("tax"));
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    QVERIFY(!records[0].text.isEmpty()); // the engine's words
    QCOMPARE(CorvanetMain->SearchTable->State(), data::dsBrowse); // no row left half-made

    // The end of the search is restored: notice hidden, main grid back on its table's first row.
    data::Table *articles = CorvanetMain->CorvanetTable;
    QVERIFY(!CorvanetSearch->SearchingText->isVisible());
    QVERIFY(!articles->ControlsDisabled());
    QCOMPARE(articles->currentRow(), 0);
    QCOMPARE(CorvanetMain->CorvanetGrid->currentIndex().row(), 0);

    // The next search works as usual; the third match of the stopped one was never added.
    search(QStringLiteral("harbour"));
    QCOMPARE(resultTitles(), (QStringList{kIncome, kSyntax, "Notes from the harbour"}));
}

void TestCorvanetSearch::eachOpeningStartsEmptyAndClosingDiffers()
{
    startMain();
    QCOMPARE(testing_data::storedColumn("Search.DBF", "TITLE").size(), 2u); // an earlier run's rows

    // Each press of the main window's Find button opens a fresh modal window and frees it after.
    struct Opening {
        QPointer<TCorvanetSearch> window;
        bool activated = false;
        bool modal = false;
        int rowsAtStart = -1;
        bool resultsOpen = false;
        QStringList found;
    };
    const auto open = [this](Opening &opening, bool exitButton) {
        QTimer::singleShot(0, this, [this, &opening, exitButton] {
            opening.activated =
                QTest::qWaitFor([] { return CorvanetSearch && CorvanetSearch->hasBeenActivated(); }, 5000);
            QTest::qWait(0);
            opening.window = CorvanetSearch;
            if (!CorvanetSearch)
                return;
            opening.modal = CorvanetSearch->isModal();
            opening.rowsAtStart = CorvanetSearch->DBGrid1->model()->rowCount();
            opening.resultsOpen = CorvanetMain->SearchTable->Active();
            search(QStringLiteral("tax"));
            opening.found = resultTitles();
            if (exitButton)
                QTest::mouseClick(CorvanetSearch->ExitButton, Qt::LeftButton);
            else
                CorvanetSearch->close(); // the close box
        });
        QTest::mouseClick(CorvanetMain->FindButton, Qt::LeftButton);
    };

    Opening first;
    open(first, false);
    QVERIFY(first.activated);
    QVERIFY(first.modal);
    QCOMPARE(first.rowsAtStart, 0);
    QVERIFY(first.resultsOpen);
    QCOMPARE(first.found, (QStringList{kIncome, kSyntax, kTax}));
    QVERIFY(!first.window); // freed
    QVERIFY(!CorvanetSearch);
    QVERIFY(CorvanetMain->SearchTable->Active()); // the close box leaves the results table open
    QCOMPARE(CorvanetMain->SearchTable->RecordCount(), 3);

    Opening second;
    open(second, true);
    QVERIFY(second.activated);
    QCOMPARE(second.rowsAtStart, 0); // emptied although it was open
    QCOMPARE(second.found, (QStringList{kIncome, kSyntax, kTax}));
    QVERIFY(!second.window);
    QVERIFY(!CorvanetMain->SearchTable->Active()); // Exit closes it
    // The rows stay in the file until the next opening.
    QCOMPARE(testing_data::storedColumn("Search.DBF", "TITLE").size(), 3u);
}

void TestCorvanetSearch::ctrlDeleteRemovesAResultAtOnce()
{
    startMain();
    openSearch();
    ui::DBGrid *grid = CorvanetSearch->DBGrid1;
    data::Table *results = CorvanetMain->SearchTable;
    // On an empty grid Ctrl+Delete does nothing (strict boxes: no message either).
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(results->RecordCount(), 0);

    search(QStringLiteral("tax"));
    grid->setFocus();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 3)).center());
    QCOMPARE(results->currentRow(), 1);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(resultTitles(), (QStringList{kIncome, kTax}));
    QCOMPARE(results->RecordCount(), 2);
    QCOMPARE(results->State(), data::dsBrowse);
    QCOMPARE(MessageBoxSeam::takeRecords().size(), 0);
    // No cell of the results grid can be edited.
    QVERIFY(!(grid->model()->flags(grid->model()->index(0, 3)) & Qt::ItemIsEditable));
}

void TestCorvanetSearch::failedActivationLeavesTheResultsTableClosed()
{
    startMain();
    QVERIFY(QFile::remove(QStringLiteral("Search.DBF")));
    MessageBoxSeam::answerNext(ui::mrOk);
    openSearch();
    auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    QVERIFY2(records[0].text.contains(QStringLiteral("Search.DBF")), qPrintable(records[0].text));
    QVERIFY(!CorvanetMain->SearchTable->Active());
    QVERIFY(CorvanetSearch->SearchingText->isVisible()); // the rest of the handler was skipped

    // A search with a match stops at its first append; the article table's display comes back.
    MessageBoxSeam::answerNext(ui::mrOk);
    search(QStringLiteral("harbour"));
    records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].text, QStringLiteral("SearchTable: Cannot perform this operation on a closed dataset."));
    QVERIFY(!CorvanetMain->CorvanetTable->ControlsDisabled());
    QCOMPARE(CorvanetMain->CorvanetTable->currentRow(), 0);
    QVERIFY(!CorvanetSearch->SearchingText->isVisible());

    // A search without a match ends normally.
    DuringBox seen;
    expectNotFoundBox(&seen);
    search(QStringLiteral("zzz"));
    QCOMPARE(MessageBoxSeam::takeRecords().size(), 1);
    QVERIFY(seen.noticeVisible);
}

void TestCorvanetSearch::windowImageIsDrawnAtPrinterScale()
{
    startMain();
    openSearch();
    search(QStringLiteral("tax"));
    const QImage window = CorvanetSearch->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(window.size(), QSize(928, 567));

    // On a device of 96 and of 192 dots per inch, the image lands at the top-left corner at
    // 1 and 2 device pixels per window pixel; the rest of the page stays blank.
    for (const int dpi : {96, 192}) {
        QImage page(2000, 1300, QImage::Format_RGB32);
        page.fill(Qt::white);
        page.setDotsPerMeterX(qRound(dpi / 0.0254));
        page.setDotsPerMeterY(qRound(dpi / 0.0254));
        ui::FormPrinter::print(CorvanetSearch, page, 96);
        const int k = dpi / 96;
        const QImage expected = window.scaled(window.size() * k, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QVERIFY2(page.copy(QRect(QPoint(0, 0), expected.size())) == expected, qPrintable(QString::number(dpi)));
        QCOMPARE(page.pixel(expected.width(), 10), qRgb(255, 255, 255));
        QCOMPARE(page.pixel(10, expected.height()), qRgb(255, 255, 255));
    }

    // A window that gives no image fails, and the job begun on the device is ended.
    QWidget empty;
    empty.setWindowTitle(QStringLiteral("Empty"));
    empty.resize(0, 0);
    QImage page(100, 100, QImage::Format_RGB32);
    try {
        ui::FormPrinter::print(&empty, page, 96);
        QFAIL("printing a window without an image did not fail");
    } catch (const ui::UiError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Cannot make an image of the window Empty"));
    }
    QPainter next;
    QVERIFY(next.begin(&page));

    // Sizes are truncated: 567 x 600 / 96 = 3543.75.
    QCOMPARE(ui::FormPrinter::printedSize(QSize(928, 567), 600, 600, 96), QSize(5800, 3543));
    QCOMPARE(ui::FormPrinter::printedSize(QSize(1160, 709), 300, 600, 120), QSize(2900, 3545));
}

void TestCorvanetSearch::printingWithoutADefaultPrinterIsReported()
{
    // The test runs with PRINTER naming a printer that does not exist: no default printer.
    QVERIFY(!qEnvironmentVariableIsEmpty("PRINTER"));
    startMain();
    openSearch();
    MessageBoxSeam::answerNext(ui::mrOk);
    QTest::mouseClick(CorvanetSearch->Button1, Qt::LeftButton);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].text, QStringLiteral("There is no default printer currently selected."));
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    QCOMPARE(ui::FormPrinter::printerOfRun(), QString());
    QVERIFY(CorvanetSearch->isVisible());
}

QTEST_MAIN(TestCorvanetSearch)
#include "TestCorvanetSearch.moc"
