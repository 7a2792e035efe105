// SPDX-License-Identifier: MIT
// The data-aware grid: a QTableView over DBGridModel that shows a data source's table, one row
// per record in tag order, and keeps its current row on the table's current record both ways.
//
// Layout: a title row and a narrow indicator column, both painted in the fixed colour (titles in
// the title font), whose mark shows the current row's state (browse: a triangle, edit: an
// I-beam, insert: an asterisk); lines between cells; persistent columns whose default width is
// the field's size times the width of "0" in the cell font plus 4, at least the title's width in
// the title font plus 4. Columns are resized by dragging a title border and moved by dragging a
// title (neither is kept past the run). Rows are read only when shown.
//
// Moves. Every change of the current cell, by key, mouse, code or assistive technology, passes
// through one gate: a move to another row first moves the table there (Table::moveTo, which
// settles the row being left), then a move to another column raises the column-exit event; a
// failure of either (shown in the exception box) cancels the rest of the move. The event is not
// raised again while its handler runs.
#pragma once

#include "FormLayout.h"

#include <QPointer>
#include <QTableView>

#include <functional>
#include <span>

namespace data {
class DataSource;
class StringField;
class Table;
} // namespace data

namespace ui {

class DBGridModel;
class GridHeader;
class GridSelectionModel;

// An event handler as a form binds it: called with the control that raised the event.
using NotifyEvent = std::function<void(QObject *sender)>;

// A NotifyEvent that calls form->handler(sender).
template <typename Form>
NotifyEvent handler(Form *form, void (Form::*method)(QObject *))
{
    return [form, method](QObject *sender) { (form->*method)(sender); };
}

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget *parent = nullptr);
    ~DBGrid() override;

    data::DataSource *dataSource() const;
    void setDataSource(data::DataSource *source);
    // The table behind the data source, or nullptr.
    data::Table *table() const;

    // The persistent columns, in order (field name and stored title).
    void setColumns(std::span<const ColumnLayout> columns);
    int columnCount() const;
    // A column's title as shown, by its place in the column list (not its place on the screen).
    QString columnTitle(int column) const;
    // The field a column shows, or nullptr.
    data::StringField *columnField(int column) const;
    // The width a column takes when no width is stored (see above).
    int defaultColumnWidth(int column) const;

    // The colour of the title row and the indicator column.
    QColor fixedColor() const { return m_fixedColor; }
    void setFixedColor(const QColor &color);
    // The title row's font and text colour.
    QFont titleFont() const;
    void setTitleFont(const QFont &font, const QColor &color);
    QColor titleColor() const { return m_titleColor; }
    // With border off the grid draws no frame.
    void setBorder(bool border);

    // The column (in column-list order) of the current cell, kept while the table has no rows.
    int currentColumn() const { return m_currentColumn; }

    // Raised when the current column is about to change to another column (see above); the
    // handler runs inside the guard, and an exception from it cancels the move.
    void setOnColExit(NotifyEvent handler) { m_onColExit = std::move(handler); }

    DBGridModel *gridModel() const { return m_model; }

signals:
    // The left button was pressed a second time in quick succession anywhere in the grid: on a
    // cell, the indicator column, the title row or empty space.
    void dblClick();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class GridSelectionModel;

    // The gate every change of the current cell passes through. Returns whether the grid's
    // current cell is now target.
    bool requestCurrent(const QModelIndex &target);
    // Raises the column-exit event; false when its handler failed.
    bool runColExit();
    // Puts the current cell on the table's current row without passing the gate.
    void followTable();
    void setCurrentDirect(const QModelIndex &index);
    void applyMetrics();
    void moveToRowOnly(int row);

    DBGridModel *m_model = nullptr;
    GridSelectionModel *m_selection = nullptr;
    GridHeader *m_titles = nullptr;
    GridHeader *m_indicator = nullptr;
    QPointer<QWidget> m_corner; // the button in the corner above the indicator column
    QColor m_fixedColor;
    QColor m_titleColor;
    NotifyEvent m_onColExit;
    int m_currentColumn = 0;
    bool m_inColExit = false;
};

} // namespace ui
