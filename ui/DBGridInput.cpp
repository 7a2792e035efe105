// SPDX-License-Identifier: MIT
// DBGrid's input: what each key does in the grid and in its open editor, presses and
// double-clicks of the mouse on cells, the title row, the indicator column and its corner, and
// the focus leaving the grid.
#include "DBGrid.h"

#include "DBGridModel.h"
#include "GridHeader.h"
#include "GridKeys.h"

#include <Table.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

// Turns keys, mouse presses and focus changes into the grid's row moves, column moves and editor
// calls. Keys pressed in the grid come through keyPressEvent, and fromEditor marks those that come
// from the open editor; a true result means the key is used up, and false leaves it to the caller.
// Rows are passed on as table rows, not model rows, so a move can reach beyond the model's window.
// Text pending in the editor is stored before a press on a cell moves anything, and a failed store
// stops that press. The position of the last left press links a press to the double-click that may
// follow it.
bool DBGrid::gridKey(QKeyEvent *event, bool fromEditor)
{
    const Qt::KeyboardModifiers modifiers = keyModifiers(event);
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool editing = m_options & dgEditing;
    const int count = m_model->columnCount();
    // A place is the column's position on screen, which differs from its model column once columns
    // have been moved; Left, Right, Home and End work on places.
    const int place = placeOfColumn(m_currentColumn);
    // Both end rows count: rows 10 to 29 in view give a page of 20. The minimum of 1 keeps a page
    // key moving when no full range is in view.
    const qint64 page = qMax<qint64>(1, bottomRowInView() - topRowInView() + 1);
    switch (event->key()) {
    case Qt::Key_Up:
        ctrl ? moveToRow(topRowInView()) : priorRow();
        return true;
    case Qt::Key_Down:
        ctrl ? moveToRow(bottomRowInView()) : nextRow();
        return true;
    case Qt::Key_PageUp:
        ctrl ? moveToRow(topRowInView()) : moveBy(-page);
        return true;
    case Qt::Key_PageDown:
        ctrl ? moveToRow(bottomRowInView()) : moveBy(page);
        return true;
    // In an open editor these move the caret, also with Ctrl (which the line editor leaves to
    // the grid otherwise).
    case Qt::Key_Home:
        if (fromEditor && m_editor) {
            m_editor->home(modifiers & Qt::ShiftModifier);
            return true;
        }
        ctrl ? moveToRow(0) : moveColumn(columnAtPlace(0));
        return true;
    case Qt::Key_End:
        if (fromEditor && m_editor) {
            m_editor->end(modifiers & Qt::ShiftModifier);
            return true;
        }
        // Ctrl+End without an active table does nothing but is still used up. With no records the
        // target is -1, which moveToRow turns down without moving.
        if (const data::Table *t = activeTable(); ctrl && t)
            moveToRow(t->rowCount() - 1);
        else if (!ctrl)
            moveColumn(columnAtPlace(count - 1));
        return true;
    case Qt::Key_Left:
        if (fromEditor)
            return false;
        // At the first place plain Left moves nothing, yet the key is used up, so it does not
        // travel on to the parent widget.
        if (ctrl || place > 0)
            moveColumn(columnAtPlace(ctrl ? 0 : place - 1));
        return true;
    case Qt::Key_Right:
        if (fromEditor)
            return false;
        if (ctrl || place < count - 1)
            moveColumn(columnAtPlace(ctrl ? count - 1 : place + 1));
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Unused here, Tab keeps its ordinary meaning of moving the focus between widgets.
        if (ctrl || !(m_options & dgTabs))
            return false;
        // Shift+Tab can arrive as Backtab or as Tab with Shift held; both go backwards.
        tab(event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!editing)
            return false;
        // The editor closes only once its text is stored. After a failed store it stays open with
        // the text, and Enter still counts as used.
        if (m_editor) {
            if (storePendingText())
                hideEditor();
        } else {
            showEditor();
        }
        return true;
    case Qt::Key_F2:
        if (!editing)
            return false;
        if (fromEditor && m_editor)
            m_editor->deselect();
        else
            showEditor();
        return true;
    case Qt::Key_Escape:
        escape();
        return true;
    case Qt::Key_Insert:
        // Insert with a modifier is left to the caller, since Shift+Insert and Ctrl+Insert are
        // commonly paste and copy.
        if (modifiers != Qt::NoModifier || !editing)
            return false;
        insertRow();
        return true;
    case Qt::Key_Delete:
        // Plain Delete is left alone, so in an editor it can still delete text; only Ctrl+Delete
        // removes the record.
        if (!ctrl)
            return false;
        deleteRow();
        return true;
    default:
        break;
    }
    // Reached only by keys no case took. An open editor handles its own characters, so just the
    // grid itself starts an edit with the key that was typed.
    if (!fromEditor && editing && (typesCharacter(event) || (event->key() == Qt::Key_Backspace && !ctrl))) {
        startTyping(event);
        return true;
    }
    return false;
}

// The base class is not called, so QTableView's own key handling, such as its keyboard search,
// does not run. An ignored event goes on to the parent widget.
void DBGrid::keyPressEvent(QKeyEvent *event)
{
    if (gridKey(event, false))
        event->accept();
    else
        event->ignore();
}

// Qt asks this for Tab and Shift+Tab before keyPressEvent sees them. Returning true keeps the
// focus in the grid, even when tab() could not move.
bool DBGrid::focusNextPrevChild(bool next)
{
    if (!(m_options & dgTabs))
        return QTableView::focusNextPrevChild(next);
    tab(next);
    return true;
}

bool DBGrid::pressCell(const QModelIndex &index, Qt::MouseButton button)
{
    data::Table *t = activeTable();
    if (!index.isValid() || !t)
        return false;
    // Read before anything is stored or moved, because those steps can change the current index.
    // Only a press on the cell that was current beforehand opens the editor: a first press
    // selects, a second one edits.
    const bool currentCell = index == currentIndex();
    if (!storePendingText())
        return false;
    hideEditor();
    const qint64 row = m_model->tableRow(index.row());
    // The row goes before the column, and a refused row move leaves the column alone. Comparing
    // with shownCurrentRow makes the empty new row count as current, although the table has no
    // record there.
    if (row != shownCurrentRow() && !moveToRow(row))
        return false;
    if (index.column() != m_currentColumn && !moveColumn(index.column()))
        return false;
    if (currentCell && button == Qt::LeftButton)
        showEditor();
    return true;
}

// QTableView's handler is not called, so its own selecting and dragging do not start; pressCell
// decides alone what becomes current.
void DBGrid::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_lastLeftPress = pos;
    pressCell(indexAt(pos), event->button());
}

void DBGrid::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void DBGrid::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click comes only as this event.
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    event->accept();
    const QPoint pos = event->position().toPoint();
    // The distance is the sum of both offsets: a press at (100, 50) and a double-click at (103,
    // 52) are 5 apart, which passes with a drag distance of 10.
    const bool firstPressSeen = m_lastLeftPress.has_value() &&
                                (*m_lastLeftPress - pos).manhattanLength() <= QApplication::startDragDistance();
    // Each remembered press serves one double-click; a later one needs a press of its own.
    m_lastLeftPress.reset();
    // Without a first press here (a double-click made by software) the press is made now. After a
    // real first press the cell under the pointer may show another record (the post moved it).
    if (!firstPressSeen) {
        const QModelIndex index = indexAt(pos);
        // A refused press also withholds dblClick. A cell that is already current needs no press,
        // and a point outside the cells goes straight to the signal.
        if (index.isValid() && index != currentIndex() && !pressCell(index, Qt::NoButton))
            return;
    }
    emit dblClick();
}

void DBGrid::editorDoubleClicked()
{
    emit dblClick();
}

void DBGrid::focusLeftGrid(QWidget *)
{
    data::Table *t = activeTable();
    if (!t)
        return;
    // An untouched new row is dropped instead of kept when this option is set. The editor closes
    // before Cancel, and followTable then puts the current cell on the record the table returned
    // to.
    if ((m_options & dgCancelOnExit) && untouchedNewRow()) {
        hideEditor();
        t->Cancel();
        followTable();
        return;
    }
    // Text that could not be stored brings the focus back, so that the user can correct it.
    if (!storePendingText())
        setFocus(Qt::OtherFocusReason);
}

bool DBGrid::eventFilter(QObject *watched, QEvent *event)
{
    const bool indicator = watched == m_indicator->viewport();
    const bool titles = watched == m_titles->viewport();
    // The corner may be absent, so it is tested before the comparison; a null corner must not
    // match.
    if (!indicator && !titles && (!m_corner || watched != m_corner))
        return QTableView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            emit dblClick();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        setFocus(Qt::MouseFocusReason);
        if (indicator) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const int row = m_indicator->logicalIndexAt(mouse->position().toPoint());
            // A press below the last row gives -1 and moves nothing. The model row is converted
            // because the window may start further down the table.
            if (row >= 0)
                moveToRow(m_model->tableRow(row));
            // Used up here, so the header does not also select the section. A press on the titles
            // goes on to the header instead.
            return true;
        }
        break;
    case QEvent::Paint:
        if (!indicator && !titles) { // the corner above the indicator column
            QPainter painter(m_corner);
            const QRect r = m_corner->rect();
            painter.fillRect(r, m_fixedColor);
            painter.setPen(m_fixedColor.darker(250));
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            // Stops the corner button from painting itself over what was just drawn.
            return true;
        }
        break;
    default:
        break;
    }
    return QTableView::eventFilter(watched, event);
}

void DBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void DBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

} // namespace ui
