// SPDX-License-Identifier: MIT
// The scroll bar painted in bands: the same pixels as QScrollBar's own painting, for both
// orientations, bars shorter and longer than a band, the slider at either end and between,
// no range, a disabled bar, under the built-in Fusion and Windows styles; and the grid's bars
// are such bars.
#include <BandedScrollBar.h>
#include <DBGrid.h>

#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

class TestBandedScrollBar : public QObject {
    Q_OBJECT

private slots:
    void bandsShowTheStockPixels_data();
    void bandsShowTheStockPixels();
    void gridBarsAreBanded();
};

void TestBandedScrollBar::bandsShowTheStockPixels_data()
{
    QTest::addColumn<QString>("styleName");
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("enabled");

    for (const char *style : {"Fusion", "Windows"}) {
        const auto row = [style](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", style, name) << QString::fromLatin1(style);
        };
        row("horizontal, long, at the start") << Qt::Horizontal << 793 << 500 << 0 << true;
        row("horizontal, long, between") << Qt::Horizontal << 793 << 500 << 217 << true;
        row("horizontal, long, at the end") << Qt::Horizontal << 793 << 500 << 500 << true;
        row("horizontal, long, no range") << Qt::Horizontal << 793 << 0 << 0 << true;
        row("horizontal, shorter than a band") << Qt::Horizontal << 40 << 10 << 4 << true;
        row("vertical, long, at the start") << Qt::Vertical << 429 << 486 << 0 << true;
        row("vertical, long, between") << Qt::Vertical << 429 << 486 << 301 << true;
        row("vertical, long, at the end") << Qt::Vertical << 429 << 486 << 486 << true;
        row("horizontal, one band and one pixel")
            << Qt::Horizontal << ui::BandedScrollBar::bandLength(Qt::Horizontal) + 1 << 30 << 15 << true;
        row("vertical, one band and one pixel")
            << Qt::Vertical << ui::BandedScrollBar::bandLength(Qt::Vertical) + 1 << 30 << 15 << true;
        row("vertical, long, disabled") << Qt::Vertical << 429 << 486 << 120 << false;
    }
}

void TestBandedScrollBar::bandsShowTheStockPixels()
{
    QFETCH(QString, styleName);
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, length);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(bool, enabled);

    const std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
    QVERIFY(style);
    ui::BandedScrollBar bar(orientation);
    bar.setStyle(style.get());
    const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar);
    bar.resize(orientation == Qt::Horizontal ? QSize(length, extent) : QSize(extent, length));
    bar.setRange(0, maximum);
    bar.setPageStep(20);
    bar.setValue(value);
    bar.setEnabled(enabled);

    QVERIFY(bar.banded());
    const QImage banded = bar.grab().toImage();
    const int band = ui::BandedScrollBar::bandLength(orientation);
    QCOMPARE(bar.lastBands(), (length + band - 1) / band);
    bar.setBanded(false);
    const QImage stock = bar.grab().toImage();
    QCOMPARE(bar.lastBands(), 0);
    QCOMPARE(banded.size(), bar.size());
    QCOMPARE(stock.size(), banded.size());
    // The bar shows more than one colour (the comparison is not between two blank images).
    const QImage rgb = stock.convertToFormat(QImage::Format_RGB32);
    bool drawn = false;
    for (int y = 0; y < rgb.height() && !drawn; ++y)
        for (int x = 0; x < rgb.width() && !drawn; ++x)
            drawn = rgb.pixel(x, y) != rgb.pixel(0, 0);
    QVERIFY(drawn);
    QVERIFY2(banded == stock, "the bar painted in bands shows other pixels than QScrollBar's painting");
}

void TestBandedScrollBar::gridBarsAreBanded()
{
    ui::DBGrid grid;
    QVERIFY(qobject_cast<ui::BandedScrollBar *>(grid.horizontalScrollBar()));
    QVERIFY(qobject_cast<ui::BandedScrollBar *>(grid.verticalScrollBar()));
    // With the bar the grid shows over a table larger than its model's window.
    QCOMPARE(grid.findChildren<ui::BandedScrollBar *>().size(), 3);
}

QTEST_MAIN(TestBandedScrollBar)
#include "TestBandedScrollBar.moc"
