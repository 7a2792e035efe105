// SPDX-License-Identifier: MIT
// A data source links one table (its DataSet) to data-aware controls and tells them what changed.
// No notice is sent while the table's controls are disabled (DisableControls).
#pragma once

#include "Table.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace data {

class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(QObject *parent = nullptr);
    explicit DataSource(Table *dataSet, QObject *parent = nullptr);
    ~DataSource() override;

    Table *DataSet() const { return m_dataSet; }
    // Links the source to dataSet (or to nothing) and emits dataChanged.
    void setDataSet(Table *dataSet);

    // On by default: typing into a linked control calls Edit.
    bool AutoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }

    // The data set's state; dsInactive without one.
    DataSetState State() const;

    // What a control calls before it changes the current record: with AutoEdit on and the
    // table in dsBrowse, calls DataSet()->Edit() (which may throw as Table::Edit does).
    void Edit();

    // Sets what owner (a control) runs when the table asks for text typed into a cell and not
    // yet stored, before a post or a settle: the handler must store it now, synchronously, with
    // StringField::setAsString, and forget it. A plain call, as every post asks. An empty
    // handler removes owner's.
    void setPendingTextHandler(const QObject *owner, std::function<void()> handler);

signals:
    // Everything may have changed (opened, closed, emptied, posted, refreshed): read the row
    // count, the rows and the current row again.
    void dataChanged();
    // State() changed; an opening or closing also brings dataChanged right after it.
    void stateChanged();
    // The current record's values changed (an assignment, a fresh read by Edit, a Cancel).
    void recordChanged();
    // The current record is now at row (-1: none), the rest unchanged.
    void currentChanged(qint64 row);
    // A new record's row appears at row, or a row goes; between the two signals of a pair the
    // table already has the new row count.
    void rowAboutToBeInserted(qint64 row);
    void rowInserted(qint64 row);
    void rowAboutToBeRemoved(qint64 row);
    void rowRemoved(qint64 row);
    // The row count was corrected: the reading of a large table's order reached its end and the
    // rows counted past it do not exist (or the count grew). The rows before the end and the
    // current row are unchanged; read the row count again.
    void rowCountChanged();

private:
    friend class Table;

    using PendingTextHandlers = std::vector<std::pair<const QObject *, std::function<void()>>>;

    void tellState();
    void requestPendingText();
    PendingTextHandlers::iterator pendingTextHandlerOf(const QObject *owner);

    QPointer<Table> m_dataSet;
    bool m_autoEdit = true;
    bool m_active = false; // the data set's Active as the controls last learnt it
    PendingTextHandlers m_pendingTextHandlers;
};

} // namespace data
