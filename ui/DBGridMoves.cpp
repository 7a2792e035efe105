// SPDX-License-Identifier: MIT
// DBGrid's moves: the one gate every change of the current cell passes through, the row moves
// (with Down's appending and Up's dropping of an untouched new row), the column moves with the
// column-exit event, Tab, and the current cell following the table's current record.
#include "DBGrid.h"

#include "DBGridModel.h"
#include "GridHeader.h"
#include "GridSelectionModel.h"
#include "Guard.h"

#include <Table.h>

namespace ui {

void DBGrid::setCurrentDirect(const QModelIndex &index)
{
    m_selection->setDirect(index);
}

void DBGrid::followTable()
{
    const qint64 row = shownCurrentRow();
    // Over a table larger than the model's window, the window moves to the row first.
    m_model->showRow(row);
    const int at = row < 0 ? -1 : m_model->modelRow(row);
    if (at < 0 || m_model->columnCount() == 0) {
        if (currentIndex().isValid())
            setCurrentDirect(QModelIndex());
        updateIndicator();
        return;
    }
    m_currentColumn = qBound(0, m_currentColumn, m_model->columnCount() - 1);
    const QModelIndex index = m_model->index(at, m_currentColumn);
    if (index != currentIndex()) {
        setCurrentDirect(index);
        showCell(index);
    }
    updateIndicator();
}

void DBGrid::updateIndicator()
{
    // The mark shows the current row's state (GridHeader::paintIndicator); the indicator is
    // repainted only when the mark's row or its state changed, not at each notice of the table
    // (a pass over the table ends with one that changes neither).
    const data::Table *t = table();
    const int state = m_model->showsEmptyRow() ? data::dsInsert : t ? t->State() : data::dsInactive;
    const int row = currentIndex().row();
    if (row == m_markedRow && state == m_markedState)
        return;
    m_markedRow = row;
    m_markedState = state;
    m_indicator->viewport()->update();
}

void DBGrid::tableMoved()
{
    hideEditor();
    followTable();
}

qint64 DBGrid::shownCurrentRow() const
{
    const data::Table *t = table();
    const qint64 row = t ? t->currentRow() : -1;
    return row < 0 && m_model->showsEmptyRow() ? 0 : row;
}

bool DBGrid::requestCurrent(const QModelIndex &target)
{
    data::Table *t = activeTable();
    if (!target.isValid() || !t || !storePendingText()) {
        followTable();
        return false;
    }
    if (m_model->tableRow(target.row()) != shownCurrentRow()) {
        hideEditor();
        if (!moveToRow(m_model->tableRow(target.row())) || t->currentRow() < 0)
            return false;
    }
    if (target.column() != m_currentColumn && !moveColumn(target.column()))
        return false;
    followTable();
    return currentIndex() == target;
}

bool DBGrid::moveToRow(qint64 row)
{
    data::Table *t = activeTable();
    if (!t || row < 0 || row >= t->rowCount() || row == t->currentRow())
        return true;
    // Table::moveTo settles the row being left, taking the editor's pending text with it.
    const bool moved = guard([&] { t->moveTo(row); });
    followTable();
    return moved;
}

bool DBGrid::moveBy(qint64 delta)
{
    const data::Table *t = activeTable();
    if (!t || t->rowCount() == 0)
        return true;
    return moveToRow(qBound<qint64>(0, t->currentRow() + delta, t->rowCount() - 1));
}

bool DBGrid::nextRow()
{
    data::Table *t = activeTable();
    if (!t)
        return true;
    const qint64 row = t->currentRow();
    const qint64 last = t->rowCount() - 1;
    if (untouchedNewRow())
        return row == last || moveToRow(row + 1); // at the end it stays; elsewhere it is dropped
    if (row < last)
        return moveToRow(row + 1);
    if (!(m_options & dgEditing) || !t->CanModify())
        return true;
    // Append settles the row being left first, taking the editor's pending text with it.
    const bool appended = guard([&] { t->Append(); });
    followTable();
    return appended;
}

bool DBGrid::priorRow()
{
    data::Table *t = activeTable();
    if (!t)
        return true;
    const qint64 row = t->currentRow();
    if (untouchedNewRow() && (row == t->rowCount() - 1 || row == 0)) {
        hideEditor();
        t->Cancel();
        followTable();
        return true;
    }
    return row <= 0 || moveToRow(row - 1);
}

bool DBGrid::moveColumn(int column)
{
    if (!activeTable() || column < 0 || column >= m_model->columnCount())
        return false;
    if (!storePendingText())
        return false;
    if (column == m_currentColumn)
        return true;
    if (!runColExit()) {
        followTable();
        return false;
    }
    hideEditor();
    m_currentColumn = column;
    followTable();
    return true;
}

int DBGrid::columnAtPlace(int place) const
{
    return m_titles->logicalIndex(place);
}

int DBGrid::placeOfColumn(int column) const
{
    return m_titles->visualIndex(column);
}

void DBGrid::tab(bool forward)
{
    const int count = m_model->columnCount();
    if (!activeTable() || count == 0)
        return;
    int place = placeOfColumn(m_currentColumn) + (forward ? 1 : -1);
    if (place >= count) {
        if (!nextRow())
            return;
        place = 0;
    } else if (place < 0) {
        if (!priorRow())
            return;
        place = count - 1;
    }
    moveColumn(columnAtPlace(place));
}

bool DBGrid::runColExit()
{
    if (m_inColExit || !m_onColExit)
        return true;
    m_inColExit = true;
    const bool done = guard([this] { m_onColExit(this); });
    m_inColExit = false;
    return done;
}

} // namespace ui
