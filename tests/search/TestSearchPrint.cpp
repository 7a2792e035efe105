// SPDX-License-Identifier: MIT
// Print Screen end to end on this machine's print service: the test starts CUPS with PDF-writing
// queues (cups-pdf) through scripts/cups-up.sh, prints the search window with its button, waits
// for the job and reads the PDF back with poppler's tools; scripts/cups-down.sh undoes it all.
// It needs root (it starts cupsd and adds queues); where the printer cannot be made it skips,
// unless CORVANE_REQUIRE_PRINTER=1 makes that a failure.
#include <CorvanetSearchUnit.h>
#include <FormPrinter.h>
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/PrintJobs.h"
#include "windows/ProgramWindowTest.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>


using testing_data::Article;
using printtest::meanDifference;
using printtest::pdfFiles;
using printtest::run;
using printtest::script;
using ui::MessageBoxSeam;

namespace {

// Drives the search window's print button against real print queues and judges the outcome by
// message boxes, PDF files and rendered pixels. The tests share state and depend on their order:
// first no default printer, then the first queue as default, then the second, then the first queue
// removed. The printer found by the first successful print is kept for the rest of the process,
// which the last two tests rely on. init() and cleanup() renew tables, application and windows
// around each test, while queues and output folders last until cleanupTestCase().
const std::vector<Article> kArticles = {
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
    {"03", "2017", "04", "A syntax of cities", "Syntax", "20170304", "March"},
};

} // namespace

class TestSearchPrint : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    // In this order: the printer of the run is found by the first print that finds one.
    void noDefaultPrinterIsReported();
    void printsTheWindowImageOnTheDefaultPrinter();
    void laterPrintsGoToTheFirstPrinter();
    void vanishedPrinterIsNotValid();

private:
    void openSearchWindow();
    void pressPrintScreen();
    void waitForJobs();

    // Set up in initTestCase() and kept for the whole run, since later tests look at files printed
    // by earlier ones.
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_state;
    QString m_first;
    QString m_second;
    QString m_firstOut;
    QString m_secondOut;
    // True only after cups-up.sh has succeeded in initTestCase(); cleanupTestCase() runs the
    // matching script only then.
    bool m_cupsUp = false;
};

void TestSearchPrint::initTestCase()
{
    // A printer named in the environment would hide the system's default printer.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    m_state = m_scratch->filePath(QStringLiteral("state"));
    m_firstOut = m_scratch->filePath(QStringLiteral("first"));
    m_secondOut = m_scratch->filePath(QStringLiteral("second"));
    const qint64 pid = QCoreApplication::applicationPid();
    m_first = QStringLiteral("CORVANE_FIRST_%1").arg(pid);
    m_second = QStringLiteral("CORVANE_SECOND_%1").arg(pid);

    const QString why = printtest::startCups({m_state, m_first, m_firstOut});
    m_cupsUp = why.isEmpty();
    PRINTTEST_SKIP_UNLESS_CUPS(why);
}

void TestSearchPrint::cleanupTestCase()
{
    // The script is given the state path inside the scratch folder, so it must run before that
    // folder is deleted.
    if (m_cupsUp)
        QVERIFY(run(script("cups-down.sh"), {m_state}));
    m_scratch.reset();
}

void TestSearchPrint::init()
{
    ProgramWindowTest::init();
    testing_data::writeArticles("RAZADADE.DBF", kArticles);
    testing_data::writeArticles("Search.DBF", {});
}

void TestSearchPrint::openSearchWindow()
{
    startMain();
    openSearch();
    // Results in the grid, so the image shows rows.
    CorvanetSearch->SearchText->setText(QStringLiteral("tax"));
    QTest::mouseClick(CorvanetSearch->FindButton, Qt::LeftButton);
    QCOMPARE(CorvanetSearch->DBGrid1->model()->rowCount(), 2);
}

// The click is delivered before this returns, so an answer for an expected message box must be set
// beforehand, and the records can be read right after.
void TestSearchPrint::pressPrintScreen()
{
    QTest::mouseClick(CorvanetSearch->Button1, Qt::LeftButton);
}

// CUPS works through its jobs in processes of its own, so the output folders may be looked at only
// after this wait.
void TestSearchPrint::waitForJobs()
{
    QString output;
    QVERIFY2(run(script("cups-wait.sh"), {}, &output), qPrintable(output));
}

void TestSearchPrint::noDefaultPrinterIsReported()
{
    // The case can't be tested where the machine already has a default printer, and the test must
    // not take that one away.
    const QPrinterInfo machineDefault = QPrinterInfo::defaultPrinter();
    if (!machineDefault.isNull())
        QSKIP(qPrintable(QStringLiteral("this machine has a default printer of its own: ") +
                         machineDefault.printerName()));
    openSearchWindow();
    MessageBoxSeam::answerNext(ui::mrOk);
    pressPrintScreen();
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].text, QStringLiteral("There is no default printer currently selected."));
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    // Waiting first makes the empty folder mean that nothing was sent, rather than that a job is
    // still under way.
    waitForJobs();
    QCOMPARE(pdfFiles(m_firstOut), QStringList());
}

void TestSearchPrint::printsTheWindowImageOnTheDefaultPrinter()
{
    QString output;
    QVERIFY2(run(script("cups-up.sh"), {m_state, m_first, m_firstOut, QStringLiteral("--default")}, &output),
             qPrintable(output));
    QCOMPARE(QPrinterInfo::defaultPrinter().printerName(), m_first);
    openSearchWindow();
    const QImage window = CorvanetSearch->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(window.size(), QSize(928, 567));
    pressPrintScreen();
    QCOMPARE(ui::FormPrinter::printerOfRun(), m_first);
    waitForJobs();
    const QStringList pdfs = pdfFiles(m_firstOut);
    QCOMPARE(pdfs.size(), 1);

    // One page holding one image: the window's pixels, placed at 96 of them per inch.
    QVERIFY2(run(QStringLiteral("pdfinfo"), {pdfs[0]}, &output), qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^Pages: +1$"),
                                                QRegularExpression::MultilineOption)),
             qPrintable(output));
    // The queue's default paper, cups-pdf's A4, portrait.
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^Page size: +595(\\.\\d+)? x 842(\\.\\d+)? pts"),
                                                QRegularExpression::MultilineOption)),
             qPrintable(output));
    QVERIFY2(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdfs[0]}, &output), qPrintable(output));
    const QStringList lines = output.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3); // heading, rule, one image
    const QStringList image = lines[2].simplified().split(QLatin1Char(' '));
    QVERIFY2(image.size() >= 14, qPrintable(lines[2]));
    QCOMPARE(image[3], QStringLiteral("928"));  // width
    QCOMPARE(image[4], QStringLiteral("567"));  // height
    QCOMPARE(image[12], QStringLiteral("96"));  // x-ppi
    QCOMPARE(image[13], QStringLiteral("96"));  // y-ppi

    // Rendered at 96 dots per inch, the page shows the window's image 1:1 with its top-left
    // corner on that of the printable area, cut at the printable area's right edge; the rest of
    // the page stays blank. cups-pdf's queue can print the whole sheet (its imageable area for A4
    // is 0 0 595 842), so that corner is the page's.
    const QString rendered = m_scratch->filePath(QStringLiteral("page"));
    QVERIFY2(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), pdfs[0], rendered},
                 &output),
             qPrintable(output));
    const QImage page = QImage(rendered + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!page.isNull());
    const QRect printable = page.rect();
    QVERIFY(printable.width() < window.width()); // a portrait page: the buttons are cut off
    const double atOrigin = meanDifference(window, page, printable.topLeft(), printable);
    QVERIFY2(atOrigin < 4, qPrintable(QString::number(atOrigin)));
    for (const QPoint shift : {QPoint(2, 0), QPoint(-2, 0), QPoint(0, 2), QPoint(0, -2)}) {
        const double shifted = meanDifference(window, page, printable.topLeft() + shift, printable);
        QVERIFY2(shifted > atOrigin, qPrintable(QString::number(shifted)));
    }
    // (Rendering blurs the image's edge into the pixel next to it.)
    for (int y = window.height() + 1; y < page.height(); y += 3) {
        for (int x = 0; x < page.width(); x += 3)
            QCOMPARE(page.pixel(x, y), qRgb(255, 255, 255));
    }
}

// Makes the second queue the default and still expects the print on the first, because the printer
// chosen in the test before stays in force for the process.
void TestSearchPrint::laterPrintsGoToTheFirstPrinter()
{
    QString output;
    QVERIFY2(run(script("cups-up.sh"), {m_state, m_second, m_secondOut, QStringLiteral("--default")}, &output),
             qPrintable(output));
    QCOMPARE(QPrinterInfo::defaultPrinter().printerName(), m_second);
    openSearchWindow();
    pressPrintScreen();
    waitForJobs();
    // One file from the previous test and one from this one.
    QCOMPARE(pdfFiles(m_firstOut).size(), 2);
    QCOMPARE(pdfFiles(m_secondOut), QStringList());
}

// Removes the queue the process holds on to while the second is still there as default. The print
// must end in a message, not move to the other queue.
void TestSearchPrint::vanishedPrinterIsNotValid()
{
    QString output;
    QVERIFY2(run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_first}, &output), qPrintable(output));
    openSearchWindow();
    MessageBoxSeam::answerNext(ui::mrOk);
    pressPrintScreen();
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].text, QStringLiteral("Printer selected is not valid."));
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    waitForJobs();
    QCOMPARE(pdfFiles(m_secondOut), QStringList());
}

QTEST_MAIN(TestSearchPrint)
#include "TestSearchPrint.moc"
