// SPDX-License-Identifier: MIT
// The lean painter for plain text cells (see PlainCellPainter.h).
#include "PlainCellPainter.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextLayout>
#include <QWidget>

namespace ui {

namespace {

bool isPlain(const QStyleOptionViewItem &option, const QStyle *style)
{
    constexpr QStyle::State kMarked = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    constexpr QStyleOptionViewItem::ViewItemFeatures kExtras =
        QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::WrapText;
    if ((option.state & kMarked) || (option.features & kExtras) || option.backgroundBrush.style() != Qt::NoBrush)
        return false;
    if (option.text.contains(QLatin1Char('\n')) || option.text.contains(QChar::LineSeparator))
        return false;
    // Only the built-in styles whose item painting is the common one are known to paint such a
    // cell this way; a desktop's own style may add hover fills or rounded backgrounds.
    if (style->inherits("QStyleSheetStyle"))
        return false;
    const QString name = style->name();
    return name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

const QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

bool isPlainCell(const QStyleOptionViewItem &option)
{
    return isPlain(option, styleOf(option));
}

bool paintPlainCell(QPainter *painter, const QStyleOptionViewItem &option)
{
    const QWidget *widget = option.widget;
    const QStyle *style = styleOf(option);
    if (!isPlain(option, style))
        return false;
    if (option.text.isEmpty())
        return true; // a plain cell without text shows nothing of its own
    QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    // The text keeps the style's margin on both sides and is aligned, as one line, in the rest.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    QTextLayout layout(option.text, option.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, option.displayAlignment,
                                             layout.boundingRect().size().toSize(), textRect);
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(option.palette.color(group, QPalette::Text));
    layout.draw(painter, QPointF(textRect.x(), placed.top()));
    painter->restore();
    return true;
}

} // namespace ui
