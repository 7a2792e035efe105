// SPDX-License-Identifier: MIT
// DBGrid's editing in place: the table put into an editing state by the first change, the cell
// editor opened and closed, the editor's pending text stored in the row, Esc, Insert and
// Ctrl+Delete.
#include "DBGrid.h"

#include "DBGridModel.h"
#include "Guard.h"
#include "MessageBox.h"

#include <DataSource.h>
#include <Table.h>

#include <QCoreApplication>
#include <QKeyEvent>

namespace ui {

bool DBGrid::ensureEditing()
{
    data::Table *t = activeTable();
    if (!t)
        return false;
    if (tableChanging())
        return true;
    // A table that cannot be changed refuses the keystroke, as a read-only field does.
    if (!t->CanModify())
        return false;
    guard([this] { m_model->dataSource()->Edit(); });
    return tableChanging();
}

bool DBGrid::showEditor()
{
    if (!(m_options & dgEditing) || !activeTable())
        return false;
    if (m_editor) {
        m_editor->setFocus();
        return true;
    }
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !columnField(index.column()))
        return false;
    showCell(index);
    QAbstractItemView::edit(index);
    return m_editor != nullptr;
}

void DBGrid::hideEditor()
{
    if (m_editor)
        closeEditor(m_editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::commitData(QWidget *)
{
}

void DBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint)
{
    if (editor == m_editor)
        m_editor = nullptr;
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool DBGrid::storePendingText()
{
    bool stored = true;
    return guard([&] { stored = takePendingText(); }) && stored;
}

bool DBGrid::takePendingText()
{
    if (!m_editor || !m_editor->isModified())
        return true;
    if (!tableChanging()) {
        // The change was ended meanwhile (cancelled, table closed): there is nothing to store into.
        m_editor->setModified(false);
        return true;
    }
    if (!m_model->storeText(currentIndex(), m_editor->text()))
        return false;
    if (m_editor)
        m_editor->setModified(false);
    return true;
}

void DBGrid::refreshEditor()
{
    if (m_editor && !m_editor->isModified())
        itemDelegate()->setEditorData(m_editor, currentIndex());
}

void DBGrid::startTyping(QKeyEvent *event)
{
    if (!(m_options & dgEditing) || !activeTable())
        return;
    if (!m_editor && (!ensureEditing() || !showEditor()))
        return;
    m_editor->setFocus();
    QKeyEvent key(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                  ushort(event->count()));
    QCoreApplication::sendEvent(m_editor, &key);
}

void DBGrid::escape()
{
    if (m_editor && m_editor->isModified()) {
        m_editor->setModified(false);
        hideEditor();
        return;
    }
    hideEditor();
    if (data::Table *t = activeTable())
        t->Cancel();
    followTable();
}

void DBGrid::insertRow()
{
    data::Table *t = activeTable();
    if (!(m_options & dgEditing) || !t || !t->CanModify())
        return;
    // Insert settles the current row first, taking the editor's pending text with it.
    guard([t] { t->Insert(); });
    followTable();
}

void DBGrid::deleteRow()
{
    data::Table *t = activeTable();
    if (!t || t->rowCount() == 0 || !t->CanModify())
        return;
    guard([&] {
        if ((m_options & dgConfirmDelete) &&
            MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOKCancel) == mrCancel)
            return;
        if (!t->Active())
            return;
        hideEditor();
        t->Delete();
    });
    followTable();
}

} // namespace ui
