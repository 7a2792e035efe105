// SPDX-License-Identifier: MIT
// The plain text cell drawn from the raw font's glyphs and kerned advances (see
// GlyphCellPainter.h).
#include "GlyphCellPainter.h"

#include "PlainCellPainter.h"

#include <QApplication>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextLayout>
#include <QVarLengthArray>
#include <QWidget>

#include <cmath>

namespace ui {

namespace {

// The characters of the single-byte code page past Latin-1's range (0x80 to 0x9F).
constexpr char16_t kCodePageExtras[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
                                        0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};

// Whether the shaper gives c one glyph of its own font with no context: a printable character
// of the code page other than the soft hyphen (which the shaper hides inside a line).
bool plainCharacter(char16_t c)
{
    if (c < 0x100)
        return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c != 0xAD);
    for (const char16_t extra : kCodePageExtras)
        if (c == extra)
            return true;
    return false;
}

bool plainFont(const QFont &font)
{
    return font.kerning() && font.letterSpacing() == 0 && font.wordSpacing() == 0 &&
           (font.stretch() == QFont::AnyStretch || font.stretch() == QFont::Unstretched) &&
           font.capitalization() == QFont::MixedCase && !font.underline() && !font.overline() &&
           !font.strikeOut();
}

// A font's raw font and the line's measures, as a one-line layout in that font has them.
struct FontLine
{
    QFont font;
    QRawFont raw;
    int height = 0;     // the layout's bounding height, as the lean painter rounds it
    qreal ascent = 0;   // the baseline below the line's top
};

const FontLine *fontLine(const QFont &font)
{
    // The cells of a grid share one font or two; the last few are kept.
    static QList<FontLine> lines;
    for (const FontLine &line : std::as_const(lines))
        if (line.font == font)
            return line.raw.isValid() ? &line : nullptr;
    FontLine line;
    line.font = font;
    QTextLayout layout(QStringLiteral("x"), font);
    layout.beginLayout();
    QTextLine text = layout.createLine();
    text.setLineWidth(100);
    text.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() == 1) {
        line.raw = runs.first().rawFont();
        line.height = layout.boundingRect().size().toSize().height();
        line.ascent = text.ascent();
    }
    if (lines.size() == 4)
        lines.removeFirst();
    lines.append(line);
    return lines.last().raw.isValid() ? &lines.last() : nullptr;
}

// QTextLine's horizontal alignment of a line of advance text in width, in its own fixed point
// (64ths of a pixel, halved towards zero).
qreal alignedStart(Qt::Alignment alignment, int width, qint64 text)
{
    const qint64 line = std::llround(width * 64.0);
    if (alignment & Qt::AlignRight)
        return qreal(line - text) / 64;
    if (alignment & Qt::AlignHCenter)
        return qreal((line - text) / 2) / 64;
    return 0;
}

} // namespace

bool paintGlyphCell(QPainter *painter, const QStyleOptionViewItem &option)
{
    if (!isPlainCell(option) || option.direction != Qt::LeftToRight || !plainFont(option.font))
        return false;
    const QString &text = option.text;
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!plainCharacter(c.unicode()))
            return false;
    const Qt::Alignment alignment = QStyle::visualAlignment(option.direction, option.displayAlignment);
    if (!(alignment & Qt::AlignLeft) && text.endsWith(QLatin1Char(' ')))
        return false; // QTextLine leaves trailing blanks out of the width it aligns
    const FontLine *line = fontLine(option.font);
    if (!line)
        return false;
    QVarLengthArray<quint32, 256> glyphs(text.size());
    int count = int(glyphs.size());
    if (!line->raw.glyphIndexesForChars(text.constData(), int(text.size()), glyphs.data(), &count) ||
        count != text.size())
        return false;
    for (const quint32 glyph : glyphs)
        if (glyph == 0)
            return false; // the shaper would take the character from another font
    QVarLengthArray<QPointF, 256> advances(count);
    if (!line->raw.advancesForGlyphIndexes(glyphs.constData(), advances.data(), count, QRawFont::KernedAdvances))
        return false;

    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    // Placed as the lean painter places its line: the style's margin on both sides, the line's
    // bounding box aligned in the rest, the text aligned in the line.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, option.displayAlignment,
                                             QSize(textRect.width(), line->height), textRect);
    qint64 advance = 0; // in 64ths of a pixel, as the layout adds them up
    QVarLengthArray<QPointF, 256> positions(count);
    for (int i = 0; i < count; ++i) {
        positions[i] = QPointF(qreal(advance) / 64, line->ascent);
        advance += std::llround(advances[i].x() * 64);
    }
    const QPointF origin(textRect.x() + alignedStart(alignment, textRect.width(), advance), placed.top());
    QGlyphRun run;
    run.setRawFont(line->raw);
    run.setRawData(glyphs.constData(), positions.constData(), count);
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(option.palette.color(group, QPalette::Text));
    painter->drawGlyphRun(origin, run);
    painter->restore();
    return true;
}

} // namespace ui
