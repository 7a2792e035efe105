// SPDX-License-Identifier: MIT
// JPEG decoding with libjpeg: the two logos of the main window, and data the decoder refuses.
#include <Image.h>
#include <Jpeg.h>
#include <UiError.h>

#include <QFile>
#include <QTest>

// The tests decode JPEG data from files and from memory and check the pixels or the exact error
// text. The logo tests look for maroon at known points instead of comparing whole images, which
// leaves room for compression noise. Two tests are driven by the rows of their _data functions,
// whose column names must match the QFETCH names. The last test draws a picture through the image
// control and samples the result at and beyond the picture's edges.
class TestJpeg : public QObject {
    Q_OBJECT

private slots:
    void logosDecodeAtTheirSize_data();
    void logosDecodeAtTheirSize();
    void refusedDataThrowsWithTheDecodersWords_data();
    void refusedDataThrowsWithTheDecodersWords();
    void missingFileThrows();
    void stretchedPictureFillsTheControl();
};

namespace {

QString assetPath(const char *name)
{
    return QStringLiteral(CORVANE_SOURCE_DIR "/assets/images/") + QLatin1String(name);
}

// Accepts red from 105 to 151 and green and blue up to 23, so slight shifts from the compression
// still count as maroon.
bool isMaroon(QRgb pixel)
{
    return qAbs(qRed(pixel) - 128) < 24 && qGreen(pixel) < 24 && qBlue(pixel) < 24;
}

} // namespace

void TestJpeg::logosDecodeAtTheirSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("maroonAt");
    QTest::newRow("periodical") << assetPath("Image1.jpg") << QSize(581, 239) << QPoint(40, 40);
    QTest::newRow("publisher") << assetPath("Image2.jpg") << QSize(295, 99) << QPoint(20, 80);
}

void TestJpeg::logosDecodeAtTheirSize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QPoint, maroonAt);
    const QImage image = ui::loadJpeg(path);
    QCOMPARE(image.size(), size);
    QVERIFY(isMaroon(image.pixel(maroonAt)));
    // Both logos are maroon and white only (up to the compression's noise).
    int other = 0;
    // Samples every third pixel in both directions, about one in nine, which keeps the loop short.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb p = image.pixel(x, y);
            const bool white = qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
            // Lets through the blends of maroon and white along edges: red is at least green, and
            // green and blue lie less than 40 apart. (190, 100, 110) passes, while (100, 100, 160)
            // is counted as a foreign colour.
            const bool reddish = qRed(p) >= qGreen(p) && qGreen(p) - qBlue(p) < 40 && qBlue(p) - qGreen(p) < 40;
            other += !(white || isMaroon(p) || reddish);
        }
    QCOMPARE(other, 0);
}

void TestJpeg::refusedDataThrowsWithTheDecodersWords_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");
    // The decoder's message quotes the first two bytes, 0x89 and the letter P, which is 0x50.
    QTest::newRow("a PNG file") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                                << "The picture logo.jpg is not a readable JPEG image: Not a JPEG file: starts with 0x89 0x50";
    QTest::newRow("no data") << QByteArray()
                             << "The picture logo.jpg is not a readable JPEG image: Empty input file";
    QTest::newRow("only the start marker") << QByteArray("\xff\xd8", 2)
                                           << "The picture logo.jpg is not a readable JPEG image: JPEG datastream contains no image";
}

void TestJpeg::refusedDataThrowsWithTheDecodersWords()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    try {
        ui::decodeJpeg(data, QStringLiteral("logo.jpg"));
        // Reached only if decoding returned normally. An exception of another type is not caught
        // here and fails the test as well.
        QFAIL("no exception");
    } catch (const ui::UiError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void TestJpeg::missingFileThrows()
{
    try {
        ui::loadJpeg(QStringLiteral(":/nowhere/Image9.jpg"));
        QFAIL("no exception");
    } catch (const ui::UiError &error) {
        // The message names the file without its directory.
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Cannot read the picture Image9.jpg"));
    }
}

void TestJpeg::stretchedPictureFillsTheControl()
{
    ui::Image image;
    image.loadPicture(assetPath("Image1.jpg"));
    image.setStretch(true);
    image.resize(100, 300); // another aspect ratio than the picture's
    // grab draws the widget into a pixmap, so the control need not be shown on a screen.
    const QImage shown = image.grab().toImage();
    // The picture's maroon margin lies along all four edges of the control.
    QVERIFY(isMaroon(shown.pixel(0, 150)));
    // The control is 100 x 300, so its last column is 99 and its last row 299.
    QVERIFY(isMaroon(shown.pixel(99, 150)));
    QVERIFY(isMaroon(shown.pixel(50, 0)));
    QVERIFY(isMaroon(shown.pixel(50, 299)));
    // Not stretched, the picture keeps its size and leaves no margin at the control's far edge.
    image.setStretch(false);
    image.resize(600, 300);
    const QImage unstretched = image.grab().toImage();
    // The picture is 581 x 239 and starts at the top left corner, so column 580 is its last one.
    // Column 590 and row 290 lie outside it.
    QVERIFY(isMaroon(unstretched.pixel(580, 100)));
    QVERIFY(!isMaroon(unstretched.pixel(590, 100)));
    QVERIFY(!isMaroon(unstretched.pixel(300, 290)));
}

QTEST_MAIN(TestJpeg)
#include "TestJpeg.moc"
