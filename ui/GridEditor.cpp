// SPDX-License-Identifier: MIT
// The grid's cell editor (see GridEditor.h).
#include "GridEditor.h"

#include "DBGrid.h"
#include "GridKeys.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

// Puts the grid's decisions ahead of QLineEdit's own input handling. Typed keys, input method
// commits and middle-button pastes pass through ensureEditing() before QLineEdit sees them, so a
// refused change never touches the text.
GridEditor::GridEditor(DBGrid *grid, QWidget *parent) : QLineEdit(parent), m_grid(grid)
{
    setFrame(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

void GridEditor::keyPressEvent(QKeyEvent *event)
{
    // The grid chooses first: a key it takes neither asks for an editing state nor reaches the
    // line.
    if (m_grid->gridKey(event, true)) {
        event->accept();
        return;
    }
    if (changesText(event) && !m_grid->ensureEditing()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void GridEditor::inputMethodEvent(QInputMethodEvent *event)
{
    // Text still being composed passes without asking; only a commit changes the stored text.
    if (!event->commitString().isEmpty() && !m_grid->ensureEditing()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void GridEditor::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && !m_grid->ensureEditing()) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void GridEditor::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        m_grid->editorDoubleClicked();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

} // namespace ui
