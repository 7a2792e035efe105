// SPDX-License-Identifier: MIT
// The glyph cell painter against the lean cell painter: the same pixels for titles of the code
// page's characters (kerned pairs, accented capitals, quotes and dashes, digits) in the grid's
// fonts, left-aligned, centred and right-aligned, in cells wider and narrower than the text;
// and the texts and fonts it leaves to the lean painter.
#include <GlyphCellPainter.h>
#include <PlainCellPainter.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyleOptionViewItem>
#include <QTest>

#include <functional>

class TestGlyphCellPainter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cellsShowTheLeanPixels_data();
    void cellsShowTheLeanPixels();
    void declinesWhatItCannotVouchFor_data();
    void declinesWhatItCannotVouchFor();
};

namespace {

QFont arial(int pixels, bool bold, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QStyleOptionViewItem cellOption(const QString &text, const QFont &font, Qt::Alignment alignment, const QRect &rect)
{
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    option.palette = QApplication::palette();
    option.direction = Qt::LeftToRight;
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.font = font;
    option.displayAlignment = alignment | Qt::AlignVCenter;
    option.rect = rect;
    return option;
}

// The cell painted by one painter into a white image a little larger than the cell, or a null
// image when the painter declined it.
QImage paintCell(const std::function<bool(QPainter *, const QStyleOptionViewItem &)> &paint,
                 const QStyleOptionViewItem &option)
{
    QImage image(option.rect.adjusted(-8, -4, 8, 4).size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(8 - option.rect.x(), 4 - option.rect.y());
    if (!paint(&painter, option))
        return {};
    return image;
}

// Titles as the archive holds them: words, the code page's letters beyond ASCII, capitals that
// kern (AV, To, Ye, LT), quotes, dashes, digits.
QStringList titles()
{
    const QString words = QString::fromUtf8(
        "The AVAILABLE Market of Salt Marsh Supermarket To Ye WAVE Lighthouse Œuvre Ärger Straße ŠKODA "
        "Žilina ‘quoted’ “Yes” – — 1987 11 P.A. T.V. LTV café naïve Ÿves ƒ € ™ … „Wir“ ‹›");
    QString alphabet;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        alphabet += QChar(c);
    for (char16_t c = 0xA0; c <= 0xFF; ++c)
        if (c != 0xAD)
            alphabet += QChar(c);
    alphabet += QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    const QStringList vocabulary = words.split(QLatin1Char(' '));
    QRandomGenerator random(20270103);
    QStringList list = {QStringLiteral("1987"), QStringLiteral("03"), QStringLiteral("11"), QStringLiteral("AV"),
                        words};
    for (int i = 0; i < 150; ++i) {
        QString title;
        const int length = 2 + int(random.bounded(60));
        for (int w = 0; w < length; ++w) {
            if (i % 3 == 0) {
                title += alphabet[random.bounded(int(alphabet.size()))];
            } else {
                if (!title.isEmpty())
                    title += QLatin1Char(' ');
                title += vocabulary[random.bounded(int(vocabulary.size()))];
            }
        }
        list << title.trimmed();
    }
    return list;
}

} // namespace

void TestGlyphCellPainter::initTestCase()
{
    // The lean painter paints under the built-in styles only.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

void TestGlyphCellPainter::cellsShowTheLeanPixels_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QRect>("rect");
    const struct {
        const char *name;
        QFont font;
    } fonts[] = {{"the grid's font", arial(13, true, false)},
                 {"regular", arial(13, false, false)},
                 {"italic, larger", arial(17, false, true)}};
    const struct {
        const char *name;
        Qt::Alignment alignment;
    } alignments[] = {{"left", Qt::AlignLeft}, {"centred", Qt::AlignHCenter}, {"right", Qt::AlignRight}};
    for (const auto &font : fonts)
        for (const auto &alignment : alignments) {
            QTest::addRow("%s, %s, wide cell", font.name, alignment.name)
                << font.font << int(alignment.alignment) << QRect(3, 2, 1500, 20);
            QTest::addRow("%s, %s, narrow cell", font.name, alignment.name)
                << font.font << int(alignment.alignment) << QRect(5, 7, 37, 19);
        }
}

void TestGlyphCellPainter::cellsShowTheLeanPixels()
{
    QFETCH(QFont, font);
    QFETCH(int, alignment);
    QFETCH(QRect, rect);
    int painted = 0;
    for (const QString &title : titles()) {
        const QStyleOptionViewItem option = cellOption(title, font, Qt::Alignment(alignment), rect);
        QVERIFY(ui::isPlainCell(option));
        const QImage glyphs = paintCell(ui::paintGlyphCell, option);
        const QImage lean = paintCell(ui::paintPlainCell, option);
        QVERIFY(!lean.isNull());
        if (glyphs.isNull())
            continue;
        ++painted;
        QVERIFY2(glyphs == lean, qPrintable(QStringLiteral("other pixels for \"%1\"").arg(title)));
    }
    // Every title is of the code page's printable characters in a font that has them all.
    QCOMPARE(painted, int(titles().size()));
}

void TestGlyphCellPainter::declinesWhatItCannotVouchFor_data()
{
    QTest::addColumn<QStyleOptionViewItem>("option");
    const QFont font = arial(13, true, false);
    const QRect rect(0, 0, 300, 20);
    QTest::newRow("soft hyphen") << cellOption(QString::fromUtf8("Sea\u00ADside"), font, Qt::AlignLeft, rect);
    QTest::newRow("tab") << cellOption(QStringLiteral("Sea\tside"), font, Qt::AlignLeft, rect);
    QTest::newRow("outside the code page") << cellOption(QString::fromUtf8("Sea \u4E00"), font, Qt::AlignLeft, rect);
    QTest::newRow("trailing blank, centred") << cellOption(QStringLiteral("Seaside "), font, Qt::AlignHCenter, rect);
    QTest::newRow("empty") << cellOption(QString(), font, Qt::AlignLeft, rect);
    QStyleOptionViewItem rightToLeft = cellOption(QStringLiteral("Seaside"), font, Qt::AlignLeft, rect);
    rightToLeft.direction = Qt::RightToLeft;
    QTest::newRow("right to left") << rightToLeft;
    QFont spaced = font;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    QTest::newRow("letter spacing") << cellOption(QStringLiteral("Seaside"), spaced, Qt::AlignLeft, rect);
    QFont unkerned = font;
    unkerned.setKerning(false);
    QTest::newRow("kerning off") << cellOption(QStringLiteral("AVA"), unkerned, Qt::AlignLeft, rect);
    QFont underlined = font;
    underlined.setUnderline(true);
    QTest::newRow("underlined") << cellOption(QStringLiteral("Seaside"), underlined, Qt::AlignLeft, rect);
    QStyleOptionViewItem selected = cellOption(QStringLiteral("Seaside"), font, Qt::AlignLeft, rect);
    selected.state |= QStyle::State_Selected;
    QTest::newRow("selected") << selected;
}

void TestGlyphCellPainter::declinesWhatItCannotVouchFor()
{
    QFETCH(QStyleOptionViewItem, option);
    QImage image(320, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QImage untouched = image;
    {
        QPainter painter(&image);
        QVERIFY(!ui::paintGlyphCell(&painter, option));
    }
    QCOMPARE(image, untouched);
    // The same text in a plain case is taken, so the refusal is the case's.
    QStyleOptionViewItem plain = cellOption(QStringLiteral("Seaside"), arial(13, true, false), Qt::AlignLeft,
                                            option.rect);
    QPainter painter(&image);
    QVERIFY(ui::paintGlyphCell(&painter, plain));
}

QTEST_MAIN(TestGlyphCellPainter)
#include "TestGlyphCellPainter.moc"
