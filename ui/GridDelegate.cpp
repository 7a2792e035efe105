// SPDX-License-Identifier: MIT
// The grid's item delegate: cell painting and the cell editor's making (see GridDelegate.h).
#include "GridDelegate.h"

#include "DBGrid.h"
#include "GlyphCellPainter.h"
#include "GridEditor.h"
#include "PlainCellPainter.h"

#include <StringField.h>

#include <QApplication>
#include <QPainter>

namespace ui {

// Paints the grid's cells and carries text between the model and the cell editor. paint() fills in
// the option through initStyleOption(), tries the narrowest painter first, falls back to the
// style, and adds the grid lines last. The editor methods cast to QLineEdit without a check, which
// holds because createEditor() makes nothing but a GridEditor.
GridDelegate::GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid)
{
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new GridEditor(m_grid, parent);
    // A column for which the grid gives no string field keeps QLineEdit's own length limit.
    if (const data::StringField *field = m_grid->columnField(index.column()))
        editor->setMaxLength(field->Size());
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    editor->setAlignment(alignment);
    m_grid->m_editor = editor;
    return editor;
}

void GridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = static_cast<QLineEdit *>(editor);
    if (line->isModified())
        return;
    const QString text = index.data(Qt::DisplayRole).toString();
    // Setting even the same text would move the cursor and clear the undo history, so an unchanged
    // value leaves the editor alone.
    if (line->text() != text) {
        line->setText(text);
        line->selectAll();
    }
}

void GridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // A painter that returns false leaves the cell to the next one. With m_plainCellPainter off
    // the glyph painter is not tried either, whatever its own switch says.
    const bool lean = m_plainCellPainter &&
                      ((m_glyphCellPainter && paintGlyphCell(painter, cell)) || paintPlainCell(painter, cell));
    if (!lean) {
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
    const GridOptions options = m_grid->options();
    if (m_grid->showGrid() || !(options & (dgColLines | dgRowLines)))
        return;
    const QRect r = option.rect;
    painter->save();
    painter->setPen(QColor::fromRgba(
        static_cast<QRgb>(m_grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, m_grid))));
    // The lines lie on the cell's own last pixel column and row (x = 49 for a cell 50 wide at x =
    // 0), so they must follow the cell's painting or its background would cover them.
    if (options & dgColLines)
        painter->drawLine(r.topRight(), r.bottomRight());
    if (options & dgRowLines)
        painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->restore();
}

void GridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideNone;
    const bool current = index == m_grid->currentIndex();
    // Overwrites what the base class took from the view, so a selected cell that is not current is
    // painted plain.
    option->state.setFlag(QStyle::State_Selected, current && m_grid->hasFocus());
    option->state.setFlag(QStyle::State_HasFocus, current && m_grid->hasFocus());
}

void GridDelegate::setPlainCellPainter(bool on)
{
    m_plainCellPainter = on;
}

void GridDelegate::setGlyphCellPainter(bool on)
{
    m_glyphCellPainter = on;
}

// The base class would act here on Tab, Enter, Escape and loss of focus by committing or closing
// the editor; returning false lets these events reach the editor unhandled.
bool GridDelegate::eventFilter(QObject *, QEvent *)
{
    return false;
}

} // namespace ui
