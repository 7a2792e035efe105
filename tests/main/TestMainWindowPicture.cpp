// SPDX-License-Identifier: MIT
// A picture of the main window on a real X server (Xvfb, started by this test on a display of its
// own): the two logos are drawn in their rectangles, and the grid's title row in maroon.
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "windows/ProgramWindowTest.h"
#include "windows/XServer.h"

#include <QScreen>
#include <QTest>

namespace {

bool isMaroon(QRgb p)
{
    return qAbs(qRed(p) - 128) < 30 && qGreen(p) < 30 && qBlue(p) < 30;
}

bool isWhite(QRgb p)
{
    return qRed(p) > 215 && qGreen(p) > 215 && qBlue(p) > 215;
}

// Between maroon and white, as the edges of a scaled maroon and white picture are.
bool isMaroonOrWhiteBlend(QRgb p)
{
    return qAbs(qGreen(p) - qBlue(p)) < 30 && qRed(p) + 10 >= qGreen(p) && qRed(p) >= 100;
}

// Shares of maroon, white, their blends and form-coloured pixels in rect of image.
struct Shares {
    double maroon = 0;
    double white = 0;
    double blend = 0;
    double formColour = 0;
};

Shares sharesIn(const QImage &image, const QRect &rect, QRgb form)
{
    Shares s;
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            s.maroon += isMaroon(p);
            s.white += isWhite(p);
            s.blend += isMaroonOrWhiteBlend(p);
            s.formColour += (p & 0xFFFFFF) == (form & 0xFFFFFF);
            ++n;
        }
    s.maroon /= n;
    s.white /= n;
    s.blend /= n;
    s.formColour /= n;
    return s;
}

} // namespace

class TestMainWindowPicture : public testing_windows::ProgramWindowTest {
    Q_OBJECT

private slots:
    void logosAreDrawnOnTheScreen();
};

void TestMainWindowPicture::logosAreDrawnOnTheScreen()
{
    testing_data::writeArticles("RAZADADE.DBF", {{"05", "2019", "07", "A title", "Short", "20190507", "May"}});
    startMain();
    QTRY_COMPARE(CorvanetMain->lastUpdate->text(), QStringLiteral("Last Update was on 05/2019"));
    QTest::qWait(200);

    const QImage shot = CorvanetMain->screen()->grabWindow(CorvanetMain->winId()).toImage();
    QCOMPARE(shot.size(), CorvanetMain->size());
    const QRgb form = CorvanetMain->palette().color(QPalette::Window).rgb();
    for (QWidget *logo : {static_cast<QWidget *>(CorvanetMain->Image1), static_cast<QWidget *>(CorvanetMain->Image2)}) {
        const Shares s = sharesIn(shot, logo->geometry(), form);
        QVERIFY2(s.blend > 0.97, qPrintable(logo->objectName()));
        QVERIFY2(s.maroon > 0.1 && s.white > 0.1, qPrintable(logo->objectName()));
        QVERIFY2(s.formColour < 0.05, qPrintable(logo->objectName()));
    }
    // The periodical's logo is mostly maroon, the publisher's mostly white.
    QVERIFY(sharesIn(shot, CorvanetMain->Image1->geometry(), form).maroon > 0.5);
    QVERIFY(sharesIn(shot, CorvanetMain->Image2->geometry(), form).white > 0.5);
    // The grid's title row, right of the indicator column, is maroon behind white titles.
    const QRect grid = CorvanetMain->CorvanetGrid->geometry();
    const Shares titles = sharesIn(shot, QRect(grid.left() + 12, grid.top() + 2, 400, 12), form);
    QVERIFY(titles.maroon > 0.5);
    QVERIFY(titles.maroon + titles.white > 0.8);
    // No box at all was shown.
    QVERIFY(ui::MessageBoxSeam::takeRecords().isEmpty());
}

int main(int argc, char *argv[])
{
    return testing_support::runOnXServer<TestMainWindowPicture>(argc, argv);
}

#include "TestMainWindowPicture.moc"
