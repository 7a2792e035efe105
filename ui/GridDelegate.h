// SPDX-License-Identifier: MIT
// The grid's item delegate: paints the current cell highlighted while the grid has the focus
// (there is no other selection) and the lines that the options ask for, and makes the cell
// editor (GridEditor), which takes at most the field's size in characters. Plain text cells
// are painted by the glyph cell painter where it can, else by the lean cell painter.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class DBGrid;

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DBGrid *grid);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // Shows the cell's value unless the editor holds a change of its own.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Plain text cells are painted by the lean painter (PlainCellPainter.h) unless this is turned
    // off, when every cell takes the style's item painting; the two show the same pixels.
    void setPlainCellPainter(bool on);
    // Of the plain text cells, those the glyph painter vouches for (GlyphCellPainter.h) are
    // painted by it unless this is turned off; it shows the lean painter's pixels.
    void setGlyphCellPainter(bool on);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    // The grid and its editor handle keys and focus themselves.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DBGrid *m_grid;
    bool m_plainCellPainter = true;
    bool m_glyphCellPainter = true;
};

} // namespace ui
