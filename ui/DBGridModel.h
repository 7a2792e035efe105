// SPDX-License-Identifier: MIT
// The item model behind DBGrid: one row per record of the data source's table in tag order (plus
// the new record's row while inserting), one column per persistent grid column. With editing
// allowed, a table without rows that can be changed shows one empty new row: where typing lands
// (it becomes the new record's row when typing begins one). Rows are read on
// demand, only those a view asks for, through Table::valueAt; the table's notices arrive through
// the data source and become the matching model signals. With editing allowed, the cells of the
// current row take text through setData, which stores it in the record being changed.
//
// The window. An item view keeps a few bytes for every row its model has (its vertical header's
// sections), so the model holds at most windowRows() rows: the table rows from firstRow() on.
// A table with no more rows than that is shown whole (firstRow() 0, model row = table row); over
// a larger one the window moves, as a reset, when a row outside it is to be shown (showRow).
// The grid's own scroll bar then stands for the whole table (DBGrid, DBGridScrolling.cpp).
#pragma once

#include <DataSource.h>
#include <StringField.h>
#include <Table.h>

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

namespace ui {

class DBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A persistent column: the field it shows, found by name in the table's fields.
    struct Column {
        QString fieldName;
        QString title; // the stored title; empty with titleStored false: the field's display name
        bool titleStored = false;
        QPointer<data::StringField> field;
    };

    explicit DBGridModel(QObject *parent = nullptr);
    ~DBGridModel() override;

    data::DataSource *dataSource() const { return m_source; }
    // Follows source (or nothing): its table's rows, and from now on its notices.
    void setDataSource(data::DataSource *source);
    // The table behind the data source, or nullptr.
    data::Table *table() const;

    // Sets the persistent columns: field names and stored titles (nullptr: none stored).
    void setColumns(const QList<Column> &columns);
    const QList<Column> &columns() const { return m_columns; }
    // The column's title: the stored one, else the field's display name, else the field name.
    QString columnTitle(int column) const;
    // The field the column shows, or nullptr when the table has no field of that name.
    data::StringField *columnField(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // DisplayRole and AccessibleTextRole: the field's text in that row; TextAlignmentRole: the
    // field's alignment, vertically centred. A read failure is shown in the exception box once,
    // after the painting that met it, and the cell shows nothing.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Horizontal: the column titles (left-aligned); vertical: nothing (the indicator column).
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // ItemIsEditable is added while editing is allowed (setEditable).
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // EditRole on a cell of the current row: stores value's text in the column's field
    // (StringField::setAsString), inside the guard, so a failure shows in the exception box and
    // gives false. Other roles, rows and columns without a field give false.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Stores text in the column's field of the current row, as setData does but outside the
    // guard: throws as StringField::setAsString. False for another row or a column without a field.
    bool storeText(const QModelIndex &index, const QString &text);

    // What runs when the table asks for text still pending in a cell (before a post or a
    // settle): the grid stores it then, synchronously. Called straight from the table's notice,
    // as it comes with every post.
    void setPendingTextHandler(std::function<void()> handler) { m_pendingText = std::move(handler); }

    // The window (see above). windowRows() is kWindowRows unless a test set a smaller one.
    static constexpr int kWindowRows = 65536;
    int windowRows() const { return m_windowRows; }
    void setWindowRows(int rows);
    qint64 firstRow() const { return m_first; }
    // The table row of a model row, and the model row of a table row (-1 outside the window).
    qint64 tableRow(int row) const { return m_first + row; }
    int modelRow(qint64 row) const;
    // Whether the table has more rows than the window holds.
    bool windowed() const;
    // Moves the window so that it holds table row row (a reset of the model); false when it held
    // it already or the row is not the table's.
    bool showRow(qint64 row);

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    // Whether the one row shown is the empty new row of a table without rows (see above).
    bool showsEmptyRow() const { return m_emptyRowShown; }

signals:
    // The table moved its current record, or its rows or state changed: the grid puts its
    // current cell on the table's current row and repaints the indicator.
    void currentRecordChanged();
    void stateChanged();
    // The current record's values changed (assigned, read afresh, restored by Cancel).
    void currentValuesChanged();
    // Rows are about to be inserted, removed or reset: an open cell editor must close first.
    void rowsAboutToChange();
    // The table's row count or the window's place changed.
    void extentChanged();

private:
    void severConnections();
    void resolveFields();
    void refreshAll();
    // Notes the table's content as what the views show now.
    void noteShown();
    // The table corrected its row count: rows at the end come or go, nothing else changes.
    void recount();
    void reportReadFailure(const QString &message) const;
    // The rows the views are to show: the window's, or the empty new row (see above).
    int rowsToShow() const;
    // The window's first row for the table's rows now: firstRow() unless the table no longer
    // reaches that far.
    qint64 fittingFirst() const;
    // Puts the window at first, as a reset of the model.
    void moveWindow(qint64 first);
    // A row came or went before the window.
    void windowShifted();
    bool wantsEmptyRow() const;
    void emitRowChanged(int row);

    std::function<void()> m_pendingText;
    QPointer<data::DataSource> m_source;
    QList<QMetaObject::Connection> m_connections;
    QList<Column> m_columns;
    int m_rows = 0;                       // the row count the views know
    qint64 m_first = 0;                   // the table row of model row 0
    int m_windowRows = kWindowRows;
    bool m_changeInWindow = false;        // the row being inserted or removed is the window's
    QPointer<data::Table> m_shownTable;   // the table and its contentVersion at the last refresh
    quint64 m_shownVersion = 0;
    bool m_editable = false;
    bool m_emptyRowShown = false;  // the one row the views know is the empty new row
    bool m_emptyRowTaken = false;  // a new record's row is coming in its place
    bool m_emptyRowKept = false;   // the only row is going, and the empty new row stays instead
    mutable bool m_readFailureShown = false; // until the next refresh
};

} // namespace ui
