// SPDX-License-Identifier: MIT
// The grid's title row and indicator column (see GridHeader.h).
#include "GridHeader.h"

#include "DBGrid.h"
#include "DBGridModel.h"

#include <Table.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace ui {

namespace {

// Title text stands this far from the title's left edge, as cell text from the cell's.
constexpr int kTextMargin = 2;

} // namespace

// Paints the grid's two headers with one class, the orientation choosing between titles and the
// current row's mark. paintSection() draws a raised box and then its content, calling
// paintIndicator() for the mark. Colours, current row and table state are read from the grid at
// each painting, so a change in them shows only once the section is repainted.
GridHeader::GridHeader(Qt::Orientation orientation, DBGrid *grid) : QHeaderView(orientation, grid), m_grid(grid)
{
}

QSize GridHeader::sizeHint() const
{
    // Equal minimum and maximum are how a fixed extent shows on a widget.
    if (orientation() == Qt::Vertical && minimumWidth() == maximumWidth())
        return QSize(maximumWidth(), defaultSectionSize());
    if (orientation() == Qt::Horizontal && minimumHeight() == maximumHeight())
        return QSize(defaultSectionSize(), maximumHeight());
    return QHeaderView::sizeHint();
}

void GridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QColor fixed = m_grid->fixedColor();
    painter->save();
    painter->fillRect(rect, fixed);
    painter->setPen(fixed.lighter(170));
    painter->drawLine(rect.topLeft(), rect.topRight());
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    // The dark edges come after the light ones and so own the two corner pixels they share.
    // darker(250) divides the colour's brightness by 2.5, so 200 becomes 80.
    painter->setPen(fixed.darker(250));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    if (orientation() == Qt::Horizontal) {
        // Keeps a long title off the one-pixel edges just drawn; the restore() at the end lifts
        // the clip again.
        painter->setClipRect(rect.adjusted(1, 1, -1, -1));
        painter->setPen(m_grid->titleColor());
        painter->drawText(rect.adjusted(kTextMargin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          model()->headerData(logicalIndex, Qt::Horizontal).toString());
    } else if (m_grid->currentIndex().isValid() && logicalIndex == m_grid->currentIndex().row()) {
        paintIndicator(painter, rect);
    }
    painter->restore();
}

void GridHeader::paintIndicator(QPainter *painter, const QRect &rect) const
{
    // Without a table the state is dsInactive, which ends in the triangle like every state other
    // than edit and insert.
    const data::Table *table = m_grid->table();
    // The empty new row of a table without rows is marked as the new row it becomes.
    const data::DataSetState state =
        m_grid->gridModel()->showsEmptyRow() ? data::dsInsert : table ? table->State() : data::dsInactive;
    const QColor ink = m_grid->titleColor();
    const QPointF c = QRectF(rect).center();
    // The unit all marks are scaled by: 1 for a column 11 pixels wide, 2 for 22, and never below 1
    // in a narrower one. The I-beam and the triangle reach 4 units above and below the centre.
    const double u = qMax(1.0, rect.width() / 11.0);
    painter->setRenderHint(QPainter::Antialiasing);
    if (state == data::dsEdit) { // an I-beam
        painter->setPen(QPen(ink, u));
        painter->drawLine(QPointF(c.x(), c.y() - 4 * u), QPointF(c.x(), c.y() + 4 * u));
        painter->drawLine(QPointF(c.x() - 2 * u, c.y() - 4 * u), QPointF(c.x() + 2 * u, c.y() - 4 * u));
        painter->drawLine(QPointF(c.x() - 2 * u, c.y() + 4 * u), QPointF(c.x() + 2 * u, c.y() + 4 * u));
    } else if (state == data::dsInsert) { // an asterisk
        painter->setPen(QPen(ink, u));
        for (int i = 0; i < 3; ++i) {
            // The angles are 90, 150 and 210 degrees. Each line runs through the centre to both
            // sides, so three lines give six arms 60 degrees apart.
            const double a = std::numbers::pi / 2 + i * std::numbers::pi / 3;
            const QPointF d(3.5 * u * std::cos(a), 3.5 * u * std::sin(a));
            painter->drawLine(c - d, c + d);
        }
    } else { // a triangle pointing at the row
        QPainterPath path;
        path.moveTo(c.x() - 2 * u, c.y() - 4 * u);
        path.lineTo(c.x() + 2 * u, c.y());
        path.lineTo(c.x() - 2 * u, c.y() + 4 * u);
        path.closeSubpath();
        painter->fillPath(path, ink);
    }
}

} // namespace ui
