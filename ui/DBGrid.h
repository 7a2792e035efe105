// SPDX-License-Identifier: MIT
// The data-aware grid of the widget layer: a QTableView over DBGridModel that shows a data
// source's table and, with editing allowed, edits its current row in place (see DBGrid below).
//
// The grid's parts, one class each: DBGridModel (the rows), GridSelectionModel (the door to the
// current cell), GridDelegate (cell painting, making the editor), GridEditor (the cell editor),
// GridHeader (the title row and the indicator column), BandedScrollBar (the scroll bars). DBGrid
// itself is written in DBGrid.cpp (making, settings), DBGridMoves.cpp (the gate and the moves),
// DBGridEditing.cpp (editing in place), DBGridInput.cpp (keys, mouse, focus) and
// DBGridScrolling.cpp (scrolling).
#pragma once

#include "FormLayout.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>
#include <span>

namespace data {
class DataSource;
class StringField;
class Table;
} // namespace data

namespace ui {

class DBGridModel;
class GridEditor;
class GridHeader;
class GridSelectionModel;

// The grid's options. Those of the default set that no grid of the program changes (titles,
// indicator, column lines, row lines, column resizing) are options too, so a form can state its
// whole set as the stored form does.
enum GridOption : unsigned {
    dgEditing = 1u << 0,       // cells are edited in place; Insert, and appending by Down and Tab
    dgTitles = 1u << 1,        // the title row
    dgIndicator = 1u << 2,     // the indicator column
    dgColumnResize = 1u << 3,  // columns resized and moved by dragging their titles
    dgColLines = 1u << 4,      // lines between columns
    dgRowLines = 1u << 5,      // lines between rows
    dgTabs = 1u << 6,          // Tab and Shift+Tab move between cells and never leave the grid
    dgConfirmDelete = 1u << 7, // Ctrl+Delete asks "Delete record?" first
    dgCancelOnExit = 1u << 8,  // a new untouched row is dropped when the focus leaves the grid
};
using GridOptions = unsigned; // an or-ed set of GridOption
inline constexpr GridOptions kDefaultGridOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                                   dgColLines | dgRowLines | dgTabs | dgConfirmDelete |
                                                   dgCancelOnExit;

// An event handler as a form binds it: called with the control that raised the event.
using NotifyEvent = std::function<void(QObject *sender)>;

// A NotifyEvent that calls form->handler(sender).
template <typename Form>
NotifyEvent handler(Form *form, void (Form::*method)(QObject *))
{
    return [form, method](QObject *sender) { (form->*method)(sender); };
}

// The grid shows the table one row per record in tag order and keeps its current row on the
// table's current record both ways.
//
// Layout: a title row and a narrow indicator column, both painted in the fixed colour (titles in
// the title font), whose mark shows the current row's state (browse: a triangle, edit: an
// I-beam, insert: an asterisk); lines between cells; persistent columns whose default width is
// the field's size times the width of "0" in the cell font plus 4, at least the title's width in
// the title font plus 4. Columns are resized by dragging a title border and moved by dragging a
// title (neither is kept past the run). Rows are read only when shown. Over a table of more rows
// than the model's window holds (DBGridModel.h) the grid shows its own vertical bar, which stands
// for the whole table, and the window follows the current row. The grid scrolls by whole
// rows (the top row in view is always whole); the current cell is kept in view, without
// scrolling sideways while the start of its text is in view (DBGridScrolling.cpp). With editing
// allowed, a table without rows shows one empty new row with the current cell, where typing lands.
//
// Moves. Every change of the current cell, by key, mouse, code or assistive technology, passes
// through one gate: text pending in the cell editor is first stored in the row; a move to another
// row then moves the table there (Table::moveTo, which settles the row being left: posted when it
// holds changes, else its change ended, a new row dropped); a move to another column then raises
// the column-exit event. A failure of any step (shown in the exception box) cancels the rest of the
// move. The event is not raised again while its handler runs.
//
//   Row moves: Up, Down, Page Up/Down; Ctrl+Up/Ctrl+Page Up and Ctrl+Down/Ctrl+Page Down to the
//   first and last row in view; Ctrl+Home, Ctrl+End to the first and last row; the vertical
//   scroll bar (a line, a page, the thumb's place); the mouse wheel (a row per notch); a press in
//   the current column or the indicator column. Down on the last row appends a new row (editing
//   allowed). Up or Down on a new row into which nothing was typed drops it, but Down does
//   nothing on such a row at the end.
//   Column moves: Left, Right, Home, End, Ctrl+Left, Ctrl+Right (only while no editor is open);
//   Tab and Shift+Tab (dgTabs: they never leave the grid), which past the last or first column
//   move a row down (as Down) or up (as Up) first and then go to the first or last column; a
//   press of any mouse button on a cell of another column (the row first, when it differs).
//
// Editing (dgEditing). A cell editor opens on the current cell on a typed character or Backspace,
// Enter, F2 or a second left click on the current cell, with the whole text selected, taking at
// most the field's size in characters. The first keystroke that changes the text calls the data
// source's Edit (AutoEdit: dsEdit, or dsInsert on an empty table); a table that cannot be changed
// refuses the keystroke. While the editor is open, Left, Right, Home and End (also with Ctrl) move
// the caret. Enter stores the text in the row without posting and closes the editor. Insert
// begins a new row before the current one. Esc first drops the editor's unstored text (closing it);
// with none, it cancels the row's unposted change (a new row disappears).
// Ctrl+Delete (with or without dgEditing) deletes the current row: with dgConfirmDelete after the
// question "Delete record?" (OK deletes), else at once; on a table without rows, or one that
// cannot be changed, it does nothing.
// When the focus goes to another control of the window, pending text is stored, or with
// dgCancelOnExit a new row into which nothing was typed is dropped.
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

    // The options; kDefaultGridOptions until set.
    GridOptions options() const { return m_options; }
    void setOptions(GridOptions options);

    // The column (in column-list order) of the current cell, kept while the table has no rows.
    int currentColumn() const { return m_currentColumn; }

    // Whether the cell editor is open, and the editor itself (nullptr while closed).
    bool editorMode() const { return m_editor != nullptr; }
    QLineEdit *inplaceEditor() const;

    // Raised when the current column is about to change to another column (see above); the
    // handler runs inside the guard, and an exception from it cancels the move.
    void setOnColExit(NotifyEvent handler) { m_onColExit = std::move(handler); }

    DBGridModel *gridModel() const { return m_model; }

signals:
    // The left button was pressed a second time in quick succession anywhere in the grid: on a
    // cell, the indicator column, the title row, empty space or in the open cell editor. A first
    // press on a cell has made its row (and column) current before.
    void dblClick();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // The grid stores editor text itself (storePendingText); a change of the current cell that
    // the item view makes on its own (rows removed) drops it.
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    // The grid scrolls by whole rows: the top row in view is always whole (see keepTopRowWhole).
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    friend class GridSelectionModel;
    friend class GridEditor;
    friend class GridDelegate;

    data::Table *activeTable() const;
    bool tableChanging() const;
    // A new row into which nothing has been typed (nor is pending in the editor).
    bool untouchedNewRow() const;

    // The gate every change of the current cell passes through. Returns whether the grid's
    // current cell is now target.
    bool requestCurrent(const QModelIndex &target);
    // Row moves: to row (nothing when it is current or out of range); by delta rows, kept inside
    // the table; Down's and Up's own rules. Each returns false when a step failed.
    bool moveToRow(qint64 row);
    bool moveBy(qint64 delta);
    bool nextRow();
    bool priorRow();
    // A column move to column (in column-list order). False when a step failed.
    bool moveColumn(int column);
    // Tab (forward) or Shift+Tab.
    void tab(bool forward);
    // The column at a place on the screen (0 = leftmost), in column-list order.
    int columnAtPlace(int place) const;
    int placeOfColumn(int column) const;
    // The first and last rows in view.
    qint64 topRowInView() const;
    qint64 bottomRowInView() const;

    // Raises the column-exit event; false when its handler failed.
    bool runColExit();
    // The row of the table's current record; on a table without rows, the empty new row's (0)
    // where the grid shows one, else -1.
    qint64 shownCurrentRow() const;
    // Puts the current cell on the table's current row without passing the gate.
    void followTable();
    // The table moved its record or changed its rows: the editor closes, the cell follows.
    void tableMoved();
    // Repaints the indicator column when its mark moved to another row or shows another state.
    void updateIndicator();
    void setCurrentDirect(const QModelIndex &index);
    // Brings the cell into view: its row as the item view does; sideways, a cell whose start is
    // in view stays where it is (the item view would scroll a column wider than the grid to its
    // far end, leaving no text in view), another comes in with its start in view.
    void showCell(const QModelIndex &index);
    void applyMetrics();
    void applyOptions();

    // Key handling shared by the grid and its open editor; true when the key was used.
    bool gridKey(QKeyEvent *event, bool fromEditor);
    // AutoEdit: puts the table in dsEdit or dsInsert through the data source; true when it is.
    bool ensureEditing();
    // Opens the cell editor on the current cell (dgEditing); true when it is open.
    bool showEditor();
    // Closes the editor without storing its text.
    void hideEditor();
    // Stores the editor's changed text in the row (nothing when unchanged); false on failure,
    // which the exception box has shown.
    bool storePendingText();
    // The same without the box: throws as the field's assignment does (a character the table
    // cannot hold), so the post or settle that asked for the text fails with it.
    bool takePendingText();
    // Opens the editor for a typed character or Backspace and hands the key to it.
    void startTyping(QKeyEvent *event);
    void escape();
    void insertRow();
    void deleteRow();
    // The editor shows the field's value again when it holds no change of its own.
    void refreshEditor();
    void editorDoubleClicked();
    // A press of button on a cell: pending text stored, the row then the column moved to it, and
    // the editor opened by a left press on the current cell. False when a step failed.
    bool pressCell(const QModelIndex &index, Qt::MouseButton button);
    void focusLeftGrid(QWidget *now);
    // At the end of its scroll range the item view lines the last row up with the bottom edge,
    // cutting the top row in view; the grid shows the rows from the top row on instead, whole
    // (the range ends where the rows after that one fit, so they are whole too).
    void keepTopRowWhole();
    // The item view shows or hides a scroll bar whose range changed on a queued call, after the
    // window has painted the change that brought it, and the bar's place is then painted again;
    // the grid lays its scroll bars out at once instead, so both are painted in one pass.
    void layOutScrollBars();
    void scrollBarAction(int action);
    // Shows the grid's own vertical bar in place of the item view's while the model holds a
    // window of a larger table (DBGridModel.h), and sets its range and place.
    void syncRowBar();
    // After a move by the grid's own bar: the row of the bar's place at the top of the view.
    void showBarTop();

    DBGridModel *m_model = nullptr;
    GridSelectionModel *m_selection = nullptr;
    GridHeader *m_titles = nullptr;
    GridHeader *m_indicator = nullptr;
    QPointer<QWidget> m_corner; // the button in the corner above the indicator column
    QScrollBar *m_rowBar = nullptr; // the vertical bar over a windowed table (syncRowBar)
    QColor m_fixedColor;
    QColor m_titleColor;
    NotifyEvent m_onColExit;
    GridOptions m_options = kDefaultGridOptions;
    int m_currentColumn = 0;
    bool m_inColExit = false;
    QPointer<QLineEdit> m_editor;
    std::optional<QPoint> m_lastLeftPress; // where the last left press was, in the viewport
    QMetaObject::Connection m_focusWatch;
    int m_wheelRemainder = 0;      // angle delta not yet turned into row moves
    bool m_scrollMovePending = false;
    qint64 m_scrollTarget = -1;    // the row the vertical scroll bar asked for
    qint64 m_barTop = -1;          // the place of the grid's own bar when it asked (showBarTop)
    bool m_layingOutBars = false;  // layOutScrollBars is running
    int m_markedRow = -2;          // the model row and the state the indicator's mark was last
    int m_markedState = -1;        // asked to show (updateIndicator)
};

} // namespace ui
