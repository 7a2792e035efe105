// SPDX-License-Identifier: MIT
// Print Screen on a default printer whose queue's own defaults are landscape US Letter, pressed
// with a real click on a real X server (Xvfb, started by this test; xdotool): the page comes out
// in the queue's paper and orientation, and the window's image stands at the top-left corner of
// the printable area, whole. The queue is a cups-pdf one that scripts/cups-up.sh adds (root; the
// test skips where it cannot be made, unless CORVANE_REQUIRE_PRINTER=1 makes that a failure).
#include <CorvanetSearchUnit.h>
#include <FormPrinter.h>
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/PrintJobs.h"
#include "windows/ProgramWindowTest.h"
#include "windows/ReaderInput.h"
#include "windows/XServer.h"

#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include <memory>


using printtest::meanDifference;
using printtest::pdfFiles;
using printtest::run;
using printtest::script;
using ui::MessageBoxSeam;

class TestSearchPrintDefaults : public testing_windows::ProgramWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void printsInTheQueuesPaperAndOrientation();

private:
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_state;
    QString m_queue;
    QString m_out;
    bool m_cupsUp = false;
};

void TestSearchPrintDefaults::initTestCase()
{
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    if (!testing_desktop::readerInputAvailable())
        QFAIL("xdotool is not installed (package xdotool)");
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    m_state = m_scratch->filePath(QStringLiteral("state"));
    m_out = m_scratch->filePath(QStringLiteral("out"));
    m_queue = QStringLiteral("CORVANE_LANDSCAPE_%1").arg(QCoreApplication::applicationPid());
    const QString why = printtest::startCups({m_state, m_queue, m_out, QStringLiteral("--default"),
                                              QStringLiteral("orientation-requested-default=4"),
                                              QStringLiteral("PageSize=Letter")});
    m_cupsUp = why.isEmpty();
    PRINTTEST_SKIP_UNLESS_CUPS(why);
}

void TestSearchPrintDefaults::cleanupTestCase()
{
    if (m_cupsUp)
        QVERIFY(run(script("cups-down.sh"), {m_state}));
    m_scratch.reset();
}

void TestSearchPrintDefaults::printsInTheQueuesPaperAndOrientation()
{
    QCOMPARE(QPrinterInfo::defaultPrinter().printerName(), m_queue);
    testing_data::writeArticles(
        "RAZADADE.DBF",
        {{"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"}});
    testing_data::writeArticles("Search.DBF", {});
    startMain();
    openSearch();
    QTRY_COMPARE(QApplication::focusWidget(), CorvanetSearch->SearchText);
    QVERIFY(testing_desktop::typeText(QStringLiteral("tax")));
    QTRY_COMPARE(CorvanetSearch->SearchText->text(), QStringLiteral("tax"));
    QVERIFY(testing_desktop::clickAt(CorvanetSearch->FindButton, CorvanetSearch->FindButton->rect().center()));
    QTRY_COMPARE(CorvanetSearch->DBGrid1->model()->rowCount(), 1);

    const QImage window = CorvanetSearch->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(testing_desktop::clickAt(CorvanetSearch->Button1, CorvanetSearch->Button1->rect().center()));
    // The handler has handed the job to the print service once it has returned.
    QTRY_COMPARE(ui::FormPrinter::printerOfRun(), m_queue);
    QTest::qWait(0);
    delete CorvanetSearch;
    CorvanetSearch = nullptr;
    endRun();
    QString output;
    QVERIFY2(run(script("cups-wait.sh"), {}, &output), qPrintable(output));
    const QStringList pdfs = pdfFiles(m_out);
    QCOMPARE(pdfs.size(), 1);
    for (const auto &record : MessageBoxSeam::takeRecords())
        QVERIFY2(false, qPrintable(record.text));

    // One US Letter sheet (8.5 x 11 inches), as the printer puts it out: a landscape page lies on
    // it turned a quarter turn anticlockwise.
    QVERIFY2(run(QStringLiteral("pdfinfo"), {pdfs[0]}, &output), qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^Pages: +1$"),
                                                QRegularExpression::MultilineOption)),
             qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(
                 QStringLiteral("^Page size: +612(\\.\\d+)? x 792(\\.\\d+)? pts"),
                 QRegularExpression::MultilineOption)),
             qPrintable(output));

    // Turned to be read, at 96 dots per inch the landscape page is 1056 x 816 pixels: the window
    // (more than 9.5 inches wide) fits whole, buttons included, at the corner of the printable
    // area, which for cups-pdf's Letter paper is the whole sheet; the rest of the page is blank.
    const QString rendered = m_scratch->filePath(QStringLiteral("page"));
    QVERIFY2(run(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"),
                  QStringLiteral("-singlefile"), pdfs[0], rendered},
                 &output),
             qPrintable(output));
    const QImage sheet =
        QImage(rendered + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(sheet.size(), QSize(816, 1056));
    const QImage page = sheet.transformed(QTransform().rotate(90)); // a quarter turn clockwise
    QVERIFY(window.width() < page.width() && window.height() < page.height());
    const double atCorner = meanDifference(window, page, QPoint(0, 0), page.rect());
    QVERIFY2(atCorner < 4, qPrintable(QString::number(atCorner)));
    for (const QPoint shift : {QPoint(2, 0), QPoint(0, 2)}) {
        const double shifted = meanDifference(window, page, shift, page.rect());
        QVERIFY2(shifted > atCorner, qPrintable(QString::number(shifted)));
    }
    // (Rendering blurs the image's edge into the pixel next to it.)
    for (int y = 0; y < page.height(); y += 3) {
        for (int x = 0; x < page.width(); x += 3) {
            if (x > window.width() || y > window.height())
                QCOMPARE(page.pixel(x, y), qRgb(255, 255, 255));
        }
    }
}

int main(int argc, char *argv[])
{
    return testing_support::runOnXServer<TestSearchPrintDefaults>(argc, argv);
}

#include "TestSearchPrintDefaults.moc"
