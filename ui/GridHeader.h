// SPDX-License-Identifier: MIT
// The grid's title row (horizontal) and indicator column (vertical), painted in the fixed colour:
// the titles in the title font and colour, and in the indicator column the current row's mark
// (browse: a triangle, edit: an I-beam, insert: an asterisk).
#pragma once

#include <QHeaderView>

namespace ui {

class DBGrid;

class GridHeader : public QHeaderView {
public:
    GridHeader(Qt::Orientation orientation, DBGrid *grid);

    // The grid fixes the indicator column's width and the title row's height, which is then the
    // hint across the sections (along them, the default section size); the item view would
    // measure up to two hundred sections' contents for a hint its fixed size overrides, each
    // time rows come or go. A header whose extent is not fixed measures as QHeaderView does.
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    void paintIndicator(QPainter *painter, const QRect &rect) const;

    DBGrid *m_grid;
};

} // namespace ui
